/*
 * Turns the command line into one source and an output format, has the source's partition table
 * read through a scan session, and prints the result. Arguments are fully checked before the
 * session is made, so a usage mistake never gets as far as opening the source. A failed listing
 * exits with 1, while a source without a table counts as success.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "cli/source.h"
#include "engine/session.h"

namespace vqu {

namespace {

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu partitions SOURCE [--json]\n\n"
               "Reads the partition table (MBR or GPT) of SOURCE (a whole disk's device name or path, or a\n"
               "disk image, opened read-only) and lists its partitions: the number `--partition N` takes,\n"
               "the first sector and the length in 512-byte sectors, the table's type and the file system\n"
               "found inside. An MBR extended partition is listed with type \"extended\": it only holds the\n"
               "logical partitions, which are numbered from 5.\n\n"
               "  --json   one JSON object per line: index, start_sector, sectors, type, fs (null for none)\n");
  return asked ? 0 : 2;
}

}  // namespace

int RunPartitions(Arguments args) {
  std::string_view source;
  bool json = false;
  // A separate pass, so `--help` wins even after a bad argument: `--bogus --help` prints the help
  // and returns 0.
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  for (const std::string_view arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg.starts_with("-") || !source.empty()) {
      // A second source is refused as well as an unknown option: with `sda sdb`, `sdb` is
      // reported.
      return UsageError("partitions", UnexpectedArgument(arg), Usage);
    } else {
      source = arg;
    }
  }
  if (source.empty()) return UsageError("partitions", "no source given", Usage);
  ScanSession s;
  std::string kind;
  std::vector<ListedPartition> partitions;
  if (!ListSourcePartitions(s, source, kind, partitions)) return 1;
  // With `--json` the notice is left out, since each output line must be a JSON object.
  if (partitions.empty()) {
    // No table: the source is scanned as it stands, a volume from its first sector.
    if (!json) std::printf("No partition table: the volume starts at sector 0; give it without '--partition'.\n");
    return 0;
  }
  PrintPartitions(stdout, kind, partitions, json);
  return 0;
}

}  // namespace vqu
