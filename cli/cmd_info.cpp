#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/source.h"
#include "engine/boot_sector.h"
#include "engine/mft.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace {

void PrintFat(ScanSession& s) {
  const VOLUME& v = s.volume;
  std::printf("FAT size:            %" PRIu32 " sectors\n", v.fatSize);
  std::printf("First FAT:           sector %" PRIu64 "\n", v.fatStart);
  // A volume with one FAT has no second copy to show.
  if (v.fatCount > 1) std::printf("Second FAT:          sector %" PRIu64 "\n", v.fat2Start);
  std::printf("Data start:          sector %" PRIu64 "\n", v.dataStart);
  std::printf("Clusters:            %" PRIu32 "\n", v.clusterCount);
  if (v.fsType != FS_EXFAT) return;
  std::printf("Serial number:       %08" PRIX32 "\n", static_cast<std::uint32_t>(v.serialNumber));
  std::printf("Root folder:         cluster %" PRIu32 "\n", v.rootCluster);
  // Found in the root folder when the volume was opened; 0 when the root holds none.
  std::printf("Allocation bitmap:   cluster %" PRIu32 ", %" PRIu64 " bytes\n", v.bitmapCluster, v.bitmapBytes);
}

void PrintNtfs(ScanSession& s) {
  const VOLUME& v = s.volume;
  std::printf("Serial number:       %016" PRIX64 "\n", v.serialNumber);
  std::printf("MFT cluster:         %" PRIu64 "\n", v.mftCluster);
  std::printf("MFT mirror cluster:  %" PRIu64 "\n", v.mftMirrorCluster);
  std::printf("MFT record size:     %u bytes (%u sectors)\n", v.mftRecordSize, v.sectorsPerMftRecord);
  std::printf("Index record size:   %" PRIu32 " bytes (%u sectors)\n", v.indexRecordSize, v.sectorsPerIndexRecord);
  std::printf("MFT records:         %" PRIu64 "\n", s.mftRecordTotal);
  std::printf("MFT runs:            %zu\n", s.mftRuns.size());
  for (const Run& run : s.mftRuns) {
    std::printf("  lcn %" PRIu64 ", %" PRIu32 " clusters\n", run.lcn, run.clusters);
  }
}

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
    if (args[i] == "--partition") {
      if (partition) return UsageError("info", "'--partition' is given twice", Usage);
      if (i + 1 == args.size()) return UsageError("info", "'--partition' needs a value", Usage);
      partition = ParseNumber<std::size_t>(args[++i]);
      if (!partition) return UsageError("info", "--partition " + QuotedArgument(args[i]) + " is not a number", Usage);
    } else if (args[i].starts_with("-") || !source.empty()) {
      return UsageError("info", UnexpectedArgument(args[i]), Usage);
    } else {
      source = args[i];
    }
  }
  if (source.empty()) return UsageError("info", "no source given", Usage);
  if (const int failed = OpenVolumeOrPartition(s, source, partition)) return failed;
  const VOLUME& v = s.volume;
  std::printf("File system:         %s\n", std::string(VariantName(v)).c_str());
  std::printf("Bytes per sector:    %u\n", v.bytesPerSector);
  std::printf("Sectors per cluster: %u\n", v.sectorsPerCluster);
  std::printf("Bytes per cluster:   %" PRIu32 "\n", v.bytesPerCluster);
  std::printf("Total sectors:       %" PRIu64 "\n", v.totalSectors);
  if (v.backupBootSector != 0) std::printf("Backup boot sector:  %" PRIu64 "\n", v.backupBootSector);
  if (v.fsType == FS_NTFS) {
    PrintNtfs(s);
  } else {
    PrintFat(s);
  }
  return 0;
}
