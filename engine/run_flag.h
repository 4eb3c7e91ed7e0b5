#pragma once
// How a job is stopped and paused: the user-interface thread stops or pauses it, every long loop of the
// engine and the jobs tests it. Each session has its own, so two jobs on two sources stop separately.

#include <atomic>

#include "platform/pause_gate.h"

namespace vqu {

class JobControl {
 public:
  // A long loop's test: waits while the job is paused, then tells whether the job may go on.
  bool GoesOn() {
    pause.Pass();
    return runFlag.load() != 0;
  }
  bool Stopped() const { return runFlag.load() == 0; }

  // 1 while the job may run, 0 once it is stopped; a job's entry point returns it.
  std::atomic<int> runFlag{1};
  PauseGate pause;
};

// The one exception that ends a job after an unrecoverable read or write error; the job's entry point
// catches it and returns the run flag. The user has already seen the error's message; `error` is its
// errno where one is known, so that the item it cost can be reported with the system's text.
struct UserAbort {
  int error = 0;
};

}  // namespace vqu
