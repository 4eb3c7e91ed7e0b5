#include "engine/fat_scan.h"

#include "engine/run_flag.h"

// Placeholder until the FAT walk lands.
ClusterChain BuildClusterChain(std::uint32_t) { return {}; }
int SweepFatClusters(JobWindow*) { return g_runFlag.load(); }
int WalkFatFolder(NODE*, JobWindow*, int) { return g_runFlag.load(); }
void ReadFatFolder(NODE*, int) {}
int ParseFatEntries(std::span<const std::uint8_t>, NODE*, int) { return 1; }
