#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

InstanceLock AcquireInstanceLock(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The abstract namespace: a leading NUL, then the name (not NUL-terminated).
  if (name.empty() || name.size() > sizeof address.sun_path - 1) return InstanceLock::Failed;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return InstanceLock::Failed;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(socketFd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return InstanceLock::Acquired;
  const int error = errno;
  close(socketFd);
  return error == EADDRINUSE ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
}
