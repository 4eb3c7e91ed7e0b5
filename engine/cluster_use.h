#pragma once
// Which clusters of a volume a live file claims now, read once after a scan, and the share of a deleted
// file's clusters that none claims: how much of it a recovery can still bring back as it was.

#include <cstdint>
#include <vector>

namespace vqu {

// Bytes a driver reads at a time for its cluster map. FAT's map is read after the walk, on top of a full
// tree: a small batch keeps the scan's peak memory down, and a few more reads cost nothing to speak of.
inline constexpr std::uint64_t CLUSTER_MAP_BATCH_BYTES = std::uint64_t{128} * 1024;

class ClusterUse {
 public:
  ClusterUse() = default;
  // `bits` holds one bit per cluster from cluster `first` on, lowest bit first; a set bit: in use.
  ClusterUse(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t> bits);

  bool Empty() const { return count_ == 0; }
  // Whether `cluster` is in use; a cluster the map does not cover counts as in use.
  bool InUse(std::uint64_t cluster) const {
    if (cluster < first_ || cluster - first_ >= count_) return true;
    const std::uint64_t bit = cluster - first_;
    return (bits_[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1U) != 0;
  }
  // How many of the `count` clusters from `start` are free. Clusters the map does not cover count as in
  // use: nothing says they still hold the file.
  std::uint64_t FreeAmong(std::uint64_t start, std::uint64_t count) const;

 private:
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> bits_;
};

// A deleted file's clusters, counted as a recovery reads them.
class RecoverableTally {
 public:
  // `count` clusters the file needs from `start`.
  void Add(const ClusterUse& use, std::uint64_t start, std::uint64_t count);
  // Clusters the file needs that the recovery cannot read at all (past the volume's end).
  void AddMissing(std::uint64_t count) { needed_ += count; }
  // Whole percent of the needed clusters that are free, rounded down; 100 for a file that needs none.
  std::uint8_t Percent() const;

 private:
  std::uint64_t needed_ = 0;
  std::uint64_t free_ = 0;
};

}  // namespace vqu
