#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace vqu {

namespace {

constexpr std::string_view SHOW_REQUEST = "show\n";
constexpr std::string_view SHOW_ANSWER = "shown\n";
constexpr int ANSWER_WAIT_MS = 1500;
// A connection that does not say what it wants at once is dropped.
constexpr int REQUEST_WAIT_MS = 200;
constexpr int BACKLOG = 4;
// Keeps the whole name inside sun_path: the base names are short, so the display gets what is left.
constexpr std::size_t DISPLAY_CHARACTERS = 32;

// The abstract address of `name`: a leading NUL, then the name (not NUL-terminated).
std::optional<std::pair<sockaddr_un, socklen_t>> Address(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() > sizeof address.sun_path - 1) return std::nullopt;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return std::pair{address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

bool PeerIsThisUser(int socketFd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Reads what the peer sends within `waitMs`, up to `limit` bytes; stops at a line end.
std::string ReadLine(int socketFd, int waitMs, std::size_t limit) {
  std::string text;
  while (text.size() < limit && (text.empty() || text.back() != '\n')) {
    pollfd wait{socketFd, POLLIN, 0};
    if (poll(&wait, 1, waitMs) <= 0) break;
    char buffer[16];
    const ssize_t got = recv(socketFd, buffer, std::min(sizeof buffer, limit - text.size()), 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool SendAll(int socketFd, std::string_view text) {
  return send(socketFd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string SessionLockName(std::string_view base) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
  std::string session = display != nullptr ? display : "";
  if (session.size() > DISPLAY_CHARACTERS) session.resize(DISPLAY_CHARACTERS);
  for (char& c : session) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return std::string(base) + "-" + std::to_string(geteuid()) + "-" + session;
}

InstanceLock AcquireInstanceLock(std::string_view name, int* listeningSocket) {
  const auto address = Address(name);
  if (!address) return InstanceLock::Failed;
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socketFd < 0) return InstanceLock::Failed;
  if (bind(socketFd, reinterpret_cast<const sockaddr*>(&address->first), address->second) == 0) {
    if (listeningSocket == nullptr) return InstanceLock::Acquired;
    if (listen(socketFd, BACKLOG) != 0) {
      close(socketFd);
      return InstanceLock::Failed;
    }
    *listeningSocket = socketFd;
    return InstanceLock::Acquired;
  }
  const int error = errno;
  close(socketFd);
  return error == EADDRINUSE ? InstanceLock::HeldElsewhere : InstanceLock::Failed;
}

bool AskHolderToShow(std::string_view name) {
  const auto address = Address(name);
  if (!address) return false;
  const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  // Only a holder of our own user is told anything: a name held by someone else is not our wizard.
  const bool answered = connect(socketFd, reinterpret_cast<const sockaddr*>(&address->first), address->second) == 0 &&
                        PeerIsThisUser(socketFd) && SendAll(socketFd, SHOW_REQUEST) &&
                        ReadLine(socketFd, ANSWER_WAIT_MS, SHOW_ANSWER.size()) == SHOW_ANSWER;
  close(socketFd);
  return answered;
}

bool AnswerShowRequest(int listeningSocket) {
  const int peer = accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return false;
  const bool asked = PeerIsThisUser(peer) && ReadLine(peer, REQUEST_WAIT_MS, SHOW_REQUEST.size()) == SHOW_REQUEST &&
                     SendAll(peer, SHOW_ANSWER);
  close(peer);
  return asked;
}

}  // namespace vqu
