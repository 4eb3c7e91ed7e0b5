/*
 * Searches a whole disk for volumes that are no longer reachable as partitions and prints one
 * table row or JSON object per find. RunSearchLost reads the arguments, opens the disk, lets
 * SearchLostVolumes fill s.lostVolumes and then hands each entry with its serial to PrintLine or
 * PrintJson. The results go to standard output and the progress bar to standard error, so
 * redirected output stays free of the bar. The printed index is the position in s.lostVolumes,
 * which is also the number OpenLostVolume takes.
 */
#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "cli/source.h"
#include "engine/boot_sector.h"
#include "engine/file_system.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/size_text.h"

namespace vqu {

namespace {

// Lost drives are named by their own codes: anything that is neither NTFS nor FAT32 is FAT16.
std::string LostFileSystemName(const VOLUME& v) { return std::string(VariantName(v)); }

// Joins the names of the set bits with "+" in the fixed order of the tests below: 12, both FATs,
// gives "FAT1+FAT2". Zero gives an empty text, and bits without a name here are passed over.
std::string FlagsText(std::uint8_t flags) {
  std::string text;
  const auto add = [&text](const char* part) { text += text.empty() ? part : std::string("+") + part; };
  if ((flags & SEARCH_FOUND_BACKUP) != 0) add("backup");
  if ((flags & SEARCH_FOUND_FAT1) != 0) add("FAT1");
  if ((flags & SEARCH_FOUND_FAT2) != 0) add("FAT2");
  if ((flags & SEARCH_FOUND_MFT) != 0) add("MFT");
  if ((flags & SEARCH_FOUND_CHECKSUM) != 0) add("checksum");
  return text;
}

// The flags stay a plain number here, so a reader tests bits instead of parsing the names that
// PrintLine adds.
void PrintJson(std::size_t index, const VOLUME& v, const std::string& serial) {
  std::printf("{\"index\": %zu, \"name\": \"Lost logical drive %zu\", \"fs\": \"%s\", \"start_sector\": %" PRIu64
              ", \"total_sectors\": %" PRIu64 ", \"bytes_per_sector\": %u, \"serial\": \"%s\", \"search_flags\": %u}\n",
              index, index, LostFileSystemName(v).c_str(), v.startSector, v.totalSectors, v.bytesPerSector,
              serial.c_str(), v.searchFlags);
}

void PrintLine(std::size_t index, const VOLUME& v, const std::string& serial) {
  const std::string name = "Lost logical drive " + std::to_string(index);
  // The volume's own sector size counts: 2048 sectors of 512 bytes are 1048576 bytes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(v.bytesPerSector) * v.totalSectors;
  // The column widths repeat those of the heading in RunSearchLost; change both together.
  std::printf("%-22s %-6s %14" PRIu64 " %14" PRIu64 " %12s  %-16s  %u %s\n", name.c_str(),
              LostFileSystemName(v).c_str(), v.startSector, v.totalSectors, SizeText(bytes).c_str(), serial.c_str(),
              v.searchFlags, FlagsText(v.searchFlags).c_str());
}

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu search-lost DISK [--json]\n\n"
               "Reads DISK (a whole disk device or disk image, opened read-only) sector by sector and lists the\n"
               "FAT12, FAT16, FAT32, exFAT and NTFS volumes found by their boot sectors and confirmed by a FAT copy,\n"
               "a backup boot sector, the first MFT records or an exFAT boot region's checksum. \"vqu scan DISK --lost "
               "N\" scans entry N.\n\n"
               "  --json   one JSON object per line: index, name, fs, start_sector, total_sectors,\n"
               "           bytes_per_sector, serial, search_flags (2 backup boot sector, 4 first FAT, 8 second FAT,\n"
               "           16 MFT records, 32 exFAT boot checksum)\n");
  return asked ? 0 : 2;
}

}  // namespace

int RunSearchLost(Arguments args) {
  ScanSession s;
  std::string_view disk;
  bool json = false;
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
    if (arg == "--json") {
      json = true;
    } else if (disk.empty() && !arg.starts_with("-")) {
      // A second name or an unknown option fails the test above and ends in the usage error.
      disk = arg;
    } else {
      return UsageError("search-lost", UnexpectedArgument(arg), Usage);
    }
  }
  if (disk.empty()) return UsageError("search-lost", "no disk given", Usage);
  if (!OpenDiskForSearch(s, disk)) return 1;
  s.job.runFlag = 1;
  int completed = 0;
  {
    // The block ends the bar's life before the results are printed, because its destructor
    // finishes the line the bar stands on.
    TerminalProgress progress("Searching");
    completed = SearchLostVolumes(s, &progress, OpenDiskKind(s));
  }
  // With --json, finding nothing means printing nothing; heading and message are for people.
  if (!json) {
    if (s.lostVolumes.empty()) {
      std::printf("No lost logical drive found.\n");
    } else {
      std::printf("%-22s %-6s %14s %14s %12s  %-16s  %s\n", "NAME", "FS", "START SECTOR", "TOTAL SECTORS", "SIZE",
                  "SERIAL", "FLAGS");
    }
  }
  for (std::size_t i = 0; i < s.lostVolumes.size(); ++i) {
    const std::string serial = SerialHex(SerialOf(s.drivers, s.lostVolumes[i]));
    if (json) {
      PrintJson(i, s.lostVolumes[i], serial);
    } else {
      PrintLine(i, s.lostVolumes[i], serial);
    }
  }
  // Comes last because the loop above still reads the session's drivers and lost volumes.
  s.Reset();
  // Finding nothing still counts as success. A search that did not complete gives 1, after its
  // finds so far were printed.
  return completed == 1 ? 0 : 1;
}

}  // namespace vqu
