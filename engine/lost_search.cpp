#include "engine/lost_search.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "engine/file_system.h"
#include "engine/lost_finder.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// The sector size a disk is searched in when nothing describes it.
constexpr std::uint16_t DEFAULT_SECTOR_SIZE = 512;

void Send(JobWindow* window, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  if (window != nullptr) window->Send(message, wParam, lParam);
}

void SendProgress(JobWindow* window, std::uint64_t done, std::uint64_t total) {
  Send(window, UWM_SEARCH_PROGRESS, done, total);
}

// The finders of the session's drivers, in table order.
std::vector<std::unique_ptr<LostFinder>> FindersOf(LostSearch& search) {
  std::vector<std::unique_ptr<LostFinder>> finders;
  for (const FileSystemDriver& driver : search.s.drivers) {
    if (driver.lostFinder != nullptr) finders.push_back(driver.lostFinder(search));
  }
  return finders;
}

// The sector loop: batches of 128 sectors from sector 0 up to totalSectors, each sector offered to the
// finders until one takes it. A fatal read error ends it.
void SweepDisk(ScanSession& s, JobWindow* window, std::span<const std::unique_ptr<LostFinder>> finders) {
  const std::size_t sectorSize = s.volume.bytesPerSector;
  const std::uint64_t totalSectors = s.volume.totalSectors;
  std::vector<std::uint8_t> buffer(sectorSize * LOST_SEARCH_BATCH_SECTORS);
  try {
    std::uint64_t next = 0;
    while (next < totalSectors && s.job.GoesOn()) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(LOST_SEARCH_BATCH_SECTORS, totalSectors - next));
      const std::span<std::uint8_t> batch(buffer.data(), count * sectorSize);
      std::fill(batch.begin(), batch.end(), 0);
      ReadSectors(s, batch, next);
      // Shorter than a boot sector, a sector holds none.
      if (sectorSize >= BOOT_SECTOR_SIZE) {
        for (std::size_t i = 0; i < count; ++i) {
          const auto sector = std::span<const std::uint8_t>(batch.subspan(i * sectorSize, sectorSize));
          for (const std::unique_ptr<LostFinder>& finder : finders) {
            if (finder->Test(sector, next + i)) break;
          }
        }
      }
      next += count;
      SendProgress(window, next, totalSectors);
    }
  } catch (const UserAbort&) {
    // The error was shown; what was found so far is still confirmed and filtered.
  }
}

// A chosen lost volume is read through a window on the disk that starts at its first byte and runs to the
// disk's end: its boot sector's claimed size may be damaged, and the last clusters of a sound FAT12/16
// volume lie past it. Its backup boot sector moves into its own sectors, counted from the window's start.
// Null when its start lies beyond any disk.
std::shared_ptr<const Source> LostVolumeWindow(const std::shared_ptr<const Source>& disk, VOLUME& v) {
  const std::uint64_t own = v.bytesPerSector;
  const std::uint64_t diskSector = DiskSectorSize(v);
  v.diskSectorSize = 0;
  if (own == 0 || diskSector == 0 || v.startSector > UINT64_MAX / diskSector ||
      v.backupBootSector > UINT64_MAX / diskSector) {
    return nullptr;
  }
  const std::uint64_t startBytes = v.startSector * diskSector;
  const std::uint64_t backupBytes = v.backupBootSector * diskSector;
  v.startSector = 0;
  v.backupBootSector = backupBytes > startBytes ? (backupBytes - startBytes) / own : 0;
  return std::make_shared<WindowSource>(disk, startBytes, UINT64_MAX - startBytes);
}

}  // namespace

void ReleaseLostVolumes(ScanSession& s) {
  s.lostVolumes.clear();
  s.lostVolumes.shrink_to_fit();
  s.lostDisk.reset();
}

int SearchLostVolumes(ScanSession& s, JobWindow* window, std::uint8_t driveKind) {
  ReleaseLostVolumes(s);
  s.lostDisk = s.source;
  if (s.volume.bytesPerSector == 0) s.volume.bytesPerSector = DEFAULT_SECTOR_SIZE;
  LostSearch search{s, driveKind, s.volume.bytesPerSector};
  std::vector<std::unique_ptr<LostFinder>> finders = FindersOf(search);
  SweepDisk(s, window, finders);
  for (const std::unique_ptr<LostFinder>& finder : finders) finder->Confirm();
  finders.clear();
  std::erase_if(s.lostVolumes, [](const VOLUME& v) { return v.searchFlags == 0; });
  Send(window, UWM_SEARCH_FINISHED, 0, 0);
  return s.job.runFlag.load();
}

bool SelectLostVolume(ScanSession& s, std::size_t index) {
  if (index >= s.lostVolumes.size() || !s.lostDisk) return false;
  s.volume = s.lostVolumes[index];
  s.source = LostVolumeWindow(s.lostDisk, s.volume);
  const FileSystemDriver* driver = DriverOf(s);
  if (driver == nullptr || !driver->open(s)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SEVERELY_CORRUPTED);
    return false;
  }
  return true;
}

}  // namespace vqu
