#pragma once
// The file systems the engine reads, as one table of drivers. A driver recognises its boot sector, fills
// the volume's geometry from it, makes the volume ready, scans it into the found tree and copies a found
// file; the engine dispatches on the table and nowhere else asks which file system a volume holds. A new
// file system is one driver and one entry in the table a session is given.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cluster_use.h"
#include "engine/volume.h"

namespace vqu {

class CopyTarget;
class JobWindow;
class LostFinder;
struct LostSearch;
struct NODE;
struct ScanSession;

// One line of a volume's geometry as `vqu info` prints it: "MFT cluster" and "786432". A line without a
// label continues the one above it (a run of the MFT).
struct GeometryLine {
  std::string label;
  std::string value;
};

struct FileSystemDriver {
  std::string_view name;
  // The file-system type (FS_*) of a boot sector this driver reads, or FS_NONE.
  std::uint8_t (*probe)(std::span<const std::uint8_t> bootSector);
  // True for the file-system types this driver reads (a lost volume comes with its type).
  bool (*reads)(std::uint8_t fsType);
  // Where a volume of type `fsType` and `totalSectors` sectors keeps a copy of its boot sector, in its own
  // sectors from its start; none when it keeps none. May be null: no copies.
  std::optional<std::uint64_t> (*backupBootSector)(std::uint8_t fsType, std::uint64_t totalSectors);
  // Fills `volume` from a boot sector `probe` accepted, keeping its bytesPerSector.
  bool (*fill)(std::span<const std::uint8_t> bootSector, VOLUME& volume);
  // Makes a recognised volume ready for scans and copies; false when it cannot be read at all.
  bool (*open)(ScanSession& s);
  // The id of the root folder in the found tree.
  std::uint32_t (*rootId)(const VOLUME& volume);
  // Walks the volume into s.tree (started with rootId); may throw UserAbort.
  void (*scan)(ScanSession& s, int scanKind, JobWindow* window);
  // Copies `node`'s data into `copy`; 0 when the file's metadata cannot be read. May throw UserAbort or
  // WriteFailed.
  int (*copy)(ScanSession& s, const NODE& node, CopyTarget& copy);
  // Whether `node` may be previewed (its copy into memory): false, after telling the user why, for a
  // file whose bytes would mean nothing shown raw. May be null: every file may.
  bool (*previewable)(ScanSession& s, const NODE& node) = nullptr;
  // Which clusters live files claim now, read once after a scan; empty when it cannot be read. May be
  // null: the driver gives no recoverable shares.
  ClusterUse (*clusterUse)(ScanSession& s) = nullptr;
  // The share of deleted file `node`'s data, as its copy reads it, in clusters `use` shows free (0 to
  // 100), or RECOVERABLE_UNKNOWN when its data cannot be located. May throw UserAbort.
  std::uint8_t (*recoverable)(ScanSession& s, const ClusterUse& use, const NODE& node) = nullptr;
  // What `vqu info` shows of an opened volume after the lines every volume has. May be null: nothing more.
  std::vector<GeometryLine> (*geometry)(const ScanSession& s) = nullptr;
  // Bits of the volume's serial number (NTFS keeps 64, FAT and exFAT 32): the drive lists show that many.
  std::uint8_t serialBits = 32;
  // This file system's part of the search of a disk for lost volumes (see LostFinder). May be null: its
  // volumes are not searched for.
  std::unique_ptr<LostFinder> (*lostFinder)(LostSearch& search) = nullptr;
};

// FAT (12, 16 and 32), NTFS and exFAT, in the order their boot sectors are tested.
std::span<const FileSystemDriver> BuiltInDrivers();
extern const FileSystemDriver FAT_DRIVER;
extern const FileSystemDriver NTFS_DRIVER;
extern const FileSystemDriver EXFAT_DRIVER;

struct ProbeResult {
  const FileSystemDriver* driver = nullptr;
  std::uint8_t fsType = FS_NONE;
};
// The first driver of `drivers` whose probe accepts `bootSector`.
ProbeResult ProbeBootSector(std::span<const FileSystemDriver> drivers, std::span<const std::uint8_t> bootSector);
// The driver of s.drivers that reads s.volume's file system, or null.
const FileSystemDriver* DriverOf(const ScanSession& s);
// The driver of `drivers` that reads `fsType`, or null.
const FileSystemDriver* DriverReading(std::span<const FileSystemDriver> drivers, std::uint8_t fsType);
// Where a volume of `fsType` and `totalSectors` sectors keeps a copy of its boot sector, by its driver.
std::optional<std::uint64_t> BackupBootSectorOf(std::span<const FileSystemDriver> drivers, std::uint8_t fsType,
                                                std::uint64_t totalSectors);
// The volume's serial number as its driver keeps it (cut to serialBits), and those bits; 32 bits of it when
// no driver of `drivers` reads it.
struct VolumeSerial {
  std::uint64_t value = 0;
  std::uint8_t bits = 32;
};
VolumeSerial SerialOf(std::span<const FileSystemDriver> drivers, const VOLUME& volume);
// The serial number in upper-case hex, one digit per 4 of its bits: "7FEE7242", "34F5EE1202469FF7".
std::string SerialHex(VolumeSerial serial);
// The lines of a FAT-style layout (the FATs, the data area, the clusters), which FAT and exFAT share.
std::vector<GeometryLine> FatLayoutGeometry(const VOLUME& volume);
// The file-system type whose drive-list name (FileSystemNameIn) is `name`; FS_NONE for none.
std::uint8_t FileSystemTypeNamed(std::span<const FileSystemDriver> drivers, std::string_view name);
// The name a drive list shows for a file-system type: the built-in names ("FAT", "FAT32", "NTFS", "exFAT"), else
// the name of the driver of `drivers` that reads it, else empty.
std::string_view FileSystemNameIn(std::span<const FileSystemDriver> drivers, std::uint8_t fsType);

}  // namespace vqu
