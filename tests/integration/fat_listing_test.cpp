// The scan of a mounted FAT16 and FAT32 volume against what was written to it (the fixture's
// manifest) and against The Sleuth Kit's listing of the same image.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/dos_date.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/utf.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/sleuthkit.h"
#include "support/test_session.h"
#include "support/vqu_run.h"

namespace vqu {

namespace {

// Items the scan leaves out by its rules, with the reason.
struct DroppedItem {
  const char* path;
  const char* reason;
};
const DroppedItem DROPPED[] = {
    {"Empty File.txt", "a file of size 0 has first cluster 0, which names no data cluster"},
    {"Zero Length Deleted.txt", "a file of size 0 has first cluster 0, which names no data cluster"},
};

const DroppedItem* DroppedReason(const std::string& path) {
  for (const DroppedItem& item : DROPPED) {
    if (path == item.path) return &item;
  }
  return nullptr;
}

std::string DateText(std::uint16_t dosDate) {
  const auto date = DecodeDosDate(dosDate);
  if (!date) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", date->year, date->month, date->day);
  return text;
}

// A name stored as a short entry alone (upper case, 8.3, no character that needs a long name).
bool IsShortOnlyName(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos) {
    return false;
  }
  for (char c : base + extension) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isupper(u) || std::isdigit(u) || std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string::npos)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  std::string part;
  while (std::getline(stream, part, '/')) parts.push_back(part);
  return parts;
}

// The path the scan shows for a manifest item: a deleted entry lost its first byte, so a name that has
// no long name starts with "X" (each component, since every item below a deleted folder was deleted
// with it).
std::string ExpectedPath(const std::string& path, const std::map<std::string, ManifestItem>& manifest) {
  std::string expected;
  std::string prefix;
  for (const std::string& part : SplitPath(path)) {
    prefix += (prefix.empty() ? "" : "/") + part;
    std::string shown = part;
    const auto item = manifest.find(prefix);
    if (item != manifest.end() && item->second.deleted && IsShortOnlyName(part)) shown[0] = 'X';
    expected += (expected.empty() ? "" : "/") + shown;
  }
  return expected;
}

class FatListingTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    image_ = UnpackFixture(GetParam(), dir_.path());
    ASSERT_TRUE(OpenImageVolume(image_));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
    FoundItems found = ListFoundItems();
    items_ = std::move(found.byPath);
    lost_ = std::move(found.lost);
    for (const ManifestItem& item : LoadManifest(GetParam())) manifest_.emplace(item.path, item);
  }
  void TearDown() override { TestSession().Reset(); }

  TempDir dir_;
  std::filesystem::path image_;
  std::map<std::string, const NODE*> items_;
  std::vector<std::string> lost_;
  std::map<std::string, ManifestItem> manifest_;
};

TEST_P(FatListingTest, EveryItemWrittenIsListedWithItsNameSizeDatesAndState) {
  ASSERT_FALSE(manifest_.empty());
  for (const auto& [path, item] : manifest_) {
    SCOPED_TRACE(path);
    const std::string shown = ExpectedPath(path, manifest_);
    const auto found = items_.find(shown);
    if (const DroppedItem* dropped = DroppedReason(path)) {
      EXPECT_EQ(found, items_.end()) << "left out because " << dropped->reason;
      continue;
    }
    ASSERT_NE(found, items_.end()) << "not listed as " << shown;
    const NODE* node = found->second;
    EXPECT_EQ(node->IsFolder(), item.folder);
    EXPECT_EQ(node->IsLive(), !item.deleted);
    EXPECT_EQ(node->size, item.folder ? 0 : item.size);
    EXPECT_EQ(DateText(node->createDate), item.created);
    EXPECT_EQ(DateText(node->accessDate), item.modified);
  }
  for (const DroppedItem& dropped : DROPPED) {
    EXPECT_TRUE(manifest_.count(dropped.path)) << "no such item any more: " << dropped.path;
  }
}

TEST_P(FatListingTest, TheJsonListingCarriesTheTimesWritten) {
  const std::string listing =
      CaptureCommand("'" + std::string(VQU_BINARY) + "' scan --json '" + image_.string() + "' 2>/dev/null");
  struct Times {
    std::string created, modified, accessed;
  };
  std::map<std::string, Times> times;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    times[JsonField(line, "path")] = {JsonField(line, "created"), JsonField(line, "modified"),
                                      JsonField(line, "accessed")};
  }
  ASSERT_FALSE(manifest_.empty());
  for (const auto& [path, item] : manifest_) {
    if (DroppedReason(path) != nullptr || path.find('"') != std::string::npos || path.find('\\') != std::string::npos) {
      continue;
    }
    const auto found = times.find(ExpectedPath(path, manifest_));
    ASSERT_NE(found, times.end()) << path;
    // mtools wrote each item under a clock frozen at 10:00 on its creation day, into the creation and
    // write fields; the access date (the manifest's second date) was set alone. FAT keeps local times, so
    // none ends in "Z".
    EXPECT_EQ(found->second.created, item.created + "T10:00:00") << path;
    EXPECT_EQ(found->second.modified, item.created + "T10:00:00") << path;
    EXPECT_EQ(found->second.accessed, item.modified + "T00:00:00") << path;
  }
}

TEST_P(FatListingTest, NothingIsListedBeyondWhatWasWritten) {
  std::set<std::string> expected;
  for (const auto& [path, item] : manifest_) expected.insert(ExpectedPath(path, manifest_));
  for (const auto& [path, node] : items_) EXPECT_TRUE(expected.count(path)) << "unexpected item " << path;
  EXPECT_TRUE(lost_.empty()) << "first item under Lost: " << (lost_.empty() ? "" : lost_.front());
}

TEST_P(FatListingTest, SleuthKitFilesAreListedAtTheSamePathInTheSameState) {
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit (fls) is not installed";
  const std::vector<PeerFile> peer = SleuthKitFiles(image_);
  ASSERT_FALSE(peer.empty());

  std::size_t compared = 0;
  for (const PeerFile& file : peer) {
    // A file of size 0 has no first cluster and is never listed.
    if (file.size == 0) continue;
    SCOPED_TRACE(file.path);
    const std::string path = ExpectedPath(file.path, {});
    auto found = items_.find(path);
    if (found == items_.end() && file.deleted) found = items_.find(ScanPathOfDeleted(path));
    ASSERT_NE(found, items_.end()) << "not listed";
    EXPECT_FALSE(found->second->IsFolder());
    EXPECT_EQ(found->second->IsLive(), !file.deleted);
    EXPECT_EQ(found->second->size, file.size);
    ++compared;
  }
  EXPECT_GT(compared, 0U);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatListingTest, ::testing::Values("fat16", "fat32"),
                         [](const auto& info) { return info.param; });

}  // namespace

}  // namespace vqu
