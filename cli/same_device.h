#pragma once
// Whether a destination folder lies on the medium being recovered from, so that writing there could
// overwrite the very data being recovered.

#include <string>

// True when the file system holding `folder` lies on the source `sourcePath`: a block device that is
// the folder's own device, the whole disk of its partition, or a device below a stacked one (device
// mapper, md); or a disk image file that backs the folder's loop device. Unknown cases count as not
// the same.
bool FolderIsOnSource(const std::string& folder, const std::string& sourcePath);
