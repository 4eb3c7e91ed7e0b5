#include "engine/file_system.h"

#include <array>

#include "engine/boot_sector.h"
#include "engine/session.h"

std::span<const FileSystemDriver> BuiltInDrivers() {
  static const std::array<FileSystemDriver, 2> drivers{FAT_DRIVER, NTFS_DRIVER};
  return drivers;
}

ProbeResult ProbeBootSector(std::span<const FileSystemDriver> drivers, std::span<const std::uint8_t> bootSector) {
  for (const FileSystemDriver& driver : drivers) {
    if (const std::uint8_t fsType = driver.probe(bootSector); fsType != FS_NONE) return {&driver, fsType};
  }
  return {};
}

const FileSystemDriver* DriverOf(const ScanSession& s) {
  if (s.volume.fsType == FS_NONE) return nullptr;
  for (const FileSystemDriver& driver : s.drivers) {
    if (driver.reads(s.volume.fsType)) return &driver;
  }
  return nullptr;
}

std::string_view FileSystemNameIn(std::span<const FileSystemDriver> drivers, std::uint8_t fsType) {
  if (const std::string_view name = FileSystemName(fsType); !name.empty() || fsType == FS_NONE) return name;
  for (const FileSystemDriver& driver : drivers) {
    if (driver.reads(fsType)) return driver.name;
  }
  return {};
}
