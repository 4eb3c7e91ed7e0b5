/*
 * Turns raw counts and seconds into the percentages and short texts of a progress display, and
 * tallies a node tree. The functions keep nothing between calls, so callers pass the totals and
 * the elapsed time afresh each time. ProgressPercentage may exceed 100, while BytePercentage is
 * capped there. CountFoundItems fills the FoundCounts that FoundCountsText puts into words.
 */
#include "shell/progress_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/tree_walk.h"
#include "platform/size_text.h"

namespace vqu {

std::uint32_t ProgressPercentage(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // Exact in 128 bits for any 64-bit counts; a count far above its total saturates the percentage.
  const unsigned __int128 percentage = static_cast<unsigned __int128>(done) * 100 / total;
  constexpr std::uint32_t LARGEST = std::numeric_limits<std::uint32_t>::max();
  return percentage >= LARGEST ? LARGEST : static_cast<std::uint32_t>(percentage);
}

std::string PercentText(std::uint32_t percentage) { return std::to_string(percentage) + "%"; }

std::string ElapsedText(std::uint64_t seconds) {
  // Each unit drops the whole larger units it contains: 90061 seconds give 25 - 24 = 1 hour, 1501
  // - 1500 = 1 minute and 1 second, so "01:01:01".
  const std::uint64_t hours = seconds / 3600 - (seconds / 86400) * 24;
  const std::uint64_t minutes = seconds / 60 - (seconds / 3600) * 60;
  const std::uint64_t rest = seconds - (seconds / 60) * 60;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
                static_cast<unsigned>(rest));
  return text;
}

std::uint32_t BytePercentage(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const double percentage = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // The cap comes before the cast, because converting a double too large for 32 bits is undefined.
  return static_cast<std::uint32_t>(std::min(percentage, 100.0));
}

std::string SpeedText(std::uint64_t bytes, double seconds) {
  if (bytes == 0 || seconds <= 0) return {};
  return SizeText(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string TimeLeftText(std::uint64_t done, std::uint64_t total, double seconds) {
  if (done == 0 || seconds <= 0) return {};
  // Unsigned subtraction would wrap if done passed total; such a count leaves 0 seconds instead.
  const std::uint64_t remaining = total > done ? total - done : 0;
  // With 300 of 1000 bytes done in 10 seconds, 700 * 10 / 300 = 23.3 rounds up to "00:00:24 left".
  const auto left =
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(remaining) * seconds / static_cast<double>(done)));
  char text[48];
  std::snprintf(text, sizeof text, "%02llu:%02u:%02u left", static_cast<unsigned long long>(left / 3600),
                static_cast<unsigned>(left / 60 % 60), static_cast<unsigned>(left % 60));
  return text;
}

std::string FoundCountsText(const FoundCounts& counts) {
  const auto part = [](std::uint64_t live, std::uint64_t deleted, const char* what) {
    return std::to_string(live + deleted) + " " + what + " (" + std::to_string(live) + " live, " +
           std::to_string(deleted) + " deleted)";
  };
  return "Found " + part(counts.liveFiles, counts.deletedFiles, "files") + " and " +
         part(counts.liveFolders, counts.deletedFolders, "folders") + ".";
}

FoundCounts CountFoundItems(const NODE* root) {
  FoundCounts counts;
  if (root == nullptr) return counts;
  const NODE* lost = LostFolderBelow(root);
  // Starting at the first child keeps the root out of the tally.
  WalkChain(root->firstChild, [&counts, lost](const NODE& node) {
    // Compared by address, so an item merely named alike still counts; a null `lost` matches no
    // node.
    if (&node == lost) return WalkStep::Continue;
    if (node.IsFolder()) {
      ++(node.IsLive() ? counts.liveFolders : counts.deletedFolders);
    } else {
      ++(node.IsLive() ? counts.liveFiles : counts.deletedFiles);
    }
    return WalkStep::Continue;
  });
  return counts;
}

}  // namespace vqu
