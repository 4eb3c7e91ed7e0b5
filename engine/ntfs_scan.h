#pragma once
// NTFS: the MFT sweep that turns every base record naming a file with data or a folder into a node.

#include <cstdint>
#include <span>

#include "engine/mft.h"
#include "engine/node.h"

int SweepMft(JobWindow* window);
// 1 when the checked base record yields an item; fills `node`.
int ParseMftRecord(RecordBytes record, NODE& node);
int NameFromExtension(const ListEntry& entry, NODE& node);
int SizeFromExtension(const ListEntry& entry, NODE& node);
int ScanListClusters(const RunList& runs, NODE& node);
