#pragma once
// What the search of a disk for lost volumes shares with the file-system drivers. The search reads the
// disk sector by sector and offers each sector to the drivers' finders in table order; a finder lists
// the volumes whose boot sectors it recognises, marks the copies of those already listed, and once the
// sweep is done confirms its volumes by what else of them the disk still holds.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/volume.h"

namespace vqu {

struct ScanSession;

// A search in progress: the searched disk's session, whose lostVolumes the finders fill, and what every
// volume found records of the disk.
struct LostSearch {
  ScanSession& s;
  std::uint8_t driveKind = 0;
  std::uint16_t diskSectorSize = 0;
};

// One driver's part of a search.
class LostFinder {
 public:
  virtual ~LostFinder() = default;
  // Whether disk sector `number`, holding `sector` (one disk sector), is this file system's: a volume
  // listed, or the copy of one. A sector a finder before it took is not offered.
  virtual bool Test(std::span<const std::uint8_t> sector, std::uint64_t number) = 0;
  // After the sweep: sets the searchFlags of the volumes this finder listed that the disk confirms.
  // Volumes left without flags are dropped.
  virtual void Confirm() {}
};

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& pattern) {
  return bytes.size() >= N && std::equal(pattern.begin(), pattern.end(), bytes.begin());
}

// A listed volume counts its start in the searched disk's sectors, its own structures in its own: the
// boot sector of a card formatted with 2048-byte sectors may lie on a disk read in 512-byte ones, or
// the other way round.
std::uint64_t DiskSectorSize(const VOLUME& v);
// `count` of the volume's sectors in disk sectors, when they come to a whole number of them (else, and
// past 64 bits, nothing).
std::optional<std::uint64_t> InDiskSectors(const VOLUME& v, std::uint64_t count);
// The disk sectors that start within volume sectors `first` to `last` (counted from the same place),
// as [lowest, highest]; nothing when there are none or the count passes 64 bits.
std::optional<std::pair<std::uint64_t, std::uint64_t>> DiskSectorsWithin(const VOLUME& v, std::uint64_t first,
                                                                         std::uint64_t last);

// A found volume's record, filled from its boot sector at disk sector `number`. The boot-sector tests
// admit 0 bytes per sector; such a volume would read every sector at offset 0 and size every buffer at 0,
// so it is taken to have the searched disk's sector size, the unit its startSector is counted in.
VOLUME MakeLostRecord(const LostSearch& search, std::span<const std::uint8_t> sector, std::uint8_t fsType,
                      std::uint64_t number);
// `count` bytes of the disk from disk sector `sector` on; empty when they cannot be read whole.
std::vector<std::uint8_t> ReadDiskBytes(ScanSession& s, std::uint64_t sector, std::size_t count);

// Finds, without walking the whole list, the listed volume that a boot sector found later is the
// backup copy of. Holds indexes into the search's list; every volume a finder appends there must be added
// here (Append does both).
class BackupIndex {
 public:
  explicit BackupIndex(std::vector<VOLUME>& volumes) : volumes_(volumes) {}
  // Appends `record` to the list and to the index; a failed allocation skips this one finding.
  void Append(const VOLUME& record);
  void Add(std::size_t volumeIndex);
  // The first listed volume in list order whose copy `record` can be: of the same identity, with its
  // backupBootSector `nearest` to `farthest` disk sectors before the record's start.
  std::optional<std::size_t> Find(const VOLUME& record, std::uint64_t nearest, std::uint64_t farthest) const;
  // `record` is a copy of listed volume `volumeIndex`: the volume takes the record's sector as its
  // backupBootSector and the flag SEARCH_FOUND_BACKUP.
  void MarkBackup(std::size_t volumeIndex, const VOLUME& record);

 private:
  // The fields in which a backup boot sector must agree with its volume (a file system without an MFT
  // leaves its fields at 0 on both).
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

  std::vector<VOLUME>& volumes_;
  std::unordered_map<Identity, ByBackup, IdentityHash> groups_;
};

}  // namespace vqu
