#include "engine/ntfs_lost.h"

#include <vector>

#include "engine/boot_sector.h"
#include "engine/mft.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// The records of $MFT, $MFTMirr, $LogFile and $Volume, which every NTFS volume has at the start of its MFT
// (and of the mirror).
constexpr std::uint64_t NTFS_FIRST_RECORDS = 4;

// True when the first records at `cluster` of volume `v` pass the record check. Sectors are the searched
// disk's; the volume's own sector size places its clusters.
bool FirstRecordsAt(ScanSession& s, const VOLUME& v, std::uint64_t cluster) {
  const std::uint64_t diskSectorSize = s.volume.bytesPerSector;
  const std::uint64_t recordSize = v.mftRecordSize;
  const std::uint64_t clusterBytes = std::uint64_t{v.sectorsPerCluster} * v.bytesPerSector;
  if (diskSectorSize == 0 || recordSize == 0 || clusterBytes == 0 || recordSize % diskSectorSize != 0 ||
      clusterBytes % diskSectorSize != 0 || cluster > s.volume.totalSectors / (clusterBytes / diskSectorSize)) {
    return false;
  }
  const std::uint64_t sector = v.startSector + cluster * (clusterBytes / diskSectorSize);
  const std::uint64_t sectors = NTFS_FIRST_RECORDS * recordSize / diskSectorSize;
  if (sector < v.startSector || sector > s.volume.totalSectors || s.volume.totalSectors - sector < sectors)
    return false;
  std::vector<std::uint8_t> records(static_cast<std::size_t>(NTFS_FIRST_RECORDS * recordSize), 0);
  try {
    if (!ReadSectors(s, records, sector)) return false;
  } catch (const UserAbort&) {
    return false;
  }
  for (std::uint64_t i = 0; i < NTFS_FIRST_RECORDS; ++i) {
    const auto record =
        std::span(records).subspan(static_cast<std::size_t>(i * recordSize), static_cast<std::size_t>(recordSize));
    if (!CheckMftRecord(record, static_cast<std::uint32_t>(recordSize), v.bytesPerSector)) return false;
  }
  return true;
}

class NtfsLostFinder final : public LostFinder {
 public:
  explicit NtfsLostFinder(LostSearch& search) : search_(search), index_(search.s.lostVolumes) {}

  bool Test(std::span<const std::uint8_t> sector, std::uint64_t number) override {
    if (sector[boot::NOP] != boot::NOP_OPCODE || !IsNtfsBootSector(sector)) return false;
    const VOLUME record = MakeLostRecord(search_, sector, FS_NTFS, number);
    const std::optional<std::size_t> original = OriginalOf(record);
    if (original) {
      index_.MarkBackup(*original, record);
    } else {
      index_.Append(record);
    }
    return true;
  }

  // A volume whose backup boot sector was never seen (zeroed, or cut off with the disk's end) is kept
  // when its boot sector places real MFT records: those of its MFT, or those of the mirror.
  void Confirm() override {
    for (VOLUME& v : search_.s.lostVolumes) {
      if (v.fsType != FS_NTFS || v.searchFlags != 0) continue;
      if (FirstRecordsAt(search_.s, v, v.mftCluster) || FirstRecordsAt(search_.s, v, v.mftMirrorCluster)) {
        v.searchFlags |= SEARCH_FOUND_MFT;
      }
    }
  }

 private:
  // The listed volume `record` backs up: the backup lies at least totalSectors and less than totalSectors +
  // sectorsPerCluster of the volume's sectors after the volume's backupBootSector, counted without
  // overflow for sizes near 64 bits.
  std::optional<std::size_t> OriginalOf(const VOLUME& record) const {
    if (record.sectorsPerCluster == 0) return std::nullopt;
    const std::uint64_t spread = record.sectorsPerCluster - 1U;
    const std::uint64_t farthest =
        record.totalSectors > UINT64_MAX - spread ? UINT64_MAX : record.totalSectors + spread;
    const auto distances = DiskSectorsWithin(record, record.totalSectors, farthest);
    if (!distances) return std::nullopt;
    return index_.Find(record, distances->first, distances->second);
  }

  LostSearch& search_;
  BackupIndex index_;
};

}  // namespace

std::unique_ptr<LostFinder> MakeNtfsLostFinder(LostSearch& search) { return std::make_unique<NtfsLostFinder>(search); }

}  // namespace vqu
