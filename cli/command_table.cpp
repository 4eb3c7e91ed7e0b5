/*
 * Holds the table that ties each subcommand's name to its summary and function. RunProgram and
 * FindCommand look a name up by exact match, and PrintOverview prints the rows in this order, so
 * one new row makes a command both callable and listed.
 */
#include "cli/commands.h"
#include "cli/help.h"

namespace vqu {

std::span<const Command> AllCommands() {
  // Static because the returned span only points at the array.
  static constexpr Command kCommands[] = {
      {"info", "print the geometry of a volume", RunInfo},
      {"scan", "list the live and deleted files and folders of a volume", RunScan},
      {"partitions", "list the partitions of a whole disk or disk image", RunPartitions},
      {"search-lost", "search a whole disk for lost FAT12, FAT16, FAT32, exFAT and NTFS volumes", RunSearchLost},
      {"cat", "write one found file's bytes to standard output", RunCat},
      {"recover", "write found files into a folder or ZIP archives", RunRecover},
      {"mount", "show the found files and folders read-only at a mount point (FUSE)", RunMount},
      {"drives", "list the logical drives the wizard offers", RunDrives},
      {"disks", "list the whole disks a lost-partition search can read", RunDisks},
      {"help", "print the usage of vqu or of one command", RunHelp},
  };
  return kCommands;
}

}  // namespace vqu
