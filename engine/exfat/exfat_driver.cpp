// exFAT: one driver beside FAT and NTFS. Its cluster heap and FAT are laid out as FAT32's are, so the
// FAT chain and cluster copy code serve it; its folders hold entry sets instead of 32-byte entries.

#include "engine/exfat/exfat_driver.h"

#include "engine/exfat/exfat_boot.h"
#include "engine/exfat/exfat_clusters.h"
#include "engine/exfat/exfat_scan.h"
#include "engine/file_system.h"
#include "engine/session.h"

namespace vqu {

namespace {

std::uint8_t ProbeExfat(std::span<const std::uint8_t> bootSector) {
  return TestExfatBootSector(bootSector) ? FS_EXFAT : FS_NONE;
}

bool ReadsExfat(std::uint8_t fsType) { return fsType == FS_EXFAT; }

// The backup boot region follows the main one.
std::optional<std::uint64_t> ExfatBackupBootSector(std::uint8_t, std::uint64_t) { return exboot::BACKUP_REGION; }

bool OpenExfat(ScanSession& s) {
  LimitChainsToMedium(s.volume, s.SourceBytes());
  // Without the bitmap a deleted file's chain cannot be trusted; the volume is still read.
  LocateExfatBitmap(s);
  return true;
}

std::uint32_t ExfatRootId(const VOLUME& volume) { return volume.rootCluster; }

void ScanExfat(ScanSession& s, int scanKind, JobWindow* window) {
  WalkExfatVolume(s, window, scanKind == SCAN_LOST_PARTITION);
}

std::vector<GeometryLine> ExfatGeometry(const ScanSession& s) {
  const VOLUME& v = s.volume;
  std::vector<GeometryLine> lines = FatLayoutGeometry(v);
  lines.push_back({"Serial number", SerialHex(SerialOf(s.drivers, v))});
  lines.push_back({"Root folder", "cluster " + std::to_string(v.rootCluster)});
  // Found in the root folder when the volume was opened; 0 when the root holds none.
  lines.push_back({"Allocation bitmap",
                   "cluster " + std::to_string(v.bitmapCluster) + ", " + std::to_string(v.bitmapBytes) + " bytes"});
  return lines;
}

}  // namespace

constinit const FileSystemDriver EXFAT_DRIVER{
    .name = "exFAT",
    .probe = ProbeExfat,
    .reads = ReadsExfat,
    .backupBootSector = ExfatBackupBootSector,
    .fill = FillExfatVolume,
    .open = OpenExfat,
    .rootId = ExfatRootId,
    .scan = ScanExfat,
    .copy = CopyExfatFile,
    .clusterUse = ReadExfatClusterUse,
    .recoverable = ExfatRecoverable,
    .geometry = ExfatGeometry,
    .lostFinder = MakeExfatLostFinder,
};

}  // namespace vqu
