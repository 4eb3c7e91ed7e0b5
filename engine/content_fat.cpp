// The FAT side of the content reader: which clusters hold a file, deleted files included.

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cluster_use.h"
#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/fat_scan.h"
#include "engine/le.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

// Consecutive clusters of a file: the first one and how many.
struct ClusterStretch {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Cluster numbers of the data area run from 2 to clusterCount + 1.
bool IsDataCluster(ScanSession& s, std::uint32_t cluster) {
  return cluster >= 2 && cluster - 2U < s.volume.clusterCount;
}

// The clusters of a file in order: its chain when it has one, otherwise consecutive clusters from its
// first one.
class FatClusters {
 public:
  FatClusters(ScanSession& session, const ClusterExtent& extent)
      : s(session), chain_(extent.chain), next_(extent.firstCluster) {}

  // The next stretch of at most `limit` clusters; a count of 0 when the file's clusters end (or leave
  // the data area).
  ClusterStretch Next(std::uint32_t limit) { return chain_.empty() ? NextContiguous(limit) : NextFromChain(limit); }

 private:
  ClusterStretch NextFromChain(std::uint32_t limit) {
    if (index_ >= chain_.size() || !IsDataCluster(s, chain_[index_])) return {};
    ClusterStretch stretch{chain_[index_], 1};
    while (stretch.count < limit && index_ + stretch.count < chain_.size() &&
           chain_[index_ + stretch.count] == stretch.first + stretch.count &&
           IsDataCluster(s, stretch.first + stretch.count)) {
      ++stretch.count;
    }
    index_ += stretch.count;
    return stretch;
  }

  ClusterStretch NextContiguous(std::uint32_t limit) {
    if (!IsDataCluster(s, next_)) return {};
    const std::uint64_t left = static_cast<std::uint64_t>(s.volume.clusterCount) + 2 - next_;
    ClusterStretch stretch{next_, static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, left))};
    next_ += stretch.count;
    return stretch;
  }

  ScanSession& s;
  std::span<const std::uint32_t> chain_;
  std::size_t index_ = 0;
  std::uint32_t next_ = 0;
};

// Walks the file's clusters in stretches of at most `batch` clusters, never more than its first `size`
// bytes need, and hands `visit` the first sector, the first cluster, the clusters that lie on the volume,
// and the file's bytes among them. Stops when `visit` returns false, when those bytes are all visited, or when its
// clusters end.
template <typename Visit>
void ForEachStretch(ScanSession& s, const ClusterExtent& extent, std::uint64_t size, std::uint32_t batch,
                    Visit&& visit) {
  const std::uint32_t bytesPerCluster = s.volume.bytesPerCluster;
  const std::uint32_t sectorsPerCluster = s.volume.sectorsPerCluster;
  if (bytesPerCluster == 0 || sectorsPerCluster == 0) return;
  FatClusters clusters(s, extent);
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t left = size - done;
    const std::uint64_t needed = (left + bytesPerCluster - 1) / bytesPerCluster;
    const ClusterStretch stretch = clusters.Next(static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, needed)));
    if (stretch.count == 0) return;
    const std::uint64_t sector = FatClusterSector(s.volume, stretch.first);
    const std::uint64_t onVolume =
        SectorsOnVolume(s, sector, static_cast<std::uint64_t>(stretch.count) * sectorsPerCluster) / sectorsPerCluster;
    if (onVolume == 0) return;
    const std::uint64_t bytes = std::min(left, onVolume * bytesPerCluster);
    if (!visit(sector, stretch.first, static_cast<std::uint32_t>(onVolume), bytes)) return;
    done += bytes;
    // Clusters past the volume's end hold nothing of the file.
    if (onVolume < stretch.count) return;
  }
}

// A FAT file's clusters: its chain when the chain fits its size, otherwise consecutive clusters from its
// first one (a deleted file's FAT entries are free, so its chain is one cluster).
ClusterExtent FatExtent(ScanSession& s, const NODE& node, ClusterChain chain) {
  ClusterExtent extent{node.id, node.size, std::move(chain)};
  if (!FatChainFits(s, extent.chain.size(), node.size)) extent.chain.clear();
  return extent;
}

ClusterExtent FatExtent(ScanSession& s, const NODE& node) { return FatExtent(s, node, BuildClusterChain(s, node.id)); }

}  // namespace

bool FatChainFits(ScanSession& s, std::uint64_t clusters, std::uint64_t size) {
  if (clusters == 0) return false;
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  return (clusters - 1) * bytesPerCluster <= size && size <= clusters * bytesPerCluster;
}

void CopyClusterExtent(ScanSession& s, const ClusterExtent& extent, CopyTarget& copy, std::uint64_t validBytes) {
  const std::uint64_t valid = std::min(validBytes, extent.size);
  if (valid != 0) {
    const std::uint32_t batch = CopyBatchClusters(s);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(batch) * s.volume.bytesPerCluster);
    ForEachStretch(
        s, extent, valid, batch, [&](std::uint64_t sector, std::uint32_t, std::uint32_t count, std::uint64_t bytes) {
          if (!copy.GoesOn()) return false;
          if (copy.Skips(bytes)) return true;
          const auto read = std::span(buffer).first(static_cast<std::size_t>(count) * s.volume.bytesPerCluster);
          if (!ReadVolume(s, read, sector, &copy) && !copy.GoesOn()) return false;
          copy.Write(read.first(static_cast<std::size_t>(bytes)));
          return true;
        });
  }
  // Past the valid length the file reads as zeros whatever its clusters hold; a copy that ended before
  // it is left short, so the missing bytes are reported.
  if (copy.Written() == valid && extent.size > valid) copy.ExtendWithZeros(extent.size - valid);
}

std::uint8_t ExtentRecoverable(ScanSession& s, const ClusterUse& use, const ClusterExtent& extent) {
  RecoverableTally tally;
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  if (bytesPerCluster == 0) return RECOVERABLE_UNKNOWN;
  std::uint64_t reached = 0;
  ForEachStretch(s, extent, extent.size, CopyBatchClusters(s),
                 [&](std::uint64_t, std::uint32_t first, std::uint32_t count, std::uint64_t bytes) {
                   tally.Add(use, first, count);
                   reached += bytes;
                   return true;
                 });
  // Clusters the walk never reached (past the volume's end, or past a chain's end) cannot be read back.
  tally.AddMissing((extent.size - reached + bytesPerCluster - 1) / bytesPerCluster);
  return tally.Percent();
}

std::uint8_t FatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node) {
  // A first cluster the map shows free has a zero entry, so its chain is that cluster alone: no read of
  // the FAT is needed for most deleted files.
  if (use.FreeAmong(node.id, 1) == 1) return ExtentRecoverable(s, use, FatExtent(s, node, ClusterChain{node.id}));
  return ExtentRecoverable(s, use, FatExtent(s, node));
}

int CopyFatFile(ScanSession& s, const NODE& node, CopyTarget& copy) {
  if (node.size == 0) return 1;
  CopyClusterExtent(s, FatExtent(s, node), copy);
  return 1;
}

}  // namespace vqu
