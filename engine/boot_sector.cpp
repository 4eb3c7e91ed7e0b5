#include "engine/boot_sector.h"

#include "engine/exfat/exfat_boot.h"
#include "engine/le.h"

namespace vqu {

namespace {

using namespace boot;

bool SectorSizeAcceptable(std::span<const std::uint8_t> s) {
  const std::uint16_t bytes = le::U16(s, BYTES_PER_SECTOR);
  if (bytes == 0) return true;
  if (bytes % 512 != 0) return false;
  const unsigned quotient = bytes / 512;
  return quotient == 1 || quotient % 2 == 0;
}

bool ClusterSizeAcceptable(std::uint8_t sectorsPerCluster) {
  return sectorsPerCluster == 1 || (sectorsPerCluster != 0 && sectorsPerCluster % 2 == 0);
}

bool FatCountAcceptable(std::span<const std::uint8_t> s) {
  return s[FAT_COUNT] >= MIN_FAT_COUNT && s[FAT_COUNT] <= MAX_FAT_COUNT;
}

bool JumpAndNop(std::span<const std::uint8_t> s) { return s[JUMP] != 0 && s[NOP] == NOP_OPCODE; }

bool UsableValue(std::uint64_t value) { return value != 0 && value != UINT64_MAX; }

// Index and MFT record sizes share one encoding: a negative byte is a power of two in bytes, a
// positive one a count of clusters.
void RecordSize(std::int8_t encoded, std::uint8_t sectorsPerCluster, std::uint16_t bytesPerSector, std::uint32_t& bytes,
                std::uint32_t& sectors) {
  if (encoded < 0) {
    const unsigned shift = static_cast<unsigned>(-encoded);
    bytes = shift < 32 ? (1U << shift) : 0;
    sectors = bytesPerSector != 0 ? bytes / bytesPerSector : 0;
  } else {
    sectors = static_cast<std::uint8_t>(sectorsPerCluster * static_cast<std::uint8_t>(encoded));
    bytes = sectors * bytesPerSector;
  }
}

void FillNtfs(std::span<const std::uint8_t> s, VOLUME& v) {
  v.mftCluster = le::U64(s, NTFS_MFT_CLUSTER);
  v.mftMirrorCluster = le::U64(s, NTFS_MFT_MIRROR_CLUSTER);
  v.totalSectors = le::U64(s, NTFS_TOTAL_SECTORS);
  v.serialNumber = le::U64(s, NTFS_SERIAL);
  v.sectorsPerCluster = s[SECTORS_PER_CLUSTER];
  v.bytesPerCluster = static_cast<std::uint32_t>(v.sectorsPerCluster) * v.bytesPerSector;
  v.fsType = FS_NTFS;
  std::uint32_t bytes = 0;
  std::uint32_t sectors = 0;
  RecordSize(static_cast<std::int8_t>(s[NTFS_CLUSTERS_PER_INDEX_RECORD]), v.sectorsPerCluster, v.bytesPerSector, bytes,
             sectors);
  v.indexRecordSize = bytes;
  v.sectorsPerIndexRecord = static_cast<std::uint8_t>(sectors);
  RecordSize(static_cast<std::int8_t>(s[NTFS_CLUSTERS_PER_MFT_RECORD]), v.sectorsPerCluster, v.bytesPerSector, bytes,
             sectors);
  v.mftRecordSize = static_cast<std::uint16_t>(bytes);
  v.sectorsPerMftRecord = static_cast<std::uint8_t>(sectors);
}

// Sectors of the fixed root folder: its entries of 32 bytes, rounded up to whole sectors.
std::uint32_t RootFolderSectors(std::uint16_t rootEntries, std::uint16_t bytesPerSector) {
  if (bytesPerSector == 0) return 0;
  const std::uint32_t bytes = static_cast<std::uint32_t>(rootEntries) * ROOT_ENTRY_SIZE;
  return (bytes + bytesPerSector - 1) / bytesPerSector;
}

// The entry width follows from the number of data clusters alone.
std::uint8_t FatBits(const VOLUME& v) {
  if (v.fsType == FS_FAT32) return 32;
  const std::uint64_t firstData = v.dataStart + v.rootSectors;
  const std::uint64_t clusters =
      v.sectorsPerCluster != 0 && v.totalSectors > firstData ? (v.totalSectors - firstData) / v.sectorsPerCluster : 0;
  return clusters < FAT12_CLUSTER_LIMIT ? 12 : 16;
}

void FillFat(std::span<const std::uint8_t> s, std::uint8_t fsType, VOLUME& v) {
  const std::uint16_t reserved = le::U16(s, RESERVED_SECTORS);
  v.sectorsPerCluster = s[SECTORS_PER_CLUSTER];
  const std::uint16_t total16 = le::U16(s, TOTAL_SECTORS_16);
  if (fsType == FS_FAT16) {
    v.fatSize = le::U16(s, FAT_SIZE_16);
    v.totalSectors = total16 != 0 ? total16 : le::U32(s, TOTAL_SECTORS_32);
    v.rootSectors = RootFolderSectors(le::U16(s, ROOT_ENTRIES), v.bytesPerSector);
  } else {
    v.fatSize = le::U32(s, FAT_SIZE_32);
    v.totalSectors = le::U32(s, TOTAL_SECTORS_32);
    v.rootSectors = 0;
  }
  // The FAT copies lie one after another; a volume with a single FAT has no second one to point at.
  v.fatCount = s[FAT_COUNT];
  v.fatStart = reserved;
  v.fat2Start = v.fatCount > 1 ? static_cast<std::uint64_t>(reserved) + v.fatSize : 0;
  v.dataStart = static_cast<std::uint64_t>(reserved) + std::uint64_t{v.fatCount} * v.fatSize;
  v.fsType = fsType;
  v.fatBits = FatBits(v);
}

}  // namespace

// Any size: the sector count may sit in the 16-bit field (volumes under 65,536 sectors) or the 32-bit
// one, and the root folder may have any number of entries (224 on a floppy, 512 on a disk). A root
// entry count and a 16-bit FAT size tell it from FAT32 and NTFS, which have neither.
bool TestFat16BootSector(std::span<const std::uint8_t> s) {
  if (s.size() < BOOT_SECTOR_SIZE) return false;
  return JumpAndNop(s) && (le::U16(s, TOTAL_SECTORS_16) != 0 || le::U32(s, TOTAL_SECTORS_32) != 0) &&
         le::U32(s, FAT16_TYPE_LABEL_PART) != 0 && SectorSizeAcceptable(s) && FatCountAcceptable(s) &&
         ClusterSizeAcceptable(s[SECTORS_PER_CLUSTER]) && le::U16(s, ROOT_ENTRIES) != 0 &&
         le::U16(s, FAT_SIZE_16) != 0 && le::U16(s, RESERVED_SECTORS) != 0;
}

bool TestFat32BootSector(std::span<const std::uint8_t> s) {
  if (s.size() < BOOT_SECTOR_SIZE) return false;
  return JumpAndNop(s) && SectorSizeAcceptable(s) && FatCountAcceptable(s) &&
         ClusterSizeAcceptable(s[SECTORS_PER_CLUSTER]) && le::U32(s, ROOT_CLUSTER) == 2 &&
         le::U16(s, BACKUP_BOOT) == FAT32_BACKUP_BOOT_SECTOR && le::U16(s, FS_INFO_SECTOR) == 1;
}

bool TestNtfsBootSector(std::span<const std::uint8_t> s) {
  if (s.size() < BOOT_SECTOR_SIZE) return false;
  return s[0] != 0 && s[1] != 0 && s[NOP] == NOP_OPCODE && le::U32(s, TOTAL_SECTORS_32) == 0 &&
         s[NTFS_DRIVE_NUMBER] == NTFS_FIXED_DRIVE && s[NTFS_DRIVE_NUMBER + 1] == 0 && SectorSizeAcceptable(s) &&
         ClusterSizeAcceptable(s[SECTORS_PER_CLUSTER]) && s[NTFS_CLUSTERS_PER_MFT_RECORD] != 0 &&
         s[NTFS_CLUSTERS_PER_INDEX_RECORD] != 0 && UsableValue(le::U64(s, NTFS_MFT_CLUSTER)) &&
         UsableValue(le::U64(s, NTFS_MFT_MIRROR_CLUSTER)) && UsableValue(le::U64(s, NTFS_TOTAL_SECTORS));
}

std::uint8_t DetectBootSector(std::span<const std::uint8_t> sector) {
  if (TestFat16BootSector(sector)) return FS_FAT16;
  if (TestFat32BootSector(sector)) return FS_FAT32;
  if (TestNtfsBootSector(sector)) return FS_NTFS;
  return FS_NONE;
}

bool FillVolumeFromBootSector(std::span<const std::uint8_t> sector, VOLUME& volume) {
  const std::uint8_t fsType = DetectBootSector(sector);
  if (fsType == FS_NONE) return false;
  if (fsType == FS_NTFS) {
    FillNtfs(sector, volume);
    return true;
  }
  FillFat(sector, fsType, volume);
  // The reserved sectors and every FAT copy: the fixed root folder counts among the clusters here.
  const std::uint64_t used = volume.dataStart;
  const auto total = static_cast<std::uint32_t>(volume.totalSectors);
  // The tests admit sectorsPerCluster 1 or even, never 0. A damaged count smaller than the FATs gives
  // no clusters rather than a wrapped-around four billion.
  volume.clusterCount = total > used ? static_cast<std::uint32_t>((total - used) / volume.sectorsPerCluster) : 0;
  return true;
}

void FillLostVolumeFromBootSector(std::span<const std::uint8_t> sector, std::uint8_t fsType, VOLUME& volume) {
  volume.bytesPerSector = le::U16(sector, boot::BYTES_PER_SECTOR);
  if (fsType == FS_NTFS) {
    FillNtfs(sector, volume);
    return;
  }
  FillFat(sector, fsType, volume);
  volume.serialNumber = le::U32(sector, fsType == FS_FAT16 ? boot::FAT16_VOLUME_ID : boot::FAT32_VOLUME_ID);
  volume.bytesPerCluster = static_cast<std::uint32_t>(volume.bytesPerSector) * volume.sectorsPerCluster;
  volume.clusterCount =
      volume.sectorsPerCluster != 0 && volume.totalSectors > volume.dataStart
          ? static_cast<std::uint32_t>((volume.totalSectors - volume.dataStart) / volume.sectorsPerCluster)
          : 0;
}

std::string_view FileSystemName(std::uint8_t fsType) {
  switch (fsType) {
    case FS_FAT16:
      return "FAT";
    case FS_FAT32:
      return "FAT32";
    case FS_NTFS:
      return "NTFS";
    case FS_EXFAT:
      return "exFAT";
    default:
      return "";
  }
}

std::string_view VariantName(const VOLUME& volume) {
  if (volume.fsType == FS_FAT16) return volume.fatBits == 12 ? "FAT12" : "FAT16";
  return FileSystemName(volume.fsType);
}

std::uint16_t DeclaredSectorSize(std::span<const std::uint8_t> bootSector) {
  // exFAT zeroes the FAT field and declares its size as a power of two.
  if (TestExfatBootSector(bootSector)) return ExfatSectorSize(bootSector);
  const std::uint16_t field = le::U16(bootSector, boot::BYTES_PER_SECTOR);
  for (const std::uint16_t size : VOLUME_SECTOR_SIZES) {
    if (field == size) return size;
  }
  return 0;
}

std::uint32_t ImageSectorSize(std::span<const std::uint8_t> bootSector) {
  const std::uint16_t declared = DeclaredSectorSize(bootSector);
  return declared != 0 ? declared : BOOT_SECTOR_SIZE;
}

}  // namespace vqu
