#pragma once
// The numbers the progress dialogs show: the percentage of a progress message and the elapsed time.

#include <cstdint>
#include <string>

// done / total × 100 in double precision, truncated toward zero; 0 for a total of 0. A done count
// above the total gives more than 100 (the caller decides whether to clamp).
std::uint32_t ProgressPercentage(std::uint32_t done, std::uint32_t total);

// "%u%" of a percentage.
std::string PercentText(std::uint32_t percentage);

// "hh:mm:ss" of an elapsed time in seconds; the hours restart at 0 every 24 hours.
std::string ElapsedText(std::uint64_t seconds);
