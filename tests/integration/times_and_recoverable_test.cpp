// Full timestamps and recoverable shares through the real vqu: the times of every file compared with The
// Sleuth Kit's (fls -m) on the FAT, exFAT and NTFS fixtures; the shares compared with ntfsundelete's and
// worked out on a FAT volume where a live file took over part of a deleted one; and the times a recovery
// gives the files and folders it writes, also inside a ZIP archive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/sleuthkit.h"
#include "support/vqu_run.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// vqu and the peers run in UTC: FAT's local times then read as written, whatever zone the machine is in.
const bool kInUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// Seconds since 1970 of an ISO time as vqu writes it, read as UTC ("Z" or not); -1 for null.
std::int64_t IsoSeconds(const std::string& text) {
  std::tm clock{};
  if (text.size() < 19 || strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &clock) == nullptr) return -1;
  return static_cast<std::int64_t>(timegm(&clock));
}

// Nanoseconds past the second of an ISO time ("...:44.1234567Z" gives 123456700).
long IsoNanoseconds(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return 0;
  std::string digits;
  for (std::size_t i = dot + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    digits += text[i];
  }
  digits.resize(9, '0');
  return std::stol(digits);
}

struct ScannedItem {
  std::string created, modified, accessed, recoverable, id;
  bool folder = false;
  bool deleted = false;
};

// Every item of `vqu scan --json`, by path. Times are read in UTC, so that FAT's local times stand as
// written.
std::map<std::string, ScannedItem> ScanJson(const fs::path& dir, const fs::path& image) {
  const VquRun run = RunVqu(dir, "scan --json " + ShellQuoted(image));
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, ScannedItem> items;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    ScannedItem& item = items[JsonField(line, "path")];
    item.created = JsonField(line, "created");
    item.modified = JsonField(line, "modified");
    item.accessed = JsonField(line, "accessed");
    item.recoverable = JsonField(line, "recoverable");
    item.id = JsonField(line, "id");
    item.folder = JsonField(line, "folder") == "true";
    item.deleted = JsonField(line, "deleted") == "true";
  }
  return items;
}

struct PeerTimes {
  std::int64_t accessed = 0, modified = 0, created = 0;
};

// The regular files of `fls -r -m` in UTC, by the path the scan gives them.
std::map<std::string, PeerTimes> SleuthKitTimes(const fs::path& image) {
  std::map<std::string, PeerTimes> times;
  std::istringstream lines(CaptureCommand("TZ=UTC fls -r -m / " + ShellQuoted(image) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    // MD5|name|inode|mode|uid|gid|size|atime|mtime|ctime|crtime
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() != 11 || !fields[3].starts_with("r/")) continue;
    std::string path = fields[1].substr(1);
    if (path.find(" ($FILE_NAME)") != std::string::npos || path.find(':') != std::string::npos) continue;
    const std::string deletedMark = " (deleted)";
    if (path.ends_with(deletedMark)) path = ScanPathOfDeleted(path.substr(0, path.size() - deletedMark.size()));
    // A live file comes before a deleted name of the same path (an old entry of a renamed file).
    times.emplace(path, PeerTimes{std::stoll(fields[7]), std::stoll(fields[8]), std::stoll(fields[10])});
  }
  return times;
}

class TimesAgainstTheSleuthKit : public testing::TestWithParam<const char*> {};

TEST_P(TimesAgainstTheSleuthKit, EveryFileCarriesTheTimesItsPeerReads) {
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit (fls) is not installed";
  TempDir dir;
  const fs::path image = UnpackFixture(GetParam(), dir.path());
  const std::map<std::string, ScannedItem> items = ScanJson(dir.path(), image);
  const std::map<std::string, PeerTimes> peer = SleuthKitTimes(image);
  const bool fat = std::string(GetParam()).starts_with("fat");
  const bool exfat = std::string(GetParam()) == "exfat";
  int compared = 0;
  for (const auto& [path, item] : items) {
    const auto found = peer.find(path);
    if (item.folder || found == peer.end()) continue;
    ++compared;
    // exFAT keeps up to 1.99 s in a 10 ms field beside the created and modified times, which The Sleuth
    // Kit leaves out; the access time has none.
    const std::int64_t finer = exfat ? 1 : 0;
    EXPECT_LE(IsoSeconds(item.modified) - found->second.modified, finer) << path << " " << item.modified;
    EXPECT_GE(IsoSeconds(item.modified), found->second.modified) << path << " " << item.modified;
    EXPECT_EQ(IsoSeconds(item.accessed), found->second.accessed) << path << " " << item.accessed;
    EXPECT_LE(IsoSeconds(item.created) - found->second.created, finer) << path << " " << item.created;
    EXPECT_GE(IsoSeconds(item.created), found->second.created) << path << " " << item.created;
    // FAT records local times; NTFS and exFAT (with its offsets) UTC.
    EXPECT_EQ(item.modified.ends_with("Z"), !fat) << path;
  }
  EXPECT_GT(compared, 5) << "too few files matched by path";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TimesAgainstTheSleuthKit, testing::Values("fat16", "fat32", "ntfs", "exfat"));

class SharesAgainstNtfsundelete : public testing::TestWithParam<const char*> {};

TEST_P(SharesAgainstNtfsundelete, EveryDeletedFileHasThePeersShareOrAnExplainedOne) {
  if (!HaveTool("ntfsundelete")) GTEST_SKIP() << "ntfsundelete (ntfs-3g) is not installed";
  TempDir dir;
  const fs::path image = UnpackFixture(GetParam(), dir.path());
  struct PeerShare {
    std::string name, percent;
  };
  std::map<std::string, PeerShare> peer;  // by MFT record number
  std::istringstream lines(CaptureCommand("ntfsundelete " + ShellQuoted(image) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string inode, flags, percent, date, time, size, name;
    if (!(fields >> inode >> flags >> percent >> date >> time >> size) || !std::getline(fields >> std::ws, name)) {
      continue;
    }
    if (percent.ends_with("%")) peer[inode] = {name, percent.substr(0, percent.size() - 1)};
  }
  ASSERT_FALSE(peer.empty());
  const auto peerOfName = [&peer](const std::string& name) {
    for (const auto& [inode, share] : peer) {
      if (share.name == name) return share.percent;
    }
    return std::string("not listed");
  };
  int compared = 0;
  for (const auto& [path, item] : ScanJson(dir.path(), image)) {
    if (item.folder) continue;
    if (!item.deleted) {
      EXPECT_EQ(item.recoverable, "null") << path;
      continue;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "deleted.txt") {
      // ntfsundelete does not estimate compressed data and gives every compressed file 0 %; its clusters
      // are as free as any other deleted file's here.
      EXPECT_EQ(peer.at(item.id).percent, "0");
      EXPECT_EQ(item.recoverable, "100") << path;
      continue;
    }
    if (name == "deleted-attrlist.bin") {
      // Its name and part of its data runs lie in extension records, which ntfsundelete does not follow:
      // it lists the base record without a name and counts only the runs in it against the whole size, and
      // the name under an extension record, with no data and 0 %. Every run of the file is free.
      ASSERT_TRUE(peer.count(item.id)) << path;
      EXPECT_EQ(peer.at(item.id).name, "<none>");
      EXPECT_LT(std::stoi(peer.at(item.id).percent), 100);
      EXPECT_EQ(peerOfName(name), "0");
      EXPECT_EQ(item.recoverable, "100") << path;
      continue;
    }
    ASSERT_TRUE(peer.count(item.id)) << path;
    EXPECT_EQ(peer.at(item.id).name, name);
    EXPECT_EQ(item.recoverable, peer.at(item.id).percent) << path;
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SharesAgainstNtfsundelete, testing::Values("ntfs", "ntfs-fragmented-mft"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// A damaged boot sector claiming far more sectors than the medium holds (FAT32: 2^32 - 1 at 0x20; NTFS:
// 2^48 at 0x28) must not make the cluster map that large: the shares come out as on the intact image,
// from a map no larger than the medium.
TEST(RecoverableShares, ABootSectorClaimingAHugeVolumeChangesNoShare) {
  const struct {
    const char* fixture;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  } cases[] = {{"fat32", 0x20, {0xFF, 0xFF, 0xFF, 0xFF}}, {"ntfs", 0x28, {0, 0, 0, 0, 0, 0, 1, 0}}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path image = UnpackFixture(c.fixture, dir.path());
    const std::map<std::string, ScannedItem> intact = ScanJson(dir.path(), image);
    std::vector<std::uint8_t> bytes = ReadFileBytes(image);
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    const fs::path damaged = dir.path() / "damaged.img";
    WriteFileBytes(damaged, bytes);
    const std::map<std::string, ScannedItem> claimed = ScanJson(dir.path(), damaged);
    int shares = 0;
    for (const auto& [path, item] : intact) {
      if (item.recoverable == "null") continue;
      ++shares;
      ASSERT_TRUE(claimed.count(path)) << c.fixture << " " << path;
      EXPECT_EQ(claimed.at(path).recoverable, item.recoverable) << c.fixture << " " << path;
    }
    EXPECT_GT(shares, 3) << c.fixture;
  }
}

// A FAT volume of 1 KiB clusters where a deleted file of 8 clusters lost its first 3 to a live file
// written after it, beside one deleted file no one touched.
class OverwrittenFat : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools and mtools are needed";
    image = dir.path() / "fat.img";
    const fs::path eight = dir.path() / "EIGHT.BIN";
    const fs::path three = dir.path() / "THREE.BIN";
    const fs::path two = dir.path() / "TWO.BIN";
    WriteFileBytes(eight, std::vector<std::uint8_t>(8 * 1024, 0x88));
    WriteFileBytes(three, std::vector<std::uint8_t>(3 * 1024, 0x33));
    WriteFileBytes(two, std::vector<std::uint8_t>(2 * 1024, 0x22));
    const std::string img = ShellQuoted(image);
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 2 -S 512 " + img + " 8192 >/dev/null"), 0);
    // KEEP, the folder SUB, EIGHT and TWO take clusters one after another. EIGHT is deleted, and THREE,
    // written into SUB (so that it does not reuse EIGHT's entry), takes the first free clusters: EIGHT's
    // first three. TWO is deleted untouched at the end.
    ASSERT_EQ(RunCommand("mcopy -i " + img + " " + ShellQuoted(two) + " ::/KEEP.BIN && mmd -i " + img +
                         " ::/SUB && mcopy -i " + img + " " + ShellQuoted(eight) + " ::/EIGHT.BIN && mcopy -i " + img +
                         " " + ShellQuoted(two) + " ::/TWO.BIN"),
              0);
    ASSERT_EQ(RunCommand("mdel -i " + img + " ::/EIGHT.BIN && mcopy -i " + img + " " + ShellQuoted(three) +
                         " ::/SUB/THREE.BIN && mdel -i " + img + " ::/TWO.BIN"),
              0);
  }

  TempDir dir;
  fs::path image;
};

TEST_F(OverwrittenFat, TheShareCountsClustersALiveFileTookOver) {
  const std::map<std::string, ScannedItem> items = ScanJson(dir.path(), image);
  ASSERT_TRUE(items.count("XIGHT.BIN") && items.count("XWO.BIN")) << "deleted files not found";
  EXPECT_EQ(items.at("XIGHT.BIN").recoverable, "62");  // 5 of its 8 clusters are free
  EXPECT_EQ(items.at("XWO.BIN").recoverable, "100");
  EXPECT_EQ(items.at("SUB/THREE.BIN").recoverable, "null");

  // --min-recoverable keeps deleted files at or above the share.
  const fs::path out = dir.path() / "out";
  const VquRun run =
      RunVqu(dir.path(), "recover " + ShellQuoted(image) + " --to " + ShellQuoted(out) + " --min-recoverable 63");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(out / "XWO.BIN"));
  EXPECT_FALSE(fs::exists(out / "XIGHT.BIN"));
  EXPECT_FALSE(fs::exists(out / "SUB" / "THREE.BIN"));
  EXPECT_EQ(RunVqu(dir.path(), "recover " + ShellQuoted(image) + " --to " + ShellQuoted(out) + " --min-recoverable 101")
                .status,
            2);
}

// The recovered tree's times, compared with what the scan lists.
void ExpectRecoveredTimes(const fs::path& out, const std::map<std::string, ScannedItem>& items, int& checked) {
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    const std::string path = fs::relative(entry.path(), out).string();
    const auto found = items.find(path);
    if (found == items.end() || found->second.modified == "null") continue;
    struct stat written {};
    ASSERT_EQ(lstat(entry.path().c_str(), &written), 0) << path;
    EXPECT_EQ(written.st_mtim.tv_sec, IsoSeconds(found->second.modified)) << path;
    EXPECT_EQ(written.st_mtim.tv_nsec, IsoNanoseconds(found->second.modified)) << path;
    if (!found->second.folder) {
      EXPECT_EQ(written.st_atim.tv_sec, IsoSeconds(found->second.accessed)) << path;
      EXPECT_EQ(written.st_atim.tv_nsec, IsoNanoseconds(found->second.accessed)) << path;
    }
    ++checked;
  }
}

TEST(RecoveredTimes, FilesAndFoldersGetTheirRecordedTimesToTheNanosecond) {
  for (const char* fixture : {"ntfs", "fat32", "exfat"}) {
    TempDir dir;
    const fs::path image = UnpackFixture(fixture, dir.path());
    const fs::path out = dir.path() / "out";
    // FAT's local times are set in the zone vqu runs in; UTC here, so they read back as written.
    const VquRun run =
        RunVqu(dir.path(), "recover " + ShellQuoted(image) + " --to " + ShellQuoted(out) + " --on-clash skip-all");
    ASSERT_NE(run.status, 2) << run.err;
    int checked = 0;
    ExpectRecoveredTimes(out, ScanJson(dir.path(), image), checked);
    EXPECT_GT(checked, 10) << fixture;
  }
}

// A destination that keeps creation times: an NTFS volume through ntfs-3g, which takes them from the
// system.ntfs_crtime attribute (100 ns ticks since 1601, little-endian).
TEST(RecoveredTimes, CreationTimesGoWhereTheDestinationKeepsThem) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g tools needed";
  TempDir dir;
  const fs::path image = UnpackFixture("ntfs", dir.path());
  const fs::path volume = dir.path() / "destination.img";
  const fs::path mount = dir.path() / "mnt";
  fs::create_directory(mount);
  ASSERT_EQ(RunCommand("truncate -s 64M " + ShellQuoted(volume) + " && mkntfs -F -q -Q " + ShellQuoted(volume) +
                       " >/dev/null 2>&1"),
            0);
  if (RunCommand("ntfs-3g " + ShellQuoted(volume) + " " + ShellQuoted(mount) + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "FUSE mounting is not possible here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { RunCommand("umount " + ShellQuoted(at)); }
  } unmount{mount};
  const fs::path out = mount / "out";
  ASSERT_EQ(
      RunVqu(dir.path(), "recover " + ShellQuoted(image) + " --to " + ShellQuoted(out) + " --match '*.txt'").status, 0);
  int checked = 0;
  for (const auto& [path, item] : ScanJson(dir.path(), image)) {
    if (item.folder || item.created == "null" || !fs::exists(out / path)) continue;
    std::uint8_t value[8] = {};
    ASSERT_EQ(getxattr((out / path).c_str(), "system.ntfs_crtime", value, sizeof value), 8) << path;
    std::uint64_t ticks = 0;
    for (int i = 7; i >= 0; --i) ticks = (ticks << 8) | value[i];
    const auto expected = static_cast<std::uint64_t>((IsoSeconds(item.created) + 11'644'473'600LL) * 10'000'000LL +
                                                     IsoNanoseconds(item.created) / 100);
    EXPECT_EQ(ticks, expected) << path << " " << item.created;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

TEST(RecoveredTimes, ZipEntriesCarryTheModifiedTime) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 reads the archive";
  TempDir dir;
  const fs::path image = UnpackFixture("ntfs", dir.path());
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(
      RunVqu(dir.path(), "recover " + ShellQuoted(image) + " --to " + ShellQuoted(out) + " --zip --match 'readme.txt'")
          .status,
      0);
  // The DOS fields (local time, UTC here) and the extended-timestamp field's modification time.
  const std::string read = CaptureCommand(
      "python3 -c 'import zipfile,struct,sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "  x = i.extra; m = None\n"
      "  while len(x) >= 4:\n"
      "    tag, size = struct.unpack(\"<HH\", x[:4])\n"
      "    if tag == 0x5455: m = struct.unpack(\"<I\", x[5:9])[0]\n"
      "    x = x[4 + size:]\n"
      "  print(i.filename, \"%04d-%02d-%02dT%02d:%02d:%02d\" % i.date_time, m)' " +
      ShellQuoted(out / "VQU.zip"));
  const std::map<std::string, ScannedItem> items = ScanJson(dir.path(), image);
  const std::string modified = items.at("readme.txt").modified;
  // DOS times count in two-second steps.
  const std::int64_t seconds = IsoSeconds(modified);
  std::tm clock{};
  const time_t evenSeconds = static_cast<time_t>(seconds - seconds % 2);
  gmtime_r(&evenSeconds, &clock);
  char dos[32];
  std::strftime(dos, sizeof dos, "%Y-%m-%dT%H:%M:%S", &clock);
  EXPECT_EQ(read, "readme.txt " + std::string(dos) + " " + std::to_string(seconds) + "\n");
}

}  // namespace

}  // namespace vqu
