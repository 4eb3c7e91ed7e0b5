#pragma once
// The single-instance lock: an abstract-namespace Unix socket bound to the lock's name. The kernel
// releases it when the process ends, and it leaves no file anyone could plant or remove. The holder
// listens on it, so a second start can ask the running one to bring its window forward.

#include <string>
#include <string_view>

namespace vqu {

enum class InstanceLock { Acquired, HeldElsewhere, Failed };

// The lock name for this user and display session: `base`, the effective user id and the display
// ($WAYLAND_DISPLAY, else $DISPLAY; characters other than letters, digits and ":._-" become "_").
// Another user, or the same user on another display, gets a lock of its own.
std::string SessionLockName(std::string_view base);

// Takes the lock `name` and holds it until the process ends (the socket is never closed). With
// `listeningSocket` given, the socket listens for requests to show and is handed out for
// AnswerShowRequest. HeldElsewhere when another holder has it, Failed for any other error.
InstanceLock AcquireInstanceLock(std::string_view name, int* listeningSocket = nullptr);

// Asks the holder of `name` to show its window. True when a holder of this same user answered within a
// second and a half; false when there is none, it is another user's, or it did not answer.
bool AskHolderToShow(std::string_view name);

// Takes one waiting connection off the holder's socket and answers it when it came from this same user
// with the request to show; true when it did (the caller then brings its window forward).
bool AnswerShowRequest(int listeningSocket);

}  // namespace vqu
