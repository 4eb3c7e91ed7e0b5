#include "engine/fat_lost.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/session.h"

namespace vqu {

namespace {

constexpr std::array<std::uint8_t, 4> FAT16_FAT_START = {0xF8, 0xFF, 0xFF, 0xFF};
constexpr std::array<std::uint8_t, 8> FAT32_FAT_START = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF};
// The media bytes a FAT12 start may carry: a fixed disk's and a floppy's.
constexpr std::uint8_t MEDIA_FIXED = 0xF8;
constexpr std::uint8_t MEDIA_FLOPPY = 0xF0;
constexpr std::size_t FAT12_START_LENGTH = 3;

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

class FatLostFinder final : public LostFinder {
 public:
  explicit FatLostFinder(LostSearch& search) : search_(search), index_(search.s.lostVolumes) {}

  bool Test(std::span<const std::uint8_t> sector, std::uint64_t number) override {
    // Every boot-sector test wants the NOP at byte 2 and every FAT start the media byte at byte 0: most
    // sectors are done after one or two bytes.
    if (sector[boot::NOP] == boot::NOP_OPCODE) {
      if (IsFat16BootSector(sector)) {
        VOLUME record = MakeLostRecord(search_, sector, FS_FAT16, number);
        // FAT12 and FAT16 keep no copy of their boot sector.
        record.backupBootSector = 0;
        index_.Append(record);
        return true;
      }
      if (IsFat32BootSector(sector)) {
        const VOLUME record = MakeLostRecord(search_, sector, FS_FAT32, number);
        const std::optional<std::uint64_t> distance = InDiskSectors(record, FAT32_BACKUP_BOOT_SECTOR);
        const std::optional<std::size_t> original = distance ? index_.Find(record, *distance, *distance) : std::nullopt;
        if (original) {
          index_.MarkBackup(*original, record);
        } else {
          index_.Append(record);
        }
        return true;
      }
      return false;
    }
    if (sector[0] != MEDIA_FIXED && sector[0] != MEDIA_FLOPPY) return false;
    if (const std::uint8_t kind = FatStartKind(sector); kind != 0) {
      try {
        candidates_.push_back({number, kind});
      } catch (const std::bad_alloc&) {
      }
    }
    return false;
  }

  void Confirm() override {
    ConfirmFatVolumes(search_.s.lostVolumes, candidates_);
    candidates_ = {};
  }

 private:
  LostSearch& search_;
  BackupIndex index_;
  std::vector<FatStartCandidate> candidates_;
};

}  // namespace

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

// Each volume takes the candidates in list order, and a move back by 6 changes which later candidates
// match. Instead of testing every candidate against every volume, the candidates are looked up by
// sector: from the current position, the next candidate that can match the volume as it stands now.
void ConfirmFatVolumes(std::span<VOLUME> volumes, std::span<const FatStartCandidate> candidates) {
  std::vector<std::pair<std::uint64_t, std::size_t>> bySector;
  bySector.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) bySector.emplace_back(candidates[i].sector, i);
  if (!std::is_sorted(bySector.begin(), bySector.end())) std::sort(bySector.begin(), bySector.end());

  for (VOLUME& v : volumes) {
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

std::unique_ptr<LostFinder> MakeFatLostFinder(LostSearch& search) { return std::make_unique<FatLostFinder>(search); }

}  // namespace vqu
