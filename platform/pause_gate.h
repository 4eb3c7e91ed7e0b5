#pragma once
// Pause without suspending a thread: a paused job waits here at its next message or run-flag test.

#include <condition_variable>
#include <mutex>

namespace vqu {

class PauseGate {
 public:
  void Pause();
  void Resume();
  bool IsPaused() const;
  // Blocks while paused.
  void Pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
};

}  // namespace vqu
