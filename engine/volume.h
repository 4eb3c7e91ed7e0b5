#pragma once
// The scanned volume: its geometry, the read-only handle, whole-sector reads and boot-sector
// recognition.

#include <cstdint>
#include <span>
#include <string>

namespace vqu {

inline constexpr std::uint8_t FS_NONE = 0;
// FAT12 and FAT16 share FS_FAT16: a fixed root folder before the data clusters. fatBits tells them apart.
inline constexpr std::uint8_t FS_FAT16 = 1;
inline constexpr std::uint8_t FS_FAT32 = 2;
inline constexpr std::uint8_t FS_NTFS = 3;
inline constexpr std::uint8_t FS_EXFAT = 4;

inline constexpr std::uint8_t SEARCH_FOUND_BACKUP = 2;
inline constexpr std::uint8_t SEARCH_FOUND_FAT1 = 4;
inline constexpr std::uint8_t SEARCH_FOUND_FAT2 = 8;
// NTFS whose backup boot sector was not seen: its MFT's first records confirm it.
inline constexpr std::uint8_t SEARCH_FOUND_MFT = 16;
// exFAT whose boot region's checksum sector agrees with it.
inline constexpr std::uint8_t SEARCH_FOUND_CHECKSUM = 32;

inline constexpr std::size_t BOOT_SECTOR_SIZE = 512;

struct VOLUME {
  std::uint8_t driveKind = 0;
  std::uint64_t backupBootSector = 0;
  // A lost volume's first sector on the disk it was found on. An open volume starts at its source's first
  // byte (a lost one is read through a window on the disk) and keeps 0 here.
  std::uint64_t startSector = 0;
  std::uint64_t totalSectors = 0;
  std::uint64_t serialNumber = 0;
  std::uint64_t fatStart = 0;          // FAT: first sector of the first FAT, volume-relative
  std::uint64_t mftCluster = 0;        // NTFS: cluster of the MFT
  std::uint64_t fat2Start = 0;         // FAT: first sector of the second FAT; 0 with one FAT
  std::uint64_t mftMirrorCluster = 0;  // NTFS: cluster of the MFT mirror
  std::uint64_t dataStart = 0;
  std::uint32_t indexRecordSize = 0;
  std::uint32_t fatSize = 0;
  std::uint16_t mftRecordSize = 0;
  std::uint8_t sectorsPerMftRecord = 0;
  std::uint8_t sectorsPerIndexRecord = 0;
  std::uint32_t clusterCount = 0;
  // FAT: sectors of the fixed root folder (0 on FAT32), the width of a FAT entry (12, 16 or 32), and the
  // most clusters a chain can have on this medium (0: clusterCount).
  std::uint32_t rootSectors = 0;
  std::uint8_t fatBits = 0;
  std::uint32_t chainLimit = 0;
  // exFAT: the root folder's first cluster, and the allocation bitmap's first cluster and length (read
  // from the root when the volume is opened).
  std::uint32_t rootCluster = 0;
  std::uint32_t bitmapCluster = 0;
  std::uint64_t bitmapBytes = 0;
  std::uint8_t fatCount = 0;  // FAT: copies of the FAT (MIN_FAT_COUNT to MAX_FAT_COUNT)
  std::uint32_t bytesPerCluster = 0;
  std::uint16_t bytesPerSector = 0;
  // Up to 65536 on exFAT (32 MiB clusters of 512-byte sectors).
  std::uint32_t sectorsPerCluster = 0;
  std::uint8_t fsType = FS_NONE;
  std::uint8_t searchFlags = 0;
  // A lost volume in the session's lostVolumes counts startSector and backupBootSector in the searched
  // disk's sectors, which may differ from its own (0: the same); SelectLostVolume turns them into its own.
  std::uint16_t diskSectorSize = 0;
};

struct ScanSession;

inline constexpr const char* TEXT_OPEN_FAILED = "Failed to open drive.\nPlease use \"Search lost partitions\" option.";
inline constexpr const char* TEXT_SEVERELY_CORRUPTED =
    "Logical drive is severely corrupted, unable\nto process drive. Please contact support.";

// The path a session label stands for.
std::string SourcePath(const std::string& label);

// Opens s.label read-only as s.source; on failure shows TEXT_OPEN_FAILED and keeps the errno.
bool OpenVolume(ScanSession& s);
std::uint32_t ReadRaw(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector);
// The first sector at or after `sector` that may hold bytes other than zeros, as far as the source knows
// (a hole in a sparse image reads as zeros): the sectors before it need not be read to learn that.
// `sector` itself when nothing is known.
std::uint64_t NextDataSector(ScanSession& s, std::uint64_t sector);
// The first sector at or after `sector` that may lie wholly in a hole: the sectors before it hold data (a
// sector partly in data counts as data). The largest sector number when no hole is known.
std::uint64_t DataEndSector(ScanSession& s, std::uint64_t sector);
// Reads whole sectors; unreadable sectors are left as they were. False when the job was stopped during
// the sector-by-sector retry; throws UserAbort after showing a fatal error.
bool ReadSectors(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector);

bool IsFat16BootSector(std::span<const std::uint8_t> sector);
bool IsFat32BootSector(std::span<const std::uint8_t> sector);
bool IsNtfsBootSector(std::span<const std::uint8_t> sector);

bool ParseBootSector(ScanSession& s);
bool RecognizeVolume(ScanSession& s);
// Sets v.chainLimit: the clusters of the volume that lie on a medium of `mediumBytes` (at least 1, at
// most clusterCount), so a FAT loop ends after as many steps as the medium holds clusters, whatever the
// boot sector claims. A medium of unknown size leaves clusterCount as the limit.
void LimitChainsToMedium(VOLUME& v, std::uint64_t mediumBytes);
// The whole sectors of v's size a medium of `mediumBytes` holds (0 when the sector size is unknown).
std::uint64_t MediumSectors(const VOLUME& v, std::uint64_t mediumBytes);

// What the system would tell about a medium before recognition: the sector size, the number of
// sectors, and the file-system name ("NTFS", "FAT32", "FAT", or empty).
struct SourceDescription {
  std::uint16_t bytesPerSector = 0;
  std::uint64_t totalSectors = 0;
  std::string fileSystem;
};
// Describes the medium behind s.source in the sector size a recognised boot sector declares (512
// to 4096), else in the device's own sector size, else in 512-byte sectors.
SourceDescription DescribeOpenSource(const ScanSession& s);
// Prepares s.volume for RecognizeVolume of a logical drive, as the drive selection does.
void PrepareLogicalDrive(ScanSession& s, const SourceDescription& source);

// First sector of a FAT data cluster.
std::uint64_t FatClusterSector(const VOLUME& v, std::uint32_t cluster);

}  // namespace vqu
