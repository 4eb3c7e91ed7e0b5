// The lost-partition search on real disks built by tools/make-lost-disks.sh: `vqu search-lost` lists
// exactly the confirmed volumes, testdisk's deep search finds them at the same places, and a lost
// volume chosen from the list scans and reads back like a drive, even without its root folder.

#include "engine/lost_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/job_messages.h"
#include "platform/utf.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/sleuthkit.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

struct Listed {
  std::string fs;
  std::uint64_t startSector;
  std::uint64_t totalSectors;
  std::string serial;
  unsigned flags;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& v) {
  return out << "{" << v.fs << " at " << v.startSector << ", " << v.totalSectors << " sectors, serial " << v.serial
             << ", flags " << v.flags << "}";
}

std::string Field(const std::string& line, const std::string& name) {
  const std::regex pattern("\"" + name + "\": (\"([^\"]*)\"|([0-9]+))");
  std::smatch match;
  if (!std::regex_search(line, match, pattern)) return {};
  return match[2].matched ? match[2].str() : match[3].str();
}

// Runs `vqu search-lost --json` and reads its lines back, checking the index and name of each.
std::vector<Listed> SearchLost(const fs::path& image) {
  int status = -1;
  const std::string out =
      CaptureCommand(std::string(VQU_BINARY) + " search-lost " + ShellQuoted(image) + " --json", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<Listed> listed;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string index = std::to_string(listed.size());
    EXPECT_EQ(Field(line, "index"), index) << line;
    EXPECT_EQ(Field(line, "name"), "Lost logical drive " + index) << line;
    EXPECT_EQ(Field(line, "bytes_per_sector"), "512") << line;
    listed.push_back({Field(line, "fs"), std::stoull(Field(line, "start_sector")),
                      std::stoull(Field(line, "total_sectors")), Field(line, "serial"),
                      static_cast<unsigned>(std::stoul(Field(line, "search_flags")))});
  }
  return listed;
}

// What each fixture holds, as tests/fixtures/lost-disks.md describes it.
const std::map<std::string, std::vector<Listed>>& Expected() {
  static const std::map<std::string, std::vector<Listed>> expected = {
      {"lost-mixed",
       {{"FAT16", 2048, 73728, "16A0A0A0", 12},
        {"FAT32", 77824, 73728, "32B0B0B0", 14},
        {"FAT32", 153600, 73728, "32C0C0C0", 2},
        {"NTFS", 229376, 32767, "34F5EE1202469FF7", 2}}},
      // The NTFS volume without its backup boot sector is confirmed by its first MFT records.
      {"lost-damaged", {{"FAT32", 77824, 73728, "32E0E0E0", 12}, {"NTFS", 153600, 32767, "34F5EE1202469FF7", 16}}},
      {"lost-rootless", {{"FAT32", 2048, 73728, "3A0A0A0A", 14}}},
  };
  return expected;
}

class LostDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  void TearDown() override { TestSession().Reset(); }

  fs::path Unpack(const std::string& name) { return UnpackFixture(name, dir_.path()); }

  // Opens the disk as the physical-drive dialog does and searches it in this process.
  void SearchInProcess(const fs::path& image) {
    TestSession().label = image.string();
    ASSERT_TRUE(OpenVolume(TestSession()));
    const SourceDescription disk = DescribeOpenSource(TestSession());
    TestSession().volume.bytesPerSector = disk.bytesPerSector;
    TestSession().volume.totalSectors = disk.totalSectors;
    RecordingJobWindow window;
    EXPECT_EQ(SearchLostVolumes(TestSession(), &window, DRIVE_KIND_FIXED), 1);
    ASSERT_FALSE(window.Sent(UWM_SEARCH_PROGRESS).empty());
    EXPECT_EQ(window.Sent(UWM_SEARCH_PROGRESS).back().wParam, disk.totalSectors);
  }

  TempDir dir_;
  RecordingMessageBoxes boxes_;
};

TEST_F(LostDisksTest, SearchListsExactlyTheConfirmedVolumes) {
  for (const auto& [name, expected] : Expected()) {
    EXPECT_EQ(SearchLost(Unpack(name)), expected) << name;
  }
}

TEST_F(LostDisksTest, TextListingNamesTheDrivesInListOrder) {
  int status = -1;
  const std::string out =
      CaptureCommand(std::string(VQU_BINARY) + " search-lost " + ShellQuoted(Unpack("lost-mixed")), &status);
  EXPECT_EQ(status, 0);
  const std::regex row(R"(^Lost logical drive (\d+) +(FAT16|FAT32|NTFS) +(\d+) )");
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, row)) rows.emplace_back(match[1].str() + " " + match[2].str(), match[3].str());
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0 FAT16", "2048"}, {"1 FAT32", "77824"}, {"2 FAT32", "153600"}, {"3 NTFS", "229376"}};
  EXPECT_EQ(rows, expected) << out;
}

TEST_F(LostDisksTest, CommandLineErrors) {
  int status = -1;
  const std::string help = CaptureCommand(std::string(VQU_BINARY) + " search-lost --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(help.find("Usage: vqu search-lost DISK [--json]"), std::string::npos);
  CaptureCommand(std::string(VQU_BINARY) + " search-lost 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  const std::string missing = CaptureCommand(
      std::string(VQU_BINARY) + " search-lost " + ShellQuoted(dir_.path() / "none.img") + " 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(missing.find("Failed to open drive."), std::string::npos) << missing;
}

// testdisk lists more than we keep (backup copies, volumes without a confirming FAT), so every volume
// we list must be among its finds; a FAT32 volume found through its backup is named there by the
// backup's sector, six on.
TEST_F(LostDisksTest, TestdiskDeepSearchFindsTheSameVolumes) {
  if (!HaveTool("testdisk")) GTEST_SKIP() << "testdisk is not installed";
  for (const auto& [name, expected] : Expected()) {
    const fs::path image = Unpack(name);
    const fs::path work = dir_.path() / (name + "-testdisk");
    fs::create_directories(work);
    const int status = RunCommand("cd " + ShellQuoted(work) + " && timeout 300 testdisk /log /cmd " +
                                  ShellQuoted(image) + " partition_none,analyze,search >/dev/null 2>&1");
    std::ifstream log(work / "testdisk.log");
    if (status != 0 || !log) GTEST_SKIP() << "testdisk could not run its search without a terminal";
    const std::regex geometry(R"(CHS (\d+) (\d+) (\d+))");
    const std::regex partition(
        R"(^\s+(?:P\s+)?(FAT16|FAT32|NTFS)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))");
    std::uint64_t heads = 0;
    std::uint64_t sectorsPerTrack = 0;
    std::set<std::pair<std::string, std::uint64_t>> found;
    std::string line;
    while (std::getline(log, line)) {
      std::smatch match;
      if (heads == 0 && std::regex_search(line, match, geometry)) {
        heads = std::stoull(match[2].str());
        sectorsPerTrack = std::stoull(match[3].str());
      } else if (heads != 0 && std::regex_search(line, match, partition)) {
        const std::uint64_t lba =
            (std::stoull(match[2].str()) * heads + std::stoull(match[3].str())) * sectorsPerTrack +
            std::stoull(match[4].str()) - 1;
        found.emplace(match[1].str(), lba);
      }
    }
    ASSERT_FALSE(found.empty()) << name;
    for (const Listed& v : expected) {
      const bool atStart = found.contains({v.fs, v.startSector});
      const bool atBackup = v.fs == "FAT32" && found.contains({v.fs, v.startSector + 6});
      EXPECT_TRUE(atStart || atBackup) << name << ": testdisk did not find " << v;
    }
  }
}

// Items of the scanned tree by path from the root's children down, as vqu prints them.
std::map<std::string, const NODE*> TreeByPath() {
  std::map<std::string, const NODE*> items;
  std::vector<std::pair<const NODE*, std::string>> stack;
  for (const NODE* c = TestSession().tree.root->firstChild; c != nullptr; c = c->next)
    stack.emplace_back(c, ToUtf8(c->name.ToU16()));
  while (!stack.empty()) {
    auto [node, path] = stack.back();
    stack.pop_back();
    items.emplace(path, node);
    for (const NODE* c = node->firstChild; c != nullptr; c = c->next) {
      stack.emplace_back(c, path + "/" + ToUtf8(c->name.ToU16()));
    }
  }
  return items;
}

std::string RecoveredSha256(const NODE& node, const fs::path& out) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + out.string();
  CopyFoundFile(TestSession(), node, fd);
  ::close(fd);
  return FileSha256(out);
}

// The root folder and one more folder's first cluster are overwritten: the folders found by the
// cluster sweep are named from their parents' entries where those survive, else "#cluster", the ones
// whose parent is gone hang under "Lost", and the files in them read back byte for byte.
TEST_F(LostDisksTest, LostFat32WithoutRootListsSweptFoldersAndTheirFiles) {
  SearchInProcess(Unpack("lost-rootless"));
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
  RecordingJobWindow window;
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 1);
  ASSERT_NE(TestSession().tree.root, nullptr);
  const auto tree = TreeByPath();
  std::set<std::string> folders;
  for (const ManifestItem& item : LoadManifest("lost-rootless")) {
    const auto it = tree.find(item.path);
    ASSERT_NE(it, tree.end()) << item.path << " is missing";
    const NODE& node = *it->second;
    EXPECT_EQ(node.IsFolder(), item.folder) << item.path;
    EXPECT_EQ(node.IsLive(), !item.deleted) << item.path;
    if (item.folder) {
      folders.insert(item.path);
      continue;
    }
    EXPECT_EQ(node.size, item.size) << item.path;
    EXPECT_EQ(RecoveredSha256(node, dir_.path() / "recovered.bin"), item.sha256) << item.path;
  }
  // No folder beyond the manifest's: the overwritten root left nothing else behind.
  for (const auto& [path, node] : tree) {
    if (node->IsFolder() && path != "Lost") {
      EXPECT_TRUE(folders.contains(path)) << "unexpected folder " << path;
    }
  }
}

// A lost volume of each kind chosen from the list scans like a drive: its own files are where its
// boot sector says.
TEST_F(LostDisksTest, EachLostVolumeOfTheMixedDiskScans) {
  struct Case {
    std::size_t index;
    std::string path;
    std::uint64_t size;
  };
  const Case cases[] = {
      {0, "Letters/Letter to Ann.txt", 3000},
      {0, "TABLE.DAT", 9000},
      {1, "Music/Track one.bin", 12000},
      {2, "Plain file.txt", 2000},
      {3, "Readme.bin", 5000},
  };
  SearchInProcess(Unpack("lost-mixed"));
  ASSERT_EQ(TestSession().lostVolumes.size(), 4U);
  const std::vector<VOLUME> list = TestSession().lostVolumes;
  for (const Case& c : cases) {
    ASSERT_TRUE(SelectLostVolume(TestSession(), c.index)) << c.index;
    RecordingJobWindow window;
    EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 1);
    const auto tree = TreeByPath();
    const auto it = tree.find(c.path);
    ASSERT_NE(it, tree.end()) << "volume " << c.index << ": " << c.path << " is missing";
    EXPECT_EQ(it->second->size, c.size) << c.path;
    EXPECT_EQ(TestSession().lostVolumes.size(), list.size());
  }
  EXPECT_TRUE(boxes_.Shown().empty());
}

// An NTFS volume of 4096-byte sectors laid into a disk of 512-byte sectors, one disk sector past a
// multiple of its own: found through its backup boot sector, its MFT and its file's clusters are read
// where The Sleuth Kit reads them at that offset.
TEST_F(LostDisksTest, NtfsWithLargerSectorsThanTheDiskIsReadWhereItLies) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp") || !HaveTool("fls"))
    GTEST_SKIP() << "ntfs-3g or The Sleuth Kit missing";
  constexpr std::uint64_t START = 4097;
  const fs::path volume = dir_.path() / "volume.img";
  const fs::path file = dir_.path() / "notes.bin";
  const fs::path disk = dir_.path() / "disk.img";
  std::vector<std::uint8_t> bytes(70'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  WriteFileBytes(file, bytes);
  ASSERT_EQ(
      RunCommand("truncate -s 64M " + ShellQuoted(volume) + " && mkntfs -q -F -s 4096 -c 4096 " + ShellQuoted(volume) +
                 " >/dev/null && ntfscp -f " + ShellQuoted(volume) + " " + ShellQuoted(file) + " notes.bin >/dev/null"),
      0);
  ASSERT_EQ(RunCommand("truncate -s 80M " + ShellQuoted(disk) + " && dd if=" + ShellQuoted(volume) + " of=" +
                       ShellQuoted(disk) + " bs=512 seek=" + std::to_string(START) + " conv=notrunc status=none"),
            0);

  SearchInProcess(disk);
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  EXPECT_EQ(TestSession().lostVolumes[0].startSector, START);
  EXPECT_EQ(TestSession().lostVolumes[0].bytesPerSector, 4096);
  EXPECT_EQ(TestSession().lostVolumes[0].searchFlags, SEARCH_FOUND_BACKUP);
  ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
  RecordingJobWindow window;
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 1);
  const auto tree = TreeByPath();
  const auto found = tree.find("notes.bin");
  ASSERT_NE(found, tree.end());
  EXPECT_EQ(CopiedBytes(*found->second, dir_.path()), bytes);
  const std::vector<PeerFile> peer = SleuthKitFiles(disk, START);
  const auto listed = std::find_if(peer.begin(), peer.end(), [](const PeerFile& f) { return f.path == "notes.bin"; });
  ASSERT_NE(listed, peer.end());
  EXPECT_EQ(SleuthKitBytes(disk, *listed, START), bytes);
  EXPECT_TRUE(boxes_.Shown().empty());
}

// `vqu scan DISK --lost N` goes the same way through the command line.
TEST_F(LostDisksTest, ScanCommandReachesALostVolume) {
  int status = -1;
  const std::string help = CaptureCommand(std::string(VQU_BINARY) + " scan --help", &status);
  if (help.find("--lost") == std::string::npos) GTEST_SKIP() << "vqu scan has no --lost option yet";
  const fs::path image = Unpack("lost-rootless");
  const std::string out =
      CaptureCommand(std::string(VQU_BINARY) + " scan " + ShellQuoted(image) + " --lost 0 --json 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  for (const ManifestItem& item : LoadManifest("lost-rootless")) {
    EXPECT_NE(out.find("\"path\": \"" + item.path + "\""), std::string::npos) << item.path;
  }
  CaptureCommand(std::string(VQU_BINARY) + " scan " + ShellQuoted(image) + " --lost 1 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}

// `vqu cat DISK PATH --lost N` reads a file of a lost volume back through the command line.
TEST_F(LostDisksTest, CatCommandReadsAFileOfALostVolume) {
  int status = -1;
  const std::string help = CaptureCommand(std::string(VQU_BINARY) + " cat --help", &status);
  if (help.find("--lost") == std::string::npos) GTEST_SKIP() << "vqu cat has no --lost option yet";
  const fs::path image = Unpack("lost-rootless");
  const fs::path out = dir_.path() / "cat.bin";
  for (const ManifestItem& item : LoadManifest("lost-rootless")) {
    if (item.folder) continue;
    EXPECT_EQ(RunCommand(std::string(VQU_BINARY) + " cat " + ShellQuoted(image) + " '" + item.path + "' --lost 0 > " +
                         ShellQuoted(out)),
              0)
        << item.path;
    EXPECT_EQ(FileSha256(out), item.sha256) << item.path;
  }
  EXPECT_NE(
      RunCommand(std::string(VQU_BINARY) + " cat " + ShellQuoted(image) + " '#6/NOTES.TXT' --lost 1 >/dev/null 2>&1"),
      0);
}

}  // namespace

}  // namespace vqu
