// The lost-partition search over small disks built sector by sector: which volumes a boot sector and a
// second structure (a FAT copy, a backup boot sector) make, the progress it reports, stopping, read
// errors, damaged geometry, and choosing a found volume for a scan.

#include "engine/lost_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/fat_lost.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"
#include "platform/source.h"
#include "support/images.h"
#include "support/mft_builder.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;
using Sector = std::array<std::uint8_t, kSector>;

void Put16(Sector& s, std::size_t offset, std::uint16_t v) {
  s[offset] = static_cast<std::uint8_t>(v);
  s[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Sector& s, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Sector& s, std::size_t offset, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct FatGeometry {
  std::uint32_t serial = 0x1234ABCD;
  std::uint32_t totalSectors = 70000;
  std::uint16_t reserved = 32;
  std::uint32_t fatSize = 20;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t bytesPerSector = 512;
  std::uint8_t fatCount = 2;
};

// Disk sectors of 512 bytes in one of the volume's own (1 for a volume claiming a size of 0 or 512).
std::uint64_t Scale(std::uint16_t bytesPerSector) { return bytesPerSector > kSector ? bytesPerSector / kSector : 1; }

Sector Fat32Boot(const FatGeometry& g) {
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x58;
  s[2] = 0x90;
  Put16(s, 11, g.bytesPerSector);
  s[13] = g.sectorsPerCluster;
  Put16(s, 14, g.reserved);
  s[16] = g.fatCount;
  Put32(s, 32, g.totalSectors);
  Put32(s, 36, g.fatSize);
  Put32(s, 44, 2);
  Put16(s, 48, 1);
  Put16(s, 50, 6);
  Put32(s, 67, g.serial);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

Sector Fat16Boot(const FatGeometry& g) {
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  Put16(s, 11, g.bytesPerSector);
  s[13] = g.sectorsPerCluster;
  Put16(s, 14, g.reserved);
  s[16] = g.fatCount;
  Put16(s, 17, 512);
  Put16(s, 22, static_cast<std::uint16_t>(g.fatSize));
  Put32(s, 32, g.totalSectors);
  Put32(s, 39, g.serial);
  const char label[] = "FAT16   ";
  std::copy(label, label + 8, s.begin() + 54);
  return s;
}

struct NtfsGeometry {
  std::uint64_t serial = 0x1122334455667788ULL;
  std::uint64_t totalSectors = 400;
  std::uint64_t mftCluster = 4;
  std::uint64_t mirrorCluster = 2;
  std::uint8_t sectorsPerCluster = 8;
  std::uint16_t bytesPerSector = 512;
};

Sector NtfsBoot(const NtfsGeometry& g) {
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x52;
  s[2] = 0x90;
  Put16(s, 11, g.bytesPerSector);
  s[13] = g.sectorsPerCluster;
  s[36] = 0x80;
  Put64(s, 40, g.totalSectors);
  Put64(s, 48, g.mftCluster);
  Put64(s, 56, g.mirrorCluster);
  s[64] = 0xF6;  // 1024-byte MFT records
  s[68] = 1;
  Put64(s, 72, g.serial);
  return s;
}

Sector Fat16Start() {
  Sector s{};
  s[0] = 0xF8;
  s[1] = s[2] = s[3] = 0xFF;
  return s;
}

// Windows writes 0xFFFFFFFF into entry 1; mkfs.fat writes 0x0FFFFFFF.
Sector Fat32Start(bool windows = true) {
  Sector s{};
  const std::array<std::uint8_t, 8> start = {0xF8, 0xFF, 0xFF, 0x0F,
                                             0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(windows ? 0xFF : 0x0F)};
  std::copy(start.begin(), start.end(), s.begin());
  return s;
}

// A disk of `sectors` sectors, zero but for the sectors put into it.
struct Disk {
  explicit Disk(std::uint64_t count) : sectors(count) {}

  std::uint64_t sectors = 0;
  std::map<std::uint64_t, Sector> content;

  void Put(std::uint64_t sector, const Sector& bytes) { content[sector] = bytes; }

  // A FAT32 volume: both boot sectors and the start of every FAT (at most two), placed in the volume's
  // own sectors from `start` (a disk sector).
  void Fat32(std::uint64_t start, const FatGeometry& g, bool windows = true) {
    const std::uint64_t scale = Scale(g.bytesPerSector);
    Put(start, Fat32Boot(g));
    Put(start + 6 * scale, Fat32Boot(g));
    Put(start + g.reserved * scale, Fat32Start(windows));
    if (g.fatCount > 1) Put(start + (g.reserved + g.fatSize) * scale, Fat32Start(windows));
  }
  void Fat16(std::uint64_t start, const FatGeometry& g) {
    const std::uint64_t scale = Scale(g.bytesPerSector);
    Put(start, Fat16Boot(g));
    Put(start + g.reserved * scale, Fat16Start());
    if (g.fatCount > 1) Put(start + (g.reserved + g.fatSize) * scale, Fat16Start());
  }
  // An NTFS volume: the boot sector and its backup at totalSectors of its own sectors on.
  void Ntfs(std::uint64_t start, const NtfsGeometry& g) {
    Put(start, NtfsBoot(g));
    Put(start + g.totalSectors * Scale(g.bytesPerSector), NtfsBoot(g));
  }

  void Write(const fs::path& path) const {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, sectors * kSector);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [sector, bytes] : content) {
      if (sector >= sectors) continue;
      file.seekp(static_cast<std::streamoff>(sector * kSector));
      file.write(reinterpret_cast<const char*>(bytes.data()), kSector);
    }
  }
};

struct Found {
  std::uint8_t fsType;
  std::uint64_t startSector;
  std::uint8_t searchFlags;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
  return out << "{fs " << int(f.fsType) << ", start " << f.startSector << ", flags " << int(f.searchFlags) << "}";
}

std::vector<Found> Listed() {
  std::vector<Found> found;
  for (const VOLUME& v : TestSession().lostVolumes) found.push_back({v.fsType, v.startSector, v.searchFlags});
  return found;
}

// Fails every read that covers a sector in [first, last] with `code`.
struct Fault {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint32_t code = 0;
};
std::optional<Fault> g_fault;

std::uint32_t InjectFault(std::uint64_t byteOffset, std::size_t length) {
  if (!g_fault) return 0;
  const std::uint64_t first = byteOffset / kSector;
  const std::uint64_t last = (byteOffset + length - 1) / kSector;
  return first <= g_fault->last && last >= g_fault->first ? g_fault->code : 0;
}

class LostSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  void TearDown() override {
    SetReadFaultInjector(nullptr);
    g_fault.reset();
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  // Opens the disk as the search's medium, with the sector size and count the system would report (a
  // disk of 4096-byte sectors holds the same bytes, counted in fewer sectors).
  int Search(const Disk& disk, std::uint8_t driveKind = DRIVE_KIND_FIXED, std::uint16_t diskSectorSize = kSector) {
    const fs::path path = dir_.path() / "disk.img";
    disk.Write(path);
    TestSession().Reset();
    TestSession().label = path.string();
    EXPECT_TRUE(OpenVolume(TestSession()));
    TestSession().volume.bytesPerSector = diskSectorSize;
    TestSession().volume.totalSectors = disk.sectors * kSector / diskSectorSize;
    return SearchLostVolumes(TestSession(), &window_, driveKind);
  }

  TempDir dir_;
  RecordingJobWindow window_;
  RecordingMessageBoxes boxes_;
};

TEST_F(LostSearchTest, Fat32WithBothBootSectorsAndBothFatsIsListedOnceWithAllFlags) {
  Disk disk(4096);
  const FatGeometry g{.serial = 0xCAFE0001, .reserved = 32, .fatSize = 100, .sectorsPerCluster = 8};
  disk.Fat32(1000, g);
  EXPECT_EQ(Search(disk, DRIVE_KIND_USB), 1);
  ASSERT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 1000, 2 | 4 | 8}}));
  const VOLUME& v = TestSession().lostVolumes[0];
  EXPECT_EQ(v.backupBootSector, 1006U);
  EXPECT_EQ(v.driveKind, DRIVE_KIND_USB);
  EXPECT_EQ(v.serialNumber, 0xCAFE0001U);
  EXPECT_EQ(v.bytesPerSector, 512);
  EXPECT_EQ(v.bytesPerCluster, 4096U);
  EXPECT_EQ(v.fatStart, 32U);
  EXPECT_EQ(v.fat2Start, 132U);
  EXPECT_EQ(v.dataStart, 232U);
  EXPECT_EQ(v.clusterCount, (70000U - 232U) / 8U);
}

TEST_F(LostSearchTest, Fat32WithoutPrimaryBootSectorIsFoundThroughItsBackupAndMovedBack) {
  Disk disk(4096);
  const FatGeometry g{.reserved = 32, .fatSize = 100};
  disk.Fat32(1000, g);
  disk.content.erase(1000);
  Search(disk);
  ASSERT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 1000, 4 | 8}}));
  EXPECT_EQ(TestSession().lostVolumes[0].backupBootSector, 1006U);
}

TEST_F(LostSearchTest, Fat32BackupWithOnlyTheSecondFatMovesBackThroughIt) {
  Disk disk(4096);
  const FatGeometry g{.reserved = 32, .fatSize = 100};
  disk.Put(1006, Fat32Boot(g));
  disk.Put(1000 + 32 + 100, Fat32Start());
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 1000, 8}}));
}

// mkfs.fat's FAT32 FAT does not start with the searched pattern: such a volume stands only on its
// backup boot sector.
TEST_F(LostSearchTest, Fat32FromMkfsIsConfirmedOnlyByItsBackupBootSector) {
  Disk disk(4096);
  const FatGeometry g{.reserved = 32, .fatSize = 100};
  disk.Fat32(200, g, /*windows=*/false);
  disk.Fat32(2000, g, /*windows=*/false);
  disk.content.erase(2000);
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 200, 2}}));
}

TEST_F(LostSearchTest, Fat16NeedsOneOfItsFats) {
  Disk disk(8192);
  const FatGeometry g{.totalSectors = 80000, .reserved = 4, .fatSize = 80, .sectorsPerCluster = 4};
  disk.Fat16(100, g);   // both FATs
  disk.Fat16(1000, g);  // only the second FAT left
  disk.content.erase(1004);
  disk.Fat16(3000, g);  // no FAT left
  disk.content.erase(3004);
  disk.content.erase(3084);
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT16, 100, 4 | 8}, {FS_FAT16, 1000, 8}}));
  EXPECT_EQ(TestSession().lostVolumes[0].serialNumber, 0x1234ABCDU);
  EXPECT_EQ(TestSession().lostVolumes[0].backupBootSector, 0U);
}

// A volume with a single FAT stands on that FAT alone: bytes like a FAT start where a second copy would
// lie (the root folder or a file's data) confirm nothing and never move a FAT32 volume.
TEST_F(LostSearchTest, OneFatVolumesStandOnTheirOnlyFat) {
  Disk disk(8192);
  const FatGeometry fat16{.totalSectors = 80000, .reserved = 4, .fatSize = 80, .sectorsPerCluster = 4, .fatCount = 1};
  disk.Fat16(100, fat16);
  disk.Fat16(1000, fat16);  // its FAT gone, a FAT start where a second one would begin
  disk.content.erase(1004);
  disk.Put(1000 + 4 + 80, Fat16Start());
  const FatGeometry fat32{.serial = 5, .reserved = 32, .fatSize = 100, .fatCount = 1};
  // Found through its backup boot sector: its own was overwritten with bytes like a FAT start, which
  // no FAT of it can be.
  disk.Fat32(2000, fat32);
  disk.Put(2000, Fat32Start());
  disk.Put(2000 + 32 + 100, Fat32Start());
  disk.Put(2000 + 32 + 100 + 6, Fat32Start());
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT16, 100, 4}, {FS_FAT32, 2000, 4}}));
  ASSERT_EQ(TestSession().lostVolumes.size(), 2U);
  EXPECT_EQ(TestSession().lostVolumes[0].dataStart, 4U + 80U);
  EXPECT_EQ(TestSession().lostVolumes[1].dataStart, 32U + 100U);
}

// Volumes formatted with other sector sizes than the disk is read in (2048 or 4096 bytes on a disk of
// 512, 512 on a disk of 4096): their FATs and backup boot sectors are looked for in the volume's own
// sectors, the list counts their start in the disk's, and a chosen one reads its boot sector and FAT where
// they are, even when it starts inside one of its own sectors.
TEST_F(LostSearchTest, VolumesOfOtherSectorSizesAreFoundAndReadInTheirOwnSectors) {
  struct Placed {
    std::uint64_t start;  // in 512-byte sectors
    std::uint8_t fsType;
    std::uint16_t bytesPerSector;
    bool primaryGone;
  };
  struct Case {
    const char* name;
    std::uint16_t diskSectorSize;
    std::vector<Placed> placed;
    std::vector<Found> expected;  // start in the disk's sectors
  };
  const Case cases[] = {
      {"disk of 512",
       kSector,
       {{1000, FS_FAT32, 2048, false},
        {3000, FS_FAT32, 2048, true},
        {5001, FS_FAT16, 4096, false},
        {7000, FS_NTFS, 2048, false}},
       {{FS_FAT32, 1000, 2 | 4 | 8}, {FS_FAT32, 3000, 4 | 8}, {FS_FAT16, 5001, 4 | 8}, {FS_NTFS, 7000, 2}}},
      // The FAT32 backup boot sector lies inside a disk sector, where nothing is tested; the FATs lie on
      // whole ones.
      {"disk of 4096", 4096, {{800, FS_FAT32, 512, false}}, {{FS_FAT32, 100, 4 | 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk(8192);
    for (const Placed& p : c.placed) {
      if (p.fsType == FS_NTFS) {
        disk.Ntfs(p.start, NtfsGeometry{.totalSectors = 100, .bytesPerSector = p.bytesPerSector});
      } else if (p.fsType == FS_FAT32) {
        disk.Fat32(p.start, {.serial = static_cast<std::uint32_t>(p.start),
                             .reserved = 32,
                             .fatSize = 40,
                             .bytesPerSector = p.bytesPerSector});
      } else {
        disk.Fat16(p.start, {.totalSectors = 80000, .reserved = 4, .fatSize = 20, .bytesPerSector = p.bytesPerSector});
      }
      if (p.primaryGone) disk.content.erase(p.start);
    }
    Search(disk, DRIVE_KIND_FIXED, c.diskSectorSize);
    ASSERT_EQ(Listed(), c.expected);
    for (std::size_t i = 0; i < c.placed.size(); ++i) {
      const Placed& p = c.placed[i];
      SCOPED_TRACE(p.start);
      EXPECT_EQ(TestSession().lostVolumes[i].bytesPerSector, p.bytesPerSector);
      if (p.fsType == FS_NTFS) {
        EXPECT_EQ(TestSession().lostVolumes[i].backupBootSector, p.start + 100 * p.bytesPerSector / kSector);
        continue;
      }
      const std::vector<VOLUME> list = TestSession().lostVolumes;
      ASSERT_TRUE(SelectLostVolume(TestSession(), i));
      // The volume's sector 0 is its boot sector (or, with it gone, the zeros where it was) and the
      // sector at fatStart begins its first FAT.
      std::vector<std::uint8_t> read(p.bytesPerSector);
      ASSERT_TRUE(ReadSectors(TestSession(), read, 0));
      const Sector expectedBoot = p.primaryGone ? Sector{} : disk.content.at(p.start);
      EXPECT_TRUE(std::equal(expectedBoot.begin(), expectedBoot.end(), read.begin()));
      ASSERT_TRUE(ReadSectors(TestSession(), read, TestSession().volume.fatStart));
      EXPECT_NE(FatStartKind(read), 0);
      ASSERT_TRUE(ReadSectors(TestSession(), read, TestSession().volume.backupBootSector));
      if (p.fsType == FS_FAT32 && c.diskSectorSize == kSector) {
        EXPECT_TRUE(IsFat32BootSector(read));
      }
      TestSession().lostVolumes = list;
    }
  }
  EXPECT_TRUE(boxes_.Shown().empty());
}

// The backup is accepted from totalSectors to totalSectors + sectorsPerCluster - 1 sectors on.
TEST_F(LostSearchTest, NtfsIsListedOnlyWithItsBackupAtTheVolumesEnd) {
  struct Case {
    std::int64_t backupOffset;  // from the volume's start; -1: none
    bool listed;
  };
  const NtfsGeometry g{.totalSectors = 400, .sectorsPerCluster = 8};
  for (const Case c : {Case{-1, false}, Case{400, true}, Case{407, true}, Case{408, false}, Case{399, false}}) {
    Disk disk(2048);
    disk.Put(100, NtfsBoot(g));
    if (c.backupOffset >= 0) disk.Put(100 + static_cast<std::uint64_t>(c.backupOffset), NtfsBoot(g));
    Search(disk);
    const std::vector<Found> expected = c.listed ? std::vector<Found>{{FS_NTFS, 100, 2}} : std::vector<Found>{};
    EXPECT_EQ(Listed(), expected) << "backup at +" << c.backupOffset;
    if (c.listed) {
      EXPECT_EQ(TestSession().lostVolumes[0].backupBootSector, 100 + static_cast<std::uint64_t>(c.backupOffset));
      EXPECT_EQ(TestSession().lostVolumes[0].serialNumber, g.serial);
      EXPECT_EQ(TestSession().lostVolumes[0].mftRecordSize, 1024);
    }
  }
}

// An NTFS volume made by the MFT builder (boot sector, MFT, mirror, one file) laid into a disk at sector
// 2048, without its backup boot sector: zeroed, or cut off with the end of the disk. Its first MFT records
// confirm it; with those records damaged too it stays unlisted.
TEST_F(LostSearchTest, NtfsWithoutBackupIsFoundThroughItsFirstMftRecords) {
  struct Case {
    const char* name;
    std::uint64_t diskSectors;  // the volume takes 8192 from sector 2048
    bool zeroBackup;
    bool damageMft;
    bool damageMirror;
    bool listed;
  } const cases[] = {
      {"backup zeroed", 12000, true, false, false, true},
      {"backup cut off", 2048 + 6000, false, false, false, true},
      {"backup zeroed, MFT record 2 damaged, mirror whole", 12000, true, true, false, true},
      {"backup zeroed, MFT and mirror damaged", 12000, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ntfs_test::NtfsVolumeBuilder builder;
    for (const auto& [number, name] : {std::pair{1U, u"$MFTMirr"}, {2U, u"$LogFile"}, {3U, u"$Volume"}}) {
      builder.PutRecord(builder.NewRecord(number).StandardInformation(1, 1).FileName(mft::ROOT_RECORD, name));
    }
    builder.AddRootFolder();
    builder.AddFile(64, 5, u"kept.txt", std::vector<std::uint8_t>(3000, 'k'));
    std::vector<std::uint8_t>& image = builder.Finish();
    const std::uint64_t clusterBytes = builder.BytesPerCluster();
    if (c.damageMft) image[*builder.RecordOffset(2)] = 'X';
    if (c.damageMirror) image[builder.layout().mirrorCluster * clusterBytes + 2 * 1024] = 'X';
    Disk disk(c.diskSectors);
    const std::uint64_t volumeSectors = image.size() / kSector;
    for (std::uint64_t i = 0; i < volumeSectors; ++i) {
      Sector sector;
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(i * kSector), kSector, sector.begin());
      const bool backup = i == volumeSectors - 1;
      if ((backup && c.zeroBackup) || std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; }))
        continue;
      disk.Put(2048 + i, sector);
    }
    Search(disk);
    if (!c.listed) {
      EXPECT_EQ(Listed(), std::vector<Found>{});
      continue;
    }
    EXPECT_EQ(Listed(), (std::vector<Found>{{FS_NTFS, 2048, SEARCH_FOUND_MFT}}));
    // Chosen for a scan, it gives its file back.
    ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window_), 1);
    bool found = false;
    for (const NODE* n = TestSession().tree.root->firstChild; n != nullptr; n = n->next) {
      found = found || (n->name == u"kept.txt" && n->size == 3000);
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(LostSearchTest, BackupMustAgreeWithItsVolume) {
  Disk disk(4096);
  const FatGeometry g{.serial = 1, .reserved = 32, .fatSize = 100};
  FatGeometry other = g;
  other.serial = 2;
  disk.Put(1000, Fat32Boot(g));
  disk.Put(1006, Fat32Boot(other));  // not the backup of the volume at 1000: a volume of its own
  disk.Put(1012, Fat32Boot(other));  // which this one backs up
  NtfsGeometry n{.totalSectors = 400};
  NtfsGeometry nOther = n;
  nOther.mftCluster = 5;
  disk.Put(2000, NtfsBoot(n));
  disk.Put(2400, NtfsBoot(nOther));
  disk.Put(2800, NtfsBoot(nOther));
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 1006, 2}, {FS_NTFS, 2400, 2}}));
}

TEST_F(LostSearchTest, VolumesAreListedInTheOrderFound) {
  Disk disk(8192);
  disk.Ntfs(100, NtfsGeometry{.totalSectors = 600});
  disk.Fat32(300, FatGeometry{.serial = 7, .reserved = 32, .fatSize = 50});
  disk.Fat16(2000, FatGeometry{.totalSectors = 80000, .reserved = 4, .fatSize = 40});
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_NTFS, 100, 2}, {FS_FAT32, 300, 14}, {FS_FAT16, 2000, 12}}));
}

TEST_F(LostSearchTest, EmptyDiskEndsWithProgressAtTheLastSector) {
  Disk disk(1024);
  EXPECT_EQ(Search(disk), 1);
  EXPECT_TRUE(TestSession().lostVolumes.empty());
  const auto progress = window_.Sent(UWM_SEARCH_PROGRESS);
  ASSERT_EQ(progress.size(), 8U);
  EXPECT_EQ(progress.front().wParam, 128U);
  EXPECT_EQ(progress.back().wParam, 1024U);
  EXPECT_EQ(progress.back().lParam, 1024U);
  ASSERT_FALSE(window_.all.empty());
  EXPECT_EQ(window_.all.back().message, UWM_SEARCH_FINISHED);
  EXPECT_EQ(window_.all.back().wParam, 0U);
  EXPECT_EQ(window_.all.back().lParam, 0U);
  EXPECT_EQ(window_.Sent(UWM_SEARCH_FINISHED).size(), 1U);
}

TEST_F(LostSearchTest, ProgressOnADiskOfMoreThan32BitSectorsKeepsItsFraction) {
  // A sparse 6 TiB image: three times 2^32 sectors. The search is stopped at its first progress.
  const std::uint64_t sectors = std::uint64_t{3} << 32;
  window_.onSend = [](const SentMessage& m) {
    if (m.message == UWM_SEARCH_PROGRESS) TestSession().job.runFlag = 0;
  };
  try {
    Search(Disk(sectors));
  } catch (const fs::filesystem_error& error) {
    GTEST_SKIP() << "no room for a sparse 6 TiB file here: " << error.what();
  }
  const auto progress = window_.Sent(UWM_SEARCH_PROGRESS);
  ASSERT_EQ(progress.size(), 1U);
  // 128 of 3 x 2^32 sectors, as they are.
  EXPECT_EQ(progress[0].wParam, 128U);
  EXPECT_EQ(progress[0].lParam, sectors);
}

TEST_F(LostSearchTest, LastBatchStopsAtTheDisksEnd) {
  Disk disk(1000);
  // A volume whose boot sector and FATs lie in the last, short batch (896 to 999).
  disk.Fat16(960, FatGeometry{.totalSectors = 80000, .reserved = 4, .fatSize = 20});
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT16, 960, 12}}));
  std::vector<std::uint64_t> done;
  for (const SentMessage& m : window_.Sent(UWM_SEARCH_PROGRESS)) {
    done.push_back(m.wParam);
    EXPECT_EQ(m.lParam, 1000U);
  }
  EXPECT_EQ(done, (std::vector<std::uint64_t>{128, 256, 384, 512, 640, 768, 896, 1000}));
}

TEST_F(LostSearchTest, StopHalfwayKeepsTheVolumesConfirmedBefore) {
  Disk disk(2048);
  disk.Fat32(10, FatGeometry{.serial = 1, .reserved = 32, .fatSize = 40});
  disk.Fat32(1500, FatGeometry{.serial = 2, .reserved = 32, .fatSize = 40});
  window_.onSend = [](const SentMessage& m) {
    if (m.message == UWM_SEARCH_PROGRESS && m.wParam >= 512) TestSession().job.runFlag = 0;
  };
  EXPECT_EQ(Search(disk), 0);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 10, 14}}));
  EXPECT_EQ(window_.Sent(UWM_SEARCH_PROGRESS).back().wParam, 512U);
  EXPECT_EQ(window_.all.back().message, UWM_SEARCH_FINISHED);
}

TEST_F(LostSearchTest, UnreadableSectorsReadAsZerosAndTheSearchGoesOn) {
  Disk disk(2048);
  disk.Fat32(100, FatGeometry{.serial = 1, .reserved = 32, .fatSize = 40});
  disk.Fat32(1000, FatGeometry{.serial = 2, .reserved = 32, .fatSize = 40});
  // The first volume's primary boot sector cannot be read: it is found through its backup.
  g_fault = Fault{100, 100, ERROR_CRC};
  SetReadFaultInjector(InjectFault);
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 100, 12}, {FS_FAT32, 1000, 14}}));
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(LostSearchTest, FatalReadErrorEndsTheLoopButConfirmationStillRuns) {
  Disk disk(4096);
  disk.Fat32(100, FatGeometry{.serial = 1, .reserved = 32, .fatSize = 40});
  disk.Fat32(3000, FatGeometry{.serial = 2, .reserved = 32, .fatSize = 40});
  g_fault = Fault{1500, 1500, ERRNO_CODE_FLAG | 1};
  SetReadFaultInjector(InjectFault);
  EXPECT_EQ(Search(disk), 1);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 100, 14}}));
  ASSERT_EQ(boxes_.Shown().size(), 1U);
  EXPECT_EQ(boxes_.Shown()[0].caption, "Error");
  EXPECT_EQ(window_.Sent(UWM_SEARCH_PROGRESS).back().wParam, 1408U);
  EXPECT_EQ(window_.all.back().message, UWM_SEARCH_FINISHED);
}

// Boot sectors whose numbers make no sense: the search finishes, lists only what is confirmed, and a
// volume claiming 0 bytes per sector gets the disk's sector size.
TEST_F(LostSearchTest, AbsurdGeometryIsHarmless) {
  Disk disk(4096);
  // FAT32 with a FAT of four billion sectors and a size far beyond the disk; its first FAT is found.
  disk.Put(100, Fat32Boot({.serial = 1, .totalSectors = 0xFFFFFFFF, .reserved = 32, .fatSize = 0xFFFFFFFF}));
  disk.Put(132, Fat32Start());
  // FAT16 claiming 0 bytes per sector, 254 sectors per cluster and FATs of 65535 sectors.
  disk.Fat16(1000, {.serial = 2,
                    .totalSectors = 0xFFFFFFFF,
                    .reserved = 4,
                    .fatSize = 0xFFFF,
                    .sectorsPerCluster = 254,
                    .bytesPerSector = 0});
  // NTFS whose size and cluster size add up past 64 bits, with a copy after it.
  NtfsGeometry huge{.totalSectors = 0xFFFFFFFFFFFFFF80ULL, .sectorsPerCluster = 254};
  disk.Put(1900, NtfsBoot(huge));
  disk.Put(2000, NtfsBoot(huge));
  // FAT32 found at sector 2: moving it back 6 sectors would put it before the disk.
  disk.Put(2, Fat32Boot({.serial = 3, .reserved = 32, .fatSize = 50}));
  disk.Put(2 + 32 - 6, Fat32Start());
  // Sector counts of zero clusters per sector are refused by the tests themselves.
  Sector zeroCluster = Fat32Boot({.serial = 4, .reserved = 1, .fatSize = 1, .sectorsPerCluster = 0});
  disk.Put(3000, zeroCluster);
  disk.Put(3001, Fat32Start());

  EXPECT_EQ(Search(disk), 1);
  // The FAT16's second FAT would lie past the disk.
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 100, 4}, {FS_FAT16, 1000, 4}}));
  const VOLUME& fat16 = TestSession().lostVolumes[1];
  EXPECT_EQ(fat16.bytesPerSector, 512);
  EXPECT_EQ(fat16.bytesPerCluster, 512U * 254U);
  EXPECT_EQ(TestSession().lostVolumes[0].fat2Start, 32ULL + 0xFFFFFFFFULL);
}

// Thousands of boot sectors and FAT starts that confirm nothing, around two real volumes.
TEST_F(LostSearchTest, ManyFalseCandidatesConfirmNothing) {
  constexpr std::uint64_t kFalse = 30000;
  Disk disk(2 * kFalse + 2048);
  // Boot sectors at even sectors whose FATs would start at other even sectors; FAT starts at odd ones.
  const FatGeometry decoy{.serial = 9, .totalSectors = 80000, .reserved = 2, .fatSize = 2};
  for (std::uint64_t i = 0; i < kFalse; ++i) {
    disk.Put(2 * i, i % 2 == 0 ? Fat16Boot(decoy) : Fat32Boot(decoy));
    disk.Put(2 * i + 1, i % 3 == 0 ? Fat16Start() : Fat32Start());
  }
  const std::uint64_t base = 2 * kFalse;
  disk.Fat32(base + 10, FatGeometry{.serial = 1, .reserved = 32, .fatSize = 100});
  disk.Fat16(base + 500, FatGeometry{.serial = 2, .totalSectors = 80000, .reserved = 4, .fatSize = 200});
  Search(disk);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, base + 10, 14}, {FS_FAT16, base + 500, 12}}));
}

// The same NTFS boot sector over and over: each copy is the backup of the one totalSectors before it.
TEST_F(LostSearchTest, RepeatedNtfsBootSectorsPairUpWithTheFirstListedMatch) {
  const NtfsGeometry g{.totalSectors = 100, .sectorsPerCluster = 1};
  Disk disk(1024);
  for (std::uint64_t s = 0; s < 1000; ++s) disk.Put(s, NtfsBoot(g));
  Search(disk);
  // Sectors 0..99 are volumes; each later copy backs up the volume 100 sectors before, whose
  // backupBootSector moves on, so every copy from 100 on is taken as a backup.
  ASSERT_EQ(TestSession().lostVolumes.size(), 100U);
  for (std::uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(TestSession().lostVolumes[i].startSector, i);
    EXPECT_EQ(TestSession().lostVolumes[i].searchFlags, SEARCH_FOUND_BACKUP);
    EXPECT_EQ(TestSession().lostVolumes[i].backupBootSector, 900 + i);
  }
}

// The confirmation in the order the candidates were listed, one candidate after another against every
// volume, as a plain reference for the indexed lookup.
// A volume with one FAT has no second-FAT rules.
void ReferenceConfirm(std::vector<VOLUME>& volumes, const std::vector<FatStartCandidate>& candidates) {
  for (VOLUME& v : volumes) {
    if (v.fsType != FS_FAT16 && v.fsType != FS_FAT32) continue;
    const bool fat32 = v.fsType == FS_FAT32;
    const bool second = v.fatCount > 1;
    for (const FatStartCandidate& c : candidates) {
      if (v.startSector + v.fatStart == c.sector) v.searchFlags |= 4;
      if (fat32 && v.startSector >= 6 && v.startSector + v.fatStart - 6 == c.sector) {
        v.searchFlags |= 4;
        v.startSector -= 6;
      }
      if (second && v.startSector + v.fat2Start == c.sector) v.searchFlags |= 8;
      if (second && fat32 && v.startSector >= 6 && v.startSector + v.fat2Start - 6 == c.sector) {
        v.searchFlags |= 8;
        v.startSector -= 6;
      }
    }
  }
}

TEST_F(LostSearchTest, ConfirmationMatchesTheCandidateOrderRule) {
  std::mt19937_64 random(20240501);
  for (int round = 0; round < 400; ++round) {
    std::vector<VOLUME> volumes;
    const int volumeCount = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < volumeCount; ++i) {
      VOLUME v;
      v.fsType = random() % 2 == 0 ? FS_FAT16 : FS_FAT32;
      v.startSector = random() % 80;
      v.fatStart = random() % 14;
      // FAT sizes of 0, 6 and 12 let one candidate trigger several rules or two moves.
      v.fat2Start = v.fatStart + (random() % 3 == 0 ? 6 * (random() % 3) : random() % 20);
      v.fatCount = random() % 4 == 0 ? 1 : 2;
      v.searchFlags = static_cast<std::uint8_t>(random() % 3 == 0 ? 2 : 0);
      volumes.push_back(v);
    }
    std::vector<FatStartCandidate> candidates;
    const bool sorted = round % 2 == 0;
    const int candidateCount = static_cast<int>(random() % 40);
    for (int i = 0; i < candidateCount; ++i) {
      candidates.push_back({random() % 110, static_cast<std::uint8_t>(1 + random() % 2)});
    }
    if (sorted) {
      std::sort(candidates.begin(), candidates.end(),
                [](const FatStartCandidate& a, const FatStartCandidate& b) { return a.sector < b.sector; });
    }
    std::vector<VOLUME> expected = volumes;
    ReferenceConfirm(expected, candidates);
    TestSession().lostVolumes = volumes;
    ConfirmFatVolumes(TestSession().lostVolumes, candidates);
    ASSERT_EQ(TestSession().lostVolumes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(TestSession().lostVolumes[i].startSector, expected[i].startSector)
          << "round " << round << " volume " << i;
      EXPECT_EQ(TestSession().lostVolumes[i].searchFlags, expected[i].searchFlags)
          << "round " << round << " volume " << i;
    }
  }
}

TEST_F(LostSearchTest, FatStartKinds) {
  EXPECT_EQ(FatStartKind(Fat16Start()), FAT_START_FAT16);
  EXPECT_EQ(FatStartKind(Fat32Start(true)), FAT_START_FAT32);
  // The FAT32 start mkfs.fat writes looks like a FAT12 start, which confirms FAT12 volumes only (so a
  // FAT32 volume from mkfs.fat is still confirmed by its backup boot sector alone).
  EXPECT_EQ(FatStartKind(Fat32Start(false)), FAT_START_FAT12);
  // F0 is a floppy's media byte; F8 FF FF followed by anything else can only be a FAT12 start.
  Sector media = Fat16Start();
  media[0] = 0xF0;
  EXPECT_EQ(FatStartKind(media), FAT_START_FAT12);
  media[3] = 0x40;
  EXPECT_EQ(FatStartKind(media), FAT_START_FAT12);
  media[0] = 0xF8;
  EXPECT_EQ(FatStartKind(media), FAT_START_FAT12);
  media[2] = 0x0F;
  EXPECT_EQ(FatStartKind(media), 0);
  media[0] = 0xF9;
  media[2] = 0xFF;
  EXPECT_EQ(FatStartKind(media), 0);
}

TEST_F(LostSearchTest, SelectingAFatEntryCopiesItIntoTheVolume) {
  Disk disk(4096);
  disk.Fat32(100, FatGeometry{.serial = 0xABCD, .reserved = 32, .fatSize = 40});
  Search(disk);
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  EXPECT_FALSE(SelectLostVolume(TestSession(), 1));
  ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
  EXPECT_EQ(TestSession().volume.fsType, FS_FAT32);
  // The volume is read through a window that starts at its boot sector.
  EXPECT_EQ(TestSession().volume.startSector, 0U);
  std::vector<std::uint8_t> boot(kSector);
  ASSERT_TRUE(ReadSectors(TestSession(), boot, 0));
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), disk.content.at(100).begin()));
  EXPECT_EQ(TestSession().volume.serialNumber, 0xABCDU);
  EXPECT_EQ(TestSession().volume.dataStart, 112U);
  EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(LostSearchTest, SelectingAnNtfsEntryWithoutReadableMftShowsTheCorruptionBox) {
  Disk disk(2048);
  disk.Ntfs(100, NtfsGeometry{.totalSectors = 400});
  Search(disk);
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  EXPECT_FALSE(SelectLostVolume(TestSession(), 0));
  ASSERT_EQ(boxes_.Shown().size(), 1U);
  EXPECT_EQ(boxes_.Shown()[0].text, TEXT_SEVERELY_CORRUPTED);
  EXPECT_EQ(boxes_.Shown()[0].caption, "Error");
  EXPECT_EQ(boxes_.Shown()[0].owner, BoxOwner::MainWindow);
}

// A disk described without a sector size is searched in 512-byte sectors rather than not at all.
TEST_F(LostSearchTest, DiskWithoutSectorSizeIsSearchedIn512ByteSectors) {
  Disk disk(1024);
  disk.Fat32(100, FatGeometry{.reserved = 32, .fatSize = 40});
  const fs::path path = dir_.path() / "disk.img";
  disk.Write(path);
  TestSession().label = path.string();
  ASSERT_TRUE(OpenVolume(TestSession()));
  TestSession().volume.bytesPerSector = 0;
  TestSession().volume.totalSectors = disk.sectors;
  SearchLostVolumes(TestSession(), nullptr, DRIVE_KIND_FIXED);
  EXPECT_EQ(Listed(), (std::vector<Found>{{FS_FAT32, 100, 14}}));
}

}  // namespace

}  // namespace vqu
