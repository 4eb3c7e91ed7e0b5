/*
 * A mutex-guarded flag blocks callers of Pass until Resume clears it and wakes them all.
 */
#include "platform/pause_gate.h"

namespace vqu {

void PauseGate::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void PauseGate::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  resumed_.notify_all();
}

bool PauseGate::IsPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void PauseGate::Pass() {
  std::unique_lock lock(mutex_);
  // The predicate sends a spurious wakeup back to waiting.
  resumed_.wait(lock, [this] { return !paused_; });
}

}  // namespace vqu
