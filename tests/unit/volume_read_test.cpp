// Reading the medium: the retry rules of ReadSectors under injected read faults, the boot-sector
// fallback to the backup copy, the open failure, and the geometry an image is given.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/source.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;
// Small enough that each sector gets its own nonzero byte from Pattern, 1 to 64.
constexpr std::uint64_t kImageSectors = 64;

// What the injected faults do: failing sectors with their codes, every read seen, and a hook.
struct FaultPlan {
  // Ordered by sector, which InjectFaults needs to find the lowest bad one in a range.
  std::map<std::uint64_t, std::uint32_t> badSectors;
  // Byte offset and length of each read, in the order made. Tests use it to count attempts and to
  // see where retries went.
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  std::function<void()> afterRead;
};
// Global because InjectFaults is a free function with no other way to reach the plan. The fixture
// resets it around each test.
FaultPlan g_plan;

// A read fails with the code of the first bad sector it covers.
std::uint32_t InjectFaults(std::uint64_t byteOffset, std::size_t length) {
  // Logged before the hook runs, so a hook that looks at reads.size() already counts the current
  // read.
  g_plan.reads.emplace_back(byteOffset, length);
  if (g_plan.afterRead) g_plan.afterRead();
  const std::uint64_t first = byteOffset / kSector;
  // One past the last sector touched, rounded up. A read of 6144 bytes at offset 1024 covers
  // sectors 2 to 13, so `end` is 14.
  const std::uint64_t end = (byteOffset + length + kSector - 1) / kSector;
  for (auto it = g_plan.badSectors.lower_bound(first); it != g_plan.badSectors.end() && it->first < end; ++it) {
    return it->second;
  }
  // Zero stands for no fault.
  return 0;
}

// Adding 1 keeps sector 0 from looking like zeros, so a zero byte in the buffer means that no data
// arrived.
std::uint8_t Pattern(std::uint64_t sector) { return static_cast<std::uint8_t>(sector + 1); }

// Opens for both reading and writing, which keeps the rest of the image; opening for output alone
// would truncate it.
void ZeroSector(const fs::path& image, std::uint64_t sector, std::size_t sectorSize = kSector) {
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(sector * sectorSize));
  const std::vector<char> zeros(sectorSize, 0);
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  // Returns from this helper only; the calling test carries on with the failure recorded.
  ASSERT_TRUE(file.good());
}

// Reads the image through a plain file stream, independent of the volume code under test. Bytes
// past the end of the file stay zero.
std::vector<std::uint8_t> ReadImage(const fs::path& image, std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::ifstream file(image, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  return bytes;
}

// Creates a file of the given size and formats it with the given command. It returns a path, so it
// has to use EXPECT: ASSERT works just in functions that return void.
fs::path MakeImage(const fs::path& dir, const std::string& name, unsigned megabytes, const std::string& mkfs) {
  const fs::path image = dir / name;
  EXPECT_EQ(RunCommand("truncate -s " + std::to_string(megabytes) + "M " + image.string()), 0);
  EXPECT_EQ(RunCommand(mkfs + " " + image.string() + " >/dev/null 2>&1"), 0) << mkfs;
  return image;
}

class VolumeReadTest : public ::testing::Test {
 protected:
  // The run flag is set after the reset, so that each test starts as a running job with no faults
  // planned.
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    g_plan = {};
  }
  void TearDown() override {
    // Removed first, so neither the reset nor a later test reads through the injected faults.
    SetReadFaultInjector(nullptr);
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    g_plan = {};
  }

  // An image whose every byte tells its sector, opened as the volume with 512-byte sectors.
  void OpenPatternImage() {
    image_ = dir_.path() / "pattern.img";
    std::vector<std::uint8_t> bytes(kImageSectors * kSector);
    for (std::uint64_t s = 0; s < kImageSectors; ++s) {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSector), kSector, Pattern(s));
    }
    WriteFileBytes(image_, bytes);
    TestSession().label = image_.string();
    ASSERT_TRUE(OpenVolume(TestSession()));
    // The pattern holds no boot sector to take a geometry from, so it is set by hand.
    TestSession().volume.bytesPerSector = kSector;
    TestSession().volume.totalSectors = kImageSectors;
    SetReadFaultInjector(InjectFaults);
  }

  // Reads `count` sectors from `first` into a cleared buffer.
  std::vector<std::uint8_t> Read(std::uint64_t first, std::size_t count, bool* result) {
    std::vector<std::uint8_t> buffer(count * kSector, 0);
    *result = ReadSectors(TestSession(), buffer, first);
    return buffer;
  }

  // The index counts sectors from the start of the buffer, not of the image: after a read from
  // sector 10, index 0 is sector 10.
  static bool SectorHolds(const std::vector<std::uint8_t>& buffer, std::size_t index, std::uint8_t value) {
    for (std::size_t i = 0; i < kSector; ++i) {
      if (buffer[index * kSector + i] != value) return false;
    }
    return true;
  }

  TempDir dir_;
  fs::path image_;
};

TEST_F(VolumeReadTest, WholeReadNeedsNoRetry) {
  OpenPatternImage();
  bool ok = false;
  const auto buffer = Read(10, 8, &ok);
  EXPECT_TRUE(ok);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(SectorHolds(buffer, i, Pattern(10 + i))) << i;
  // Eight good sectors arrive in a single request.
  EXPECT_EQ(g_plan.reads.size(), 1u);
}

TEST_F(VolumeReadTest, BadSectorsReadAsZerosAndTheOthersAreRead) {
  // 23 (CRC), 27 (sector not found) and 1117 (device busy, after a pause) all go on.
  for (const std::uint32_t code : {ERROR_CRC, ERROR_SECTOR_NOT_FOUND, ERROR_IO_DEVICE}) {
    SCOPED_TRACE(code);
    RecordingMessageBoxes boxes;
    OpenPatternImage();
    // Cleared after opening, as the injector from the previous round is still installed and its
    // log and faults must not carry over.
    g_plan = {};
    g_plan.badSectors = {{3, code}, {9, code}};
    bool ok = false;
    // Covers sectors 2 to 13, so the bad sectors 3 and 9 land at buffer positions 1 and 7.
    const auto buffer = Read(2, 12, &ok);
    EXPECT_TRUE(ok);
    for (std::size_t i = 0; i < 12; ++i) {
      const std::uint64_t sector = 2 + i;
      const bool bad = sector == 3 || sector == 9;
      EXPECT_TRUE(SectorHolds(buffer, i, bad ? 0 : Pattern(sector))) << "sector " << sector;
    }
    // One batch read, then each sector alone.
    ASSERT_EQ(g_plan.reads.size(), 13u);
    EXPECT_EQ(g_plan.reads[0], std::make_pair(std::uint64_t{2 * kSector}, 12 * kSector));
    for (std::size_t i = 1; i < 13; ++i) {
      // Entry 1 is sector 2, entry 12 is sector 13. The good sectors are read again too, since the
      // failed batch is not relied on for any of them.
      EXPECT_EQ(g_plan.reads[i], std::make_pair(std::uint64_t{(1 + i) * kSector}, kSector));
    }
    EXPECT_TRUE(boxes.Shown().empty());
  }
}

TEST_F(VolumeReadTest, FatalErrorShowsTheSystemTextAndAborts) {
  // One system code and one errno value marked by the flag; both have to end the read.
  const std::uint32_t fatal[] = {ERROR_FILE_INVALID, ERRNO_CODE_FLAG | EACCES};
  for (const std::uint32_t code : fatal) {
    SCOPED_TRACE(code);
    RecordingMessageBoxes boxes;
    OpenPatternImage();
    g_plan = {};
    g_plan.badSectors = {{4, code}};
    std::vector<std::uint8_t> buffer(8 * kSector);
    // A fatal code leaves ReadSectors as an exception, not as a false result. False is what a
    // stopped job gives.
    EXPECT_THROW(ReadSectors(TestSession(), buffer, 0), UserAbort);
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, BoxOwner::None);
    EXPECT_EQ(shown[0].text, SystemErrorText(code));
    EXPECT_FALSE(shown[0].text.empty());
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(shown[0].buttons, BoxButtons::Ok);
    // The batch's own code is judged before any sector is read alone.
    EXPECT_EQ(g_plan.reads.size(), 1u);
  }
}

TEST_F(VolumeReadTest, FatalErrorDuringTheRetryAbortsAfterThatSector) {
  RecordingMessageBoxes boxes;
  OpenPatternImage();
  // The batch reports the lowest bad sector, 1, whose code allows the retry. The fatal code of
  // sector 5 comes up when that sector is read alone, so 6 and 7 are not reached.
  g_plan.badSectors = {{1, ERROR_CRC}, {5, ERROR_FILE_INVALID}};
  std::vector<std::uint8_t> buffer(8 * kSector);
  EXPECT_THROW(ReadSectors(TestSession(), buffer, 0), UserAbort);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(g_plan.reads.size(), 1u + 6u);  // the batch, then sectors 0 to 5
}

TEST_F(VolumeReadTest, ErrorOfTheLastSectorReadAloneIsNotExamined) {
  RecordingMessageBoxes boxes;
  OpenPatternImage();
  // Sector 7 is the last of the eight. The same code aborts in the previous test, where sector 5
  // has others after it; here the read succeeds and leaves the sector as zeros.
  g_plan.badSectors = {{1, ERROR_CRC}, {7, ERROR_FILE_INVALID}};
  bool ok = false;
  const auto buffer = Read(0, 8, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(SectorHolds(buffer, 7, 0));
  EXPECT_TRUE(SectorHolds(buffer, 6, Pattern(6)));
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(VolumeReadTest, StoppingDuringTheRetryReturnsFalseAtOnce) {
  RecordingMessageBoxes boxes;
  OpenPatternImage();
  g_plan.badSectors = {{0, ERROR_CRC}};
  // The stop comes while the second sector is being read alone.
  g_plan.afterRead = [] {
    // Read 1 is the batch, read 2 is sector 0 and read 3 is sector 1. The data of sector 1 still
    // arrives, while sector 2 stays as the buffer was cleared.
    if (g_plan.reads.size() == 3) TestSession().job.runFlag = 0;
  };
  // Starts as true, so that false can come from the call alone.
  bool ok = true;
  const auto buffer = Read(0, 16, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(g_plan.reads.size(), 3u);  // no read after the stop
  EXPECT_TRUE(SectorHolds(buffer, 1, Pattern(1)));
  EXPECT_TRUE(SectorHolds(buffer, 2, 0));
  EXPECT_TRUE(boxes.Shown().empty());
}

// A batch that succeeds at once is delivered even when the job has been stopped.
TEST_F(VolumeReadTest, RunFlagMattersOnlyInTheRetry) {
  OpenPatternImage();
  TestSession().job.runFlag = 0;
  bool ok = false;
  const auto buffer = Read(0, 4, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(SectorHolds(buffer, 3, Pattern(3)));
}

TEST_F(VolumeReadTest, ReadPastTheEndLeavesZeros) {
  RecordingMessageBoxes boxes;
  OpenPatternImage();
  bool ok = false;
  // Asks for sectors 62 to 65 of a 64-sector image. The first two hold data; the two past the end
  // stay zero, and the result is still true.
  const auto buffer = Read(kImageSectors - 2, 4, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(SectorHolds(buffer, 1, Pattern(kImageSectors - 1)));
  EXPECT_TRUE(SectorHolds(buffer, 2, 0));
  EXPECT_TRUE(SectorHolds(buffer, 3, 0));
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(VolumeReadTest, OpenFailureShowsTheOpenFailedText) {
  const std::string missing = (dir_.path() / "no-such.img").string();
  // A path that does not exist and one that is a directory must fail in the same way, with one box
  // and no source left in the session.
  for (const std::string& label : {missing, dir_.path().string()}) {
    SCOPED_TRACE(label);
    RecordingMessageBoxes boxes;
    TestSession().label = label;
    EXPECT_FALSE(OpenVolume(TestSession()));
    EXPECT_EQ(TestSession().source, nullptr);
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to open drive.\nPlease use \"Search lost partitions\" option.");
    EXPECT_EQ(shown[0].caption, "Error");
    // Unlike a fatal read error, whose box has no owner, this one belongs to the main window.
    EXPECT_EQ(shown[0].owner, BoxOwner::MainWindow);
    EXPECT_EQ(shown[0].icon, BoxIcon::Error);
  }
}

TEST_F(VolumeReadTest, TheMediumIsOpenedReadOnly) {
  OpenPatternImage();
  int flags = -1;
  // Looks through the process's own open descriptors for the one whose link leads to the image,
  // then takes its open flags from the matching fdinfo entry.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a link that cannot be read is skipped instead of throwing.
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != image_) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        // The kernel prints this field in octal.
        info >> std::oct >> flags;
        break;
      }
    }
  }
  ASSERT_NE(flags, -1) << "the image is not open";
  // The mask leaves the access mode alone, so other open flags do not matter.
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
}

// Inherits the session and injector handling; it just gives the boot-sector tests a suite name of
// their own.
class BootSectorFallbackTest : public VolumeReadTest {};

TEST_F(BootSectorFallbackTest, NtfsFallsBackToTheLastSector) {
  if (!HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  const fs::path image = MakeImage(dir_.path(), "ntfs.img", 64, "mkntfs -F -Q -c 4096");
  ASSERT_TRUE(OpenImageVolume(image));
  // A copy of the geometry read from the primary, kept because opening the image again overwrites
  // the session's volume.
  const VOLUME intact = TestSession().volume;
  ZeroSector(image, 0);
  ASSERT_TRUE(OpenImageVolume(image));
  EXPECT_EQ(TestSession().volume.fsType, FS_NTFS);
  EXPECT_EQ(TestSession().volume.startSector, 0u);
  // 64 MiB are 131072 sectors of 512 bytes, so the backup is sector 131071. The volume still
  // starts at 0, although its boot sector was taken from the end.
  EXPECT_EQ(TestSession().volume.backupBootSector, 64u * 2048 - 1);
  EXPECT_EQ(TestSession().volume.totalSectors, intact.totalSectors);
  EXPECT_EQ(TestSession().volume.mftCluster, intact.mftCluster);
  EXPECT_EQ(TestSession().volume.serialNumber, intact.serialNumber);
  EXPECT_EQ(TestSession().volume.mftRecordSize, intact.mftRecordSize);
  // Both copies gone.
  ZeroSector(image, 64u * 2048 - 1);
  RecordingMessageBoxes boxes;
  EXPECT_FALSE(OpenImageVolume(image));
}

TEST_F(BootSectorFallbackTest, Fat32FallsBackToSectorSix) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const fs::path image = MakeImage(dir_.path(), "fat32.img", 64, "mkfs.fat -F 32");
  ASSERT_TRUE(OpenImageVolume(image));
  const VOLUME intact = TestSession().volume;
  ZeroSector(image, 0);
  ASSERT_TRUE(OpenImageVolume(image));
  EXPECT_EQ(TestSession().volume.fsType, FS_FAT32);
  EXPECT_EQ(TestSession().volume.backupBootSector, FAT32_BACKUP_BOOT_SECTOR);
  EXPECT_EQ(TestSession().volume.startSector, 0u);
  // The values found through the backup must equal those of the intact primary.
  EXPECT_EQ(TestSession().volume.dataStart, intact.dataStart);
  EXPECT_EQ(TestSession().volume.clusterCount, intact.clusterCount);
  ZeroSector(image, 6);
  EXPECT_FALSE(OpenImageVolume(image));
}

TEST_F(BootSectorFallbackTest, UnreadablePrimaryIsReplacedByTheBackup) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const fs::path image = MakeImage(dir_.path(), "fat32.img", 64, "mkfs.fat -F 32");
  TestSession().Reset();
  TestSession().label = image.string();
  ASSERT_TRUE(OpenVolume(TestSession()));
  // Done before the faults are installed, so the description comes from a readable primary and the
  // backup's place is known by the time sector 0 fails.
  PrepareLogicalDrive(TestSession(), DescribeOpenSource(TestSession()));
  SetReadFaultInjector(InjectFaults);
  g_plan.badSectors = {{0, ERROR_CRC}};
  EXPECT_TRUE(ParseBootSector(TestSession()));
  EXPECT_EQ(TestSession().volume.fsType, FS_FAT32);
  // Without a backup there is nothing to fall back to.
  TestSession().Reset();
  TestSession().label = image.string();
  ASSERT_TRUE(OpenVolume(TestSession()));
  // Just the sector size is set. PrepareLogicalDrive is left out, so no backup sector is known
  // while sector 0 still fails.
  TestSession().volume.bytesPerSector = 512;
  EXPECT_FALSE(ParseBootSector(TestSession()));
}

TEST_F(BootSectorFallbackTest, FatalReadMakesTheParseFail) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const fs::path image = MakeImage(dir_.path(), "fat32.img", 64, "mkfs.fat -F 32");
  RecordingMessageBoxes boxes;
  TestSession().label = image.string();
  ASSERT_TRUE(OpenVolume(TestSession()));
  PrepareLogicalDrive(TestSession(), DescribeOpenSource(TestSession()));
  SetReadFaultInjector(InjectFaults);
  g_plan.badSectors = {{0, ERROR_FILE_INVALID}};
  // The abort does not escape from ParseBootSector but becomes a false result, and the intact
  // backup is not used. Compare the CRC code in the previous test, which does lead to the backup.
  EXPECT_FALSE(ParseBootSector(TestSession()));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].owner, BoxOwner::None);
}

// How an image is described before recognition, as the drive selection would see it.
TEST_F(BootSectorFallbackTest, ImagesAreDescribedByTheirBootSector) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mkntfs")) GTEST_SKIP() << "mkfs tools missing";
  // `backup` is the expected backup boot sector, counted in the image's own sector size; 0 means
  // the file system has none.
  struct Expect {
    std::string name;
    unsigned megabytes;
    std::string mkfs;
    std::uint16_t bytesPerSector;
    std::string fileSystem;
    std::uint64_t backup;
  };
  const Expect images[] = {
      {"fat16.img", 40, "mkfs.fat -F 16", 512, "FAT", 0},
      {"fat32.img", 64, "mkfs.fat -F 32", 512, "FAT32", 6},
      {"fat32k.img", 300, "mkfs.fat -F 32 -S 4096 -s 1", 4096, "FAT32", 6},
      {"ntfs.img", 64, "mkntfs -F -Q", 512, "NTFS", 64 * 2048 - 1},
  };
  for (const Expect& e : images) {
    SCOPED_TRACE(e.name);
    const fs::path image = MakeImage(dir_.path(), e.name, e.megabytes, e.mkfs);
    // The intact image has to come first, since the second round wipes its primary for good.
    for (const bool zeroed : {false, true}) {
      if (zeroed) {
        // Without a backup there would be nothing left to recognise the image by.
        if (e.backup == 0) continue;
        ZeroSector(image, 0, e.bytesPerSector);
      }
      SCOPED_TRACE(zeroed ? "primary zeroed" : "intact");
      TestSession().Reset();
      TestSession().label = image.string();
      ASSERT_TRUE(OpenVolume(TestSession()));
      const SourceDescription description = DescribeOpenSource(TestSession());
      EXPECT_EQ(description.bytesPerSector, e.bytesPerSector);
      // For example, 300 MiB in sectors of 4096 bytes make 76800 sectors.
      EXPECT_EQ(description.totalSectors, e.megabytes * 1048576ULL / e.bytesPerSector);
      EXPECT_EQ(description.fileSystem, e.fileSystem);
      PrepareLogicalDrive(TestSession(), description);
      EXPECT_EQ(TestSession().volume.backupBootSector, e.backup);
      EXPECT_TRUE(RecognizeVolume(TestSession()));
      EXPECT_EQ(FileSystemName(TestSession().volume.fsType), e.fileSystem);
    }
    // Keeps just one image at a time in the temporary directory.
    std::filesystem::remove(image);
  }
}

// The first sector of a data cluster, checked against a file that mtools wrote: the FAT16 root
// directory takes 32 sectors of 512 bytes but 4 of 4096.
TEST_F(BootSectorFallbackTest, ClusterSectorsHoldTheFilesMtoolsWrote) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  const fs::path content = dir_.path() / "data.bin";
  std::vector<std::uint8_t> bytes(3000);
  // A changing byte pattern, so that reading from the wrong place shows up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  WriteFileBytes(content, bytes);
  const std::pair<std::string, unsigned> images[] = {{"mkfs.fat -F 16", 40},
                                                     {"mkfs.fat -F 16 -S 4096", 300},
                                                     {"mkfs.fat -F 32", 64},
                                                     {"mkfs.fat -F 32 -S 4096 -s 1", 300}};
  for (const auto& [mkfs, megabytes] : images) {
    SCOPED_TRACE(mkfs);
    const fs::path image = MakeImage(dir_.path(), "fat.img", megabytes, mkfs);
    ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + image.string() + " " + content.string() + " ::DATA.BIN"), 0);
    ASSERT_TRUE(OpenImageVolume(image));
    const std::uint64_t bps = TestSession().volume.bytesPerSector;
    // FAT16 keeps its root directory in a fixed area, where dataStart points here; FAT32 keeps it
    // in a cluster chain, taken to begin at cluster 2.
    const std::uint64_t rootSector = TestSession().volume.fsType == FS_FAT16
                                         ? TestSession().volume.dataStart
                                         : FatClusterSector(TestSession().volume, 2);
    // 16384 bytes are 512 entries of 32 bytes, which is 32 sectors of 512 or 4 of 4096.
    const auto root = ReadImage(image, rootSector * bps, 16384);
    std::uint32_t cluster = 0;
    for (std::size_t entry = 0; entry + 32 <= root.size(); entry += 32) {
      // A directory entry starts with the name in 8 + 3 characters, padded with spaces and without
      // the dot.
      if (std::string(root.begin() + entry, root.begin() + entry + 11) == "DATA    BIN") {
        // The first cluster is stored in two little-endian halves: the low one at bytes 26 and 27,
        // the high one at 20 and 21. Low bytes 3 and 0 with a zero high half give cluster 3.
        cluster = static_cast<std::uint32_t>(root[entry + 26] | root[entry + 27] << 8 | root[entry + 20] << 16 |
                                             root[entry + 21] << 24);
      }
    }
    // Data clusters are numbered from 2, so the initial 0 also fails here when no entry was found.
    ASSERT_GE(cluster, 2u) << "no entry for DATA.BIN in the root directory";
    // Reads the whole file as one run from its first cluster, which fits a fresh image holding a
    // single file. A wrong size for the root directory would shift the start and break the
    // comparison.
    EXPECT_EQ(ReadImage(image, FatClusterSector(TestSession().volume, cluster) * bps, bytes.size()), bytes);
    // The session is cleared before the image it had opened is deleted and the name is used again.
    TestSession().Reset();
    std::filesystem::remove(image);
  }
}

}  // namespace

}  // namespace vqu
