#include "engine/exfat/exfat_boot.h"

#include <algorithm>
#include <string_view>

#include "engine/le.h"

namespace vqu {

namespace {

constexpr std::string_view EXFAT_NAME = "EXFAT   ";
constexpr std::uint8_t MIN_FAT_COUNT = 1;
constexpr std::uint8_t MAX_FAT_COUNT = 2;

bool NameMatches(std::span<const std::uint8_t> sector) {
  if (!le::Fits(sector, exboot::FILE_SYSTEM_NAME, EXFAT_NAME.size())) return false;
  return std::equal(EXFAT_NAME.begin(), EXFAT_NAME.end(), sector.begin() + exboot::FILE_SYSTEM_NAME,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A FAT boot sector keeps its BIOS parameter block here; exFAT zeroes it so FAT drivers reject it.
bool ParameterBlockZero(std::span<const std::uint8_t> sector) {
  const auto block = sector.subspan(exboot::MUST_BE_ZERO, exboot::MUST_BE_ZERO_LENGTH);
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::uint16_t ExfatSectorSize(std::span<const std::uint8_t> sector) {
  const unsigned shift = le::U8(sector, exboot::BYTES_PER_SECTOR_SHIFT);
  if (shift < exboot::MIN_SECTOR_SHIFT || shift > exboot::MAX_SECTOR_SHIFT) return 0;
  return static_cast<std::uint16_t>(1U << shift);
}

bool TestExfatBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < BOOT_SECTOR_SIZE || !NameMatches(sector) || !ParameterBlockZero(sector)) return false;
  if (le::U16(sector, exboot::SIGNATURE) != exboot::SIGNATURE_VALUE) return false;
  const unsigned sectorShift = le::U8(sector, exboot::BYTES_PER_SECTOR_SHIFT);
  const unsigned clusterShift = le::U8(sector, exboot::SECTORS_PER_CLUSTER_SHIFT);
  if (ExfatSectorSize(sector) == 0 || sectorShift + clusterShift > exboot::MAX_CLUSTER_SHIFT) return false;
  const std::uint8_t fats = le::U8(sector, exboot::FAT_COUNT);
  if (fats < MIN_FAT_COUNT || fats > MAX_FAT_COUNT) return false;
  const std::uint64_t fatOffset = le::U32(sector, exboot::FAT_OFFSET);
  const std::uint64_t fatLength = le::U32(sector, exboot::FAT_LENGTH);
  const std::uint64_t heap = le::U32(sector, exboot::CLUSTER_HEAP_OFFSET);
  const std::uint64_t clusters = le::U32(sector, exboot::CLUSTER_COUNT);
  const std::uint64_t root = le::U32(sector, exboot::ROOT_CLUSTER);
  const std::uint64_t length = le::U64(sector, exboot::VOLUME_LENGTH);
  if (fatOffset < exboot::MIN_FAT_OFFSET || fatLength == 0 || heap < fatOffset + fatLength * fats) return false;
  if (clusters == 0 || clusters > exboot::MAX_CLUSTER_COUNT) return false;
  // Each cluster takes four bytes of the FAT, the two reserved entries included.
  if ((clusters + exboot::FIRST_CLUSTER) * 4 > fatLength << sectorShift) return false;
  if (root < exboot::FIRST_CLUSTER || root - exboot::FIRST_CLUSTER >= clusters) return false;
  return length > heap;
}

std::uint32_t ExfatBootChecksum(std::span<const std::uint8_t> region, std::size_t sectorSize) {
  const std::size_t length = std::min(region.size(), sectorSize * exboot::CHECKSUM_SECTOR);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (i == exboot::VOLUME_FLAGS || i == exboot::VOLUME_FLAGS + 1 || i == exboot::PERCENT_IN_USE) continue;
    sum = ((sum & 1U) != 0 ? 0x80000000U : 0U) + (sum >> 1) + region[i];
  }
  return sum;
}

bool ExfatBootRegionValid(std::span<const std::uint8_t> region) {
  if (!TestExfatBootSector(region)) return false;
  const std::size_t sectorSize = ExfatSectorSize(region);
  if (region.size() < sectorSize * exboot::REGION_SECTORS) return false;
  const std::uint32_t sum = ExfatBootChecksum(region, sectorSize);
  const auto checksums = region.subspan(sectorSize * exboot::CHECKSUM_SECTOR, sectorSize);
  for (std::size_t at = 0; at < checksums.size(); at += 4) {
    if (le::U32(checksums, at) != sum) return false;
  }
  return true;
}

bool FillExfatVolume(std::span<const std::uint8_t> sector, VOLUME& volume) {
  if (!TestExfatBootSector(sector)) return false;
  volume.fsType = FS_EXFAT;
  volume.bytesPerSector = ExfatSectorSize(sector);
  volume.sectorsPerCluster = 1U << le::U8(sector, exboot::SECTORS_PER_CLUSTER_SHIFT);
  volume.bytesPerCluster = volume.sectorsPerCluster * volume.bytesPerSector;
  volume.totalSectors = le::U64(sector, exboot::VOLUME_LENGTH);
  volume.fatStart = le::U32(sector, exboot::FAT_OFFSET);
  volume.fatSize = le::U32(sector, exboot::FAT_LENGTH);
  volume.fatCount = le::U8(sector, exboot::FAT_COUNT);
  volume.fat2Start = volume.fatCount > 1 ? volume.fatStart + volume.fatSize : 0;
  volume.fatBits = 32;
  volume.rootSectors = 0;
  volume.dataStart = le::U32(sector, exboot::CLUSTER_HEAP_OFFSET);
  volume.clusterCount = le::U32(sector, exboot::CLUSTER_COUNT);
  volume.rootCluster = le::U32(sector, exboot::ROOT_CLUSTER);
  volume.serialNumber = le::U32(sector, exboot::SERIAL_NUMBER);
  return true;
}

}  // namespace vqu
