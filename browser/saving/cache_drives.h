#pragma once
// Where a burn cache may go, without any window: the mounted local, writable, non-removable file
// systems (the temporary folder first), their free space, and whether a folder lies on a fixed drive.
// The cache folder itself is made by MakeCacheFolder (output/burn_job.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqu {

inline constexpr const char* MOUNTS_FILE = "/proc/self/mounts";

struct CacheDrive {
  std::string folder;  // the mount point (or the temporary folder)
  std::string label;   // its file system's label; empty when none is known
};

// The list entry: "%s [%s]" of the folder and the label.
std::string CacheDriveText(const CacheDrive& drive);

// The temporary folder: $TMPDIR when it names a folder, else "/tmp".
std::string TemporaryFolder();

// The cache drives: `tempFolder` first, then, sorted, every mount point of `mountsFile` (the format of
// /proc/self/mounts) that is a block device's file system, not read-only, not a network, optical or
// removable one (removable as the current DriveSource reports it) and writable by this process.
// Labels come from the current DriveSource.
std::vector<CacheDrive> ListCacheDrives(const std::string& mountsFile, const std::string& tempFolder);

// The free bytes of the file system holding `folder`; nothing when it cannot be read.
std::optional<std::uint64_t> FreeBytes(const std::string& folder);

// Whether `folder` lies on a fixed drive: false when the file system holding it is a network one, an
// optical one or on a removable device; true otherwise.
bool FolderOnFixedDrive(const std::string& folder, const std::string& mountsFile);

}  // namespace vqu
