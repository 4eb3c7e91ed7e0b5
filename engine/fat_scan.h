#pragma once
// FAT12/16/32: the folder walk over directory entries (live and deleted), the cluster sweep that finds
// folders by their "." and ".." entries, and cluster chains through the first FAT.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/cluster_use.h"
#include "engine/node.h"

namespace vqu {

class JobWindow;
struct ScanSession;

inline constexpr int WALK_MERGE = 0;
inline constexpr int WALK_VERIFY = 2;

using ClusterChain = std::vector<std::uint32_t>;

// The chain from `firstCluster` through the first FAT, capped at clusterCount clusters so a looping
// chain ends. Empty for the FAT16 root (cluster 1) and for a number outside 2..clusterCount; a FAT entry
// naming a cluster outside that range ends the chain.
ClusterChain BuildClusterChain(ScanSession& s, std::uint32_t firstCluster);

// Which clusters the first FAT gives to a file now (a non-zero entry), read in large batches; empty when
// the FAT cannot be read.
ClusterUse ReadFatClusterUse(ScanSession& s);

int SweepFatClusters(ScanSession& s, JobWindow* window);
// After the verify walk of a mounted volume: sweeps the clusters for folders the walk did not reach
// (a deleted folder whose parent entry is gone), attaches each to its parent or, through a placeholder,
// under "Lost", and reads their entries. Returns the run flag.
int AddOrphanFolders(ScanSession& s, JobWindow* window);
int WalkFatFolder(ScanSession& s, NODE* folder, JobWindow* window, int mode);
void ReadFatFolder(ScanSession& s, NODE* folder, int mode);
// 1: stop reading this folder; 0: go on with its next cluster.
int ParseFatEntries(ScanSession& s, std::span<const std::uint8_t> buffer, NODE* folder, int mode);

}  // namespace vqu
