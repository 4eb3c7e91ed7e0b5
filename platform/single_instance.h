#pragma once
// The single-instance lock: an abstract-namespace Unix socket bound to the lock's name. The kernel
// releases it when the process ends, and it leaves no file anyone could plant or remove.

#include <string_view>

enum class InstanceLock { Acquired, HeldElsewhere, Failed };

// Takes the lock `name` and holds it until the process ends (the socket is never closed).
// HeldElsewhere when another holder has it, Failed for any other error.
InstanceLock AcquireInstanceLock(std::string_view name);
