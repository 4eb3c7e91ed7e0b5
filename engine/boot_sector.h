#pragma once
// Recognition of FAT (12, 16 and 32) and NTFS boot sectors and the geometry they describe. Pure
// functions on a sector buffer; the reads are volume.cpp's.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/volume.h"

namespace vqu {

namespace boot {
inline constexpr std::size_t JUMP = 0;
inline constexpr std::size_t NOP = 2;
inline constexpr std::uint8_t NOP_OPCODE = 0x90;
inline constexpr std::size_t BYTES_PER_SECTOR = 11;
inline constexpr std::size_t SECTORS_PER_CLUSTER = 13;
inline constexpr std::size_t RESERVED_SECTORS = 14;
inline constexpr std::size_t FAT_COUNT = 16;
inline constexpr std::size_t ROOT_ENTRIES = 17;
inline constexpr std::size_t TOTAL_SECTORS_16 = 19;
inline constexpr std::size_t MEDIA = 21;
inline constexpr std::size_t FAT_SIZE_16 = 22;
inline constexpr std::size_t TOTAL_SECTORS_32 = 32;
inline constexpr std::size_t FAT_SIZE_32 = 36;
inline constexpr std::size_t FAT16_VOLUME_ID = 39;
inline constexpr std::size_t ROOT_CLUSTER = 44;
inline constexpr std::size_t FS_INFO_SECTOR = 48;
inline constexpr std::size_t BACKUP_BOOT = 50;
inline constexpr std::size_t FAT16_TYPE_LABEL_PART = 57;
inline constexpr std::size_t FAT32_VOLUME_ID = 67;
inline constexpr std::size_t NTFS_DRIVE_NUMBER = 36;
inline constexpr std::uint8_t NTFS_FIXED_DRIVE = 0x80;
inline constexpr std::size_t NTFS_TOTAL_SECTORS = 40;
inline constexpr std::size_t NTFS_MFT_CLUSTER = 48;
inline constexpr std::size_t NTFS_MFT_MIRROR_CLUSTER = 56;
inline constexpr std::size_t NTFS_CLUSTERS_PER_MFT_RECORD = 64;
inline constexpr std::size_t NTFS_CLUSTERS_PER_INDEX_RECORD = 68;
inline constexpr std::size_t NTFS_SERIAL = 72;
inline constexpr std::size_t ROOT_ENTRY_SIZE = 32;
}  // namespace boot

inline constexpr std::uint64_t FAT32_BACKUP_BOOT_SECTOR = 6;
// A volume with fewer data clusters than this is FAT12, one with fewer than FAT16_CLUSTER_LIMIT FAT16
// (the rule Windows, Linux and The Sleuth Kit share; the label text in the boot sector does not count).
inline constexpr std::uint32_t FAT12_CLUSTER_LIMIT = 4085;
inline constexpr std::uint32_t FAT16_CLUSTER_LIMIT = 65525;
// Copies of the FAT a volume may keep: two as a rule, one on some cards and after mkfs.fat -f 1, up to
// four from mkfs.fat. None cannot be, and more than eight is taken as damage, as The Sleuth Kit takes it.
inline constexpr std::uint8_t MIN_FAT_COUNT = 1;
inline constexpr std::uint8_t MAX_FAT_COUNT = 8;

// The sector sizes a boot sector may declare and the reads follow.
inline constexpr std::uint16_t VOLUME_SECTOR_SIZES[] = {512, 1024, 2048, 4096};

// A FAT volume with a fixed root folder (FAT12 or FAT16, both FS_FAT16).
bool TestFat16BootSector(std::span<const std::uint8_t> sector);
bool TestFat32BootSector(std::span<const std::uint8_t> sector);
bool TestNtfsBootSector(std::span<const std::uint8_t> sector);

// The file system of the first test that holds (FAT12/16, FAT32, NTFS), or FS_NONE.
std::uint8_t DetectBootSector(std::span<const std::uint8_t> sector);

// Fills `volume` from a recognised boot sector, keeping its bytesPerSector (which comes from the
// system's description of the drive). False when no test holds.
bool FillVolumeFromBootSector(std::span<const std::uint8_t> sector, VOLUME& volume);

// The geometry of a volume found by the lost-partition search: like the above, but the sector size is
// the boot sector's own, clusterCount is (total - dataStart) / sectors per cluster, and the serial
// number is taken on FAT too.
void FillLostVolumeFromBootSector(std::span<const std::uint8_t> sector, std::uint8_t fsType, VOLUME& volume);

// "FAT", "FAT32", "NTFS", "exFAT" or "" for an FS_ code: the names the system's drive list gives.
std::string_view FileSystemName(std::uint8_t fsType);
// The volume's own variant: "FAT12", "FAT16", "FAT32", "NTFS", "exFAT" or "".
std::string_view VariantName(const VOLUME& volume);

// The sector size a boot sector declares when it is one of VOLUME_SECTOR_SIZES, else 0.
std::uint16_t DeclaredSectorSize(std::span<const std::uint8_t> bootSector);
// Sector size of a disk image: the one its boot sector declares, else 512.
std::uint32_t ImageSectorSize(std::span<const std::uint8_t> bootSector);

}  // namespace vqu
