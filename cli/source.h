#pragma once
// Opening a source for the commands: the same steps as the drive selection, without a window.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ScanSession;

// Opens `source` read-only, describes it and recognises its boot sector into g_volume. Errors go to
// the message boxes (standard error); returns false when the source cannot be scanned.
bool OpenAndRecognize(ScanSession& s, std::string_view source);

// Opens a whole disk (or disk image) read-only for the lost-partition search: resets the volume
// state and sets g_volume's bytesPerSector and totalSectors from the medium. False after the open
// failure's message.
bool OpenDiskForSearch(ScanSession& s, std::string_view disk);

// The drive kind of the open disk: 0 for a block device on a USB bus, 12 for any other disk or an
// image file.
std::uint8_t OpenDiskKind(ScanSession& s);

// Searches `disk` for lost volumes without any output and selects lost volume `index` (numbered from
// 0 in list order, as `vqu search-lost` lists them) into g_volume, ready for
// ScanWithProgress(s, SCAN_LOST_PARTITION) and the content reader. The disk stays open in
// g_volumeHandle, g_sourceLabel names the disk (as OpenAndRecognize sets it) and g_lostVolumes keeps
// the whole list. False, after a
// message on standard error or a message box, when the disk cannot be opened, has no such entry, or
// the entry is an NTFS volume whose MFT run list cannot be read.
bool OpenLostVolume(ScanSession& s, std::string_view disk, std::size_t index);

// Scans the volume in g_volume (already recognised) with the logical-drive or lost-partition path.
// Shows a progress bar on standard error when it is a terminal. Returns the run flag.
int ScanWithProgress(ScanSession& s, int scanKind);
