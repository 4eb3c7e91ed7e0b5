#pragma once
// The search of a whole disk for FAT16, FAT32 and NTFS volumes whose partition entries are gone.

#include <cstdint>
#include <vector>

#include "engine/volume.h"

class JobWindow;

// The volumes the last search kept, in the order found ("Lost logical drive 0", 1, ...).
inline std::vector<VOLUME> g_lostVolumes;

void ReleaseLostVolumes();
