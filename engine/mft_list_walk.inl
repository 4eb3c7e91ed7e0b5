// Template body of ForEachListCluster (included by mft.h).
#pragma once

#include <algorithm>

#include "engine/volume.h"

template <typename Visitor>
void ForEachListCluster(const RunList& runs, std::uint64_t dataSize, Visitor&& visit) {
  const std::uint32_t clusterBytes = g_volume.bytesPerCluster;
  if (clusterBytes == 0) return;
  std::uint64_t remaining = std::min(dataSize, MAX_ATTRIBUTE_LIST_BYTES);
  std::vector<std::uint8_t> cluster(clusterBytes);
  for (const Run& run : runs) {
    if (run.IsSparse()) continue;
    for (std::uint32_t i = 0; i < run.clusters && remaining > 0; ++i) {
      std::fill(cluster.begin(), cluster.end(), 0);
      if (!ReadSectors(cluster, ClusterSectorOnVolume(run.lcn + i))) return;
      // Only the list's own bytes: what follows its end in the last cluster is stale.
      const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, clusterBytes));
      if (!visit(std::span<const std::uint8_t>(cluster).first(used))) return;
      remaining -= used;
    }
    if (remaining == 0) return;
  }
}
