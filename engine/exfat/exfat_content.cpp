// The exFAT side of the content reader: a found file's extent read again from its stream extension.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/exfat/exfat_clusters.h"
#include "engine/exfat/exfat_driver.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

// The stream extension at the node's recordSector (a byte offset into the volume), or none when it
// cannot be read or is no stream extension.
std::optional<ExfatExtent> ReadExtent(ScanSession& s, const NODE& node) {
  const std::uint64_t bytesPerSector = s.volume.bytesPerSector;
  if (node.recordSector == 0 || bytesPerSector == 0) return std::nullopt;
  std::vector<std::uint8_t> sector(static_cast<std::size_t>(bytesPerSector));
  if (ReadRaw(s, sector, node.recordSector / bytesPerSector) != 0) return std::nullopt;
  const std::size_t within = static_cast<std::size_t>(node.recordSector % bytesPerSector);
  if (within + exdir::ENTRY_SIZE > sector.size()) return std::nullopt;
  return ParseStreamEntry(std::span(sector).subspan(within, exdir::ENTRY_SIZE));
}

// The file's clusters, sized as the node is (the copy's size).
std::optional<std::pair<ClusterExtent, std::uint64_t>> FileClusters(ScanSession& s, const NODE& node) {
  const std::optional<ExfatExtent> extent = ReadExtent(s, node);
  if (!extent) return std::nullopt;
  ClusterExtent clusters = ExfatClusters(s, *extent, node.IsLive());
  clusters.size = node.size;
  return std::pair{std::move(clusters), extent->validDataLength};
}

}  // namespace

int CopyExfatFile(ScanSession& s, const NODE& node, CopyTarget& copy) {
  if (node.size == 0) return 1;
  const auto clusters = FileClusters(s, node);
  if (!clusters) return 0;
  CopyClusterExtent(s, clusters->first, copy, clusters->second);
  return 1;
}

std::uint8_t ExfatExtentRecoverable(ScanSession& s, const ClusterUse& use, const ExfatExtent& extent,
                                    std::uint64_t size) {
  ClusterExtent clusters = ExfatClusters(s, extent, false);
  // Past the valid data length the file reads as zeros: those clusters hold nothing of it.
  clusters.size = std::min(size, extent.validDataLength);
  return ExtentRecoverable(s, use, clusters);
}

std::uint8_t ExfatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node) {
  const std::optional<ExfatExtent> extent = ReadExtent(s, node);
  return extent ? ExfatExtentRecoverable(s, use, *extent, node.size) : RECOVERABLE_UNKNOWN;
}

}  // namespace vqu
