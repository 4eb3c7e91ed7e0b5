/*
 * Tells whether a folder's file system sits on the recovery source by following block devices
 * downwards through sysfs. DevicesBeneath collects the folder's device and those under it, and
 * FolderIsOnSource compares each with the source: by device number for a block device, through
 * LoopBackedBy for an image file. Entries that cannot be read are passed over.
 */
#include "cli/same_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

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
    // Two partitions of one disk lead to the same parent; the set keeps it from being followed
    // twice.
    if (!seen.insert(device).second) continue;
    std::error_code error;
    // Resolving the link matters: a partition's real directory lies inside its disk's, so
    // parent_path below gets from sda/sda1 to sda.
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

// Compares device and inode instead of paths, so another link to the same image still matches.
bool LoopBackedBy(dev_t device, const struct stat& image) {
  std::ifstream in(SysfsEntry(device) / "loop" / "backing_file");
  std::string backing;
  if (!std::getline(in, backing)) return false;
  struct stat file {};
  return stat(backing.c_str(), &file) == 0 && file.st_dev == image.st_dev && file.st_ino == image.st_ino;
}

}  // namespace

bool FolderIsOnSource(const std::string& folder, const std::string& sourcePath) {
  struct stat destination {};
  struct stat source {};
  if (stat(folder.c_str(), &destination) != 0 || stat(sourcePath.c_str(), &source) != 0) return false;
  for (const dev_t device : DevicesBeneath(destination.st_dev)) {
    if (S_ISBLK(source.st_mode) && device == source.st_rdev) return true;
    if (S_ISREG(source.st_mode) && LoopBackedBy(device, source)) return true;
  }
  return false;
}
