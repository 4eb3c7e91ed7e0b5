#pragma once
// The run flag shared by the user-interface thread (which clears it to stop a job) and every long loop
// of the engine and the jobs (which test it).

#include <atomic>

inline std::atomic<int> g_runFlag{1};

// A long loop's test: waits while the job is paused, then tells whether the job may go on.
bool JobGoesOn();

// The one exception that ends a job after an unrecoverable read or write error; the job's entry point
// catches it and returns the run flag. The user has already seen the error's message; `error` is its
// errno where one is known, so that the item it cost can be reported with the system's text.
struct UserAbort {
  int error = 0;
};
