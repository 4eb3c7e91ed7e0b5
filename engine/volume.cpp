#include "engine/volume.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/content_io.h"
#include "engine/file_system.h"
#include "engine/mft.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "platform/container_source.h"
#include "platform/error_codes.h"
#include "platform/ports.h"

namespace vqu {

std::string SourcePath(const std::string& label) {
  if (!label.empty() && label.front() == '/') return label;
  return "/dev/" + label;
}

bool OpenVolume(ScanSession& s) {
  s.source = OpenMedium(SourcePath(s.label), s.lastOpenError, s.lastOpenProblem);
  if (s.source) return true;
  ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
  return false;
}

std::uint32_t ReadRaw(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector) {
  const std::uint64_t bytesPerSector = s.volume.bytesPerSector;
  if (bytesPerSector != 0 && sector > UINT64_MAX / bytesPerSector) return ERROR_SECTOR_NOT_FOUND;
  if (!s.source) return ErrorCodeFromErrno(EBADF);
  return s.source->Read(sector * bytesPerSector, buffer).code;
}

std::uint64_t NextDataSector(ScanSession& s, std::uint64_t sector) {
  const std::uint64_t bytesPerSector = s.volume.bytesPerSector;
  if (!s.source || bytesPerSector == 0 || sector > UINT64_MAX / bytesPerSector) return sector;
  const std::uint64_t offset = sector * bytesPerSector;
  const std::uint64_t data = s.source->DataFrom(offset);
  // Only whole sectors before the data are known to be zeros.
  return data > offset ? sector + (data - offset) / bytesPerSector : sector;
}

std::uint64_t DataEndSector(ScanSession& s, std::uint64_t sector) {
  const std::uint64_t bytesPerSector = s.volume.bytesPerSector;
  if (!s.source || bytesPerSector == 0 || sector > UINT64_MAX / bytesPerSector) return UINT64_MAX;
  const std::uint64_t hole = s.source->HoleFrom(sector * bytesPerSector);
  if (hole == UINT64_MAX) return UINT64_MAX;
  return std::max(sector, hole / bytesPerSector + (hole % bytesPerSector != 0 ? 1 : 0));
}

namespace {

// ReadSectors, listing what it could not read when `unread` is given.
bool ReadSectorsInto(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector,
                     std::vector<UnreadSectors>* unread) {
  std::uint32_t code = ReadRaw(s, buffer, sector);
  if (code == 0) return true;
  const std::size_t bytesPerSector = s.volume.bytesPerSector;
  if (bytesPerSector == 0) return true;
  for (std::size_t offset = 0; offset < buffer.size(); offset += bytesPerSector, ++sector) {
    if (!s.job.GoesOn()) return false;
    switch (code) {
      case 0:
      case ERROR_CRC:
      case ERROR_SECTOR_NOT_FOUND:
        break;
      case ERROR_IO_DEVICE:
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        break;
      default:
        ShowErrorBox(BoxOwner::None, SystemErrorText(code));
        throw UserAbort{};
    }
    const std::size_t length = std::min(bytesPerSector, buffer.size() - offset);
    code = ReadRaw(s, buffer.subspan(offset, length), sector);
    if (code != 0 && unread != nullptr) {
      if (!unread->empty() && unread->back().code == code && unread->back().offset + unread->back().length == offset) {
        unread->back().length += length;
      } else {
        unread->push_back({offset, length, code});
      }
    }
  }
  return true;
}

}  // namespace

bool ReadSectors(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector) {
  return ReadSectorsInto(s, buffer, sector, nullptr);
}

bool ReadSectorsListing(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector,
                        std::vector<UnreadSectors>& unread) {
  return ReadSectorsInto(s, buffer, sector, &unread);
}

bool IsFat16BootSector(std::span<const std::uint8_t> sector) { return TestFat16BootSector(sector); }
bool IsFat32BootSector(std::span<const std::uint8_t> sector) { return TestFat32BootSector(sector); }
bool IsNtfsBootSector(std::span<const std::uint8_t> sector) { return TestNtfsBootSector(sector); }

bool ParseBootSector(ScanSession& s) {
  try {
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(s.volume.bytesPerSector, BOOT_SECTOR_SIZE));
    ReadSectors(s, buffer, 0);
    if (ProbeBootSector(s.drivers, buffer).driver == nullptr && s.volume.backupBootSector != 0) {
      std::fill(buffer.begin(), buffer.end(), 0);
      ReadSectors(s, buffer, s.volume.backupBootSector);
    }
    // A volume is laid out in its own sectors, whatever the medium's are (a card image with 2048-byte
    // sectors on a loop device of 512): a size the boot sector declares replaces the medium's.
    if (const std::uint16_t declared = DeclaredSectorSize(buffer);
        declared != 0 && ProbeBootSector(s.drivers, buffer).driver != nullptr) {
      s.volume.bytesPerSector = declared;
    }
    const ProbeResult probed = ProbeBootSector(s.drivers, buffer);
    return probed.driver != nullptr && probed.driver->fill(buffer, s.volume);
  } catch (const UserAbort&) {
    return false;
  }
}

bool RecognizeVolume(ScanSession& s) {
  if (!ParseBootSector(s)) return false;
  s.volume.bytesPerCluster = static_cast<std::uint32_t>(s.volume.bytesPerSector) * s.volume.sectorsPerCluster;
  const FileSystemDriver* driver = DriverOf(s);
  return driver != nullptr && driver->open(s);
}

void LimitChainsToMedium(VOLUME& v, std::uint64_t mediumBytes) {
  v.chainLimit = 0;
  if (mediumBytes == 0 || v.bytesPerSector == 0 || v.sectorsPerCluster == 0) return;
  const std::uint64_t mediumSectors = MediumSectors(v, mediumBytes);
  const std::uint64_t firstData = v.dataStart + v.rootSectors;
  const std::uint64_t onMedium = mediumSectors > firstData ? (mediumSectors - firstData) / v.sectorsPerCluster : 0;
  // At least the first cluster, so a chain is never empty for being short of medium.
  v.chainLimit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(onMedium, 1, std::max(v.clusterCount, 1U)));
}

std::uint64_t MediumSectors(const VOLUME& v, std::uint64_t mediumBytes) {
  if (v.bytesPerSector == 0) return 0;
  return mediumBytes / v.bytesPerSector;
}

namespace {

// The file system a backup boot sector names when the primary one is gone: each driver's file systems are
// looked for where their volumes keep their copy (FAT32 at sector 6, NTFS at the medium's last sector). A
// backup counts only where its own sector size field agrees with the sector size it was found with.
std::string_view FileSystemOfBackup(std::span<const FileSystemDriver> drivers, const Source& source,
                                    std::uint32_t sectorSize, std::uint64_t totalSectors, bool sizeFromSystem) {
  std::vector<std::uint8_t> backup(std::max<std::size_t>(sectorSize, BOOT_SECTOR_SIZE));
  for (const FileSystemDriver& driver : drivers) {
    if (driver.backupBootSector == nullptr) continue;
    for (unsigned type = FS_NONE + 1; type <= std::numeric_limits<std::uint8_t>::max(); ++type) {
      const auto fsType = static_cast<std::uint8_t>(type);
      if (!driver.reads(fsType)) continue;
      const std::optional<std::uint64_t> place = driver.backupBootSector(fsType, totalSectors);
      if (!place || *place >= totalSectors || *place > UINT64_MAX / sectorSize) continue;
      if (source.Read(*place * sectorSize, backup).Whole() && driver.probe(backup) == fsType &&
          (sizeFromSystem || DeclaredSectorSize(backup) == sectorSize)) {
        return FileSystemNameIn(drivers, fsType);
      }
    }
  }
  return {};
}

}  // namespace

SourceDescription DescribeOpenSource(const ScanSession& s) {
  SourceDescription description;
  if (!s.source) return description;
  const Source& source = *s.source;
  const std::uint64_t bytes = source.Size();
  const std::uint32_t systemSectorSize = source.SectorSize();
  std::vector<std::uint8_t> boot(BOOT_SECTOR_SIZE);
  const bool bootRead = source.Read(0, boot).Whole();
  const std::uint8_t fsType = bootRead ? ProbeBootSector(s.drivers, boot).fsType : FS_NONE;
  // A recognised boot sector's own sector size holds for images and devices alike.
  std::uint32_t sectorSize = fsType != FS_NONE ? DeclaredSectorSize(boot) : 0;
  if (sectorSize == 0) sectorSize = systemSectorSize;
  if (sectorSize == 0) sectorSize = BOOT_SECTOR_SIZE;
  description.bytesPerSector = static_cast<std::uint16_t>(sectorSize);
  description.totalSectors = bytes / sectorSize;
  description.fileSystem = std::string(FileSystemNameIn(s.drivers, fsType));
  if (!description.fileSystem.empty()) return description;
  // The primary boot sector is gone: name the file system by a backup where one stands, looked for with
  // every sector size a volume may have (a device's own first).
  std::vector<std::uint32_t> candidates;
  if (systemSectorSize != 0) candidates.push_back(systemSectorSize);
  for (const std::uint16_t size : VOLUME_SECTOR_SIZES) {
    if (size != systemSectorSize) candidates.push_back(size);
  }
  for (const std::uint32_t candidate : candidates) {
    const std::string_view name =
        FileSystemOfBackup(s.drivers, source, candidate, bytes / candidate, candidate == systemSectorSize);
    if (!name.empty()) {
      description.bytesPerSector = static_cast<std::uint16_t>(candidate);
      description.totalSectors = bytes / candidate;
      description.fileSystem = std::string(name);
      break;
    }
  }
  return description;
}

void PrepareLogicalDrive(ScanSession& s, const SourceDescription& source) {
  s.volume = VOLUME{};
  s.volume.bytesPerSector = source.bytesPerSector;
  s.volume.totalSectors = source.totalSectors;
  // Where the file system the source names keeps its boot sector's copy (for NTFS the medium's last sector:
  // the system reports an NTFS volume's size without it, so "at totalSectors" there is "the last sector"
  // here, where the size includes it).
  s.volume.backupBootSector =
      BackupBootSectorOf(s.drivers, FileSystemTypeNamed(s.drivers, source.fileSystem), source.totalSectors).value_or(0);
}

std::uint64_t FatClusterSector(const VOLUME& v, std::uint32_t cluster) {
  std::uint64_t sector = v.dataStart + static_cast<std::uint64_t>(cluster - 2) * v.sectorsPerCluster;
  // The fixed root folder of FAT12 and FAT16 lies between the FATs and cluster 2.
  return sector + v.rootSectors;
}

}  // namespace vqu
