/*
 * Draws job progress as one line on standard error, rewritten in place after a carriage return.
 * Send lets only the two progress messages through to Draw, and the destructor ends the line if
 * one was drawn.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <cstdio>

#include "platform/job_messages.h"

namespace vqu {

TerminalProgress::TerminalProgress(const char* label) : label_(label), enabled_(isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  if (drawn_) std::fputs("\n", stderr);
}

std::intptr_t TerminalProgress::Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  if (enabled_ && (message == UWM_JOB_PROGRESS || message == UWM_SEARCH_PROGRESS)) Draw(wParam, lParam);
  return 0;
}

void TerminalProgress::Draw(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return;
  // 700 of 2000 is 350 permille, shown as 14 of 40 marks and 35%.
  const int permille = static_cast<int>(done >= total ? 1000 : done * 1000 / total);
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  constexpr int kWidth = 40;
  const int filled = permille * kWidth / 1000;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_, filled,
               "========================================", kWidth - filled, "", permille / 10);
  drawn_ = true;
}

}  // namespace vqu
