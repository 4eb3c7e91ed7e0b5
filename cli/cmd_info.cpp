/*
 * Prints the geometry of one volume without scanning it. RunInfo parses the arguments, opens the
 * volume into the session, prints the fields held in VOLUME and then lets the file system's driver
 * add lines of its own.
 */
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/source.h"
#include "engine/boot_sector.h"
#include "engine/file_system.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu info SOURCE [--partition N]\n\nOpens SOURCE read-only, recognises its boot sector and "
               "prints the volume's geometry.\n\n"
               "  --partition N  SOURCE is a partitioned disk: the volume in its partition N (numbered as\n"
               "                 `vqu partitions` lists them)\n");
  return asked ? 0 : 2;
}

}  // namespace

int RunInfo(Arguments args) {
  ScanSession s;
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  std::string_view source;
  std::optional<std::size_t> partition;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const OptionTaken taken = TakeNumberOption(args, i, "--partition", partition); taken.matched) {
      if (!taken.problem.empty()) return UsageError("info", taken.problem, Usage);
    } else if (args[i].starts_with("-") || !source.empty()) {
      return UsageError("info", UnexpectedArgument(args[i]), Usage);
    } else {
      source = args[i];
    }
  }
  if (source.empty()) return UsageError("info", "no source given", Usage);
  // The fields read below are filled by opening, so a failure has to leave here with its exit
  // status.
  if (const int failed = OpenVolumeOrPartition(s, source, partition)) return failed;
  const VOLUME& v = s.volume;
  std::printf("File system:         %s\n", std::string(VariantName(v)).c_str());
  std::printf("Bytes per sector:    %u\n", v.bytesPerSector);
  std::printf("Sectors per cluster: %u\n", v.sectorsPerCluster);
  std::printf("Bytes per cluster:   %" PRIu32 "\n", v.bytesPerCluster);
  std::printf("Total sectors:       %" PRIu64 "\n", v.totalSectors);
  // Zero stands for no backup sector, and the line is left out.
  if (v.backupBootSector != 0) std::printf("Backup boot sector:  %" PRIu64 "\n", v.backupBootSector);
  // Both the driver and its geometry function may be absent; the common lines above then make up
  // the whole output.
  if (const FileSystemDriver* driver = DriverOf(s); driver != nullptr && driver->geometry != nullptr) {
    for (const GeometryLine& line : driver->geometry(s)) {
      if (line.label.empty()) {
        std::printf("%s\n", line.value.c_str());
      } else {
        // 21 columns line the values up with the fixed texts above: the label \"Clusters\" takes 9
        // with its colon and is followed by 12 spaces.
        std::printf("%-21s%s\n", (line.label + ":").c_str(), line.value.c_str());
      }
    }
  }
  return 0;
}

}  // namespace vqu
