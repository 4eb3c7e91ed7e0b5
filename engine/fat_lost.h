#pragma once
// The FAT driver's part of the search for lost volumes: FAT12/16 and FAT32 boot sectors (a FAT32 copy
// at sector 6 marks its volume), and the sectors that start like a FAT, which confirm the volumes whose
// first or second FAT begins there.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/lost_finder.h"

namespace vqu {

// A sector that starts like the first sector of a FAT.
inline constexpr std::uint8_t FAT_START_FAT16 = 1;  // F8 FF FF FF
inline constexpr std::uint8_t FAT_START_FAT32 = 2;  // F8 FF FF 0F FF FF FF FF
// Any other F8 FF FF or F0 FF FF (the floppy media byte): a FAT12 start, which confirms FAT12 volumes only.
inline constexpr std::uint8_t FAT_START_FAT12 = 3;

struct FatStartCandidate {
  std::uint64_t sector = 0;
  std::uint8_t kind = 0;
};

// The FAT-start kind of a sector (FAT_START_FAT16, FAT_START_FAT32 or FAT_START_FAT12), or 0.
std::uint8_t FatStartKind(std::span<const std::uint8_t> sector);

// Marks the listed FAT volumes whose first or second FAT starts at a candidate sector, taking the
// candidates in list order; a FAT32 volume found through its backup boot sector moves back 6 sectors.
// A FAT12 start counts for FAT12 volumes only.
void ConfirmFatVolumes(std::span<VOLUME> volumes, std::span<const FatStartCandidate> candidates);

std::unique_ptr<LostFinder> MakeFatLostFinder(LostSearch& search);

}  // namespace vqu
