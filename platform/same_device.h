#pragma once
// Whether a destination lies on the medium being recovered from, so that writing there could overwrite
// the very data being recovered.

#include <string>
#include <string_view>

namespace vqu {

// A destination (folder, cache, archive or recording file) that lies on the medium being recovered from
// is refused, whatever was answered to the reminder before it: writing there destroys what is recovered.
inline constexpr std::string_view TEXT_DESTINATION_ON_SOURCE =
    "The chosen folder lies on the drive being recovered from.\nSaving there would overwrite the data being "
    "recovered.\n\nPlease choose a folder on another drive.";

// True when the file system holding `folder` lies on the source `sourcePath`:
// - a block device source: the folder's own device, the whole disk of its partition, a device below a
//   stacked one (device mapper, md), or a partition of the source disk, or the source partition's disk;
// - a disk image source: a loop device backed by it;
// - either: a mount (FUSE such as ntfs-3g or exfat-fuse, a bind mount) whose mount source, as
//   /proc/self/mountinfo lists it, is the source file or one of those devices.
// Unknown cases count as not the same.
bool FolderIsOnSource(const std::string& folder, const std::string& sourcePath);

}  // namespace vqu
