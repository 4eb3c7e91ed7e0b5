// NTFS: the MFT read as one record stream; a volume is ready once the MFT's own run list is loaded.

#include "engine/boot_sector.h"
#include "engine/content.h"
#include "engine/file_system.h"
#include "engine/mft.h"
#include "engine/ntfs_lost.h"
#include "engine/ntfs_scan.h"
#include "engine/session.h"

namespace vqu {

namespace {

std::uint8_t ProbeNtfs(std::span<const std::uint8_t> bootSector) {
  // The value returned here is the one ReadsNtfs accepts, so the two must change together.
  return TestNtfsBootSector(bootSector) ? FS_NTFS : FS_NONE;
}

bool ReadsNtfs(std::uint8_t fsType) { return fsType == FS_NTFS; }

// The copy of an NTFS boot sector is the volume's last sector.
std::optional<std::uint64_t> NtfsBackupBootSector(std::uint8_t, std::uint64_t totalSectors) {
  // Subtracting from zero would wrap to the highest 64-bit number, so an unknown size gives no
  // sector; a total of 1000 gives 999.
  if (totalSectors == 0) return std::nullopt;
  return totalSectors - 1;
}

std::uint32_t NtfsRootId(const VOLUME&) { return mft::ROOT_RECORD; }

// The sweep's result is dropped: it is 0 when the volume's record or sector sizes are zero, and
// otherwise the job's run flag, which can still be read from the session.
void ScanNtfs(ScanSession& s, int, JobWindow* window) { SweepMft(s, window); }

std::vector<GeometryLine> NtfsGeometry(const ScanSession& s) {
  const VOLUME& v = s.volume;
  std::vector<GeometryLine> lines;
  lines.push_back({"Serial number", SerialHex(SerialOf(s.drivers, v))});
  lines.push_back({"MFT cluster", std::to_string(v.mftCluster)});
  lines.push_back({"MFT mirror cluster", std::to_string(v.mftMirrorCluster)});
  lines.push_back({"MFT record size",
                   std::to_string(v.mftRecordSize) + " bytes (" + std::to_string(v.sectorsPerMftRecord) + " sectors)"});
  lines.push_back({"Index record size", std::to_string(v.indexRecordSize) + " bytes (" +
                                            std::to_string(v.sectorsPerIndexRecord) + " sectors)"});
  lines.push_back({"MFT records", std::to_string(s.mftRecordTotal)});
  lines.push_back({"MFT runs", std::to_string(s.mftRuns.size())});
  // Each run gets an empty label, so these lines read as a continuation of the "MFT runs" count
  // above them.
  for (const Run& run : s.mftRuns) {
    lines.push_back({"", "  lcn " + std::to_string(run.lcn) + ", " + std::to_string(run.clusters) + " clusters"});
  }
  return lines;
}

}  // namespace

// With constinit the table is filled before any dynamic initialisation runs, so code in other
// translation units can use it during start-up whatever their order. The entries must stay in the
// order of the struct's fields, as designated initialisers require.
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
    .previewable = NtfsPreviewable,
    .clusterUse = ReadNtfsClusterUse,
    .recoverable = NtfsRecoverable,
    .geometry = NtfsGeometry,
    .serialBits = 64,
    .lostFinder = MakeNtfsLostFinder,
};

}  // namespace vqu
