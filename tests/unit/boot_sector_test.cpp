// Boot-sector recognition and the geometry read from it: each rule of the three tests on a valid sector
// with one field changed, then the fill of a volume record from sectors as Windows and the Linux mkfs
// tools write them.

#include "engine/boot_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/images.h"

namespace vqu {

namespace {

using Sector = std::array<std::uint8_t, 512>;

void Put16(Sector& s, std::size_t offset, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) s[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put32(Sector& s, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) s[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put64(Sector& s, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) s[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutText(Sector& s, std::size_t offset, const char* text) { std::memcpy(&s[offset], text, std::strlen(text)); }

void Common(Sector& s, const char* oem, std::uint8_t jump) {
  s[0] = 0xEB;
  s[1] = jump;
  s[2] = 0x90;
  PutText(s, 3, oem);
  Put16(s, 11, 512);
  s[510] = 0x55;
  s[511] = 0xAA;
}

// A 1 GiB FAT16 volume as Windows formats it: 32 KiB clusters, 2,097,152 sectors in the 32-bit count.
Sector WindowsFat16() {
  Sector s{};
  Common(s, "MSDOS5.0", 0x3C);
  s[13] = 64;
  Put16(s, 14, 6);
  s[16] = 2;
  Put16(s, 17, 512);
  Put16(s, 19, 0);
  s[21] = 0xF8;
  Put16(s, 22, 256);
  Put16(s, 24, 63);
  Put16(s, 26, 255);
  Put32(s, 28, 2048);
  Put32(s, 32, 2097152);
  s[36] = 0x80;
  s[38] = 0x29;
  Put32(s, 39, 0x1234ABCD);
  PutText(s, 43, "NO NAME    FAT16   ");
  return s;
}

// A 10 GiB FAT32 volume as Windows formats it: 4 KiB clusters, 32 reserved sectors, backup at 6.
Sector WindowsFat32() {
  Sector s{};
  Common(s, "MSDOS5.0", 0x58);
  s[13] = 8;
  Put16(s, 14, 32);
  s[16] = 2;
  s[21] = 0xF8;
  Put16(s, 24, 63);
  Put16(s, 26, 255);
  Put32(s, 28, 2048);
  Put32(s, 32, 20971520);
  Put32(s, 36, 20472);
  Put32(s, 44, 2);
  Put16(s, 48, 1);
  Put16(s, 50, 6);
  s[64] = 0x80;
  s[66] = 0x29;
  Put32(s, 67, 0x5678EF01);
  PutText(s, 71, "NO NAME    FAT32   ");
  return s;
}

// A 100 GiB NTFS volume as Windows formats it: 4 KiB clusters, 1 KiB MFT records (0xF6), index records
// of one cluster.
Sector WindowsNtfs() {
  Sector s{};
  Common(s, "NTFS    ", 0x52);
  s[13] = 8;
  s[21] = 0xF8;
  Put16(s, 24, 63);
  Put16(s, 26, 255);
  Put32(s, 28, 2048);
  s[36] = 0x80;
  s[38] = 0x80;
  Put64(s, 40, 209713151);
  Put64(s, 48, 786432);
  Put64(s, 56, 2);
  s[64] = 0xF6;
  s[68] = 0x01;
  Put64(s, 72, 0x1C2D3E4F5A6B7C8DULL);
  return s;
}

struct Case {
  const char* what;
  std::function<void(Sector&)> change;
  bool recognised;
};

// The bytes-per-sector rule all three tests share: 0, or a multiple of 512 whose quotient is 1 or even.
std::vector<Case> SectorSizeCases() {
  std::vector<Case> cases;
  const std::pair<std::uint16_t, bool> sizes[] = {{0, true},    {512, true},   {1024, true}, {1536, false},
                                                  {2048, true}, {3072, true},  {4096, true}, {256, false},
                                                  {513, false}, {2560, false}, {8192, true}, {65024, false}};
  for (const auto& [size, ok] : sizes) {
    cases.push_back({nullptr, [size](Sector& s) { Put16(s, 11, size); }, ok});
  }
  return cases;
}

// Sectors per cluster: 1 or a non-zero even number.
std::vector<Case> ClusterSizeCases() {
  std::vector<Case> cases;
  const std::pair<std::uint8_t, bool> counts[] = {{0, false}, {1, true},  {2, true},   {3, false},
                                                  {7, false}, {64, true}, {128, true}, {255, false}};
  for (const auto& [count, ok] : counts) {
    cases.push_back({nullptr, [count](Sector& s) { s[13] = count; }, ok});
  }
  return cases;
}

// Copies of the FAT: one to eight, as The Sleuth Kit opens them (mkfs.fat makes one to four).
std::vector<Case> FatCountCases() {
  std::vector<Case> cases;
  const std::pair<std::uint8_t, bool> counts[] = {{0, false}, {1, true}, {2, true},  {3, true},
                                                  {4, true},  {8, true}, {9, false}, {255, false}};
  for (const auto& [count, ok] : counts) {
    cases.push_back({nullptr, [count](Sector& s) { s[16] = count; }, ok});
  }
  return cases;
}

void RunCases(const Sector& valid, bool (*test)(std::span<const std::uint8_t>), const std::vector<Case>& cases,
              const std::string& group) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Sector sector = valid;
    cases[i].change(sector);
    SCOPED_TRACE(group + " case " + std::to_string(i) + (cases[i].what ? std::string(": ") + cases[i].what : ""));
    EXPECT_EQ(test(sector), cases[i].recognised);
  }
}

void RunAllCases(const Sector& valid, bool (*test)(std::span<const std::uint8_t>), const std::vector<Case>& own) {
  ASSERT_TRUE(test(valid));
  RunCases(valid, test, own, "rule");
  RunCases(valid, test, SectorSizeCases(), "bytes per sector");
  RunCases(valid, test, ClusterSizeCases(), "sectors per cluster");
  // Shorter than a boot sector: never recognised, never read past its end.
  std::vector<std::uint8_t> shortSector(valid.begin(), valid.begin() + 511);
  EXPECT_FALSE(test(shortSector));
}

TEST(BootSectorTest, Fat16Rules) {
  const std::vector<Case> cases = {
      {"jump byte 0", [](Sector& s) { s[0] = 0; }, false},
      {"byte 2 not 0x90", [](Sector& s) { s[2] = 0x91; }, false},
      {"byte 1 does not matter", [](Sector& s) { s[1] = 0; }, true},
      {"32-bit total below 65536 (high half 0)", [](Sector& s) { Put32(s, 32, 0xFFFF); }, true},
      {"16-bit total in use, 32-bit total 0",
       [](Sector& s) {
         Put16(s, 19, 40000);
         Put32(s, 32, 0);
       },
       true},
      {"both totals 0", [](Sector& s) { Put32(s, 32, 0); }, false},
      {"only byte 34 of the high half set", [](Sector& s) { Put32(s, 32, 0x00010000); }, true},
      {"only byte 35 of the high half set", [](Sector& s) { Put32(s, 32, 0x01000000); }, true},
      {"bytes 57-60 all 0", [](Sector& s) { Put32(s, 57, 0); }, false},
      {"only byte 60 of 57-60 set", [](Sector& s) { Put32(s, 57, 0x20000000); }, true},
      {"root entries 224 (a floppy)", [](Sector& s) { Put16(s, 17, 224); }, true},
      {"root entries 511", [](Sector& s) { Put16(s, 17, 511); }, true},
      {"root entries 1024", [](Sector& s) { Put16(s, 17, 1024); }, true},
      {"root entries 0 (FAT32 and NTFS have no fixed root)", [](Sector& s) { Put16(s, 17, 0); }, false},
      {"16-bit FAT size 0", [](Sector& s) { Put16(s, 22, 0); }, false},
      {"reserved 0", [](Sector& s) { Put16(s, 14, 0); }, false},
      {"reserved 1", [](Sector& s) { Put16(s, 14, 1); }, true},
      {"OEM name and labels are not looked at",
       [](Sector& s) {
         PutText(s, 3, "XXXXXXXX");
         PutText(s, 43, "ABCDEFGHIJK");
       },
       true},
  };
  RunAllCases(WindowsFat16(), TestFat16BootSector, cases);
  RunCases(WindowsFat16(), TestFat16BootSector, FatCountCases(), "FAT copies");
}

TEST(BootSectorTest, Fat32Rules) {
  const std::vector<Case> cases = {
      {"jump byte 0", [](Sector& s) { s[0] = 0; }, false},
      {"byte 2 not 0x90", [](Sector& s) { s[2] = 0x00; }, false},
      {"root cluster 3", [](Sector& s) { Put32(s, 44, 3); }, false},
      {"root cluster 2 with a high byte set", [](Sector& s) { Put32(s, 44, 0x01000002); }, false},
      {"backup boot sector 0", [](Sector& s) { Put16(s, 50, 0); }, false},
      {"backup boot sector 7", [](Sector& s) { Put16(s, 50, 7); }, false},
      {"FS-info sector 0", [](Sector& s) { Put16(s, 48, 0); }, false},
      {"FS-info sector 2", [](Sector& s) { Put16(s, 48, 2); }, false},
      {"reserved 0 does not matter", [](Sector& s) { Put16(s, 14, 0); }, true},
      {"FAT size 0 does not matter", [](Sector& s) { Put32(s, 36, 0); }, true},
  };
  RunAllCases(WindowsFat32(), TestFat32BootSector, cases);
  RunCases(WindowsFat32(), TestFat32BootSector, FatCountCases(), "FAT copies");
}

TEST(BootSectorTest, NtfsRules) {
  const std::vector<Case> cases = {
      {"jump byte 0", [](Sector& s) { s[0] = 0; }, false},
      {"jump displacement 0", [](Sector& s) { s[1] = 0; }, false},
      {"byte 2 not 0x90", [](Sector& s) { s[2] = 0xEB; }, false},
      {"32-bit value at 32 not 0", [](Sector& s) { s[35] = 1; }, false},
      {"drive number 0x00", [](Sector& s) { s[36] = 0x00; }, false},
      {"drive number 0x81", [](Sector& s) { s[36] = 0x81; }, false},
      {"byte 37 not 0", [](Sector& s) { s[37] = 0x80; }, false},
      {"clusters per MFT record 0", [](Sector& s) { s[64] = 0; }, false},
      {"clusters per index record 0", [](Sector& s) { s[68] = 0; }, false},
      {"MFT cluster 0", [](Sector& s) { Put64(s, 48, 0); }, false},
      {"MFT cluster all ones", [](Sector& s) { Put64(s, 48, ~0ULL); }, false},
      {"MFT mirror cluster 0", [](Sector& s) { Put64(s, 56, 0); }, false},
      {"MFT mirror cluster all ones", [](Sector& s) { Put64(s, 56, ~0ULL); }, false},
      {"total sectors 0", [](Sector& s) { Put64(s, 40, 0); }, false},
      {"total sectors all ones", [](Sector& s) { Put64(s, 40, ~0ULL); }, false},
      {"total sectors all ones but one bit", [](Sector& s) { Put64(s, 40, ~1ULL); }, true},
      {"OEM name is not looked at", [](Sector& s) { PutText(s, 3, "MSWIN4.1"); }, true},
  };
  RunAllCases(WindowsNtfs(), TestNtfsBootSector, cases);
}

TEST(BootSectorTest, DetectionTriesFat16ThenFat32ThenNtfs) {
  EXPECT_EQ(DetectBootSector(WindowsFat16()), FS_FAT16);
  EXPECT_EQ(DetectBootSector(WindowsFat32()), FS_FAT32);
  EXPECT_EQ(DetectBootSector(WindowsNtfs()), FS_NTFS);
  EXPECT_EQ(DetectBootSector(Sector{}), FS_NONE);
  // A sector that passes both FAT tests is taken as FAT16.
  Sector both = WindowsFat16();
  Put32(both, 44, 2);
  Put16(both, 48, 1);
  Put16(both, 50, 6);
  ASSERT_TRUE(TestFat32BootSector(both));
  EXPECT_EQ(DetectBootSector(both), FS_FAT16);
}

VOLUME Filled(const Sector& sector, std::uint16_t bytesPerSector = 512) {
  VOLUME volume;
  volume.bytesPerSector = bytesPerSector;
  EXPECT_TRUE(FillVolumeFromBootSector(sector, volume));
  return volume;
}

TEST(BootSectorTest, FillsFat16With32BitTotal) {
  const VOLUME v = Filled(WindowsFat16());
  EXPECT_EQ(v.fsType, FS_FAT16);
  EXPECT_EQ(v.bytesPerSector, 512);
  EXPECT_EQ(v.sectorsPerCluster, 64);
  EXPECT_EQ(v.totalSectors, 2097152u);
  EXPECT_EQ(v.fatSize, 256u);
  EXPECT_EQ(v.fatStart, 6u);
  EXPECT_EQ(v.fat2Start, 6u + 256);
  EXPECT_EQ(v.dataStart, 6u + 512);
  EXPECT_EQ(v.clusterCount, (2097152u - 512 - 6) / 64);
  EXPECT_EQ(v.rootSectors, 32u);
  EXPECT_EQ(v.fatBits, 16);
  EXPECT_EQ(VariantName(v), "FAT16");
  EXPECT_EQ(v.serialNumber, 0u);  // taken by the lost-partition search only
}

// FAT12 or FAT16 by the number of data clusters only: fewer than 4,085 is FAT12, whatever the label.
TEST(BootSectorTest, EntryWidthFollowsTheDataClusterCount) {
  struct WidthCase {
    std::uint16_t total16;
    std::uint8_t sectorsPerCluster;
    std::uint8_t bits;
  };
  // 6 reserved, 2 FATs of 256 sectors, 32 root sectors: data starts at sector 550.
  const WidthCase cases[] = {
      {550 + 4084, 1, 12}, {550 + 4085, 1, 16}, {550 + 4085 * 2 - 1, 2, 12}, {550 + 4085 * 2, 2, 16}, {550, 1, 12}};
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.total16);
    Sector s = WindowsFat16();
    Put32(s, 32, 0);
    Put16(s, 19, c.total16);
    s[13] = c.sectorsPerCluster;
    const VOLUME v = Filled(s);
    EXPECT_EQ(v.fatBits, c.bits);
    EXPECT_EQ(VariantName(v), c.bits == 12 ? "FAT12" : "FAT16");
  }
  EXPECT_EQ(Filled(WindowsFat32()).fatBits, 32);
}

TEST(BootSectorTest, FillsFat16With16BitTotalWhenSet) {
  Sector s = WindowsFat16();
  Put16(s, 19, 40000);
  Put32(s, 32, 0x00010000);
  s[13] = 4;
  Put16(s, 22, 40);
  const VOLUME v = Filled(s);
  EXPECT_EQ(v.totalSectors, 40000u);
  EXPECT_EQ(v.clusterCount, (40000u - 80 - 6) / 4);
}

TEST(BootSectorTest, FillsFat32) {
  const VOLUME v = Filled(WindowsFat32());
  EXPECT_EQ(v.fsType, FS_FAT32);
  EXPECT_EQ(v.sectorsPerCluster, 8);
  EXPECT_EQ(v.totalSectors, 20971520u);
  EXPECT_EQ(v.fatSize, 20472u);
  EXPECT_EQ(v.fatStart, 32u);
  EXPECT_EQ(v.fat2Start, 32u + 20472);
  EXPECT_EQ(v.dataStart, 32u + 2 * 20472);
  EXPECT_EQ(v.clusterCount, (20971520u - 2 * 20472 - 32) / 8);
  // The sector size is the system's, not the boot sector's.
  EXPECT_EQ(Filled(WindowsFat32(), 4096).bytesPerSector, 4096);
}

// The data (after FAT16's fixed root folder) begins after every copy of the FAT; a volume with one FAT
// has no second one to name, so nothing reads its root folder or first clusters as a FAT.
TEST(BootSectorTest, DataFollowsEveryFatCopy) {
  struct CountCase {
    std::uint8_t fatCount;
    bool second;
  };
  for (const CountCase c : {CountCase{1, false}, CountCase{2, true}, CountCase{4, true}}) {
    SCOPED_TRACE(int(c.fatCount));
    Sector fat16 = WindowsFat16();
    fat16[16] = c.fatCount;
    const VOLUME v16 = Filled(fat16);
    EXPECT_EQ(v16.fatCount, c.fatCount);
    EXPECT_EQ(v16.fatStart, 6u);
    EXPECT_EQ(v16.fat2Start, c.second ? 6u + 256 : 0u);
    EXPECT_EQ(v16.dataStart, 6u + c.fatCount * 256u);
    EXPECT_EQ(v16.clusterCount, (2097152u - 6 - c.fatCount * 256u) / 64);

    Sector fat32 = WindowsFat32();
    fat32[16] = c.fatCount;
    const VOLUME v32 = Filled(fat32);
    EXPECT_EQ(v32.fat2Start, c.second ? 32u + 20472 : 0u);
    EXPECT_EQ(v32.dataStart, 32u + c.fatCount * 20472u);
    EXPECT_EQ(v32.clusterCount, (20971520u - 32 - c.fatCount * 20472u) / 8);
  }
}

TEST(BootSectorTest, DamagedFatSizesGiveNoClustersInsteadOfWrappingAround) {
  Sector small = WindowsFat32();
  Put32(small, 32, 1000);  // fewer sectors than the two FATs take
  EXPECT_EQ(Filled(small).clusterCount, 0u);
  Sector huge = WindowsFat32();
  Put32(huge, 36, 0x80000001);  // twice this wraps around in 32 bits
  EXPECT_EQ(Filled(huge).clusterCount, 0u);
}

TEST(BootSectorTest, FillsNtfs) {
  const VOLUME v = Filled(WindowsNtfs());
  EXPECT_EQ(v.fsType, FS_NTFS);
  EXPECT_EQ(v.sectorsPerCluster, 8);
  EXPECT_EQ(v.bytesPerCluster, 4096u);
  EXPECT_EQ(v.totalSectors, 209713151u);
  EXPECT_EQ(v.mftCluster, 786432u);
  EXPECT_EQ(v.mftMirrorCluster, 2u);
  EXPECT_EQ(v.serialNumber, 0x1C2D3E4F5A6B7C8DULL);
  EXPECT_EQ(v.mftRecordSize, 1024);
  EXPECT_EQ(v.sectorsPerMftRecord, 2);
  EXPECT_EQ(v.indexRecordSize, 4096u);
  EXPECT_EQ(v.sectorsPerIndexRecord, 8);
}

TEST(BootSectorTest, NtfsRecordSizeEncodings) {
  struct Encoding {
    std::uint8_t sectorsPerCluster;
    std::uint16_t bytesPerSector;
    std::uint8_t mftByte;
    std::uint8_t indexByte;
    std::uint16_t mftRecordSize;
    std::uint8_t sectorsPerMftRecord;
    std::uint32_t indexRecordSize;
    std::uint8_t sectorsPerIndexRecord;
  };
  const Encoding encodings[] = {
      // mkntfs with 512-byte clusters: counts of clusters.
      {1, 512, 0x02, 0x08, 1024, 2, 4096, 8},
      // mkntfs with 1 KiB clusters.
      {2, 512, 0x01, 0x04, 1024, 2, 4096, 8},
      // mkntfs with 8 KiB to 64 KiB clusters: powers of two.
      {16, 512, 0xF6, 0xF4, 1024, 2, 4096, 8},
      {128, 512, 0xF6, 0xF4, 1024, 2, 4096, 8},
      // 4096-byte sectors: records of one sector.
      {1, 4096, 0xF4, 0x01, 4096, 1, 4096, 1},
      // A record smaller than a sector has no whole sector.
      {1, 4096, 0xF6, 0xF6, 1024, 0, 1024, 0},
      // A count of clusters is kept in 8 bits of sectors: 128 x 2 = 256 becomes 0.
      {128, 512, 0x02, 0x04, 0, 0, 0, 0},
      // The MFT record size is kept in 16 bits: 2^16 becomes 0.
      {128, 512, 0xF0, 0xF0, 0, 128, 65536, 128},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(::testing::Message() << "spc " << int{e.sectorsPerCluster} << ", bps " << e.bytesPerSector
                                      << ", bytes 0x" << std::hex << int{e.mftByte} << "/0x" << int{e.indexByte});
    Sector s = WindowsNtfs();
    s[13] = e.sectorsPerCluster;
    s[64] = e.mftByte;
    s[68] = e.indexByte;
    const VOLUME v = Filled(s, e.bytesPerSector);
    EXPECT_EQ(v.mftRecordSize, e.mftRecordSize);
    EXPECT_EQ(v.sectorsPerMftRecord, e.sectorsPerMftRecord);
    EXPECT_EQ(v.indexRecordSize, e.indexRecordSize);
    EXPECT_EQ(v.sectorsPerIndexRecord, e.sectorsPerIndexRecord);
    EXPECT_EQ(v.bytesPerCluster, std::uint32_t{e.sectorsPerCluster} * e.bytesPerSector);
  }
}

TEST(BootSectorTest, FillOfAnUnrecognisedSectorFails) {
  VOLUME v;
  v.bytesPerSector = 512;
  Sector s = WindowsNtfs();
  s[36] = 0;
  EXPECT_FALSE(FillVolumeFromBootSector(s, v));
  EXPECT_EQ(v.fsType, FS_NONE);
}

// The fixed root folder fills its entries' bytes rounded up to whole sectors of the volume's size.
TEST(BootSectorTest, RootFolderSectorsFollowTheEntryCountAndSectorSize) {
  struct RootCase {
    std::uint16_t entries;
    std::uint16_t bytesPerSector;
    std::uint32_t sectors;
  };
  const RootCase cases[] = {{512, 512, 32}, {512, 1024, 16}, {512, 2048, 8}, {512, 4096, 4},
                            {224, 512, 14}, {112, 512, 7},   {240, 2048, 4}, {17, 512, 2}};
  for (const RootCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, sector " + std::to_string(c.bytesPerSector));
    Sector s = WindowsFat16();
    Put16(s, 17, c.entries);
    EXPECT_EQ(Filled(s, c.bytesPerSector).rootSectors, c.sectors);
  }
  EXPECT_EQ(Filled(WindowsFat32()).rootSectors, 0u);
}

TEST(BootSectorTest, ImageSectorSizeIsTheBootSectorsWhenItIsAVolumeSectorSize) {
  const std::pair<std::uint16_t, std::uint32_t> sizes[] = {{512, 512},  {1024, 1024}, {2048, 2048}, {4096, 4096},
                                                           {3072, 512}, {8192, 512},  {0, 512}};
  for (const auto& [field, size] : sizes) {
    Sector s = WindowsFat32();
    Put16(s, 11, field);
    EXPECT_EQ(ImageSectorSize(s), size);
  }
}

// Boot sectors written by mkfs.fat and mkntfs, parsed and compared with the fields as the tools set them.
class MkfsBootSectorTest : public ::testing::Test {
 protected:
  Sector Make(const std::string& command, std::uint64_t megabytes) {
    return MakeSized(command, std::to_string(megabytes) + "M");
  }
  // `size` as truncate takes it ("1440K").
  Sector MakeSized(const std::string& command, const std::string& size) {
    const auto image = dir_.path() / "image.img";
    std::filesystem::remove(image);
    EXPECT_EQ(RunCommand("truncate -s " + size + " " + image.string()), 0);
    EXPECT_EQ(RunCommand(command + " " + image.string() + " >/dev/null 2>&1"), 0) << command;
    Sector s{};
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
    EXPECT_TRUE(in.good());
    return s;
  }
  TempDir dir_;
};

TEST_F(MkfsBootSectorTest, Fat16) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  // 40 MiB: 81,920 sectors, so the 32-bit count is in use.
  const VOLUME v = Filled(Make("mkfs.fat -F 16 -s 4 -R 4", 40));
  EXPECT_EQ(v.fsType, FS_FAT16);
  EXPECT_EQ(v.totalSectors, 81920u);
  EXPECT_EQ(v.sectorsPerCluster, 4);
  EXPECT_EQ(v.fatStart, 4u);
  EXPECT_EQ(v.fat2Start, 4u + v.fatSize);
  EXPECT_EQ(v.dataStart, 4u + 2 * v.fatSize);
  EXPECT_GE(v.fatSize * 256ULL, v.clusterCount + 2ULL);  // every cluster has its FAT entry
  // 30 MiB: fewer than 65,536 sectors, the count sits in the 16-bit field. (Its drive number 0x80 at 36
  // and non-zero text at 40 to 63 satisfy the NTFS test too; the FAT test comes first.)
  const VOLUME small = Filled(Make("mkfs.fat -F 16", 30));
  EXPECT_EQ(small.fsType, FS_FAT16);
  EXPECT_EQ(small.totalSectors, 30u * 2048);
  EXPECT_EQ(small.fatBits, 16);
}

TEST_F(MkfsBootSectorTest, Fat12) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  // A 1.44 MB floppy: 2,880 sectors in the 16-bit count, 224 root entries (14 sectors).
  const VOLUME floppy = Filled(MakeSized("mkfs.fat -F 12", "1440K"));
  EXPECT_EQ(floppy.fsType, FS_FAT16);
  EXPECT_EQ(floppy.fatBits, 12);
  EXPECT_EQ(floppy.totalSectors, 2880u);
  EXPECT_EQ(floppy.rootSectors, 14u);
  EXPECT_EQ(VariantName(floppy), "FAT12");
  // An 8 MiB card formatted FAT12 with 4 KiB clusters and 128 root entries (one cluster's worth).
  const VOLUME card = Filled(Make("mkfs.fat -F 12 -s 8 -r 128", 8));
  EXPECT_EQ(card.fatBits, 12);
  EXPECT_EQ(card.rootSectors, 8u);
  EXPECT_EQ(card.totalSectors, 8u * 2048);
}

TEST_F(MkfsBootSectorTest, Fat32) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const VOLUME v = Filled(Make("mkfs.fat -F 32 -s 1", 64));
  EXPECT_EQ(v.fsType, FS_FAT32);
  EXPECT_EQ(v.totalSectors, 131072u);
  EXPECT_EQ(v.fatStart, 32u);
  EXPECT_EQ(v.dataStart, 32u + 2 * v.fatSize);
  EXPECT_EQ(v.clusterCount, 131072u - 32 - 2 * v.fatSize);
  EXPECT_GE(v.fatSize * 128ULL, v.clusterCount + 2ULL);
}

TEST_F(MkfsBootSectorTest, Ntfs) {
  if (!HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs missing";
  const std::pair<unsigned, std::uint8_t> clusters[] = {{512, 1}, {4096, 8}, {65536, 128}};
  for (const auto& [clusterBytes, sectorsPerCluster] : clusters) {
    SCOPED_TRACE(clusterBytes);
    const VOLUME v = Filled(Make("mkntfs -F -Q -c " + std::to_string(clusterBytes), 64));
    EXPECT_EQ(v.fsType, FS_NTFS);
    EXPECT_EQ(v.sectorsPerCluster, sectorsPerCluster);
    EXPECT_EQ(v.bytesPerCluster, clusterBytes);
    // mkntfs leaves the image's last sector to the backup boot sector.
    EXPECT_EQ(v.totalSectors, 64u * 2048 - 1);
    EXPECT_EQ(v.mftRecordSize, 1024);
    EXPECT_EQ(v.sectorsPerMftRecord, 2);
    EXPECT_EQ(v.indexRecordSize, 4096u);
    EXPECT_EQ(v.sectorsPerIndexRecord, 8);
    EXPECT_GT(v.mftCluster, 0u);
    EXPECT_GT(v.mftMirrorCluster, v.mftCluster);
  }
}

}  // namespace

}  // namespace vqu
