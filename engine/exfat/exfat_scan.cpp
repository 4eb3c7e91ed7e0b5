#include "engine/exfat/exfat_scan.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "engine/exfat/exfat_clusters.h"
#include "engine/exfat/exfat_driver.h"
#include "engine/fat_scan.h"
#include "engine/le.h"
#include "engine/node.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// No folder may grow past 256 MiB; a longer length or chain is damage, and reading it would cost that
// much memory for nothing.
constexpr std::uint64_t MAX_FOLDER_BYTES = std::uint64_t{256} * 1024 * 1024;
constexpr std::uint8_t TYPE_KIND = static_cast<std::uint8_t>(~exdir::IN_USE);

bool IsDataCluster(const VOLUME& v, std::uint64_t cluster) { return cluster >= 2 && cluster - 2 < v.clusterCount; }

std::uint64_t MaxFolderClusters(const VOLUME& v) {
  return std::max<std::uint64_t>(1, MAX_FOLDER_BYTES / std::max<std::uint64_t>(v.bytesPerCluster, 1));
}

// The clusters of a folder in order, cut at MAX_FOLDER_BYTES and at the medium's end.
std::vector<std::uint32_t> FolderClusters(ScanSession& s, const ExfatExtent& extent, bool live) {
  const VOLUME& v = s.volume;
  const std::uint64_t limit = MaxFolderClusters(v);
  ClusterExtent clusters = ExfatClusters(s, extent, live);
  std::vector<std::uint32_t> list = std::move(clusters.chain);
  if (list.empty() && v.bytesPerCluster != 0) {
    const std::uint64_t count = std::min(limit, (extent.dataLength + v.bytesPerCluster - 1) / v.bytesPerCluster);
    for (std::uint64_t i = 0; i < count && IsDataCluster(v, std::uint64_t{extent.firstCluster} + i); ++i) {
      list.push_back(static_cast<std::uint32_t>(extent.firstCluster + i));
    }
  }
  if (list.size() > limit) list.resize(static_cast<std::size_t>(limit));
  const std::uint64_t mediumSectors = MediumSectors(v, s.SourceBytes());
  if (mediumSectors != 0) {
    const auto past = std::find_if(list.begin(), list.end(), [&](std::uint32_t cluster) {
      return FatClusterSector(v, cluster) + v.sectorsPerCluster > mediumSectors;
    });
    list.erase(past, list.end());
  }
  return list;
}

// The root folder has no stream extension: its chain is its length.
std::vector<std::uint32_t> RootClusters(ScanSession& s) {
  ClusterChain chain = BuildClusterChain(s, s.volume.rootCluster);
  const std::uint64_t limit = MaxFolderClusters(s.volume);
  if (chain.size() > limit) chain.resize(static_cast<std::size_t>(limit));
  return chain;
}

// The bytes of `clusters`, read a run of consecutive clusters at a time; unreadable sectors stay zeros.
std::vector<std::uint8_t> ReadClusters(ScanSession& s, std::span<const std::uint32_t> clusters) {
  const std::size_t bytesPerCluster = s.volume.bytesPerCluster;
  std::vector<std::uint8_t> bytes(clusters.size() * bytesPerCluster, 0);
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t run = 1;
    while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run) ++run;
    ReadSectors(s, std::span(bytes).subspan(i * bytesPerCluster, run * bytesPerCluster),
                FatClusterSector(s.volume, clusters[i]));
    i += run;
  }
  return bytes;
}

// The volume byte offset of the folder byte `offset`, 0 when `clusters` does not reach it.
std::uint64_t VolumeOffset(const VOLUME& v, std::span<const std::uint32_t> clusters, std::uint64_t offset) {
  if (v.bytesPerCluster == 0) return 0;
  const std::uint64_t index = offset / v.bytesPerCluster;
  if (index >= clusters.size()) return 0;
  const std::uint64_t sector = FatClusterSector(v, clusters[index]);
  return sector * v.bytesPerSector + offset % v.bytesPerCluster;
}

void SendProgress(JobWindow* window, std::uint64_t done, std::uint64_t total) {
  if (window != nullptr) window->Send(UWM_JOB_PROGRESS, done, total);
}

std::uint8_t ItemFlags(const ExfatEntrySet& set, const NODE* folder) {
  std::uint8_t flags = set.IsFolder() ? NODE_FOLDER : 0;
  // Everything in a deleted folder counts as deleted.
  if (set.live && folder->IsLive()) flags |= NODE_LIVE;
  if (!set.checksumMatches) flags |= NODE_DAMAGED;
  return flags;
}

}  // namespace

bool LocateExfatBitmap(ScanSession& s) {
  s.volume.bitmapCluster = 0;
  s.volume.bitmapBytes = 0;
  const std::vector<std::uint32_t> clusters = RootClusters(s);
  if (clusters.empty()) return false;
  const std::vector<std::uint8_t> bytes = ReadClusters(s, clusters);
  for (std::size_t at = 0; le::Fits(bytes, at, exdir::ENTRY_SIZE); at += exdir::ENTRY_SIZE) {
    if (bytes[at] == exdir::END_OF_FOLDER) break;
    if (bytes[at] != exdir::TYPE_BITMAP) continue;
    const auto entry = std::span(bytes).subspan(at, exdir::ENTRY_SIZE);
    s.volume.bitmapCluster = le::U32(entry, exdir::FIRST_CLUSTER);
    s.volume.bitmapBytes = le::U64(entry, exdir::DATA_LENGTH);
    break;
  }
  return true;
}

std::vector<ExfatSubfolder> ParseExfatFolder(ScanSession& s, std::span<const std::uint8_t> entries,
                                             std::span<const std::uint32_t> clusters, NODE* folder) {
  std::vector<ExfatSubfolder> subfolders;
  std::size_t at = 0;
  while (le::Fits(entries, at, exdir::ENTRY_SIZE)) {
    const std::uint8_t type = entries[at];
    if (type == exdir::END_OF_FOLDER) break;
    // The bitmap, up-case table and label are the volume's own entries, not items; a set that does not
    // hold together is passed one entry at a time, so a live set after it is still found.
    const std::optional<ExfatEntrySet> set =
        (type & TYPE_KIND) == (exdir::TYPE_FILE & TYPE_KIND) ? ParseExfatEntrySet(entries.subspan(at)) : std::nullopt;
    if (!set) {
      at += exdir::ENTRY_SIZE;
      continue;
    }
    NODE* node = s.tree.NewNode();
    s.tree.SetName(*node, set->name);
    s.tree.SetTimes(*node, {InstantOf(set->created), InstantOf(set->modified), InstantOf(set->accessed), {}});
    node->id = set->extent.firstCluster;
    node->parentId = folder->id;
    node->flags = ItemFlags(*set, folder);
    node->size = set->IsFolder() ? 0 : set->extent.dataLength;
    node->createDate = set->created.date;
    node->accessDate = set->accessed.date;
    node->recordSector = VolumeOffset(s.volume, clusters, at + exdir::ENTRY_SIZE);
    node->parent = folder;
    node->next = folder->firstChild;
    folder->firstChild = node;
    if (set->IsFolder()) {
      subfolders.push_back({node, set->extent});
    } else {
      ++s.tree.filesFound;
      // The entry set is at hand: no need to read it again after the scan.
      if (!node->IsLive() && !s.clusterUse.Empty()) {
        s.tree.SetRecoverable(*node, ExfatExtentRecoverable(s, s.clusterUse, set->extent, node->size));
      }
    }
    at += set->entryCount * exdir::ENTRY_SIZE;
  }
  return subfolders;
}

namespace {

// The clusters the walk did not read that start with an entry set whose checksum holds: what is left of
// folders no entry leads to any more. Only the head of each cluster is read, where such a set would
// begin: reading whole clusters would cost as much as reading the volume.
std::vector<std::uint32_t> SweepOrphanFolders(ScanSession& s, JobWindow* window,
                                              const std::unordered_set<std::uint32_t>& walked) {
  std::vector<std::uint32_t> found;
  const VOLUME& v = s.volume;
  if (v.bytesPerCluster == 0 || v.bytesPerSector == 0) return found;
  const std::uint64_t mediumSectors = MediumSectors(v, s.SourceBytes());
  // Whole sectors that hold the longest set.
  const std::uint64_t setBytes = std::uint64_t{exdir::MAX_SECONDARY_COUNT + 1} * exdir::ENTRY_SIZE;
  const std::uint64_t headSectors = (setBytes + v.bytesPerSector - 1) / v.bytesPerSector;
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(headSectors * v.bytesPerSector, v.bytesPerCluster)));
  const std::uint64_t end = std::uint64_t{v.clusterCount} + 2;
  for (std::uint64_t cluster = 2; cluster < end; ++cluster) {
    const auto number = static_cast<std::uint32_t>(cluster);
    if (walked.count(number) != 0) continue;
    if ((cluster & 0xFFF) == 0) {
      if (!s.job.GoesOn()) break;
      SendProgress(window, cluster - 2, end - 2);
    }
    const std::uint64_t sector = FatClusterSector(v, number);
    if (mediumSectors != 0 && sector + v.sectorsPerCluster > mediumSectors) break;
    std::fill(head.begin(), head.end(), 0);
    if (ReadRaw(s, head, sector) != 0) continue;
    const std::optional<ExfatEntrySet> set = ParseExfatEntrySet(head);
    if (set && set->checksumMatches) found.push_back(number);
  }
  return found;
}

}  // namespace

void WalkExfatVolume(ScanSession& s, JobWindow* window, bool lostVolume) {
  LoadClusterUse(s);
  s.tree.filesFound = 0;
  s.tree.filesVisited = 0;
  // A cluster is parsed once as part of a live folder and once as part of a deleted one: damaged or
  // hostile entries naming a folder's own cluster, an ancestor's, or a cluster inside another folder
  // would otherwise loop, or list the same entries again for every such entry. A folder whose first
  // cluster was read stays empty; one whose later cluster was read ends before it.
  std::unordered_set<std::uint64_t> read;
  const auto firstRead = [&read](std::uint32_t cluster, const NODE* folder) {
    return read.insert((std::uint64_t{cluster} << 1) | (folder->flags & NODE_LIVE)).second;
  };
  const auto unreadPart = [&firstRead](std::vector<std::uint32_t> clusters, const NODE* folder) {
    for (std::size_t i = 1; i < clusters.size(); ++i) {
      if (!firstRead(clusters[i], folder)) {
        clusters.resize(i);
        break;
      }
    }
    return clusters;
  };
  // Every cluster a folder's read brought, for the sweep.
  std::unordered_set<std::uint32_t> walked;
  struct Pending {
    NODE* folder;
    std::vector<std::uint32_t> clusters;
  };
  std::vector<Pending> pending;
  const auto walk = [&] {
    while (!pending.empty() && s.job.GoesOn()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      walked.insert(next.clusters.begin(), next.clusters.end());
      const std::vector<std::uint8_t> bytes = ReadClusters(s, next.clusters);
      for (const ExfatSubfolder& sub : ParseExfatFolder(s, bytes, next.clusters, next.folder)) {
        if (!IsDataCluster(s.volume, sub.extent.firstCluster) || !firstRead(sub.extent.firstCluster, sub.node))
          continue;
        pending.push_back({sub.node, unreadPart(FolderClusters(s, sub.extent, sub.node->IsLive()), sub.node)});
      }
      s.tree.filesVisited = s.tree.filesFound;
      SendProgress(window, s.tree.filesVisited, s.tree.filesFound);
    }
  };
  firstRead(s.volume.rootCluster, s.tree.root);
  pending.push_back({s.tree.root, unreadPart(RootClusters(s), s.tree.root)});
  walk();
  // On a lost volume, whose root may be gone, what is left of folders no entry leads to goes under
  // "Lost", as "#" and its first cluster. A mounted volume's folders hang from its root; the sweep
  // would cost most of its scan time there (a probe of every free cluster).
  if (!lostVolume) return;
  NODE* lost = s.tree.Lost();
  for (const std::uint32_t cluster : SweepOrphanFolders(s, window, walked)) {
    if (lost == nullptr || !s.job.GoesOn()) break;
    if (walked.count(cluster) != 0) continue;  // a folder an earlier orphan led to
    NODE* folder = s.tree.NewNode();
    s.tree.SetName(*folder, NumberName(cluster));
    folder->id = cluster;
    folder->parentId = lost->id;
    folder->flags = NODE_FOLDER;
    folder->parent = lost;
    folder->next = lost->firstChild;
    lost->firstChild = folder;
    firstRead(cluster, folder);
    pending.push_back({folder, {cluster}});
    walk();
  }
}

}  // namespace vqu
