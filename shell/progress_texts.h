#pragma once
// The numbers the progress dialogs show: the percentage of a progress message, the elapsed time, a
// save's speed and time left, and what a scan found.

#include <cstdint>
#include <string>

#include "engine/node.h"

namespace vqu {

// done / total × 100 in double precision, truncated toward zero; 0 for a total of 0. A done count
// above the total gives more than 100 (the caller decides whether to clamp).
std::uint32_t ProgressPercentage(std::uint64_t done, std::uint64_t total);

// "%u%" of a percentage.
std::string PercentText(std::uint32_t percentage);

// "hh:mm:ss" of an elapsed time in seconds; the hours restart at 0 every 24 hours.
std::string ElapsedText(std::uint64_t seconds);

// done / total × 100 for byte counts, truncated, at most 100; 0 for a total of 0.
std::uint32_t BytePercentage(std::uint64_t done, std::uint64_t total);

// "12.50 MB/s" for `bytes` written in `seconds` (sizes as SizeText); empty while either is 0.
std::string SpeedText(std::uint64_t bytes, double seconds);

// "00:01:05 left" at the speed so far: `done` of `total` bytes in `seconds`, rounded up to a whole second;
// the hours do not wrap. Empty while nothing is done yet.
std::string TimeLeftText(std::uint64_t done, std::uint64_t total, double seconds);

// What a scan found, with the live and the deleted ones told apart.
struct FoundCounts {
  std::uint64_t liveFiles = 0;
  std::uint64_t deletedFiles = 0;
  std::uint64_t liveFolders = 0;
  std::uint64_t deletedFolders = 0;
};

// "Found 12 files (9 live, 3 deleted) and 4 folders (4 live, 0 deleted)."
std::string FoundCountsText(const FoundCounts& counts);

// Counts the items below `root` (the root and the made-up "Lost" folder are not items of the volume).
FoundCounts CountFoundItems(const NODE* root);

}  // namespace vqu
