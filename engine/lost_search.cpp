#include "engine/lost_search.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <utility>

#include "engine/boot_sector.h"
#include "engine/exfat/exfat_boot.h"
#include "engine/file_system.h"
#include "engine/le.h"
#include "engine/mft.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace {

constexpr std::array<std::uint8_t, 4> FAT16_FAT_START = {0xF8, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 8> FAT32_FAT_START = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
// The media bytes a FAT12 start may carry: a fixed disk's and a floppy's.
constexpr std::uint8_t MEDIA_FIXED = 0xF8;
constexpr std::uint8_t MEDIA_FLOPPY = 0xF0;
constexpr std::size_t FAT12_START_LENGTH = 3;
// The sector size a disk is searched in when nothing describes it.
constexpr std::uint16_t DEFAULT_SECTOR_SIZE = 512;

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> sector, const std::array<std::uint8_t, N>& pattern) {
  return sector.size() >= N && std::equal(pattern.begin(), pattern.end(), sector.begin());
}

// A listed volume counts its start in the searched disk's sectors, its own structures in its own: the
// boot sector of a card formatted with 2048-byte sectors may lie on a disk read in 512-byte ones, or
// the other way round.
std::uint64_t DiskSectorSize(const VOLUME& v) { return v.diskSectorSize != 0 ? v.diskSectorSize : v.bytesPerSector; }

// `count` of the volume's sectors in disk sectors, when they come to a whole number of them (else, and
// past 64 bits, nothing).
std::optional<std::uint64_t> InDiskSectors(const VOLUME& v, std::uint64_t count) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t disk = DiskSectorSize(v);
  if (own == disk) return count;
  if (own == 0 || disk == 0 || count > UINT64_MAX / own) return std::nullopt;
  const std::uint64_t bytes = count * own;
  if (bytes % disk != 0) return std::nullopt;
  return bytes / disk;
}

// The disk sectors that start within volume sectors `first` to `last` (counted from the same place),
// as [lowest, highest]; nothing when there are none or the count passes 64 bits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> DiskSectorsWithin(const VOLUME& v, std::uint64_t first,
                                                                         std::uint64_t last) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t disk = DiskSectorSize(v);
  if (own == disk) return std::pair{first, last};
  if (own == 0 || disk == 0 || last > UINT64_MAX / own) return std::nullopt;
  const std::uint64_t firstBytes = first * own;
  const std::uint64_t lowest = firstBytes / disk + (firstBytes % disk != 0 ? 1 : 0);
  const std::uint64_t highest = last * own / disk;
  if (lowest > highest) return std::nullopt;
  return std::pair{lowest, highest};
}

void Send(JobWindow* window, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  if (window != nullptr) window->Send(message, wParam, lParam);
}

void SendProgress(JobWindow* window, std::uint64_t done, std::uint64_t total) {
  Send(window, UWM_SEARCH_PROGRESS, done, total);
}

// A found volume's record. The boot-sector tests admit 0 bytes per sector; such a volume would read
// every sector at offset 0 and size every buffer at 0, so it is taken to have the searched disk's
// sector size, the unit its startSector is counted in.
VOLUME MakeRecord(std::span<const std::uint8_t> sector, std::uint8_t fsType, std::uint64_t sectorNumber,
                  std::uint8_t driveKind, std::uint16_t diskSectorSize) {
  VOLUME record;
  if (le::U16(sector, boot::BYTES_PER_SECTOR) == 0) {
    std::array<std::uint8_t, BOOT_SECTOR_SIZE> copy{};
    std::copy_n(sector.begin(), copy.size(), copy.begin());
    copy[boot::BYTES_PER_SECTOR] = static_cast<std::uint8_t>(diskSectorSize & 0xFF);
    copy[boot::BYTES_PER_SECTOR + 1] = static_cast<std::uint8_t>(diskSectorSize >> 8);
    FillLostVolumeFromBootSector(copy, fsType, record);
  } else {
    FillLostVolumeFromBootSector(sector, fsType, record);
  }
  record.driveKind = driveKind;
  record.diskSectorSize = diskSectorSize;
  record.startSector = sectorNumber;
  record.backupBootSector = fsType == FS_FAT16 ? 0 : sectorNumber;
  return record;
}

// Appends to the list and the index together; a failed allocation skips this one finding.
void Append(ScanSession& s, const VOLUME& record, BackupIndex& index) {
  try {
    s.lostVolumes.push_back(record);
    try {
      index.Add(s.lostVolumes.size() - 1);
    } catch (const std::bad_alloc&) {
      s.lostVolumes.pop_back();
    }
  } catch (const std::bad_alloc&) {
  }
}

// The first two FAT entries of an exFAT volume: the media descriptor and an end mark.
constexpr std::array<std::uint8_t, 8> EXFAT_FAT_START = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// `count` bytes of the disk from disk sector `sector` on; empty when they cannot be read whole.
std::vector<std::uint8_t> ReadDiskBytes(ScanSession& s, std::uint64_t sector, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (ReadRaw(s, bytes, sector) != 0) bytes.clear();
  return bytes;
}

// True when an exFAT FAT starts where `record` would have its first FAT if it began at disk sector
// `start`.
bool ExfatFatStartsAt(ScanSession& s, const VOLUME& record, std::uint64_t start) {
  const std::optional<std::uint64_t> fat = InDiskSectors(record, record.fatStart);
  if (!fat || start > UINT64_MAX - *fat) return false;
  return StartsWith(ReadDiskBytes(s, start + *fat, s.volume.bytesPerSector), EXFAT_FAT_START);
}

// An exFAT boot sector at disk sector `sectorNumber`: the copy in the backup boot region of a volume
// already listed, or a volume of its own. Its boot region's checksum and the FAT it places confirm it;
// when the FAT lies where the backup region's copy would place it, the volume starts 12 sectors earlier
// (its main boot region is gone).
void TestExfatSector(ScanSession& s, std::span<const std::uint8_t> sector, std::uint64_t sectorNumber,
                     std::uint8_t driveKind, std::uint16_t diskSectorSize) {
  VOLUME record;
  record.bytesPerSector = diskSectorSize;
  if (!FillExfatVolume(sector, record)) return;
  record.driveKind = driveKind;
  record.diskSectorSize = diskSectorSize;
  const std::optional<std::uint64_t> backupDistance = InDiskSectors(record, exboot::BACKUP_REGION);
  for (VOLUME& listed : s.lostVolumes) {
    if (listed.fsType == FS_EXFAT && backupDistance && listed.serialNumber == record.serialNumber &&
        listed.totalSectors == record.totalSectors && listed.startSector + *backupDistance == sectorNumber) {
      listed.backupBootSector = sectorNumber;
      listed.searchFlags |= SEARCH_FOUND_BACKUP;
      return;
    }
  }
  record.startSector = sectorNumber;
  if (backupDistance && !ExfatFatStartsAt(s, record, sectorNumber) && sectorNumber >= *backupDistance &&
      ExfatFatStartsAt(s, record, sectorNumber - *backupDistance)) {
    record.startSector = sectorNumber - *backupDistance;
    record.backupBootSector = sectorNumber;
    record.searchFlags |= SEARCH_FOUND_BACKUP | SEARCH_FOUND_FAT1;
  } else if (ExfatFatStartsAt(s, record, sectorNumber)) {
    record.searchFlags |= SEARCH_FOUND_FAT1;
  }
  const std::size_t regionBytes = static_cast<std::size_t>(exboot::REGION_SECTORS) * record.bytesPerSector;
  if (ExfatBootRegionValid(ReadDiskBytes(s, sectorNumber, regionBytes))) record.searchFlags |= SEARCH_FOUND_CHECKSUM;
  // An unconfirmed copy is dropped with the others at the end of the search.
  try {
    s.lostVolumes.push_back(record);
  } catch (const std::bad_alloc&) {
  }
}

void TestSector(ScanSession& s, std::span<const std::uint8_t> sector, std::uint64_t sectorNumber,
                std::uint8_t driveKind, std::uint16_t diskSectorSize, BackupIndex& index,
                std::vector<FatStartCandidate>& candidates) {
  if (sector.size() < BOOT_SECTOR_SIZE) return;
  // Every boot-sector test wants the NOP at byte 2 and every FAT start the media byte at byte 0: most
  // sectors are done after one or two bytes.
  if (sector[boot::NOP] == boot::NOP_OPCODE) {
    if (IsFat16BootSector(sector)) {
      Append(s, MakeRecord(sector, FS_FAT16, sectorNumber, driveKind, diskSectorSize), index);
    } else if (IsFat32BootSector(sector)) {
      const VOLUME record = MakeRecord(sector, FS_FAT32, sectorNumber, driveKind, diskSectorSize);
      if (!IsFat32Backup(s, record, index)) Append(s, record, index);
    } else if (IsNtfsBootSector(sector)) {
      const VOLUME record = MakeRecord(sector, FS_NTFS, sectorNumber, driveKind, diskSectorSize);
      if (!IsNtfsBackup(s, record, index)) Append(s, record, index);
    } else if (const FileSystemDriver* exfat = DriverReading(s.drivers, FS_EXFAT);
               exfat != nullptr && exfat->probe(sector) == FS_EXFAT) {
      TestExfatSector(s, sector, sectorNumber, driveKind, diskSectorSize);
    }
    return;
  }
  if (sector[0] != MEDIA_FIXED && sector[0] != MEDIA_FLOPPY) return;
  if (const std::uint8_t kind = FatStartKind(sector); kind != 0) {
    try {
      candidates.push_back({sectorNumber, kind});
    } catch (const std::bad_alloc&) {
    }
  }
}

// The sector loop: batches of 128 sectors from sector 0 up to totalSectors. A fatal read error ends it.
void SweepDisk(ScanSession& s, JobWindow* window, std::uint8_t driveKind, BackupIndex& index,
               std::vector<FatStartCandidate>& candidates) {
  const std::size_t sectorSize = s.volume.bytesPerSector;
  const std::uint64_t totalSectors = s.volume.totalSectors;
  std::vector<std::uint8_t> buffer(sectorSize * LOST_SEARCH_BATCH_SECTORS);
  try {
    std::uint64_t next = 0;
    while (next < totalSectors && s.job.GoesOn()) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(LOST_SEARCH_BATCH_SECTORS, totalSectors - next));
      const std::span<std::uint8_t> batch(buffer.data(), count * sectorSize);
      std::fill(batch.begin(), batch.end(), 0);
      ReadSectors(s, batch, next);
      for (std::size_t i = 0; i < count; ++i) {
        TestSector(s, batch.subspan(i * sectorSize, sectorSize), next + i, driveKind, s.volume.bytesPerSector, index,
                   candidates);
      }
      next += count;
      SendProgress(window, next, totalSectors);
    }
  } catch (const UserAbort&) {
    // The error was shown; what was found so far is still confirmed and filtered.
  }
}

// Where a FAT volume's first and second FAT begin, in disk sectors from its start (no second one with a
// single FAT), and how many disk sectors a FAT32 volume found through its backup boot sector moves back.
// A place that falls inside a disk sector is none: only whole disk sectors are tested.
struct FatPlaces {
  std::array<std::optional<std::uint64_t>, 2> fats;
  std::optional<std::uint64_t> backup;
};
constexpr std::array<std::uint8_t, 2> FAT_FOUND_FLAGS = {SEARCH_FOUND_FAT1, SEARCH_FOUND_FAT2};

FatPlaces PlacesOf(const VOLUME& v) {
  FatPlaces places;
  places.fats[0] = InDiskSectors(v, v.fatStart);
  if (v.fatCount > 1) places.fats[1] = InDiskSectors(v, v.fat2Start);
  if (v.fsType == FS_FAT32) places.backup = InDiskSectors(v, FAT32_BACKUP_BOOT_SECTOR);
  return places;
}

// The first-FAT and second-FAT rules for one candidate sector, in that order. A volume found nearer the
// disk's start than its backup lies cannot have been found through it: moving it back would put it
// before the disk.
void ApplyCandidate(VOLUME& v, std::uint64_t candidate) {
  const FatPlaces places = PlacesOf(v);
  for (std::size_t i = 0; i < places.fats.size(); ++i) {
    if (!places.fats[i]) continue;
    const std::uint64_t fat = *places.fats[i];
    if (v.startSector + fat == candidate) v.searchFlags |= FAT_FOUND_FLAGS[i];
    if (places.backup && v.startSector >= *places.backup && v.startSector + fat - *places.backup == candidate) {
      v.searchFlags |= FAT_FOUND_FLAGS[i];
      v.startSector -= *places.backup;
    }
  }
}

// The sectors at which a candidate can change the volume as it stands now (up to two on FAT16, four on
// FAT32).
struct Targets {
  std::array<std::uint64_t, 4> sectors{};
  std::size_t count = 0;
};

Targets CandidateTargets(const VOLUME& v) {
  Targets t;
  const FatPlaces places = PlacesOf(v);
  for (const std::optional<std::uint64_t>& fat : places.fats) {
    if (!fat) continue;
    t.sectors[t.count++] = v.startSector + *fat;
    if (places.backup && v.startSector >= *places.backup) t.sectors[t.count++] = v.startSector + *fat - *places.backup;
  }
  return t;
}

// The records of $MFT, $MFTMirr, $LogFile and $Volume, which every NTFS volume has at the start of its MFT
// (and of the mirror).
constexpr std::uint64_t NTFS_FIRST_RECORDS = 4;

// True when the first records at `cluster` of volume `v` pass the record check. Sectors are the searched
// disk's; the volume's own sector size places its clusters.
bool FirstRecordsAt(ScanSession& s, const VOLUME& v, std::uint64_t cluster) {
  const std::uint64_t diskSectorSize = s.volume.bytesPerSector;
  const std::uint64_t recordSize = v.mftRecordSize;
  const std::uint64_t clusterBytes = std::uint64_t{v.sectorsPerCluster} * v.bytesPerSector;
  if (diskSectorSize == 0 || recordSize == 0 || clusterBytes == 0 || recordSize % diskSectorSize != 0 ||
      clusterBytes % diskSectorSize != 0 || cluster > s.volume.totalSectors / (clusterBytes / diskSectorSize)) {
    return false;
  }
  const std::uint64_t sector = v.startSector + cluster * (clusterBytes / diskSectorSize);
  const std::uint64_t sectors = NTFS_FIRST_RECORDS * recordSize / diskSectorSize;
  if (sector < v.startSector || sector > s.volume.totalSectors || s.volume.totalSectors - sector < sectors)
    return false;
  std::vector<std::uint8_t> records(static_cast<std::size_t>(NTFS_FIRST_RECORDS * recordSize), 0);
  try {
    if (!ReadSectors(s, records, sector)) return false;
  } catch (const UserAbort&) {
    return false;
  }
  for (std::uint64_t i = 0; i < NTFS_FIRST_RECORDS; ++i) {
    const auto record =
        std::span(records).subspan(static_cast<std::size_t>(i * recordSize), static_cast<std::size_t>(recordSize));
    if (!CheckMftRecord(record, static_cast<std::uint32_t>(recordSize), v.bytesPerSector)) return false;
  }
  return true;
}

// An NTFS volume whose backup boot sector was never seen (zeroed, or cut off with the disk's end) is kept
// when its boot sector places real MFT records: those of its MFT, or those of the mirror.
void ConfirmNtfsVolumesByMft(ScanSession& s) {
  for (VOLUME& v : s.lostVolumes) {
    if (v.fsType != FS_NTFS || v.searchFlags != 0) continue;
    if (FirstRecordsAt(s, v, v.mftCluster) || FirstRecordsAt(s, v, v.mftMirrorCluster))
      v.searchFlags |= SEARCH_FOUND_MFT;
  }
}

// Every read of a chosen volume is in its own sectors, counted from the medium's start: its start and
// backup boot sector move into them from the disk's. One that does not start on a multiple of its own
// sector size reads its sectors shifted by the rest.
void InOwnSectors(VOLUME& v) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t disk = DiskSectorSize(v);
  v.diskSectorSize = 0;
  if (own == disk || own == 0) return;
  const std::uint64_t startBytes = v.startSector * disk;
  v.startSector = startBytes / own;
  v.sectorShift = static_cast<std::uint32_t>(startBytes % own);
  const std::uint64_t backupBytes = v.backupBootSector * disk;
  v.backupBootSector = backupBytes >= v.sectorShift ? (backupBytes - v.sectorShift) / own : 0;
}

}  // namespace

void ReleaseLostVolumes(ScanSession& s) {
  s.lostVolumes.clear();
  s.lostVolumes.shrink_to_fit();
}

std::uint8_t FatStartKind(std::span<const std::uint8_t> sector) {
  if (StartsWith(sector, FAT16_FAT_START)) return FAT_START_FAT16;
  if (StartsWith(sector, FAT32_FAT_START)) return FAT_START_FAT32;
  // A FAT12 start holds the media byte in 12 bits and an end mark in the next 12.
  if (sector.size() >= FAT12_START_LENGTH && (sector[0] == MEDIA_FIXED || sector[0] == MEDIA_FLOPPY) &&
      sector[1] == 0xFF && sector[2] == 0xFF) {
    return FAT_START_FAT12;
  }
  return 0;
}

std::size_t BackupIndex::IdentityHash::operator()(const Identity& id) const {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::uint64_t value) {
    h ^= value;
    h *= 0x100000001b3ULL;
    h ^= h >> 29;
  };
  mix(id.fsType);
  mix(id.sectorsPerCluster);
  mix(id.mftRecordSize);
  mix(id.serialNumber);
  mix(id.totalSectors);
  mix(id.mftCluster);
  mix(id.mftMirrorCluster);
  return static_cast<std::size_t>(h);
}

// The fields in which a backup boot sector must agree with its volume.
BackupIndex::Identity BackupIndex::IdentityOf(const VOLUME& v) {
  Identity id;
  id.fsType = v.fsType;
  id.sectorsPerCluster = v.sectorsPerCluster;
  id.serialNumber = v.serialNumber;
  id.totalSectors = v.totalSectors;
  if (v.fsType == FS_NTFS) {
    id.mftRecordSize = v.mftRecordSize;
    id.mftCluster = v.mftCluster;
    id.mftMirrorCluster = v.mftMirrorCluster;
  }
  return id;
}

const BackupIndex::ByBackup* BackupIndex::Group(const VOLUME& volume) const {
  const auto it = groups_.find(IdentityOf(volume));
  return it == groups_.end() ? nullptr : &it->second;
}

void BackupIndex::Add(std::size_t volumeIndex) {
  const VOLUME& v = volumes_[volumeIndex];
  if (v.fsType != FS_FAT32 && v.fsType != FS_NTFS) return;
  groups_[IdentityOf(v)].emplace(v.backupBootSector, volumeIndex);
}

std::optional<std::size_t> BackupIndex::FindFat32(const VOLUME& record) const {
  const ByBackup* group = Group(record);
  const std::optional<std::uint64_t> distance = InDiskSectors(record, FAT32_BACKUP_BOOT_SECTOR);
  if (group == nullptr || !distance || record.startSector < *distance) return std::nullopt;
  const auto [first, last] = group->equal_range(record.startSector - *distance);
  std::optional<std::size_t> found;
  for (auto it = first; it != last; ++it) found = std::min(found.value_or(it->second), it->second);
  return found;
}

// The backup lies at least totalSectors and less than totalSectors + sectorsPerCluster of the volume's
// sectors after the volume's backupBootSector, counted without overflow for sizes near 64 bits.
std::optional<std::size_t> BackupIndex::FindNtfs(const VOLUME& record) const {
  const ByBackup* group = Group(record);
  if (group == nullptr || record.sectorsPerCluster == 0) return std::nullopt;
  const std::uint64_t spread = record.sectorsPerCluster - 1U;
  const std::uint64_t farthest = record.totalSectors > UINT64_MAX - spread ? UINT64_MAX : record.totalSectors + spread;
  const auto distances = DiskSectorsWithin(record, record.totalSectors, farthest);
  if (!distances || record.startSector < distances->first) return std::nullopt;
  const std::uint64_t highest = record.startSector - distances->first;
  const std::uint64_t lowest = record.startSector - std::min(record.startSector, distances->second);
  std::optional<std::size_t> found;
  for (auto it = group->lower_bound(lowest); it != group->end() && it->first <= highest; ++it) {
    found = std::min(found.value_or(it->second), it->second);
  }
  return found;
}

void BackupIndex::MoveBackup(std::size_t volumeIndex, std::uint64_t sector) {
  VOLUME& v = volumes_[volumeIndex];
  auto it = groups_.find(IdentityOf(v));
  if (it != groups_.end()) {
    ByBackup& group = it->second;
    const auto [first, last] = group.equal_range(v.backupBootSector);
    for (auto entry = first; entry != last; ++entry) {
      if (entry->second == volumeIndex) {
        group.erase(entry);
        break;
      }
    }
    group.emplace(sector, volumeIndex);
  }
  v.backupBootSector = sector;
}

void BackupIndex::Clear() { groups_.clear(); }

namespace {

bool MarkBackup(ScanSession& s, std::optional<std::size_t> volumeIndex, const VOLUME& record, BackupIndex& index) {
  if (!volumeIndex) return false;
  index.MoveBackup(*volumeIndex, record.startSector);
  s.lostVolumes[*volumeIndex].searchFlags |= SEARCH_FOUND_BACKUP;
  return true;
}

}  // namespace

bool IsFat32Backup(ScanSession& s, const VOLUME& record, BackupIndex& index) {
  return MarkBackup(s, index.FindFat32(record), record, index);
}

bool IsNtfsBackup(ScanSession& s, const VOLUME& record, BackupIndex& index) {
  return MarkBackup(s, index.FindNtfs(record), record, index);
}

// Each volume takes the candidates in list order, and a move back by 6 changes which later candidates
// match. Instead of testing every candidate against every volume, the candidates are looked up by
// sector: from the current position, the next candidate that can match the volume as it stands now.
void ConfirmFatVolumes(ScanSession& s, std::span<const FatStartCandidate> candidates) {
  std::vector<std::pair<std::uint64_t, std::size_t>> bySector;
  bySector.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) bySector.emplace_back(candidates[i].sector, i);
  if (!std::is_sorted(bySector.begin(), bySector.end())) std::sort(bySector.begin(), bySector.end());

  for (VOLUME& v : s.lostVolumes) {
    if (v.fsType != FS_FAT16 && v.fsType != FS_FAT32) continue;
    const auto counts = [&](std::size_t candidate) {
      return candidates[candidate].kind != FAT_START_FAT12 || v.fatBits == 12;
    };
    std::size_t from = 0;
    for (;;) {
      std::optional<std::size_t> next;
      const Targets targets = CandidateTargets(v);
      for (std::size_t t = 0; t < targets.count; ++t) {
        const std::uint64_t target = targets.sectors[t];
        auto it = std::lower_bound(bySector.begin(), bySector.end(), std::make_pair(target, from));
        while (it != bySector.end() && it->first == target && !counts(it->second)) ++it;
        if (it != bySector.end() && it->first == target) next = std::min(next.value_or(it->second), it->second);
      }
      if (!next) break;
      ApplyCandidate(v, candidates[*next].sector);
      from = *next + 1;
    }
  }
}

int SearchLostVolumes(ScanSession& s, JobWindow* window, std::uint8_t driveKind) {
  ReleaseLostVolumes(s);
  if (s.volume.bytesPerSector == 0) s.volume.bytesPerSector = DEFAULT_SECTOR_SIZE;
  BackupIndex index(s.lostVolumes);
  std::vector<FatStartCandidate> candidates;
  SweepDisk(s, window, driveKind, index, candidates);
  ConfirmFatVolumes(s, candidates);
  candidates = {};
  ConfirmNtfsVolumesByMft(s);
  std::erase_if(s.lostVolumes, [](const VOLUME& v) { return v.searchFlags == 0; });
  Send(window, UWM_SEARCH_FINISHED, 0, 0);
  return s.job.runFlag.load();
}

bool SelectLostVolume(ScanSession& s, std::size_t index) {
  if (index >= s.lostVolumes.size()) return false;
  s.volume = s.lostVolumes[index];
  InOwnSectors(s.volume);
  const FileSystemDriver* driver = DriverOf(s);
  if (driver == nullptr || !driver->open(s)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SEVERELY_CORRUPTED);
    return false;
  }
  return true;
}
