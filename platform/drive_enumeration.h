#pragma once
// The logical drives and physical disks of the machine, as the drive selection and physical drives
// dialogs list them. On Linux a logical drive is a block device that carries a file system, and a
// physical disk is a whole disk (a loop device with a backing file counts as one). The dialogs read
// through the current DriveSource, which tests replace with a fixed list.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vqu {

// Media type codes of a logical drive.
inline constexpr std::int32_t DRIVE_MEDIA_UNKNOWN = 0;
inline constexpr std::int32_t DRIVE_MEDIA_REMOVABLE = 11;
inline constexpr std::int32_t DRIVE_MEDIA_FIXED = 12;

struct LogicalDriveInfo {
  std::string name;  // kernel device name: "sda1", "nvme0n1p2", "loop3"
  std::int32_t mediaType = DRIVE_MEDIA_UNKNOWN;
  std::string serialNumber;  // the file system's UUID as blkid reports it; empty when it has none
  std::uint64_t size = 0;    // bytes
  std::string fileSystem;    // "FAT32", "FAT", "NTFS", or blkid's type in upper case; empty if unknown
  std::uint32_t bytesPerSector = 0;
  std::string label;       // volume label, empty when none
  std::string devicePath;  // "/dev/sda1"
};

struct PhysicalDiskInfo {
  std::string name;           // "/dev/sda"
  std::string interfaceType;  // "USB", "ATA", "SCSI", "NVME", "VIRTIO", "LOOP", ...; empty if unknown
  std::string model;          // vendor and model joined; never empty (falls back to the kernel name)
  std::uint64_t size = 0;     // bytes
  std::uint64_t totalSectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::string devicePath;  // the device to open: "/dev/sda"
};

class DriveSource {
 public:
  virtual ~DriveSource() = default;
  virtual std::vector<LogicalDriveInfo> LogicalDrives() = 0;
  virtual std::vector<PhysicalDiskInfo> PhysicalDisks() = 0;
};

// Reads sysfs for the devices and their geometry and libblkid for the file system of each. A device
// the caller may not read (no root rights) is still listed, with the fields blkid would fill empty.
// Both roots are parameters so tests can run it over a tree of their own.
class LinuxDriveSource final : public DriveSource {
 public:
  explicit LinuxDriveSource(std::filesystem::path sysfsRoot = "/sys", std::filesystem::path devRoot = "/dev");

  std::vector<LogicalDriveInfo> LogicalDrives() override;
  std::vector<PhysicalDiskInfo> PhysicalDisks() override;

 private:
  std::filesystem::path sysfsRoot_;
  std::filesystem::path devRoot_;
};

// A fixed list, for tests and for anything that already knows its drives.
class FixedDriveSource final : public DriveSource {
 public:
  std::vector<LogicalDriveInfo> logicalDrives;
  std::vector<PhysicalDiskInfo> physicalDisks;

  std::vector<LogicalDriveInfo> LogicalDrives() override { return logicalDrives; }
  std::vector<PhysicalDiskInfo> PhysicalDisks() override { return physicalDisks; }
};

// The process-wide source: the machine's own (a LinuxDriveSource over /sys and /dev) unless replaced.
// SetDriveSource(nullptr) puts the machine's own back; the caller keeps ownership of what it sets.
DriveSource& CurrentDriveSource();
void SetDriveSource(DriveSource* source);

// The listing rules of the dialogs: a logical drive is shown when its media type is fixed, removable or
// unknown and its size is not 0; a physical disk when its size is not 0.
bool IsListedLogicalDrive(const LogicalDriveInfo& drive);
bool IsListedPhysicalDisk(const PhysicalDiskInfo& disk);

}  // namespace vqu
