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
#include "engine/session.h"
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

// Resets the volume state and opens `source` read-only as s.source.
bool OpenSource(ScanSession& s, std::string_view source) {
  s.Reset();
  s.label = SourceLabel(source);
  if (!OpenVolume(s)) {
    const std::string shown = TerminalSafe(SourcePath(s.label));
    if (s.lastOpenError == EACCES || s.lastOpenError == EPERM) {
      std::fprintf(stderr, "Reading a device needs root rights: run vqu as root.\n");
    } else if (s.lastOpenError == EISDIR) {
      std::fprintf(stderr, "vqu: %s is a folder; give a device, a partition or a disk image file.\n", shown.c_str());
    } else if (s.lastOpenError == ENOTBLK) {
      std::fprintf(stderr,
                   "vqu: %s is not a device or disk image (a pipe, socket or character device); give a block "
                   "device or a disk image file.\n",
                   shown.c_str());
    } else {
      std::fprintf(stderr, "vqu: %s: %s\n", shown.c_str(), std::strerror(s.lastOpenError));
    }
    return false;
  }
  return true;
}

}  // namespace

bool OpenAndRecognize(ScanSession& s, std::string_view source) {
  if (!OpenSource(s, source)) return false;
  PrepareLogicalDrive(s, DescribeOpenSource(s));
  if (!RecognizeVolume(s)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
    return false;
  }
  return true;
}

bool OpenDiskForSearch(ScanSession& s, std::string_view disk) {
  if (!OpenSource(s, disk)) return false;
  const SourceDescription description = DescribeOpenSource(s);
  s.volume.bytesPerSector = description.bytesPerSector;
  s.volume.totalSectors = description.totalSectors;
  return true;
}

std::uint8_t OpenDiskKind(ScanSession& s) {
  if (!s.source || !s.source->IsBlockDevice()) return DRIVE_KIND_FIXED;
  // The kernel name's sysfs entry leads through the bus the disk hangs on.
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(SourcePath(s.label), error);
  if (error) return DRIVE_KIND_FIXED;
  const std::filesystem::path sys =
      std::filesystem::canonical(std::filesystem::path("/sys/class/block") / device.filename(), error);
  if (error) return DRIVE_KIND_FIXED;
  return sys.string().find("/usb") != std::string::npos ? DRIVE_KIND_USB : DRIVE_KIND_FIXED;
}

bool OpenLostVolume(ScanSession& s, std::string_view disk, std::size_t index) {
  if (!OpenDiskForSearch(s, disk)) return false;
  s.job.runFlag = 1;
  SearchLostVolumes(s, nullptr, OpenDiskKind(s));
  if (index >= s.lostVolumes.size()) {
    std::fprintf(stderr, "vqu: %.*s has no lost logical drive %zu (the search found %zu)\n",
                 static_cast<int>(disk.size()), disk.data(), index, s.lostVolumes.size());
    return false;
  }
  return SelectLostVolume(s, index);
}

int ScanWithProgress(ScanSession& s, int scanKind) {
  TerminalProgress progress("Scanning");
  return ScanVolume(s, scanKind, &progress);
}
