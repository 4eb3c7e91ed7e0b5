/*
 * Decides which mounted file systems can hold a burn cache, by joining the lines of a mounts file
 * with the drives the current drive source reports. A mount's source path is reduced to a kernel
 * device name, and that name is the key into the drive list for the label and the removable flag.
 * Folders are matched to mounts by their longest mount point. Nothing is kept between calls: each
 * query reads the mounts file anew, so its answer follows drives that come and go.
 */
#include "browser/saving/cache_drives.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/drive_enumeration.h"

namespace vqu {

namespace {

// One line of the mounts file. The source and folder are stored unescaped, the type and options as
// they were read.
struct Mount {
  std::string source;
  std::string folder;
  std::string type;
  std::string options;
};

// /proc/self/mounts writes a space, tab, newline and backslash inside a field as a three-digit octal
// escape.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      // "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space, so "/mnt/My\040Disk" becomes "/mnt/My
      // Disk".
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      // Steps over the digits, so a decoded character is never read again: "\134040" yields the
      // text "\040", not a space.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<Mount> ReadMounts(const std::string& mountsFile) {
  std::vector<Mount> mounts;
  std::ifstream in(mountsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount mount;
    // Lines with fewer than four fields are dropped, and fields after the fourth are ignored.
    if (!(fields >> mount.source >> mount.folder >> mount.type >> mount.options)) continue;
    // Unescaping has to follow the split: done earlier, a space inside a folder name would break
    // it into two fields.
    mount.source = Unescape(mount.source);
    mount.folder = Unescape(mount.folder);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// Compares whole comma-separated items, so "ro" is not found in "rw,errors=remount-ro".
bool HasOption(const std::string& options, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= options.size()) {
    const std::size_t comma = options.find(',', start);
    const std::size_t end = comma == std::string::npos ? options.size() : comma;
    if (std::string_view(options).substr(start, end - start) == wanted) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

bool IsNetworkType(const std::string& type) {
  static constexpr std::array<std::string_view, 14> kNetwork = {
      "nfs", "nfs4", "cifs", "smb3",      "smbfs",  "ncpfs",      "afs",
      "9p",  "ceph", "coda", "glusterfs", "lustre", "fuse.sshfs", "fuse.glusterfs"};
  // The prefix tests also accept longer names, such as "davfs2".
  return std::ranges::find(kNetwork, type) != kNetwork.end() || type.starts_with("fuse.sshfs") ||
         type.starts_with("davfs");
}

bool IsOpticalType(const std::string& type) { return type == "iso9660" || type == "udf"; }

// The kernel name of a mount's block device ("/dev/mapper/x" resolves to "dm-0"); empty when the source
// is no device.
std::string DeviceName(const std::string& source) {
  // Sources such as "tmpfs" or "host:/share" end here with an empty name.
  if (!source.starts_with("/dev/")) return {};
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(source, error);
  // If the path cannot be resolved, its own last part serves: "/dev/sdb1" gives "sdb1".
  return (error ? std::filesystem::path(source) : resolved).filename().string();
}

const LogicalDriveInfo* FindDrive(const std::vector<LogicalDriveInfo>& drives, const std::string& name) {
  for (const LogicalDriveInfo& drive : drives) {
    if (drive.name == name) return &drive;
  }
  return nullptr;
}

// Expects a name from DeviceName(). A device missing from the drive list counts as not removable.
bool IsRemovableDevice(const std::vector<LogicalDriveInfo>& drives, const std::string& name) {
  if (name.starts_with("sr")) return true;  // an optical drive
  const LogicalDriveInfo* drive = FindDrive(drives, name);
  return drive != nullptr && drive->mediaType == DRIVE_MEDIA_REMOVABLE;
}

bool IsUnder(const std::string& folder, const std::string& mountPoint) {
  // The root needs its own case: in "/home" the character after the "/" is "h", which the test
  // below would refuse.
  if (mountPoint == "/") return folder.starts_with("/");
  // The slash test keeps "/mnt/ab" out of "/mnt/a". The index is in range, because a folder that
  // starts with the mount point without being equal to it is longer.
  return folder == mountPoint || (folder.starts_with(mountPoint) && folder[mountPoint.size()] == '/');
}

// The mount that holds `folder`: the last listed of the longest matching mount points (a later mount
// covers an earlier one at the same place).
const Mount* HoldingMount(const std::vector<Mount>& mounts, const std::string& folder) {
  const Mount* best = nullptr;
  for (const Mount& mount : mounts) {
    if (IsUnder(folder, mount.folder) && (best == nullptr || mount.folder.size() >= best->folder.size())) {
      best = &mount;
    }
  }
  // Points into `mounts`, so it is valid only while that vector lives unchanged; null when no
  // mount matches.
  return best;
}

// Resolves symbolic links, so that the folder is matched to the mount it really lies on. A path
// that cannot be resolved is used as given.
std::string Canonical(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  return error ? folder : resolved.string();
}

bool Writable(const std::string& folder) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0) return false;
  // Creating entries in a folder takes both write and search permission. AT_EACCESS asks for the
  // effective user, whose rights apply when files are created.
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string CacheDriveText(const CacheDrive& drive) { return drive.folder + " [" + drive.label + "]"; }

std::string TemporaryFolder() {
  // A relative TMPDIR is passed over, as is one that is not an existing folder.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') {
    std::error_code error;
    if (std::filesystem::is_directory(tmp, error)) return tmp;
  }
  return "/tmp";
}

std::vector<CacheDrive> ListCacheDrives(const std::string& mountsFile, const std::string& tempFolder) {
  const std::vector<Mount> mounts = ReadMounts(mountsFile);
  const std::vector<LogicalDriveInfo> drives = CurrentDriveSource().LogicalDrives();
  auto labelOf = [&](const Mount* mount) {
    const LogicalDriveInfo* drive = mount != nullptr ? FindDrive(drives, DeviceName(mount->source)) : nullptr;
    return drive != nullptr ? drive->label : std::string();
  };

  std::vector<CacheDrive> list;
  // Entered without the tests below, so the list always has at least one entry. The resolved path
  // serves only to find the label.
  list.push_back({tempFolder, labelOf(HoldingMount(mounts, Canonical(tempFolder)))});

  // A mount point listed twice is covered by its last mount.
  std::map<std::string, const Mount*> byFolder;
  // Later lines overwrite earlier ones, and the map's key order is what makes the result sorted.
  for (const Mount& mount : mounts) byFolder[mount.folder] = &mount;
  for (const auto& [folder, mount] : byFolder) {
    const std::string device = DeviceName(mount->source);
    // Drops mounts without a device, and the temporary folder when it is itself a mount point, as
    // it already heads the list.
    if (device.empty() || folder == tempFolder) continue;
    if (HasOption(mount->options, "ro") || IsNetworkType(mount->type) || IsOpticalType(mount->type)) continue;
    // Writable() touches the file system, so it comes after the network test: statvfs() on a
    // network mount can block when the server is gone.
    if (IsRemovableDevice(drives, device) || !Writable(folder)) continue;
    list.push_back({folder, labelOf(mount)});
  }
  return list;
}

std::optional<std::uint64_t> FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // f_bfree counts units of f_frsize bytes: 1000 units of 4096 make 4096000. The cast makes the
  // product 64 bits wide.
  return static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
}

bool FolderOnFixedDrive(const std::string& folder, const std::string& mountsFile) {
  const std::vector<Mount> mounts = ReadMounts(mountsFile);
  const Mount* mount = HoldingMount(mounts, Canonical(folder));
  // An unreadable mounts file yields no mounts, and so also ends here as fixed.
  if (mount == nullptr) return true;
  if (IsNetworkType(mount->type) || IsOpticalType(mount->type)) return false;
  const std::string device = DeviceName(mount->source);
  // A file system without a device, such as tmpfs, counts as fixed, and the drive list is then not
  // queried.
  return device.empty() || !IsRemovableDevice(CurrentDriveSource().LogicalDrives(), device);
}

}  // namespace vqu
