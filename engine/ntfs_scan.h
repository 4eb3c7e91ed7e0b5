#pragma once
// NTFS: the MFT sweep that turns every base record naming a file with data or a folder into a node.

#include <cstdint>
#include <span>

#include "engine/mft.h"
#include "engine/node.h"

namespace vqu {

class JobWindow;
struct ScanSession;

int SweepMft(ScanSession& s, JobWindow* window);
// 1 when the checked base record yields an item; fills `node`.
int ParseMftRecord(ScanSession& s, RecordBytes record, NODE& node);
// Take the name, or the size, from the extension record an attribute-list entry names.
int NameFromExtension(ScanSession& s, const ListEntry& entry, NODE& node);
int SizeFromExtension(ScanSession& s, const ListEntry& entry, NODE& node);
// Walks a non-resident attribute list; `dataSize` bounds it to the list's own bytes.
int ScanListClusters(ScanSession& s, const RunList& runs, NODE& node,
                     std::uint64_t dataSize = MAX_ATTRIBUTE_LIST_BYTES);

}  // namespace vqu
