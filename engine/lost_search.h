#pragma once
// The search of a whole disk for FAT12, FAT16, FAT32, NTFS and exFAT volumes whose partition entries are
// gone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/volume.h"

class JobWindow;

struct ScanSession;

// Sectors read at a time by the search.
inline constexpr std::uint32_t LOST_SEARCH_BATCH_SECTORS = 128;

// The drive kinds handed to the search: 0 for a disk on a USB interface, 12 for any other.
inline constexpr std::uint8_t DRIVE_KIND_USB = 0;
inline constexpr std::uint8_t DRIVE_KIND_FIXED = 12;

// A sector that starts like the first sector of a FAT.
inline constexpr std::uint8_t FAT_START_FAT16 = 1;  // F8 FF FF FF
inline constexpr std::uint8_t FAT_START_FAT32 = 2;  // F8 FF FF 0F FF FF FF FF
// Any other F8 FF FF or F0 FF FF (the floppy media byte): a FAT12 start, which confirms FAT12 volumes only.
inline constexpr std::uint8_t FAT_START_FAT12 = 3;

struct FatStartCandidate {
  std::uint64_t sector = 0;
  std::uint8_t kind = 0;
};

void ReleaseLostVolumes(ScanSession& s);

// Searches the disk behind g_volumeHandle (sized by g_volume's bytesPerSector and totalSectors) and
// leaves the confirmed volumes in g_lostVolumes, each with `driveKind`. Progress goes to `window` (may
// be null). Returns the run flag.
int SearchLostVolumes(ScanSession& s, JobWindow* window, std::uint8_t driveKind);

// The FAT-start kind of a sector (FAT_START_FAT16, FAT_START_FAT32 or FAT_START_FAT12), or 0.
std::uint8_t FatStartKind(std::span<const std::uint8_t> sector);

// Finds, without walking the whole list, the listed volume that a boot sector found later is the
// backup copy of. Holds indexes into g_lostVolumes; every volume appended there during a search must
// be added here.
class BackupIndex {
 public:
  explicit BackupIndex(std::vector<VOLUME>& volumes) : volumes_(volumes) {}
  void Add(std::size_t volumeIndex);
  // The first listed FAT32 (or NTFS) volume in list order whose backup `record` is, if any.
  std::optional<std::size_t> FindFat32(const VOLUME& record) const;
  std::optional<std::size_t> FindNtfs(const VOLUME& record) const;
  // The volume's backupBootSector moves to `sector`.
  void MoveBackup(std::size_t volumeIndex, std::uint64_t sector);
  void Clear();

 private:
  struct Identity {
    std::uint8_t fsType = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t mftRecordSize = 0;
    std::uint64_t serialNumber = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrorCluster = 0;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& id) const;
  };
  // Volumes of one identity by their backupBootSector.
  using ByBackup = std::multimap<std::uint64_t, std::size_t>;

  static Identity IdentityOf(const VOLUME& volume);
  const ByBackup* Group(const VOLUME& volume) const;

  std::vector<VOLUME>& volumes_;
  std::unordered_map<Identity, ByBackup, IdentityHash> groups_;
};

// `record` (a FAT32 or NTFS boot sector just found at record.startSector) backs up a listed volume:
// that volume gets the record's sector as its backupBootSector and the flag SEARCH_FOUND_BACKUP.
bool IsFat32Backup(ScanSession& s, const VOLUME& record, BackupIndex& index);
bool IsNtfsBackup(ScanSession& s, const VOLUME& record, BackupIndex& index);

// Marks the listed FAT volumes whose first or second FAT starts at a candidate sector, taking the
// candidates in list order; a FAT32 volume found through its backup boot sector moves back 6 sectors.
// A FAT12 start counts for FAT12 volumes only.
void ConfirmFatVolumes(ScanSession& s, std::span<const FatStartCandidate> candidates);

// What the drive selection does with lost entry `index`: copies it into g_volume in the volume's own
// sectors (a start inside one of them sets sectorShift) and, for NTFS, loads the MFT's run list (on
// failure the "severely corrupted" box). False when there is no such entry or the run list cannot be read.
bool SelectLostVolume(ScanSession& s, std::size_t index);
