#include "shell/progress_texts.h"

#include <cstdio>
#include <limits>

std::uint32_t ProgressPercentage(std::uint32_t done, std::uint32_t total) {
  if (total == 0) return 0;
  const double percentage = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // A count of done units far above the total would not fit the 32-bit percentage.
  constexpr double LARGEST = std::numeric_limits<std::uint32_t>::max();
  return percentage >= LARGEST ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(percentage);
}

std::string PercentText(std::uint32_t percentage) { return std::to_string(percentage) + "%"; }

std::string ElapsedText(std::uint64_t seconds) {
  const std::uint64_t hours = seconds / 3600 - (seconds / 86400) * 24;
  const std::uint64_t minutes = seconds / 60 - (seconds / 3600) * 60;
  const std::uint64_t rest = seconds - (seconds / 60) * 60;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
                static_cast<unsigned>(rest));
  return text;
}
