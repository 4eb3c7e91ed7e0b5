#pragma once
// The search of a whole disk for volumes whose partition entries are gone: every sector is offered to
// the finders of the session's drivers (FAT12, FAT16, FAT32, NTFS and exFAT), which list and confirm
// what they recognise.

#include <cstddef>
#include <cstdint>

#include "engine/volume.h"

namespace vqu {

class JobWindow;

struct ScanSession;

// Sectors read at a time by the search.
inline constexpr std::uint32_t LOST_SEARCH_BATCH_SECTORS = 128;

// The drive kinds handed to the search: 0 for a disk on a USB interface, 12 for any other.
inline constexpr std::uint8_t DRIVE_KIND_USB = 0;
inline constexpr std::uint8_t DRIVE_KIND_FIXED = 12;

void ReleaseLostVolumes(ScanSession& s);

// Searches the disk s.source reads (sized by s.volume's bytesPerSector and totalSectors) and leaves the
// confirmed volumes in s.lostVolumes, each with `driveKind`, and the disk in s.lostDisk. Progress goes to
// `window` (may be null). Returns the run flag.
int SearchLostVolumes(ScanSession& s, JobWindow* window, std::uint8_t driveKind);

// What the drive selection does with lost entry `index`: copies it into s.volume in the volume's own
// sectors, makes s.source a window on s.lostDisk that starts at the volume's first byte and, for NTFS,
// loads the MFT's run list (on failure the "severely corrupted" box). False when there is no such entry or
// the run list cannot be read.
bool SelectLostVolume(ScanSession& s, std::size_t index);

}  // namespace vqu
