// exFAT boot sectors: recognition, the boot region's checksum and the geometry, on the boot regions of
// images mkfs.exfat made.

#include "engine/exfat/exfat_boot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/volume.h"
#include "support/images.h"

namespace vqu {

namespace {

constexpr std::size_t REGION_BYTES = 24 * 512;  // main and backup boot regions of 512-byte sectors

// Unpacks the whole image but returns only its first 24 sectors, held in memory and so independent
// of the temporary folder.
std::vector<std::uint8_t> BootRegions(const std::string& fixture) {
  TempDir dir;
  std::vector<std::uint8_t> image = ReadFileBytes(UnpackFixture(fixture, dir.path()));
  image.resize(REGION_BYTES);
  return image;
}

TEST(ExfatBootTest, RecognisesTheBootSectorAndGeometryOfBothClusterSizes) {
  struct Case {
    const char* fixture;
    std::uint32_t sectorsPerCluster;
  };
  // With 512-byte sectors these are clusters of 4096 and 131072 bytes.
  for (const Case c : {Case{"exfat", 8}, Case{"exfat-128k", 256}}) {
    SCOPED_TRACE(c.fixture);
    const std::vector<std::uint8_t> region = BootRegions(c.fixture);
    ASSERT_TRUE(TestExfatBootSector(region));
    EXPECT_EQ(DetectBootSector(region), FS_NONE) << "no FAT or NTFS test takes an exFAT boot sector";
    EXPECT_EQ(DeclaredSectorSize(region), 512);
    VOLUME v;
    ASSERT_TRUE(FillExfatVolume(region, v));
    EXPECT_EQ(v.fsType, FS_EXFAT);
    EXPECT_EQ(v.bytesPerSector, 512);
    EXPECT_EQ(v.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(v.bytesPerCluster, c.sectorsPerCluster * 512);
    EXPECT_GE(v.fatStart, exboot::MIN_FAT_OFFSET);
    // At least, not equal: a gap may lie between the end of the FAT and the first cluster.
    EXPECT_GE(v.dataStart, v.fatStart + v.fatSize);
    EXPECT_GE(v.rootCluster, 2U);
    // Cluster numbers start at 2, so the last valid one is clusterCount + 1.
    EXPECT_LT(v.rootCluster, v.clusterCount + 2);
    EXPECT_EQ(VariantName(v), "exFAT");
    // The backup region repeats the main one, checksum included.
    EXPECT_TRUE(ExfatBootRegionValid(region));
    // The backup starts at sector 12 and exactly 12 sectors are left from there, so the check must
    // manage with one region's length.
    EXPECT_TRUE(ExfatBootRegionValid(std::span(region).subspan(12 * 512)));
  }
}

TEST(ExfatBootTest, TheChecksumCoversTheRegionButNotTheFieldsThatChangeInUse) {
  const std::vector<std::uint8_t> original = BootRegions("exfat");
  struct Case {
    std::size_t offset;
    bool stillValid;
  };
  const Case cases[] = {
      {exboot::VOLUME_FLAGS, true},  // the dirty flag changes on every mount
      {exboot::PERCENT_IN_USE, true}, {exboot::SERIAL_NUMBER, false},
      {5 * 512 + 100, false},  // an extended boot sector
      {11 * 512 + 7, false},   // the checksum sector itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint8_t> region = original;
    // XOR with a non-zero value changes the byte whatever it held, so no case can pass by writing
    // back the same value.
    region[c.offset] ^= 0x5A;
    EXPECT_EQ(ExfatBootRegionValid(region), c.stillValid);
  }
  // Eleven sectors end just before sector 11, which holds the checksum to compare with.
  EXPECT_FALSE(ExfatBootRegionValid(std::span(original).first(11 * 512))) << "a region cut short";
}

TEST(ExfatBootTest, ABootSectorWhoseGeometryCannotHoldIsRejected) {
  const std::vector<std::uint8_t> original = BootRegions("exfat");
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Each case spoils one field of a valid sector. The shifts are powers of two: 8 means 256-byte
  // sectors, 13 means 8192, and 17 on top of the 512-byte sector's 9 gives 2^26 bytes, a 64 MiB
  // cluster.
  const Case cases[] = {
      {"sector shift below 512 bytes", exboot::BYTES_PER_SECTOR_SHIFT, 8},
      {"sector shift above 4 KiB", exboot::BYTES_PER_SECTOR_SHIFT, 13},
      {"clusters above 32 MiB", exboot::SECTORS_PER_CLUSTER_SHIFT, 17},
      {"no FAT", exboot::FAT_COUNT, 0},
      {"three FATs", exboot::FAT_COUNT, 3},
      {"a FAT field of FAT's boot sector set", 13, 1},
      {"name", exboot::FILE_SYSTEM_NAME, 'F'},
      {"signature", exboot::SIGNATURE, 0},
      {"root cluster 0", exboot::ROOT_CLUSTER, 0},
      {"FAT inside the boot regions", exboot::FAT_OFFSET, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> sector(original.begin(), original.begin() + 512);
    sector[c.offset] = c.value;
    // The field is four bytes, little-endian, and the case sets only the lowest. Clearing the
    // others makes the value exactly 0 here, and exactly 12 for the FAT offset below, which falls
    // inside the 24 sectors of the boot regions.
    if (c.offset == exboot::ROOT_CLUSTER) sector[c.offset + 1] = sector[c.offset + 2] = sector[c.offset + 3] = 0;
    if (c.offset == exboot::FAT_OFFSET) sector[c.offset + 1] = sector[c.offset + 2] = sector[c.offset + 3] = 0;
    EXPECT_FALSE(TestExfatBootSector(sector));
    VOLUME v;
    EXPECT_FALSE(FillExfatVolume(sector, v));
  }
  EXPECT_FALSE(TestExfatBootSector(std::span(original).first(300))) << "a buffer shorter than a sector";
}

}  // namespace

}  // namespace vqu
