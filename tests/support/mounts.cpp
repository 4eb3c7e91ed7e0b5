/*
 * Answers from the running Linux system, through the mount table and getxattr, and turns a failed
 * lookup into an empty string.
 */
#include "support/mounts.h"

#include <sys/xattr.h>

#include <array>
#include <fstream>
#include <sstream>

namespace vqu {

std::string MountTypeAt(const std::filesystem::path& folder) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  std::string type;
  while (std::getline(info, line)) {
    // "id parent major:minor root mountpoint options [optional...] - type source super"
    std::istringstream words(line);
    std::string id;
    std::string parent;
    std::string device;
    std::string root;
    std::string point;
    words >> id >> parent >> device >> root >> point;
    const std::size_t separator = line.find(" - ");
    // The optional fields vary in number, so the type is located from the separator, three
    // characters long. Without a break, the last matching line wins when mounts are stacked.
    if (point == folder.string() && separator != std::string::npos) {
      std::istringstream rest(line.substr(separator + 3));
      rest >> type;
    }
  }
  return type;
}

std::string XattrOf(const std::filesystem::path& path, const char* name) {
  std::array<char, 256> value{};
  const ssize_t length = ::getxattr(path.c_str(), name, value.data(), value.size());
  // The length bounds the copy because getxattr adds no terminator; a value over 256 bytes fails
  // and reads as empty.
  return length < 0 ? std::string() : std::string(value.data(), static_cast<std::size_t>(length));
}

}  // namespace vqu
