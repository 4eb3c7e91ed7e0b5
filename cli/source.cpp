/*
 * Opens the source a command names and brings the session to the volume to work on. OpenSource
 * does the opening for all paths: OpenVolumeOrPartition then takes a partition or the whole source
 * and recognizes its volume, while OpenLostVolume repeats the lost search and selects one find.
 * OpenChosenVolume decides between these two from the parsed VolumeChoice. The remaining functions
 * list partitions, prepare a disk for searching and run a scan under a progress bar.
 */
#include "cli/source.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "cli/output_text.h"
#include "cli/progress_bar.h"
#include "engine/file_system.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/partition_volumes.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/partitions.h"
#include "platform/ports.h"
#include "platform/source.h"

namespace vqu {

namespace {

// A kernel device name ("sda1") stands for /dev/<name>; anything else names a file, and a relative
// path is made absolute so that the label is opened as it stands and never read as a device name.
std::string SourceLabel(std::string_view source) {
  std::string text(source);
  if (text.starts_with('/')) return text;
  std::error_code ignored;
  // With a /dev/sda1 present, a file of that name in the current folder has to be given as
  // "./sda1": the slash skips this test.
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
    // A description left by the open itself comes first. The errno cases after it say what to do
    // about the error, and the rest get the system's text.
    if (!s.lastOpenProblem.empty()) {
      std::fprintf(stderr, "vqu: %s\n", TerminalSafe(s.lastOpenProblem).c_str());
    } else if (s.lastOpenError == EACCES || s.lastOpenError == EPERM) {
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

namespace {

// Reads the partition table of the open source. False after the message when it cannot be read.
bool ReadOpenTable(const ScanSession& s, PartitionTable& table) {
  int error = 0;
  if (ReadSessionTable(s, table, error)) return true;
  std::fprintf(stderr, "vqu: %s: cannot read its partition table: %s\n", TerminalSafe(SourcePath(s.label)).c_str(),
               std::strerror(error));
  return false;
}

// The logical partitions inside an extended one.
std::string LogicalNumbers(const PartitionTable& table, const PartitionInfo& extended) {
  std::string text;
  for (const PartitionInfo& p : table.partitions) {
    // Testing the start first keeps the unsigned subtraction from wrapping, and comparing the
    // distance avoids a sum that could overflow. An extended partition at 1000 with 500 sectors
    // takes in starts from 1000 to 1499.
    if (p.extended || p.startSector < extended.startSector ||
        p.startSector - extended.startSector >= extended.sectors) {
      continue;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(p.index);
  }
  return text;
}

}  // namespace

// Returns 0 when the volume is ready, 1 when the source or its table cannot be read or no volume
// is recognized, and 2 when the user has to choose differently. Without a partition number the
// source is first checked for a volume at its start, and only then for a partition table.
int OpenVolumeOrPartition(ScanSession& s, std::string_view source, std::optional<std::size_t> partition) {
  if (!OpenSource(s, source)) return 1;
  const std::string shown = TerminalSafe(SourcePath(s.label));
  PartitionTable table;
  if (partition) {
    if (!ReadOpenTable(s, table)) return 1;
    const PartitionInfo* chosen = FindPartition(table, *partition);
    // Tested before the missing number, because the next message lists the partitions and would
    // have none to name here.
    if (table.partitions.empty()) {
      std::fprintf(stderr, "vqu: %s has no partition table; give it without '--partition'\n", shown.c_str());
      return 2;
    }
    if (chosen == nullptr) {
      std::fprintf(stderr, "vqu: %s has no partition %zu; its partitions are %s\n", shown.c_str(), *partition,
                   PartitionNumbers(table).c_str());
      return 2;
    }
    if (chosen->extended) {
      const std::string logical = LogicalNumbers(table, *chosen);
      std::fprintf(stderr,
                   "vqu: partition %zu of %s is an extended partition, which only holds logical partitions (%s); "
                   "give one of them\n",
                   *partition, shown.c_str(), logical.empty() ? "none" : logical.c_str());
      return 2;
    }
    SelectPartition(s, *chosen);
  } else if (!StartsWithVolume(s)) {
    // A disk with a partition table holds its volumes in its partitions: say which there are.
    int ignored = 0;
    // A table that cannot be read is no error on this path: nobody asked for a partition, so the
    // source goes on to RecognizeVolume as a whole.
    if (ReadSessionTable(s, table, ignored) && !table.partitions.empty()) {
      std::fprintf(stderr, "vqu: %s is a partitioned disk; choose a partition with '--partition N':\n", shown.c_str());
      PrintPartitions(stderr, table.kind, DescribePartitions(s, table), false);
      return 2;
    }
  }
  // The order counts: the source is described once a chosen partition has been selected, and the
  // drive is prepared from that description before recognition.
  PrepareLogicalDrive(s, DescribeOpenSource(s));
  if (!RecognizeVolume(s)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_OPEN_FAILED);
    return 1;
  }
  return 0;
}

bool ListSourcePartitions(ScanSession& s, std::string_view source, std::string& kind,
                          std::vector<ListedPartition>& partitions) {
  if (!OpenSource(s, source)) return false;
  PartitionTable table;
  if (!ReadOpenTable(s, table)) return false;
  // Reached only on success; after a failure both output arguments keep what they held.
  kind = table.kind;
  partitions = DescribePartitions(s, table);
  return true;
}

void PrintPartitions(std::FILE* out, const std::string& kind, const std::vector<ListedPartition>& partitions,
                     bool json) {
  if (!json) {
    std::fprintf(out, "Partition table: %s\n%5s  %12s  %12s  %-36s  %s\n", kind.c_str(), "INDEX", "START", "SECTORS",
                 "TYPE", "FS");
  }
  for (const ListedPartition& entry : partitions) {
    const PartitionInfo& p = entry.partition;
    if (json) {
      // The null goes in without quotes, so a reader can tell a missing file system from a name.
      // The table shows "-" for the same case.
      const std::string fs = entry.fileSystem.empty() ? "null" : JsonString(entry.fileSystem);
      std::fprintf(
          out, "{\"index\": %zu, \"start_sector\": %" PRIu64 ", \"sectors\": %" PRIu64 ", \"type\": %s, \"fs\": %s}\n",
          p.index, p.startSector, p.sectors, JsonString(p.type).c_str(), fs.c_str());
    } else {
      std::fprintf(out, "%5zu  %12" PRIu64 "  %12" PRIu64 "  %-36s  %s\n", p.index, p.startSector, p.sectors,
                   TerminalSafe(p.type).c_str(), entry.fileSystem.empty() ? "-" : entry.fileSystem.c_str());
    }
  }
}

bool OpenDiskForSearch(ScanSession& s, std::string_view disk) {
  if (!OpenSource(s, disk)) return false;
  const SourceDescription description = DescribeOpenSource(s);
  // No volume is recognized on this path, so the figures of the opened disk itself are put into
  // s.volume.
  s.volume.bytesPerSector = description.bytesPerSector;
  s.volume.totalSectors = description.totalSectors;
  return true;
}

// Tells a USB disk from others by its place in sysfs. Image files and devices whose paths cannot
// be resolved count as fixed.
std::uint8_t OpenDiskKind(ScanSession& s) {
  if (!s.source || !s.source->IsBlockDevice()) return DRIVE_KIND_FIXED;
  // The kernel name's sysfs entry leads through the bus the disk hangs on.
  std::error_code error;
  // Links are resolved first, because sysfs knows the disk by its kernel name and not by a link
  // such as those under /dev/disk.
  const std::filesystem::path device = std::filesystem::canonical(SourcePath(s.label), error);
  if (error) return DRIVE_KIND_FIXED;
  const std::filesystem::path sys =
      std::filesystem::canonical(std::filesystem::path("/sys/class/block") / device.filename(), error);
  if (error) return DRIVE_KIND_FIXED;
  // The resolved path of a USB disk runs through a directory such as usb1, which "/usb" matches.
  return sys.string().find("/usb") != std::string::npos ? DRIVE_KIND_USB : DRIVE_KIND_FIXED;
}

// The finds are not stored between runs, so the whole search runs again. The index means the same
// volume as in the search-lost listing only while both commands search in the same way, so a
// change to the search setup belongs in both.
bool OpenLostVolume(ScanSession& s, std::string_view disk, std::size_t index) {
  if (!OpenDiskForSearch(s, disk)) return false;
  s.job.runFlag = 1;
  SearchLostVolumes(s, nullptr, OpenDiskKind(s));
  // The index counts from 0: with three finds, 2 is the last valid one.
  if (index >= s.lostVolumes.size()) {
    std::fprintf(stderr, "vqu: %.*s has no lost logical drive %zu (the search found %zu)\n",
                 static_cast<int>(disk.size()), disk.data(), index, s.lostVolumes.size());
    return false;
  }
  return SelectLostVolume(s, index);
}

int ScanWithProgress(ScanSession& s, int scanKind) {
  // Lives as long as the scan, so its line is finished before the caller prints anything.
  TerminalProgress progress("Scanning");
  return ScanVolume(s, scanKind, &progress);
}

OptionTaken TakeVolumeChoice(Arguments args, std::size_t& i, VolumeChoice& choice) {
  // Returns at once when "--lost" matched; otherwise the result for "--partition" stands, matched
  // or not.
  if (OptionTaken taken = TakeNumberOption(args, i, "--lost", choice.lost); taken.matched) return taken;
  return TakeNumberOption(args, i, "--partition", choice.partition);
}

std::optional<std::string> VolumeChoiceProblem(const VolumeChoice& choice) {
  // Without this check OpenChosenVolume would follow "--lost" and silently drop the partition
  // number.
  if (choice.lost && choice.partition) return std::string("give either '--lost N' or '--partition N', not both");
  return std::nullopt;
}

int OpenChosenVolume(ScanSession& s, std::string_view source, const VolumeChoice& choice) {
  // Any failure on the lost path becomes 1, while OpenVolumeOrPartition can also return 2 for a
  // wrong choice.
  if (choice.lost) return OpenLostVolume(s, source, *choice.lost) ? 0 : 1;
  return OpenVolumeOrPartition(s, source, choice.partition);
}

// Tests choice.lost just as OpenChosenVolume does, so the scan kind fits the volume that was
// opened; keep the two in step.
int ScanKindOf(const VolumeChoice& choice) { return choice.lost ? SCAN_LOST_PARTITION : SCAN_LOGICAL_DRIVE; }

}  // namespace vqu
