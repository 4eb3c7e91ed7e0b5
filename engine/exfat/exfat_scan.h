#pragma once
// exFAT: the folder walk over entry sets, live and deleted, from the root down.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/exfat/exfat_entry_set.h"

namespace vqu {

class JobWindow;
struct NODE;
struct ScanSession;

// Finds the allocation bitmap in the root folder (s.volume.bitmapCluster and bitmapBytes; both stay 0
// when the root holds none). False when the root folder cannot be read.
bool LocateExfatBitmap(ScanSession& s);

// A sub-folder a parse added, with where its entries lie.
struct ExfatSubfolder {
  NODE* node = nullptr;
  ExfatExtent extent;
};

// Adds the items of the entry sets in `entries` (the bytes of a folder whose clusters are `clusters`, in
// order) below `folder`, up to the end-of-folder mark, and returns the sub-folders among them. Each item
// keeps the volume byte offset of its stream extension as its recordSector (0 when `clusters` does not
// place it), so a copy can read its extent again.
std::vector<ExfatSubfolder> ParseExfatFolder(ScanSession& s, std::span<const std::uint8_t> entries,
                                             std::span<const std::uint32_t> clusters, NODE* folder);

// Walks the volume from the root folder into s.tree. On a lost volume (`lostVolume`), whose root may be
// gone, it then sweeps the clusters the walk did not read for what is left of folders no entry leads to
// and lists them under "Lost".
void WalkExfatVolume(ScanSession& s, JobWindow* window, bool lostVolume);

}  // namespace vqu
