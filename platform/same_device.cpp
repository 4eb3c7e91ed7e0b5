#include "platform/same_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace vqu {

namespace fs = std::filesystem;

namespace {

fs::path SysfsEntry(dev_t device) {
  return fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

// A sysfs "dev" file ("8:1") as a device number.
bool ReadDeviceNumber(const fs::path& file, dev_t& device) {
  std::ifstream in(file);
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  device = makedev(maj, min);
  return true;
}

// The device itself, the whole disk of a partition, and everything a stacked device is built on.
std::set<dev_t> DevicesBeneath(dev_t start) {
  std::set<dev_t> seen;
  std::vector<dev_t> pending{start};
  while (!pending.empty()) {
    const dev_t device = pending.back();
    pending.pop_back();
    if (!seen.insert(device).second) continue;
    std::error_code error;
    const fs::path entry = fs::canonical(SysfsEntry(device), error);
    if (error) continue;
    dev_t next = 0;
    if (fs::exists(entry / "partition", error) && ReadDeviceNumber(entry.parent_path() / "dev", next)) {
      pending.push_back(next);
    }
    for (const auto& slave : fs::directory_iterator(entry / "slaves", error)) {
      if (ReadDeviceNumber(slave.path() / "dev", next)) pending.push_back(next);
    }
  }
  return seen;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool LoopBackedBy(dev_t device, const struct stat& image) {
  std::ifstream in(SysfsEntry(device) / "loop" / "backing_file");
  std::string backing;
  if (!std::getline(in, backing)) return false;
  struct stat file {};
  return stat(backing.c_str(), &file) == 0 && SameFile(file, image);
}

// A block device `device` that the source lies on or that lies on the source.
bool DeviceIsOnSource(dev_t device, const struct stat& source) {
  for (const dev_t beneath : DevicesBeneath(device)) {
    if (S_ISBLK(source.st_mode) && beneath == source.st_rdev) return true;
    if (S_ISREG(source.st_mode) && LoopBackedBy(beneath, source)) return true;
  }
  // A source partition's disk, or the disk below a stacked source: writing there reaches the source.
  return S_ISBLK(source.st_mode) && DevicesBeneath(source.st_rdev).contains(device);
}

// A mountinfo field with its octal escapes ("\040" for a space) undone.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The mount sources of every mount of the file system `device` (FUSE and other mounts without a block
// device of their own have an anonymous device number, and their source only names what they read).
std::vector<std::string> MountSourcesOf(dev_t device) {
  std::vector<std::string> sources;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers)) continue;
    unsigned maj = 0, min = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &maj, &min) != 2 || makedev(maj, min) != device) continue;
    // Optional fields end at a lone "-"; the file-system type and the mount source follow it.
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (fields >> type >> source) sources.push_back(Unescape(source));
  }
  return sources;
}

}  // namespace

bool FolderIsOnSource(const std::string& folder, const std::string& sourcePath) {
  struct stat destination {};
  struct stat source {};
  if (stat(folder.c_str(), &destination) != 0 || stat(sourcePath.c_str(), &source) != 0) return false;
  if (DeviceIsOnSource(destination.st_dev, source)) return true;
  for (const std::string& mountSource : MountSourcesOf(destination.st_dev)) {
    struct stat mounted {};
    if (mountSource.empty() || mountSource.front() != '/' || stat(mountSource.c_str(), &mounted) != 0) continue;
    if (S_ISREG(mounted.st_mode) && S_ISREG(source.st_mode) && SameFile(mounted, source)) return true;
    if (S_ISBLK(mounted.st_mode) && DeviceIsOnSource(mounted.st_rdev, source)) return true;
  }
  return false;
}

}  // namespace vqu
