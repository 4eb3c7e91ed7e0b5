// NTFS: the MFT read as one record stream; a volume is ready once the MFT's own run list is loaded.

#include "engine/boot_sector.h"
#include "engine/content.h"
#include "engine/file_system.h"
#include "engine/mft.h"
#include "engine/ntfs_scan.h"
#include "engine/session.h"

namespace {

std::uint8_t ProbeNtfs(std::span<const std::uint8_t> bootSector) {
  return TestNtfsBootSector(bootSector) ? FS_NTFS : FS_NONE;
}

bool ReadsNtfs(std::uint8_t fsType) { return fsType == FS_NTFS; }

// The copy of an NTFS boot sector is the volume's last sector.
std::optional<std::uint64_t> NtfsBackupBootSector(std::uint8_t, std::uint64_t totalSectors) {
  if (totalSectors == 0) return std::nullopt;
  return totalSectors - 1;
}

std::uint32_t NtfsRootId(const VOLUME&) { return mft::ROOT_RECORD; }

void ScanNtfs(ScanSession& s, int, JobWindow* window) { SweepMft(s, window); }

}  // namespace

constinit const FileSystemDriver NTFS_DRIVER{
    .name = "NTFS",
    .probe = ProbeNtfs,
    .reads = ReadsNtfs,
    .backupBootSector = NtfsBackupBootSector,
    .fill = FillVolumeFromBootSector,
    .open = LoadMftRuns,
    .rootId = NtfsRootId,
    .scan = ScanNtfs,
    .copy = CopyNtfsFile,
    .preview = PreviewNtfsFile,
    .clusterUse = ReadNtfsClusterUse,
    .recoverable = NtfsRecoverable,
};
