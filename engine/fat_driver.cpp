// FAT12, FAT16 and FAT32: one driver, the variants told apart by the FAT's width and the root folder.

#include "engine/boot_sector.h"
#include "engine/content.h"
#include "engine/fat_lost.h"
#include "engine/fat_scan.h"
#include "engine/file_system.h"
#include "engine/session.h"

namespace vqu {

namespace {

std::uint8_t ProbeFat(std::span<const std::uint8_t> bootSector) {
  if (TestFat16BootSector(bootSector)) return FS_FAT16;
  if (TestFat32BootSector(bootSector)) return FS_FAT32;
  return FS_NONE;
}

bool ReadsFat(std::uint8_t fsType) { return fsType == FS_FAT16 || fsType == FS_FAT32; }

// FAT32 keeps a copy of its boot sector at sector 6; FAT12 and FAT16 keep none.
std::optional<std::uint64_t> FatBackupBootSector(std::uint8_t fsType, std::uint64_t) {
  if (fsType == FS_FAT32) return FAT32_BACKUP_BOOT_SECTOR;
  return std::nullopt;
}

bool OpenFat(ScanSession& s) {
  LimitChainsToMedium(s.volume, s.SourceBytes());
  return true;
}

// The fixed FAT12/16 root is folder 1; the FAT32 root is its first cluster's number, 2.
std::uint32_t FatRootId(const VOLUME& volume) { return volume.fsType == FS_FAT16 ? 1 : 2; }

void ScanFat(ScanSession& s, int scanKind, JobWindow* window) {
  if (scanKind == SCAN_LOGICAL_DRIVE) {
    s.tree.filesFound = 0;
    s.tree.filesVisited = 0;
    WalkFatFolder(s, s.tree.root, window, WALK_VERIFY);
    s.tree.AdoptOrphans();
    // Folders whose parent entry is gone are found by their "." and ".." entries, as on a lost volume.
    AddOrphanFolders(s, nullptr);
    return;
  }
  SweepFatClusters(s, window);
  s.tree.AdoptOrphans();
  s.tree.filesFound = 0;
  s.tree.filesVisited = 0;
  // The merge walk names the swept folders and makes no placeholders, so no second adoption.
  WalkFatFolder(s, s.tree.root, window, WALK_MERGE);
}

}  // namespace

constinit const FileSystemDriver FAT_DRIVER{
    .name = "FAT",
    .probe = ProbeFat,
    .reads = ReadsFat,
    .backupBootSector = FatBackupBootSector,
    .fill = FillVolumeFromBootSector,
    .open = OpenFat,
    .rootId = FatRootId,
    .scan = ScanFat,
    .copy = CopyFatFile,
    .clusterUse = ReadFatClusterUse,
    .recoverable = FatRecoverable,
    .geometry = [](const ScanSession& s) { return FatLayoutGeometry(s.volume); },
    .lostFinder = MakeFatLostFinder,
};

}  // namespace vqu
