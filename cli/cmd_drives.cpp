// vqu drives / vqu disks: the logical drives and physical disks the wizard's drive lists show, by the
// same rules (fixed or unknown media and a size above 0 for a drive, a size above 0 for a disk).

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "platform/drive_enumeration.h"
#include "platform/size_text.h"

namespace vqu {

namespace {

// Parses the one optional argument both commands take. Returns -1 to go on, or the exit code.
int ReadJsonFlag(Arguments args, const char* command, const char* usage, bool& json) {
  json = false;
  // The first pass looks for --help alone, so it wins wherever it stands: `--bogus --help` prints
  // the usage on standard output and returns 0, while `--bogus` by itself is an error.
  for (const std::string_view arg : args) {
    if (arg == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (const std::string_view arg : args) {
    if (arg != "--json") {
      std::fprintf(stderr, "vqu %s: %s\n", command, UnexpectedArgument(arg).c_str());
      std::fputs(usage, stderr);
      return 2;
    }
    // Giving --json twice does no harm; the flag is just set again.
    json = true;
  }
  // Negative, because 0 and 2 are real exit codes; the callers return at once on anything from 0
  // up.
  return -1;
}

// Whatever is not fixed is shown as removable, so the table has just these two words. The JSON
// output gives the number itself.
const char* MediaText(std::int32_t mediaType) { return mediaType == DRIVE_MEDIA_FIXED ? "fixed" : "removable"; }

// The field list here repeats the keys printed by RunDrives, in the same order; a change to one
// needs the other.
constexpr const char* DRIVES_USAGE =
    "Usage: vqu drives [--json]\n\n"
    "Lists the logical drives the wizard offers: block devices that carry a file system on fixed or\n"
    "removable media (USB sticks, memory cards).\n"
    "Without root rights the file system fields may stay empty.\n\n"
    "  --json   one JSON object per line: name, device, media_type, file_system, size, size_text, serial,\n"
    "           label, bytes_per_sector\n";

constexpr const char* DISKS_USAGE =
    "Usage: vqu disks [--json]\n\n"
    "Lists the whole disks the lost-partition search can read (loop devices with a backing file included).\n\n"
    "  --json   one JSON object per line: name, device, interface, model, size, size_text, total_sectors,\n"
    "           bytes_per_sector\n";

}  // namespace

int RunDrives(Arguments args) {
  bool json = false;
  if (const int code = ReadJsonFlag(args, "drives", DRIVES_USAGE, json); code >= 0) return code;
  bool headed = false;
  for (const LogicalDriveInfo& drive : CurrentDriveSource().LogicalDrives()) {
    // Skipped before anything is printed, so a drive that fails the rule does not bring out the
    // heading either.
    if (!IsListedLogicalDrive(drive)) continue;
    const std::string size = WholeKilobyteSizeText(drive.size);
    if (json) {
      // The %s places have no quotes of their own around them, because JsonString supplies the
      // complete JSON string. The temporaries behind c_str() live until the whole printf call is
      // over.
      std::printf("{\"name\": %s, \"device\": %s, \"media_type\": %d, \"file_system\": %s, \"size\": %" PRIu64
                  ", \"size_text\": %s, \"serial\": %s, \"label\": %s, \"bytes_per_sector\": %u}\n",
                  JsonString(drive.name).c_str(), JsonString(drive.devicePath).c_str(), drive.mediaType,
                  JsonString(drive.fileSystem).c_str(), drive.size, JsonString(size).c_str(),
                  JsonString(drive.serialNumber).c_str(), JsonString(drive.label).c_str(), drive.bytesPerSector);
      continue;
    }
    // The heading waits for the first listed drive, so an empty list leaves standard output empty.
    // Its column widths have to match those of the row below.
    if (!headed) {
      std::printf("%-14s %-8s %12s  %-9s %6s  %-36s %s\n", "NAME", "FS", "SIZE", "MEDIA", "SECTOR", "SERIAL", "LABEL");
      headed = true;
    }
    // Labels and the like come from the drive, so they are passed through TerminalSafe; the size
    // text is made here from a number and needs no such step.
    std::printf("%-14s %-8s %12s  %-9s %6u  %-36s %s\n", TerminalSafe(drive.name).c_str(),
                TerminalSafe(drive.fileSystem).c_str(), size.c_str(), MediaText(drive.mediaType), drive.bytesPerSector,
                TerminalSafe(drive.serialNumber).c_str(), TerminalSafe(drive.label).c_str());
  }
  // With --json an empty list prints nothing at all, which a reader of one object per line takes
  // as no entries. Finding nothing is still status 0.
  if (!headed && !json) std::fprintf(stderr, "No logical drive found.\n");
  return 0;
}

// Follows the same course as RunDrives, with the disk's own rule and columns.
int RunDisks(Arguments args) {
  bool json = false;
  if (const int code = ReadJsonFlag(args, "disks", DISKS_USAGE, json); code >= 0) return code;
  bool headed = false;
  for (const PhysicalDiskInfo& disk : CurrentDriveSource().PhysicalDisks()) {
    if (!IsListedPhysicalDisk(disk)) continue;
    const std::string size = SizeText(disk.size);
    if (json) {
      std::printf("{\"name\": %s, \"device\": %s, \"interface\": %s, \"model\": %s, \"size\": %" PRIu64
                  ", \"size_text\": %s, \"total_sectors\": %" PRIu64 ", \"bytes_per_sector\": %u}\n",
                  JsonString(disk.name).c_str(), JsonString(disk.devicePath).c_str(),
                  JsonString(disk.interfaceType).c_str(), JsonString(disk.model).c_str(), disk.size,
                  JsonString(size).c_str(), disk.totalSectors, disk.bytesPerSector);
      continue;
    }
    if (!headed) {
      // The first column holds the device path; the disk's name appears only in the JSON output.
      std::printf("%-14s %-9s %12s %16s %6s  %s\n", "DEVICE", "INTERFACE", "SIZE", "TOTAL SECTORS", "SECTOR", "MODEL");
      headed = true;
    }
    // PRIu64 gives the right length for a 64-bit count on each platform, where a plain %lu would
    // not.
    std::printf("%-14s %-9s %12s %16" PRIu64 " %6u  %s\n", TerminalSafe(disk.devicePath).c_str(),
                TerminalSafe(disk.interfaceType).c_str(), size.c_str(), disk.totalSectors, disk.bytesPerSector,
                TerminalSafe(disk.model).c_str());
  }
  if (!headed && !json) std::fprintf(stderr, "No physical disk found.\n");
  return 0;
}

}  // namespace vqu
