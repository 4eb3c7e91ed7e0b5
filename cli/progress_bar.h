#pragma once
// A JobWindow for the command line: progress messages become a bar on standard error, drawn only when
// standard error is a terminal.

#include <cstdint>

#include "platform/ports.h"

namespace vqu {

class TerminalProgress final : public JobWindow {
 public:
  explicit TerminalProgress(const char* label);
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  std::intptr_t Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override;

 private:
  void Draw(std::uint64_t done, std::uint64_t total);

  const char* label_;
  bool enabled_;
  bool drawn_ = false;
  int lastPermille_ = -1;
};

}  // namespace vqu
