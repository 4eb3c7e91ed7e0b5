/*
 * Builds records for volumes recognised on a searched disk, converts between their sectors and the
 * disk's, and pairs volumes with their backup boot sectors. A new record starts with its own
 * sector as backupBootSector; BackupIndex groups records by identity and orders each group by that
 * sector. When a later boot sector turns up, Find looks back a given distance for its volume, and
 * MarkBackup moves that volume to the new position in both list and index.
 */
#include "engine/lost_finder.h"

#include <algorithm>
#include <new>

#include "engine/boot_sector.h"
#include "engine/le.h"
#include "engine/session.h"
#include "platform/ports.h"

namespace vqu {

std::uint64_t DiskSectorSize(const VOLUME& v) { return v.diskSectorSize != 0 ? v.diskSectorSize : v.bytesPerSector; }

std::optional<std::uint64_t> InDiskSectors(const VOLUME& v, std::uint64_t count) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t disk = DiskSectorSize(v);
  if (own == disk) return count;
  if (own == 0 || disk == 0 || count > UINT64_MAX / own) return std::nullopt;
  // With 512-byte volume sectors on a 2048-byte disk, 8 sectors are 4096 bytes and give 2, while 6
  // are 3072 bytes and give nothing.
  const std::uint64_t bytes = count * own;
  if (bytes % disk != 0) return std::nullopt;
  return bytes / disk;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> DiskSectorsWithin(const VOLUME& v, std::uint64_t first,
                                                                         std::uint64_t last) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t disk = DiskSectorSize(v);
  if (own == disk) return std::pair{first, last};
  // Only `last` is checked for overflow, so `first` must not exceed it.
  if (own == 0 || disk == 0 || last > UINT64_MAX / own) return std::nullopt;
  const std::uint64_t firstBytes = first * own;
  // The start rounds up and the end down: volume sectors 1 to 9 of 512 bytes on a 2048-byte disk
  // give [1, 2], while 1 to 3 give lowest 1, highest 0, hence nothing.
  const std::uint64_t lowest = firstBytes / disk + (firstBytes % disk != 0 ? 1 : 0);
  const std::uint64_t highest = last * own / disk;
  if (lowest > highest) return std::nullopt;
  return std::pair{lowest, highest};
}

VOLUME MakeLostRecord(const LostSearch& search, std::span<const std::uint8_t> sector, std::uint8_t fsType,
                      std::uint64_t number) {
  VOLUME record;
  if (le::U16(sector, boot::BYTES_PER_SECTOR) == 0) {
    // The size is patched in a copy because the caller's sector is read-only; it must hold at
    // least BOOT_SECTOR_SIZE bytes. The field is little-endian, so 512 is stored as 0x00, 0x02.
    std::array<std::uint8_t, BOOT_SECTOR_SIZE> copy{};
    std::copy_n(sector.begin(), copy.size(), copy.begin());
    copy[boot::BYTES_PER_SECTOR] = static_cast<std::uint8_t>(search.diskSectorSize & 0xFF);
    copy[boot::BYTES_PER_SECTOR + 1] = static_cast<std::uint8_t>(search.diskSectorSize >> 8);
    FillLostVolumeFromBootSector(copy, fsType, record);
  } else {
    FillLostVolumeFromBootSector(sector, fsType, record);
  }
  record.driveKind = search.driveKind;
  record.diskSectorSize = search.diskSectorSize;
  record.startSector = number;
  record.backupBootSector = number;
  return record;
}

std::vector<std::uint8_t> ReadDiskBytes(ScanSession& s, std::uint64_t sector, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (ReadRaw(s, bytes, sector) != 0) bytes.clear();
  return bytes;
}

std::size_t BackupIndex::IdentityHash::operator()(const Identity& id) const {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::uint64_t value) {
    h ^= value;
    h *= 0x100000001b3ULL;
    // Multiplication carries differences only towards the high bits; the shift brings them back
    // down to the low ones.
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

BackupIndex::Identity BackupIndex::IdentityOf(const VOLUME& v) {
  Identity id;
  id.fsType = v.fsType;
  id.sectorsPerCluster = v.sectorsPerCluster;
  id.serialNumber = v.serialNumber;
  id.totalSectors = v.totalSectors;
  id.mftRecordSize = v.mftRecordSize;
  id.mftCluster = v.mftCluster;
  id.mftMirrorCluster = v.mftMirrorCluster;
  return id;
}

void BackupIndex::Append(const VOLUME& record) {
  try {
    volumes_.push_back(record);
    try {
      Add(volumes_.size() - 1);
    } catch (const std::bad_alloc&) {
      // Keeps list and index in step: a volume left only in the list could not be found by its
      // backup.
      volumes_.pop_back();
    }
  } catch (const std::bad_alloc&) {
  }
}

void BackupIndex::Add(std::size_t volumeIndex) {
  const VOLUME& v = volumes_[volumeIndex];
  groups_[IdentityOf(v)].emplace(v.backupBootSector, volumeIndex);
}

std::optional<std::size_t> BackupIndex::Find(const VOLUME& record, std::uint64_t nearest,
                                             std::uint64_t farthest) const {
  const auto group = groups_.find(IdentityOf(record));
  if (group == groups_.end() || record.startSector < nearest) return std::nullopt;
  const std::uint64_t highest = record.startSector - nearest;
  // Clamped so that a record near the disk's start does not wrap below 0: start 1000 with
  // distances 1 to 6 searches 994 to 999, start 3 searches 0 to 2.
  const std::uint64_t lowest = record.startSector - std::min(record.startSector, farthest);
  std::optional<std::size_t> found;
  for (auto it = group->second.lower_bound(lowest); it != group->second.end() && it->first <= highest; ++it) {
    // The group is ordered by sector, not by list position, so the whole range is walked for the
    // smallest index.
    found = std::min(found.value_or(it->second), it->second);
  }
  return found;
}

void BackupIndex::MarkBackup(std::size_t volumeIndex, const VOLUME& record) {
  VOLUME& v = volumes_[volumeIndex];
  const auto it = groups_.find(IdentityOf(v));
  if (it != groups_.end()) {
    ByBackup& group = it->second;
    // Must run before backupBootSector changes, since the old value is the key of the entry.
    // Several volumes can share that key, so the index picks the right one; a multimap key cannot
    // be altered, hence erase and insert.
    const auto [first, last] = group.equal_range(v.backupBootSector);
    for (auto entry = first; entry != last; ++entry) {
      if (entry->second == volumeIndex) {
        group.erase(entry);
        break;
      }
    }
    group.emplace(record.startSector, volumeIndex);
  }
  // Neither field changed here is part of the identity, so the volume stays in its group. Later
  // Find calls measure from this new sector.
  v.backupBootSector = record.startSector;
  v.searchFlags |= SEARCH_FOUND_BACKUP;
}

}  // namespace vqu
