#include "engine/exfat/exfat_clusters.h"

#include <algorithm>
#include <vector>

#include "engine/fat_scan.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

// Bits of the allocation bitmap, read one sector at a time through the bitmap's own chain.
class AllocationBitmap {
 public:
  explicit AllocationBitmap(ScanSession& session)
      : s(session),
        chain_(BuildClusterChain(session, session.volume.bitmapCluster)),
        sector_(session.volume.bytesPerSector) {}

  // In use, free, or none when the bitmap does not cover `cluster` or cannot be read.
  std::optional<bool> InUse(std::uint32_t cluster) {
    const VOLUME& v = s.volume;
    if (cluster < 2 || v.bytesPerCluster == 0 || v.bytesPerSector == 0) return std::nullopt;
    const std::uint64_t byte = (std::uint64_t{cluster} - 2) / 8;
    if (byte >= v.bitmapBytes) return std::nullopt;
    const std::uint64_t index = byte / v.bytesPerCluster;
    if (index >= chain_.size()) return std::nullopt;
    const std::uint64_t within = byte % v.bytesPerCluster;
    const std::uint64_t sector = FatClusterSector(v, chain_[index]) + within / v.bytesPerSector;
    if (!loaded_ || sector != loadedSector_) {
      std::fill(sector_.begin(), sector_.end(), 0);
      if (ReadRaw(s, sector_, sector) != 0) return std::nullopt;
      loaded_ = true;
      loadedSector_ = sector;
    }
    return ((sector_[within % v.bytesPerSector] >> ((cluster - 2) % 8)) & 1U) != 0;
  }

 private:
  ScanSession& s;
  ClusterChain chain_;
  std::vector<std::uint8_t> sector_;
  bool loaded_ = false;
  std::uint64_t loadedSector_ = 0;
};

}  // namespace

ClusterUse ReadExfatClusterUse(ScanSession& s) {
  const VOLUME& v = s.volume;
  if (v.bitmapCluster == 0 || v.bitmapBytes == 0 || v.bytesPerCluster == 0 || v.bytesPerSector == 0) return {};
  const ClusterChain chain = BuildClusterChain(s, v.bitmapCluster);
  const std::uint64_t length = std::min<std::uint64_t>(v.bitmapBytes, std::uint64_t{chain.size()} * v.bytesPerCluster);
  // A sector that cannot be read keeps these bytes: its clusters count as in use.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(length), 0xFF);
  const std::uint64_t batchClusters = std::max<std::uint64_t>(1, CLUSTER_MAP_BATCH_BYTES / v.bytesPerCluster);
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < chain.size() && at < length;) {
    // Consecutive clusters of the chain are read together.
    std::size_t run = 1;
    while (i + run < chain.size() && run < batchClusters && chain[i + run] == chain[i] + run) ++run;
    const std::uint64_t bytes = std::min<std::uint64_t>(run * v.bytesPerCluster, length - at);
    const std::uint64_t whole = (bytes + v.bytesPerSector - 1) / v.bytesPerSector * v.bytesPerSector;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(whole), 0xFF);
    if (!ReadSectors(s, buffer, FatClusterSector(v, chain[i]))) return {};
    std::copy_n(buffer.begin(), static_cast<std::size_t>(bytes), bits.begin() + static_cast<std::ptrdiff_t>(at));
    at += bytes;
    i += run;
  }
  return ClusterUse(2, v.clusterCount, std::move(bits));
}

bool ExfatClustersFree(ScanSession& s, std::span<const std::uint32_t> clusters) {
  if (s.volume.bitmapCluster == 0) return false;
  AllocationBitmap bitmap(s);
  for (const std::uint32_t cluster : clusters) {
    if (bitmap.InUse(cluster).value_or(true)) return false;
  }
  return true;
}

ClusterExtent ExfatClusters(ScanSession& s, const ExfatExtent& extent, bool live) {
  ClusterExtent clusters{extent.firstCluster, extent.dataLength, {}};
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  if (extent.noFatChain || extent.dataLength == 0 || bytesPerCluster == 0) return clusters;
  const std::uint64_t needed = (extent.dataLength + bytesPerCluster - 1) / bytesPerCluster;
  ClusterChain chain = BuildClusterChain(s, extent.firstCluster);
  if (chain.size() < needed) return clusters;
  chain.resize(static_cast<std::size_t>(needed));
  // A deleted file's FAT entries stay as they were, but its clusters may belong to a file written since.
  if (!live && !ExfatClustersFree(s, chain)) return clusters;
  clusters.chain = std::move(chain);
  return clusters;
}

}  // namespace vqu
