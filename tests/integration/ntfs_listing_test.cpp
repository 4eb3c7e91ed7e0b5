// The NTFS listing of real images (mkntfs and ntfs-3g made) against their manifest and against The
// Sleuth Kit's fls, which reads the same images.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dos_date.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/utf.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

struct Listed {
  const NODE* node;
  std::string path;
};

// Every item of the found tree by its path below the root ("docs/a.txt", "Lost/#77/b").
std::multimap<std::string, const NODE*> TreeListing() {
  std::multimap<std::string, const NODE*> items;
  std::vector<Listed> pending = {{TestSession().tree.root, ""}};
  while (!pending.empty()) {
    const Listed current = pending.back();
    pending.pop_back();
    for (const NODE* child = current.node->firstChild; child != nullptr; child = child->next) {
      const std::string path = (current.path.empty() ? "" : current.path + "/") + ToUtf8(child->name.ToU16());
      items.emplace(path, child);
      pending.push_back({child, path});
    }
  }
  return items;
}

bool HasItem(const std::multimap<std::string, const NODE*>& items, const std::string& path, bool folder, bool deleted,
             std::uint64_t size) {
  const auto [from, to] = items.equal_range(path);
  for (auto it = from; it != to; ++it) {
    const NODE& node = *it->second;
    if (node.IsFolder() == folder && node.IsLive() != deleted && (folder || node.size == size)) return true;
  }
  return false;
}

std::string DateText(std::uint16_t dosDate) {
  const std::optional<CalendarDate> date = DecodeDosDate(dosDate);
  if (!date) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", date->year, date->month, date->day);
  return text;
}

struct FlsItem {
  std::string path;
  std::string inode;  // the MFT record number, "0" for a name without a record
  bool folder = false;
  bool deleted = false;
  bool reallocated = false;
  std::uint64_t size = 0;
};

std::string RunFls(const fs::path& image, const std::string& flags) {
  int status = 0;
  const std::string out = CaptureCommand("fls " + flags + " '" + image.string() + "'", &status);
  EXPECT_EQ(status, 0) << "fls " << flags;
  return out;
}

// `fls -r -p -l` of the image; the names `fls -r -p -d` gives must be exactly the ones marked deleted.
std::vector<FlsItem> FlsListing(const fs::path& image) {
  std::vector<FlsItem> items;
  std::multiset<std::string> marked;
  std::istringstream lines(RunFls(image, "-r -p -l"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() < 7) continue;
    FlsItem item;
    std::string kind = fields[0];  // "r/r 64-128-2:", "d/d * 70-144-2:", "-/r * 66(realloc):", "r/- * 0:"
    item.folder = kind.size() > 2 && kind[2] == 'd';
    item.deleted = kind.find(" * ") != std::string::npos;
    item.reallocated = kind.find("(realloc)") != std::string::npos;
    kind = kind.substr(item.deleted ? kind.find(" * ") + 3 : kind.find(' ') + 1);
    item.inode = kind.substr(0, kind.find_first_of("-(:"));
    item.path = fields[1];
    item.size = std::stoull(fields[6]);
    if (item.deleted) marked.insert(item.path);
    items.push_back(item);
  }
  std::multiset<std::string> deleted;
  std::istringstream deletedLines(RunFls(image, "-r -p -d"));
  for (std::string line; std::getline(deletedLines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) deleted.insert(line.substr(tab + 1));
  }
  EXPECT_EQ(deleted, marked);
  return items;
}

bool IsSystemOrStream(const std::string& path) { return path.front() == '$' || path.find(':') != std::string::npos; }

// Every non-empty file fls lists (system files and alternate data streams aside) is in our tree at the
// same path with the same size and state. A record with several names (hard links) is one item, listed
// under the first of its names: one of them must be there. Returns how many records were compared.
int CompareWithFls(const fs::path& image) {
  const auto ours = TreeListing();
  std::map<std::string, std::vector<FlsItem>> records;
  for (const FlsItem& item : FlsListing(image)) {
    if (item.folder || item.size == 0 || item.reallocated || item.inode == "0" || IsSystemOrStream(item.path)) {
      continue;
    }
    records[item.inode].push_back(item);
  }
  for (const auto& [inode, names] : records) {
    bool found = false;
    std::string tried;
    for (const FlsItem& name : names) {
      found = found || HasItem(ours, name.path, false, name.deleted, name.size);
      tried += "\n  " + name.path + " size " + std::to_string(name.size) + (name.deleted ? " deleted" : " live");
    }
    EXPECT_TRUE(found) << "record " << inode << " not listed as any of:" << tried;
  }
  return static_cast<int>(records.size());
}

// True when fls gives `path` a record that our tree lists under one of that record's other names.
bool ListedUnderAnotherName(const std::multimap<std::string, const NODE*>& ours, const std::vector<FlsItem>& fls,
                            const std::string& path) {
  std::string inode;
  for (const FlsItem& item : fls) {
    if (item.path == path && item.inode != "0") inode = item.inode;
  }
  if (inode.empty()) return false;
  for (const FlsItem& item : fls) {
    if (item.inode == inode && item.path != path && HasItem(ours, item.path, false, item.deleted, item.size)) {
      return true;
    }
  }
  return false;
}

class NtfsListingTest : public testing::Test {
 protected:
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  TempDir dir_;
  RecordingMessageBoxes boxes_;
  RecordingJobWindow window_;
};

class FixtureTest : public NtfsListingTest, public testing::WithParamInterface<std::string> {};

// The size of the MFT's unnamed data as The Sleuth Kit reads it from record 0.
std::uint64_t MftDataSize(const fs::path& image) {
  std::istringstream lines(CaptureCommand("istat '" + image.string() + "' 0"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Type: $DATA (128-", 0) == 0 && line.find("Name: N/A") != std::string::npos) {
      return std::stoull(line.substr(line.find("size: ") + 6));
    }
  }
  return 0;
}

TEST_P(FixtureTest, MatchesItsManifestAndFls) {
  const std::string name = GetParam();
  if (!fs::exists(fs::path(VQU_FIXTURE_DIR) / (name + ".img.gz"))) GTEST_SKIP() << "no fixture " << name;
  const fs::path image = UnpackFixture(name, dir_.path());
  ASSERT_TRUE(OpenImageVolume(image));
  // Every piece of the MFT's run list is loaded, however many records hold it.
  std::uint64_t clusters = 0;
  for (const vqu::Run& run : TestSession().mftRuns) clusters += run.clusters;
  EXPECT_GE(clusters * TestSession().volume.bytesPerCluster, MftDataSize(image));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window_), 1);
  const auto ours = TreeListing();
  const std::vector<FlsItem> links = FlsListing(image);

  int compared = 0;
  for (const ManifestItem& item : LoadManifest(name)) {
    // Files without data are not listed: only a file with a non-empty unnamed data stream is an item.
    if (!item.folder && item.size == 0) {
      EXPECT_FALSE(HasItem(ours, item.path, false, item.deleted, 0)) << item.path;
      continue;
    }
    ++compared;
    const auto [from, to] = ours.equal_range(item.path);
    const NODE* match = nullptr;
    for (auto it = from; it != to; ++it) {
      if (it->second->IsFolder() == item.folder && it->second->IsLive() != item.deleted) match = it->second;
    }
    if (match == nullptr) {
      // Another name (hard link) of a record listed under its first name.
      if (!item.folder && ListedUnderAnotherName(ours, links, item.path)) continue;
      ADD_FAILURE() << item.path << (item.deleted ? " (deleted)" : " (live)") << " not listed";
      continue;
    }
    if (!item.folder) {
      EXPECT_EQ(match->size, item.size) << item.path;
    }
    EXPECT_EQ(DateText(match->createDate), item.created) << item.path;
    EXPECT_EQ(DateText(match->accessDate), item.modified) << item.path;
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(CompareWithFls(image), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, testing::Values("ntfs", "ntfs-fragmented-mft"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param == "ntfs" ? std::string("Ntfs") : std::string("FragmentedMft");
                         });

// Images made at test time: every cluster size mkntfs offers, with files copied in by ntfscp.
class ClusterSizeTest : public NtfsListingTest, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ClusterSizeTest, LoadsTheMftAndListsLikeFls) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp") || !HaveTool("fls")) GTEST_SKIP() << "mkntfs, ntfscp or fls missing";
  const auto [sectorBytes, clusterBytes] = GetParam();
  const fs::path image = dir_.path() / "made.img";
  const std::string quoted = "'" + image.string() + "'";
  ASSERT_EQ(RunCommand("truncate -s 48M " + quoted + " && mkntfs -F -Q -s " + std::to_string(sectorBytes) + " -c " +
                       std::to_string(clusterBytes) + " " + quoted + " >/dev/null 2>&1"),
            0);
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"small.txt", 100}, {"large data.bin", 70'000}, {"Ünïcode €.txt", 3'000}, {"exact.bin", 8'192}};
  for (const auto& [name, size] : files) {
    std::vector<std::uint8_t> content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 31 + name.size());
    const fs::path source = dir_.path() / "source";
    WriteFileBytes(source, content);
    ASSERT_EQ(RunCommand("ntfscp -f " + quoted + " '" + source.string() + "' '" + name + "' >/dev/null 2>&1"), 0)
        << name;
  }

  ASSERT_TRUE(OpenImageVolume(image));
  EXPECT_EQ(TestSession().volume.bytesPerSector, sectorBytes);
  EXPECT_EQ(TestSession().volume.bytesPerCluster, static_cast<std::uint32_t>(clusterBytes));
  ASSERT_FALSE(TestSession().mftRuns.empty());
  EXPECT_GT(TestSession().mftRecordTotal, 0U);
  EXPECT_EQ(MftRecordSector(TestSession(), 0),
            TestSession().volume.mftCluster * TestSession().volume.sectorsPerCluster);

  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window_), 1);
  EXPECT_FALSE(window_.all.empty());
  const auto ours = TreeListing();
  for (const auto& [name, size] : files) {
    EXPECT_TRUE(HasItem(ours, name, false, false, size)) << name;
  }
  EXPECT_EQ(CompareWithFls(image), static_cast<int>(files.size()));
  // The root's own record and the system files stay out of the listing.
  for (const auto& [path, node] : ours) {
    EXPECT_NE(path, ".");
    EXPECT_NE(path, "$MFT");
  }
}

INSTANTIATE_TEST_SUITE_P(MkntfsImages, ClusterSizeTest,
                         testing::Values(std::pair(512, 512), std::pair(512, 1024), std::pair(512, 2048),
                                         std::pair(512, 4096), std::pair(512, 8192), std::pair(512, 16384),
                                         std::pair(512, 32768), std::pair(512, 65536),
                                         // 4096-byte sectors: records of 4096 bytes, fixups every 512
                                         std::pair(4096, 4096), std::pair(4096, 65536)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& info) {
                           return "Sector" + std::to_string(info.param.first) + "Cluster" +
                                  std::to_string(info.param.second);
                         });

}  // namespace

}  // namespace vqu
