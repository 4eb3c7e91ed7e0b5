/*
 * Picks the driver for a volume by going through a table in order, and derives from that driver
 * what is shown or looked up about the volume. An unidentified volume is matched by its boot
 * sector; once its type is known, DriverReading finds the driver for the backup sector and serial
 * number lookups. Driver pointers handed out point into the caller's table, so that table must
 * outlive them.
 */
#include "engine/file_system.h"

#include <array>
#include <limits>

#include "engine/boot_sector.h"
#include "engine/session.h"

namespace vqu {

std::span<const FileSystemDriver> BuiltInDrivers() {
  // Static storage keeps the returned span valid after the call. The elements are copies, so a
  // driver found through this table has a different address from FAT_DRIVER itself.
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

VolumeSerial SerialOf(std::span<const FileSystemDriver> drivers, const VOLUME& volume) {
  const FileSystemDriver* driver = DriverReading(drivers, volume.fsType);
  const std::uint8_t bits = driver != nullptr ? driver->serialBits : 32;
  // Shifting a 64-bit value by 64 is undefined, so full width gets its own all-ones mask; 32 bits
  // give 0xFFFFFFFF.
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  return {volume.serialNumber & mask, bits};
}

std::string SerialHex(VolumeSerial serial) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(serial.bits / 4, '0');
  // Fills from the right, lowest digit first, so leading zeros stay: 0x1A2B with 32 bits becomes
  // "00001A2B".
  for (std::size_t i = text.size(); i-- > 0; serial.value >>= 4) text[i] = kDigits[serial.value & 0xF];
  return text;
}

std::vector<GeometryLine> FatLayoutGeometry(const VOLUME& volume) {
  std::vector<GeometryLine> lines;
  lines.push_back({"FAT size", std::to_string(volume.fatSize) + " sectors"});
  lines.push_back({"First FAT", "sector " + std::to_string(volume.fatStart)});
  // A volume with one FAT has no second copy to show.
  if (volume.fatCount > 1) lines.push_back({"Second FAT", "sector " + std::to_string(volume.fat2Start)});
  lines.push_back({"Data start", "sector " + std::to_string(volume.dataStart)});
  lines.push_back({"Clusters", std::to_string(volume.clusterCount)});
  return lines;
}

std::uint8_t FileSystemTypeNamed(std::span<const FileSystemDriver> drivers, std::string_view name) {
  // A type nobody names yields empty text, which an empty name would otherwise match.
  if (name.empty()) return FS_NONE;
  // The counter is wider than 8 bits so that it can pass 255 and end the loop. The lowest type
  // wins when several share a name.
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

}  // namespace vqu
