#include "engine/file_system.h"

#include <array>
#include <limits>

#include "engine/boot_sector.h"
#include "engine/session.h"

std::span<const FileSystemDriver> BuiltInDrivers() {
  static const std::array<FileSystemDriver, 3> drivers{FAT_DRIVER, NTFS_DRIVER, EXFAT_DRIVER};
  return drivers;
}

ProbeResult ProbeBootSector(std::span<const FileSystemDriver> drivers, std::span<const std::uint8_t> bootSector) {
  for (const FileSystemDriver& driver : drivers) {
    if (const std::uint8_t fsType = driver.probe(bootSector); fsType != FS_NONE) return {&driver, fsType};
  }
  return {};
}

const FileSystemDriver* DriverReading(std::span<const FileSystemDriver> drivers, std::uint8_t fsType) {
  if (fsType == FS_NONE) return nullptr;
  for (const FileSystemDriver& driver : drivers) {
    if (driver.reads(fsType)) return &driver;
  }
  return nullptr;
}

const FileSystemDriver* DriverOf(const ScanSession& s) { return DriverReading(s.drivers, s.volume.fsType); }

std::optional<std::uint64_t> BackupBootSectorOf(std::span<const FileSystemDriver> drivers, std::uint8_t fsType,
                                                std::uint64_t totalSectors) {
  const FileSystemDriver* driver = DriverReading(drivers, fsType);
  if (driver == nullptr || driver->backupBootSector == nullptr) return std::nullopt;
  return driver->backupBootSector(fsType, totalSectors);
}

std::uint8_t FileSystemTypeNamed(std::span<const FileSystemDriver> drivers, std::string_view name) {
  if (name.empty()) return FS_NONE;
  for (unsigned type = FS_NONE + 1; type <= std::numeric_limits<std::uint8_t>::max(); ++type) {
    if (FileSystemNameIn(drivers, static_cast<std::uint8_t>(type)) == name) return static_cast<std::uint8_t>(type);
  }
  return FS_NONE;
}

std::string_view FileSystemNameIn(std::span<const FileSystemDriver> drivers, std::uint8_t fsType) {
  if (const std::string_view name = FileSystemName(fsType); !name.empty() || fsType == FS_NONE) return name;
  for (const FileSystemDriver& driver : drivers) {
    if (driver.reads(fsType)) return driver.name;
  }
  return {};
}
