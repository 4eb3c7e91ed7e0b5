#pragma once
// The burner over libburn (drives, media, recording) and libisofs (the ISO 9660 image with Joliet and
// Rock Ridge). A drive is either an optical writer found by libburn's scan or one given by address:
// "/dev/srN", or "stdio:/path" for libburn's file-backed pseudo-drive, which records the image into a
// file (how the tests and `vqu recover --burn` burn without a writer).

#include <memory>
#include <string>

#include "output/burner.h"

namespace vqu {

// Scans for the optical writers of the machine (on first use).
std::unique_ptr<Burner> MakeLibburnBurner();
// The one drive at `address`; null when libburn cannot take hold of it.
std::unique_ptr<Burner> MakeLibburnBurnerFor(const std::string& address);

// The device list's text for a drive: "%d:%d:%d,%c: %s %s %s " of the SCSI host, target and LUN, the
// drive letter ("?" on Linux) and the inquiry's vendor, product and revision, control characters as
// blanks. Fields that are not NUL-terminated are read up to their size.
std::string DeviceDisplayText(int host, int target, int lun, std::string_view vendor, std::string_view product,
                              std::string_view revision);

// The SCSI address "H:C:T:L" of a block device from its sysfs link (/sys/class/block/<name>/device);
// false when the device has none. `sysfsRoot` lets tests point at a made-up tree.
bool ScsiAddressOf(const std::string& deviceName, int& host, int& target, int& lun,
                   const std::string& sysfsRoot = "/sys/class/block");

}  // namespace vqu
