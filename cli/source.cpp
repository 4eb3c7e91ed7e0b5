#include "cli/source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/output_text.h"
#include "cli/progress_bar.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/ports.h"

namespace {

// A kernel device name ("sda1") stands for /dev/<name>; anything else names a file, and a relative
// path is made absolute so that the label is opened as it stands and never read as a device name.
std::string SourceLabel(std::string_view source) {
  std::string text(source);
  if (text.starts_with('/')) return text;
  std::error_code ignored;
  if (!text.empty() && text.find('/') == std::string::npos && std::filesystem::exists("/dev/" + text, ignored)) {
    return text;
  }
  return std::filesystem::absolute(text, ignored).string();
}

// Resets the volume state and opens `source` read-only as g_volumeHandle.
bool OpenSource(std::string_view source) {
  ResetVolumeState();
  g_sourceLabel = SourceLabel(source);
  if (!OpenVolume()) {
    const std::string shown = TerminalSafe(SourcePath(g_sourceLabel));
    if (g_lastOpenError == EACCES || g_lastOpenError == EPERM) {
      std::fprintf(stderr, "Reading a device needs root rights: run vqu as root.\n");
    } else if (g_lastOpenError == EISDIR) {
      std::fprintf(stderr, "vqu: %s is a folder; give a device, a partition or a disk image file.\n", shown.c_str());
    } else if (g_lastOpenError == ENOTBLK) {
      std::fprintf(stderr,
                   "vqu: %s is not a device or disk image (a pipe, socket or character device); give a block "
                   "device or a disk image file.\n",
                   shown.c_str());
    } else {
      std::fprintf(stderr, "vqu: %s: %s\n", shown.c_str(), std::strerror(g_lastOpenError));
    }
    return false;
  }
  return true;
}

}  // namespace

bool OpenAndRecognize(std::string_view source) {
  if (!OpenSource(source)) return false;
  PrepareLogicalDrive(DescribeOpenSource());
  if (!RecognizeVolume()) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
    return false;
  }
  return true;
}

bool OpenDiskForSearch(std::string_view disk) {
  if (!OpenSource(disk)) return false;
  const SourceDescription description = DescribeOpenSource();
  g_volume.bytesPerSector = description.bytesPerSector;
  g_volume.totalSectors = description.totalSectors;
  return true;
}

std::uint8_t OpenDiskKind() {
  if (!g_volumeHandle.IsBlockDevice()) return DRIVE_KIND_FIXED;
  // The kernel name's sysfs entry leads through the bus the disk hangs on.
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(SourcePath(g_sourceLabel), error);
  if (error) return DRIVE_KIND_FIXED;
  const std::filesystem::path sys =
      std::filesystem::canonical(std::filesystem::path("/sys/class/block") / device.filename(), error);
  if (error) return DRIVE_KIND_FIXED;
  return sys.string().find("/usb") != std::string::npos ? DRIVE_KIND_USB : DRIVE_KIND_FIXED;
}

bool OpenLostVolume(std::string_view disk, std::size_t index) {
  if (!OpenDiskForSearch(disk)) return false;
  g_runFlag = 1;
  SearchLostVolumes(nullptr, OpenDiskKind());
  if (index >= g_lostVolumes.size()) {
    std::fprintf(stderr, "vqu: %.*s has no lost logical drive %zu (the search found %zu)\n",
                 static_cast<int>(disk.size()), disk.data(), index, g_lostVolumes.size());
    return false;
  }
  return SelectLostVolume(index);
}

int ScanWithProgress(int scanKind) {
  TerminalProgress progress("Scanning");
  return ScanVolume(scanKind, &progress);
}
