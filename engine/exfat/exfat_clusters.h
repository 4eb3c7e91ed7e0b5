#pragma once
// Where an exFAT file's or folder's data lies: consecutive clusters, or its FAT chain while the chain
// still describes it.

#include <cstdint>

#include "engine/cluster_use.h"
#include "engine/content.h"
#include "engine/exfat/exfat_entry_set.h"

namespace vqu {

struct ScanSession;

// The clusters of `extent`: consecutive from its first cluster when it keeps no chain; its chain when the
// chain holds exactly the clusters its length needs and, for a deleted item (`live` false), none of them
// is in use again. A chain that fails either test is taken as consecutive clusters, what a deleted file
// most likely had.
// The allocation bitmap, read whole in large batches; empty when it is not known or cannot be read.
ClusterUse ReadExfatClusterUse(ScanSession& s);

ClusterExtent ExfatClusters(ScanSession& s, const ExfatExtent& extent, bool live);

// True when every cluster of `clusters` is free in the allocation bitmap; false when one is in use or the
// bitmap cannot tell.
bool ExfatClustersFree(ScanSession& s, std::span<const std::uint32_t> clusters);

}  // namespace vqu
