#pragma once
// Opening a source for the commands: the same steps as the drive selection, without a window.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "engine/partition_volumes.h"

namespace vqu {

struct ScanSession;

// Opens `source` read-only and recognises the volume to scan into s.volume: partition `partition` of
// a partitioned disk (s.source then reads that partition alone, s.label still names the disk), or the
// volume that starts at the source's first sector. Returns 0, or the exit status after the message on
// standard error: 2 when the partition is missing or names none of the disk's volumes (the disk's
// partitions are listed), 1 when the source cannot be opened or holds no volume it can read.
int OpenVolumeOrPartition(ScanSession& s, std::string_view source, std::optional<std::size_t> partition);

// Opens `source` read-only into s and lists its partitions (none when it has no partition table),
// setting `kind` to the table's kind. False after the message when it cannot be opened.
bool ListSourcePartitions(ScanSession& s, std::string_view source, std::string& kind,
                          std::vector<ListedPartition>& partitions);

// The partitions as a table under a heading naming the table's `kind`, or as one JSON object per line.
void PrintPartitions(std::FILE* out, const std::string& kind, const std::vector<ListedPartition>& partitions,
                     bool json);

// Opens a whole disk (or disk image) read-only for the lost-partition search: resets the volume
// state and sets s.volume's bytesPerSector and totalSectors from the medium. False after the open
// failure's message.
bool OpenDiskForSearch(ScanSession& s, std::string_view disk);

// The drive kind of the open disk: 0 for a block device on a USB bus, 12 for any other disk or an
// image file.
std::uint8_t OpenDiskKind(ScanSession& s);

// Searches `disk` for lost volumes without any output and selects lost volume `index` (numbered from
// 0 in list order, as `vqu search-lost` lists them) into s.volume, ready for
// ScanWithProgress(s, SCAN_LOST_PARTITION) and the content reader. The disk stays open in s.source,
// s.label names the disk (as OpenVolumeOrPartition sets it) and s.lostVolumes keeps the whole list.
// False, after a message on standard error or a message box, when the disk cannot be opened, has no
// such entry, or the entry is an NTFS volume whose MFT run list cannot be read.
bool OpenLostVolume(ScanSession& s, std::string_view disk, std::size_t index);

// Which volume of a source a command reads: its lost logical drive N (`--lost N`), its partition N
// (`--partition N`), or, with neither, the volume the source holds.
struct VolumeChoice {
  std::optional<std::size_t> lost;
  std::optional<std::size_t> partition;
};
// Takes "--lost N" or "--partition N" at args[i] (TakeNumberOption).
OptionTaken TakeVolumeChoice(Arguments args, std::size_t& i, VolumeChoice& choice);
// "give either '--lost N' or '--partition N', not both", or nothing.
std::optional<std::string> VolumeChoiceProblem(const VolumeChoice& choice);
// Opens the chosen volume of `source` into s (OpenLostVolume or OpenVolumeOrPartition): 0, or the exit
// status after the message.
int OpenChosenVolume(ScanSession& s, std::string_view source, const VolumeChoice& choice);
// The scan that reads the chosen volume: the lost-partition path for a lost one.
int ScanKindOf(const VolumeChoice& choice);

// Scans the volume in s.volume (already recognised) with the logical-drive or lost-partition path.
// Shows a progress bar on standard error when it is a terminal. Returns the run flag.
int ScanWithProgress(ScanSession& s, int scanKind);

}  // namespace vqu
