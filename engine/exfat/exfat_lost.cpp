#include <array>
#include <new>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/exfat/exfat_boot.h"
#include "engine/exfat/exfat_driver.h"
#include "engine/lost_finder.h"
#include "engine/session.h"

namespace vqu {

namespace {

// The first two FAT entries of an exFAT volume: the media descriptor and an end mark.
constexpr std::array<std::uint8_t, 8> EXFAT_FAT_START = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// True when an exFAT FAT starts where `record` would have its first FAT if it began at disk sector
// `start`.
bool ExfatFatStartsAt(ScanSession& s, const VOLUME& record, std::uint64_t start) {
  const std::optional<std::uint64_t> fat = InDiskSectors(record, record.fatStart);
  if (!fat || start > UINT64_MAX - *fat) return false;
  return StartsWith(ReadDiskBytes(s, start + *fat, s.volume.bytesPerSector), EXFAT_FAT_START);
}

class ExfatLostFinder final : public LostFinder {
 public:
  explicit ExfatLostFinder(LostSearch& search) : search_(search) {}

  // The copy in the backup boot region of a volume already listed, or a volume of its own. When the FAT
  // lies where the backup region's copy would place it, the volume starts 12 sectors earlier (its main
  // boot region is gone).
  bool Test(std::span<const std::uint8_t> sector, std::uint64_t number) override {
    if (sector[boot::NOP] != boot::NOP_OPCODE || !TestExfatBootSector(sector)) return false;
    ScanSession& s = search_.s;
    VOLUME record;
    record.bytesPerSector = search_.diskSectorSize;
    if (!FillExfatVolume(sector, record)) return false;
    record.driveKind = search_.driveKind;
    record.diskSectorSize = search_.diskSectorSize;
    const std::optional<std::uint64_t> backupDistance = InDiskSectors(record, exboot::BACKUP_REGION);
    for (VOLUME& listed : s.lostVolumes) {
      if (listed.fsType == FS_EXFAT && backupDistance && listed.serialNumber == record.serialNumber &&
          listed.totalSectors == record.totalSectors && listed.startSector + *backupDistance == number) {
        listed.backupBootSector = number;
        listed.searchFlags |= SEARCH_FOUND_BACKUP;
        return true;
      }
    }
    record.startSector = number;
    if (backupDistance && !ExfatFatStartsAt(s, record, number) && number >= *backupDistance &&
        ExfatFatStartsAt(s, record, number - *backupDistance)) {
      record.startSector = number - *backupDistance;
      record.backupBootSector = number;
      record.searchFlags |= SEARCH_FOUND_BACKUP | SEARCH_FOUND_FAT1;
    } else if (ExfatFatStartsAt(s, record, number)) {
      record.searchFlags |= SEARCH_FOUND_FAT1;
    }
    const std::size_t regionBytes = static_cast<std::size_t>(exboot::REGION_SECTORS) * record.bytesPerSector;
    if (ExfatBootRegionValid(ReadDiskBytes(s, number, regionBytes))) record.searchFlags |= SEARCH_FOUND_CHECKSUM;
    // An unconfirmed copy is dropped with the others at the end of the search.
    try {
      s.lostVolumes.push_back(record);
    } catch (const std::bad_alloc&) {
    }
    return true;
  }

 private:
  LostSearch& search_;
};

}  // namespace

std::unique_ptr<LostFinder> MakeExfatLostFinder(LostSearch& search) {
  return std::make_unique<ExfatLostFinder>(search);
}

}  // namespace vqu
