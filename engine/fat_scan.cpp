#include "engine/fat_scan.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/boot_sector.h"
#include "engine/cluster_use.h"
#include "engine/fat_entry.h"
#include "engine/item_times.h"
#include "engine/le.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace vqu {

namespace {

constexpr std::uint32_t FIRST_DATA_CLUSTER = 2;
constexpr std::uint32_t FAT16_ROOT_ID = 1;
constexpr std::uint32_t FAT32_ROOT_ID = 2;
// FAT entry values that end a chain (besides 0, 1 and a self-reference).
constexpr std::uint32_t FAT12_ENTRY_MASK = 0x0FFF;
constexpr std::uint32_t FAT12_CHAIN_END = 0x0FF0;
constexpr std::uint32_t FAT16_CHAIN_END = 0xFFF0;
constexpr std::uint32_t FAT32_ENTRY_MASK = 0x0FFFFFFF;
constexpr std::uint32_t FAT32_CHAIN_END = 0x0FFFFFF0;
// exFAT entries use all 32 bits: from the bad-cluster mark up, an entry names no next cluster.
constexpr std::uint32_t EXFAT_CHAIN_END = 0xFFFFFFF7;

// Bytes read at a time by the sweep for folders.
constexpr std::uint64_t SWEEP_BATCH_BYTES = std::uint64_t{256} * 1024;

constexpr std::uint8_t ATTR_ENDS_FOLDER_ABOVE = 0x30;
constexpr std::uint8_t ATTR_SKIPPED_ABOVE = 0x38;
constexpr std::uint8_t ATTR_DAMAGED = 0x18;
// A long name takes at most 20 entries of 13 characters (names have at most 255); a longer run of
// long-name entries is damage, and collecting it whole would cost time and memory that grow with the
// square of its length. Only the characters nearest the short entry (the name's start) are kept.
constexpr std::size_t LONG_NAME_MAX_CHARACTERS = 20 * fatdir::LONG_NAME_PIECE_LENGTH;

// Root id: 1 (the fixed FAT12/16 root) or 2 (the FAT32 root cluster), the value of fsType. A ".." entry
// holding cluster 0 names it.
std::uint32_t RootId(ScanSession& s) { return s.volume.fsType; }

// Cluster numbers come from the disk; only these may become a sector number.
bool IsDataCluster(ScanSession& s, std::uint32_t cluster) {
  return cluster >= FIRST_DATA_CLUSTER && cluster <= s.volume.clusterCount;
}

void SendProgress(JobWindow* window, std::uint64_t done, std::uint64_t total) {
  if (window != nullptr) window->Send(UWM_JOB_PROGRESS, done, total);
}

// Entries of the first FAT, read one sector at a time; the last sectors read are kept. A 12-bit entry
// takes a byte and a half, so one can begin in a sector's last byte and end in the next sector: two
// sectors are kept for that width.
class FirstFat {
 public:
  explicit FirstFat(ScanSession& session)
      : s(session),
        bits_(s.volume.fatBits != 0 ? s.volume.fatBits : (s.volume.fsType == FS_FAT32 ? 32U : 16U)),
        bytesPerSector_(s.volume.bytesPerSector),
        sectors_(bits_ == 12 ? 2U : 1U),
        window_(static_cast<std::size_t>(bytesPerSector_) * sectors_) {}

  std::uint32_t Entry(std::uint32_t cluster) {
    if (bytesPerSector_ == 0) return 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(cluster) * bits_ / 8;
    const std::uint64_t sector = s.volume.fatStart + offset / bytesPerSector_;
    if (!loaded_ || sector != loadedSector_) {
      std::fill(window_.begin(), window_.end(), 0);
      ReadSectors(s, window_, sector);
      loaded_ = true;
      loadedSector_ = sector;
    }
    const std::uint64_t at = offset % bytesPerSector_;
    if (bits_ != 12) return static_cast<std::uint32_t>(le::UN(window_, at, bits_ / 8));
    // Even clusters hold the low 12 bits of their two bytes, odd ones the high 12.
    const std::uint16_t pair = le::U16(window_, at);
    return (cluster & 1U) != 0 ? pair >> 4 : pair & FAT12_ENTRY_MASK;
  }

 private:
  ScanSession& s;
  unsigned bits_;
  std::uint32_t bytesPerSector_;
  unsigned sectors_;
  std::vector<std::uint8_t> window_;
  bool loaded_ = false;
  std::uint64_t loadedSector_ = 0;
};

bool EndsChain(ScanSession& s, std::uint32_t current, std::uint32_t value) {
  if (value == current) return true;
  if (s.volume.fsType == FS_EXFAT) return value <= 1 || value >= EXFAT_CHAIN_END;
  if (s.volume.fsType == FS_FAT16) {
    const std::uint32_t end = s.volume.fatBits == 12 ? FAT12_CHAIN_END : FAT16_CHAIN_END;
    if (value <= 1 || value >= end) return true;
  }
  const std::uint32_t next = value & FAT32_ENTRY_MASK;
  return next <= 1 || next >= FAT32_CHAIN_END;
}

// The most clusters one chain can have, and the clusters a map of the first FAT covers: no more than the
// volume has, nor than its medium holds (past its end nothing is found or recovered, whatever the boot
// sector claims).
std::uint64_t MappedClusters(const VOLUME& volume) {
  return volume.chainLimit != 0 ? std::min(volume.chainLimit, volume.clusterCount) : volume.clusterCount;
}

// Follows a chain through the first FAT one cluster at a time, by the rules of BuildClusterChain: it
// ends at an end mark, a self-reference or a number outside the volume, and after clusterCount clusters
// or as many as the medium holds, whichever is fewer (so a chain that loops through several clusters
// ends soon, even under a boot sector that claims billions). A reader that stops early never pays for
// the rest of a long chain.
class ChainCursor {
 public:
  ChainCursor(ScanSession& session, std::uint32_t firstCluster)
      : s(session),
        fat_(session),
        next_(IsDataCluster(session, firstCluster) ? firstCluster : 0),
        limit_(MappedClusters(session.volume)) {}

  // The chain's next cluster, or 0 when it has ended.
  std::uint32_t Next() {
    const std::uint32_t cluster = next_;
    if (cluster == 0) return 0;
    next_ = 0;
    if (++taken_ < limit_) {
      const std::uint32_t value = fat_.Entry(cluster);
      const std::uint32_t following = s.volume.fsType == FS_EXFAT ? value : value & FAT32_ENTRY_MASK;
      // A damaged entry pointing past the volume ends the chain rather than a read far outside it.
      if (!EndsChain(s, cluster, value) && IsDataCluster(s, following)) next_ = following;
    }
    return cluster;
  }

 private:
  ScanSession& s;
  FirstFat fat_;
  std::uint32_t next_;
  std::uint64_t taken_ = 0;
  std::uint64_t limit_;
};

// Folders that passed the "." / ".." check during one walk, by cluster and live bit. A damaged or hostile
// folder can hold many entries for the same sub-folder cluster, at every level; reading each copy again
// would multiply the tree with every level. A folder cluster is read once as a live folder and once as
// a deleted one (so a renamed folder's old, deleted entry still shows its content); further copies
// stay empty, like a folder whose cluster belongs to another folder.
//
// Chains only ever merge or loop: a chain that reaches a cluster some folder's read has already brought
// (with the same live bit) goes on as that chain did, and one that comes back to a cluster of its own
// goes round again. Reading on would list the same entries once more for every folder whose chain is
// cross-linked into them, or once more per turn of a loop, so a damaged or hostile FAT could make the
// tree as large as the number of folders, or the cluster count, times the entries in the clusters. The
// read of a folder therefore stops at a later cluster of its chain that was read before: each cluster
// is parsed at most once as a later cluster of a chain (per live bit), besides once as a first one.
using ReadersByCluster = std::unordered_map<std::uint64_t, const NODE*>;
struct WalkedClusters {
  ReadersByCluster firstClusters;  // verified folders, by their first cluster
  ReadersByCluster readClusters;   // every cluster a folder's read brought, first clusters included
};

std::uint64_t ClusterKey(std::uint32_t cluster, const NODE* folder) {
  return (static_cast<std::uint64_t>(cluster) << 1) | (folder->flags & NODE_LIVE);
}

// True when `folder` may be read: the first folder verified with its cluster and live bit, or that
// same folder again (a later cluster of it).
bool FirstOfItsCluster(WalkedClusters* walked, const NODE* folder) {
  if (walked == nullptr) return true;
  const auto [it, inserted] = walked->firstClusters.try_emplace(ClusterKey(folder->id, folder), folder);
  return inserted || it->second == folder;
}

// Notes that `folder`'s read brings `cluster`; false for a later cluster that was read before.
bool NewClusterOfChain(WalkedClusters& walked, std::uint32_t cluster, const NODE* folder, bool first) {
  const bool inserted = walked.readClusters.try_emplace(ClusterKey(cluster, folder), folder).second;
  return first || inserted;
}

// Step 2 of the parse: the "." and ".." entries of a folder's first cluster. Returns false when the
// folder is to stay empty; `offset` moves past the two entries.
bool CheckDotEntries(ScanSession& s, EntryBytes buffer, NODE* folder, int mode, WalkedClusters* walked,
                     std::size_t& offset) {
  offset = 2 * fatdir::ENTRY_SIZE;
  if (mode != WALK_VERIFY) return true;
  const std::uint32_t own = EntryCluster(buffer);
  const EntryBytes dotDot = buffer.subspan(fatdir::ENTRY_SIZE);
  std::uint32_t up = EntryCluster(dotDot);
  if (up == 0) up = RootId(s);
  const bool parentAgrees = folder->parentId == up && folder->createDate == le::U16(dotDot, fatdir::CREATE_DATE);
  // The cluster belongs to another folder now. A live folder's entry is current, though: a wrong ".."
  // (naming the folder itself, another cluster, another date) is damage inside the folder and must not
  // empty it.
  if (folder->id != own || (!folder->IsLive() && !parentAgrees)) return false;
  s.tree.FindOrAdd(folder);
  return FirstOfItsCluster(walked, folder);
}

// A live folder whose cluster a live folder read before: a loop back to an ancestor, or a second entry
// for the same folder. It is listed once, where it was first reached.
bool IsRepeatedLiveFolder(ScanSession& s, const WalkedClusters& walked, const NODE* folder) {
  if (!folder->IsLive()) return false;
  const auto it = walked.firstClusters.find(ClusterKey(folder->id, folder));
  if (it == walked.firstClusters.end() || it->second == folder) return false;
  const auto indexed = s.tree.index.find(folder->id);
  return indexed == s.tree.index.end() || indexed->second != folder;
}

// An entry with no attribute bit is a plain file, and the case byte carries other flags besides the
// two case bits (Windows marks encrypted files there): neither is a reason to drop an entry.
bool SkipsShortEntry(ScanSession& s, EntryBytes entry, std::uint32_t cluster, const NODE* folder) {
  const std::uint8_t attributes = entry[fatdir::ATTRIBUTES];
  if (cluster <= s.volume.fsType || cluster > s.volume.clusterCount || cluster == folder->id) return true;
  return attributes > ATTR_SKIPPED_ABOVE || attributes == ATTR_DAMAGED;
}

std::uint8_t EntryFlags(EntryBytes entry, const NODE* folder) {
  const bool deleted = entry[0] == fatdir::DELETED;
  const bool isFolder = (entry[fatdir::ATTRIBUTES] & fatdir::ATTR_FOLDER) != 0;
  std::uint8_t flags = isFolder ? NODE_FOLDER : 0;
  if (!deleted) flags |= NODE_LIVE;
  // Everything in a deleted folder counts as deleted.
  if (folder->flags == NODE_FOLDER) flags &= static_cast<std::uint8_t>(~NODE_LIVE);
  return flags;
}

void LinkAtHead(NODE* node, NODE* folder) {
  node->parent = folder;
  node->next = folder->firstChild;
  folder->firstChild = node;
}

// Merge mode: a sub-folder entry names a folder the sweep found; that folder takes the entry's name and
// state. A folder entry without such a folder is dropped. Only folders are matched, so a file entry that
// shares the cluster never turns into a folder.
void MergeFolderEntry(NODE& found, NODE* folder) {
  for (NODE* child = folder->firstChild; child != nullptr; child = child->next) {
    if (!child->IsFolder() || child->id != found.id || child->createDate > found.createDate) continue;
    child->flags = found.flags;
    child->nameLength = found.nameLength;
    child->accessDate = found.accessDate;
    child->parentId = found.parentId;
    child->name = found.name;
    return;
  }
}

// What a short entry recorded: created to 10 ms, modified to 2 s, accessed as a date, all local times.
ItemTimes EntryTimes(EntryBytes entry) {
  ItemTimes times;
  times.created = InstantFromDos(le::U16(entry, fatdir::CREATE_DATE), le::U16(entry, fatdir::CREATE_TIME),
                                 le::U8(entry, fatdir::CREATE_TIME_10MS));
  times.modified = InstantFromDos(le::U16(entry, fatdir::WRITE_DATE), le::U16(entry, fatdir::WRITE_TIME));
  times.accessed = InstantFromDos(le::U16(entry, fatdir::ACCESS_DATE));
  return times;
}

// Steps 3.3 to 3.6 for one short entry.
void AddShortEntry(ScanSession& s, EntryBytes entry, const std::u16string& longName, NODE* folder, int mode) {
  const std::uint32_t cluster = EntryCluster(entry);
  if (SkipsShortEntry(s, entry, cluster, folder)) return;

  NODE found;
  s.tree.SetName(found, longName.empty() ? ShortEntryName(entry) : longName);
  s.tree.SetTimes(found, EntryTimes(entry));
  found.createDate = le::U16(entry, fatdir::CREATE_DATE);
  found.accessDate = le::U16(entry, fatdir::ACCESS_DATE);
  found.id = cluster;
  found.parentId = folder->id;
  found.flags = EntryFlags(entry, folder);
  found.size = found.IsFolder() ? 0 : le::U32(entry, fatdir::FILE_SIZE);

  if (mode == WALK_MERGE && found.IsFolder()) {
    MergeFolderEntry(found, folder);
    return;
  }
  NODE* node = s.tree.NewNode();
  *node = found;
  LinkAtHead(node, folder);
}

bool EndsFolder(EntryBytes entry) {
  const std::uint8_t attributes = entry[fatdir::ATTRIBUTES];
  return entry[0] == fatdir::END_OF_FOLDER || attributes > ATTR_ENDS_FOLDER_ABOVE || attributes == ATTR_DAMAGED;
}

bool IsLongNameEntry(EntryBytes entry) { return entry[fatdir::ATTRIBUTES] == fatdir::ATTR_LONG_NAME; }

// `pending` carries a long name whose entries end one cluster into the next one, where its short
// entry stands; without it such a file would lose its long name. Null when parsing one buffer alone.
int ParseEntries(ScanSession& s, EntryBytes buffer, NODE* folder, int mode, WalkedClusters* walked,
                 std::u16string* pending) {
  std::u16string carried = pending != nullptr ? std::exchange(*pending, {}) : std::u16string{};
  std::size_t offset = 0;
  if (carried.empty() && le::U8(buffer, fatdir::ATTRIBUTES) == fatdir::ATTR_VOLUME_LABEL) offset = fatdir::ENTRY_SIZE;
  if (StartsWithDotEntries(buffer) && !CheckDotEntries(s, buffer, folder, mode, walked, offset)) return 1;

  while (offset < buffer.size()) {
    if (!le::Fits(buffer, offset, fatdir::ENTRY_SIZE)) return 0;
    EntryBytes entry = buffer.subspan(offset, fatdir::ENTRY_SIZE);
    std::u16string longName = std::exchange(carried, {});
    const bool continuesRun = !longName.empty();
    if (!continuesRun && EndsFolder(entry)) return 1;
    if (continuesRun || (IsLongNameEntry(entry) && entry[fatdir::CASE_BYTE] == 0)) {
      // Sequence numbers and checksums are not examined: a deleted file's long-name entries keep their
      // characters, only their first byte is overwritten.
      while (IsLongNameEntry(entry)) {
        longName.insert(0, LongNamePiece(entry));
        if (longName.size() > LONG_NAME_MAX_CHARACTERS) longName.resize(LONG_NAME_MAX_CHARACTERS);
        offset += fatdir::ENTRY_SIZE;
        if (!le::Fits(buffer, offset, fatdir::ENTRY_SIZE)) {
          if (pending != nullptr) *pending = std::move(longName);
          return 0;
        }
        entry = buffer.subspan(offset, fatdir::ENTRY_SIZE);
      }
    }
    AddShortEntry(s, entry, longName, folder, mode);
    offset += fatdir::ENTRY_SIZE;
  }
  return 0;
}

void ReadFolder(ScanSession& s, NODE* folder, int mode, WalkedClusters* walked) {
  const std::uint32_t id = folder->id;
  if (id == LOST_FOLDER_ID) return;
  if (s.volume.fsType == FS_FAT16 && id == FAT16_ROOT_ID) {
    // The fixed root folder, in the sectors its entry count fills (224 entries on a floppy, 512 on a
    // disk): reading more would take the first data clusters for root entries.
    std::vector<std::uint8_t> root(static_cast<std::size_t>(s.volume.rootSectors) * s.volume.bytesPerSector, 0);
    ReadSectors(s, root, s.volume.dataStart);
    ParseEntries(s, root, folder, mode, walked, nullptr);
    return;
  }
  // A placeholder's id comes from a ".." entry and may name no cluster at all.
  if (!IsDataCluster(s, id) || s.volume.bytesPerCluster == 0) return;
  const bool fat32Root = s.volume.fsType == FS_FAT32 && id == FAT32_ROOT_ID;
  ChainCursor chain(s, id);
  std::vector<std::uint8_t> cluster(s.volume.bytesPerCluster);
  std::u16string pendingLongName;
  bool first = true;
  for (std::uint32_t number = chain.Next(); number != 0; number = chain.Next(), first = false) {
    // A damaged chain can run through the whole volume.
    if (!first && !s.job.GoesOn()) return;
    if (!NewClusterOfChain(*walked, number, folder, first)) return;
    std::fill(cluster.begin(), cluster.end(), 0);
    ReadSectors(s, cluster, FatClusterSector(s.volume, number));
    if (first && !fat32Root && !StartsWithDotEntries(cluster)) return;
    if (ParseEntries(s, cluster, folder, mode, walked, &pendingLongName) == 1) return;
  }
}

std::uint64_t CountFiles(const NODE* folder) {
  std::uint64_t files = 0;
  for (const NODE* child = folder->firstChild; child != nullptr; child = child->next) {
    if (!child->IsFolder()) ++files;
  }
  return files;
}

// A folder the sweep found by its "." entry; a placeholder made earlier for its id takes its date and
// parent instead. Returns the indexed node.
NODE* AddSweptFolder(ScanSession& s, std::uint32_t id, std::uint32_t parentId, std::uint16_t createDate) {
  NODE* node = s.tree.NewNode();
  node->flags = NODE_FOLDER;
  node->createDate = createDate;
  node->id = id;
  node->parentId = parentId;
  s.tree.SetName(*node, NumberName(id));
  NODE* indexed = s.tree.FindOrAdd(node);
  if (indexed != node) {
    indexed->createDate = createDate;
    indexed->parentId = parentId;
    s.tree.FreeNode(node);
  }
  // Only an unlinked node may be attached; each cluster is swept once, so this holds for placeholders.
  if (indexed->parentId != NODE_UNKNOWN_PARENT && indexed->parent == nullptr) s.tree.Attach(indexed);
  return indexed;
}

// Calls `visit(cluster, value)` for each of the first `clusters` data clusters whose entry the first FAT
// holds, in order, reading the FAT in large batches. Returns how many were visited: 0 when the FAT cannot
// be read or the job was stopped (the FAT of a large volume takes a while).
template <typename Visit>
std::uint64_t ForEachFatEntry(ScanSession& s, std::uint64_t clusters, Visit&& visit) {
  const unsigned bits = s.volume.fatBits != 0 ? s.volume.fatBits : (s.volume.fsType == FS_FAT32 ? 32U : 16U);
  const std::uint32_t bytesPerSector = s.volume.bytesPerSector;
  if (clusters == 0 || bytesPerSector == 0) return 0;
  const std::uint64_t last = FIRST_DATA_CLUSTER + clusters;  // one past the last cluster looked at
  std::uint64_t fatBytes = (last * bits + 7) / 8;
  // Past the FAT's own sectors lies something else: clusters whose entries it cannot hold are not visited.
  if (s.volume.fatSize != 0)
    fatBytes = std::min<std::uint64_t>(fatBytes, std::uint64_t{s.volume.fatSize} * bytesPerSector);
  // A 12-bit FAT (at most 6 KiB) is read whole, so that no entry straddles two reads; wider entries never
  // straddle a sector.
  const std::uint64_t batch = bits == 12 ? (fatBytes + bytesPerSector - 1) / bytesPerSector * bytesPerSector
                                         : CLUSTER_MAP_BATCH_BYTES / bytesPerSector * bytesPerSector;
  if (batch == 0) return 0;
  std::vector<std::uint8_t> buffer;
  std::uint64_t cluster = FIRST_DATA_CLUSTER;
  for (std::uint64_t start = 0; start < fatBytes && cluster < last; start += batch) {
    if (!s.job.GoesOn()) return 0;
    // A sector that cannot be read keeps these bytes: its clusters count as in use.
    buffer.assign(static_cast<std::size_t>(
                      std::min(batch, (fatBytes - start + bytesPerSector - 1) / bytesPerSector * bytesPerSector)),
                  0xFF);
    if (!ReadSectors(s, buffer, s.volume.fatStart + start / bytesPerSector)) return 0;
    for (; cluster < last; ++cluster) {
      const std::uint64_t at = cluster * bits / 8 - start;
      if (at + (bits == 32 ? 4 : 2) > buffer.size()) break;
      std::uint32_t value = 0;
      if (bits == 12) {
        const std::uint16_t pair = le::U16(buffer, at);
        value = (cluster & 1U) != 0 ? pair >> 4 : pair & FAT12_ENTRY_MASK;
      } else {
        value = static_cast<std::uint32_t>(le::UN(buffer, at, bits / 8));
        if (bits == 32) value &= FAT32_ENTRY_MASK;
      }
      visit(cluster, value);
    }
  }
  return cluster - FIRST_DATA_CLUSTER;
}

// The map of which clusters the first FAT gives to a file (a non-zero entry); `alsoVisit(cluster, value)`
// sees each entry on the way.
template <typename Visit>
ClusterUse MapFatClusters(ScanSession& s, Visit&& alsoVisit) {
  const std::uint64_t clusters = MappedClusters(s.volume);
  std::vector<std::uint8_t> used(static_cast<std::size_t>((clusters + 7) / 8));
  const std::uint64_t mapped = ForEachFatEntry(s, clusters, [&](std::uint64_t cluster, std::uint32_t value) {
    const std::uint64_t index = cluster - FIRST_DATA_CLUSTER;
    if (value != 0) used[static_cast<std::size_t>(index / 8)] |= static_cast<std::uint8_t>(1U << (index % 8));
    alsoVisit(cluster, value);
  });
  if (mapped == 0) return {};
  return ClusterUse(FIRST_DATA_CLUSTER, mapped, std::move(used));
}

// The clusters of a mounted volume that a live chain holds, after the walk: where no orphan folder can
// start, since their bytes are a live item's. An allocated cluster that another allocated cluster leads to
// lies inside a chain; an allocated cluster that a live entry the walk found names is the start of one.
// Left to look at are the free clusters and the first clusters of chains no live entry names (a lost
// folder's among them). Indexed from cluster 2; empty when the FAT cannot be read.
std::vector<bool> LiveChainClusters(ScanSession& s) {
  const std::uint64_t clusters = MappedClusters(s.volume);
  std::vector<bool> held(static_cast<std::size_t>(clusters));
  const auto hold = [&held, clusters](std::uint64_t cluster) {
    if (cluster >= FIRST_DATA_CLUSTER && cluster - FIRST_DATA_CLUSTER < clusters)
      held[static_cast<std::size_t>(cluster - FIRST_DATA_CLUSTER)] = true;
  };
  ClusterUse use = MapFatClusters(s, [&hold](std::uint64_t /*cluster*/, std::uint32_t value) {
    if (value != 0) hold(value);  // chain ends and bad-cluster marks lie past every cluster number
  });
  if (use.Empty()) return {};
  WalkChain(s.tree.root, [&hold](const NODE& node) {
    if (node.IsLive()) hold(node.id);
    return WalkStep::Continue;
  });
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = held[i] && use.InUse(FIRST_DATA_CLUSTER + i);
  // The estimate after the scan needs the same map: it is not read twice.
  if (s.estimatesRecoverable && s.clusterUse.Empty()) s.clusterUse = std::move(use);
  return held;
}

bool IsPassed(const std::vector<bool>& passed, std::uint64_t cluster) {
  return cluster >= FIRST_DATA_CLUSTER && cluster - FIRST_DATA_CLUSTER < passed.size() &&
         passed[static_cast<std::size_t>(cluster - FIRST_DATA_CLUSTER)];
}

// The cluster sweep: hands `found` every cluster whose first sector opens with "." and ".." entries
// and whose "." names the cluster itself, with the cluster of ".." (the root id for 0) and the date of
// ".". Clusters set in `passed` (indexed from cluster 2) are not read.
template <typename Found>
void SweepFolders(ScanSession& s, JobWindow* window, const std::vector<bool>& passed, Found&& found) {
  std::uint32_t cluster = s.volume.fsType == FS_FAT16 ? FIRST_DATA_CLUSTER : FAT32_ROOT_ID + 1;
  const std::uint64_t bytesPerSector = s.volume.bytesPerSector;
  const std::uint64_t sectorsPerCluster = s.volume.sectorsPerCluster;
  if (bytesPerSector == 0 || sectorsPerCluster == 0) return;
  // Whole clusters are read in batches of about SWEEP_BATCH_BYTES: one read per cluster would cost a
  // system call for every cluster of the volume.
  const std::uint64_t batchClusters =
      std::max<std::uint64_t>(1, SWEEP_BATCH_BYTES / (bytesPerSector * sectorsPerCluster));
  std::vector<std::uint8_t> batch(static_cast<std::size_t>(batchClusters * sectorsPerCluster * bytesPerSector));
  // A cluster that starts past the medium's end holds no folder. A damaged boot sector can claim
  // billions of clusters on a small disk; reading each of them would take hours to find nothing. The
  // cluster count of a FAT12/16 volume includes the sectors of its fixed root folder, so the last
  // clusters of a sound one start up to that many sectors past its end: the sweep ends beyond them.
  const std::uint64_t mediumSectors = MediumSectors(s.volume, s.SourceBytes());
  const std::uint64_t sweepEnd = mediumSectors + s.volume.rootSectors;
  // Cluster `cluster` lies in the batch read last when batchFirst <= cluster < batchEnd.
  std::uint64_t batchFirst = 0;
  std::uint64_t batchEnd = 0;
  bool inHole = false;  // the batch is a stretch of the source known to read as zeros
  // Where the data found last ends is asked for once: batches cut short by passed clusters would otherwise
  // cost a system call each to learn that they lie in data.
  std::uint64_t dataUntil = 0;  // sectors before this were found to be data, not a hole
  while (cluster < s.volume.clusterCount && s.job.GoesOn()) {
    const std::uint64_t first = FatClusterSector(s.volume, cluster);
    if (mediumSectors != 0 && first >= sweepEnd) break;
    SendProgress(window, cluster, s.volume.clusterCount);
    if (IsPassed(passed, cluster)) {
      ++cluster;
      continue;
    }
    if (cluster >= batchEnd) {
      // A first sector that reads as zeros opens no folder: clusters whose first sector lies in a hole of
      // a sparse image are passed over unread (still one progress step each).
      const std::uint64_t data = first < dataUntil ? first : NextDataSector(s, first);
      if (data == first && first >= dataUntil) dataUntil = DataEndSector(s, first);
      inHole = data > first;
      batchFirst = cluster;
      if (inHole) {
        batchEnd = std::min<std::uint64_t>(s.volume.clusterCount,
                                           cluster + (data - first + sectorsPerCluster - 1) / sectorsPerCluster);
      } else {
        std::uint64_t count = std::min<std::uint64_t>(batchClusters, s.volume.clusterCount - cluster);
        // Clusters passed over are not read either: the batch ends before the next of them.
        for (std::uint64_t i = 1; i < count; ++i) {
          if (IsPassed(passed, cluster + i)) {
            count = i;
            break;
          }
        }
        // The last batch stops at the medium's end, so that no read fails for lying past it.
        if (mediumSectors != 0 && first < mediumSectors) {
          count =
              std::min<std::uint64_t>(count, std::max<std::uint64_t>(1, (mediumSectors - first) / sectorsPerCluster));
        }
        const auto bytes = std::span(batch).first(static_cast<std::size_t>(count * sectorsPerCluster * bytesPerSector));
        // Only a batch that does not read whole goes the slow way, where unreadable sectors read as zeros.
        if (ReadRaw(s, bytes, first) != 0) {
          std::fill(bytes.begin(), bytes.end(), 0);
          ReadSectors(s, bytes, first);
        }
        batchEnd = cluster + count;
      }
    }
    if (!inHole) {
      const auto sector = std::span(batch).subspan(
          static_cast<std::size_t>((cluster - batchFirst) * sectorsPerCluster * bytesPerSector),
          static_cast<std::size_t>(bytesPerSector));
      if (StartsWithDotEntries(sector)) {
        const std::uint32_t own = EntryCluster(sector);
        const EntryBytes dotDot = EntryBytes(sector).subspan(fatdir::ENTRY_SIZE);
        std::uint32_t up = EntryCluster(dotDot);
        if (up == 0) up = RootId(s);
        if (own == cluster) found(own, up, le::U16(sector, fatdir::CREATE_DATE));
      }
    }
    ++cluster;
  }
}

}  // namespace

ClusterUse ReadFatClusterUse(ScanSession& s) {
  return MapFatClusters(s, [](std::uint64_t /*cluster*/, std::uint32_t /*value*/) {});
}

ClusterChain BuildClusterChain(ScanSession& s, std::uint32_t firstCluster) {
  ClusterChain chain;
  ChainCursor cursor(s, firstCluster);
  for (std::uint32_t cluster = cursor.Next(); cluster != 0; cluster = cursor.Next()) chain.push_back(cluster);
  return chain;
}

void ReadFatFolder(ScanSession& s, NODE* folder, int mode) {
  WalkedClusters walked;
  ReadFolder(s, folder, mode, &walked);
}

int ParseFatEntries(ScanSession& s, std::span<const std::uint8_t> buffer, NODE* folder, int mode) {
  return ParseEntries(s, buffer, folder, mode, nullptr, nullptr);
}

int WalkFatFolder(ScanSession& s, NODE* folder, JobWindow* window, int mode) {
  WalkedClusters walked;
  // Depth first in list order, with an explicit stack: a damaged disk can nest folders thousands deep.
  // Each level holds the link to the next child to visit (so a repeated folder can be unlinked); a level
  // ends when its list is used up or the job stops.
  std::vector<NODE**> levels;
  const auto enter = [&](NODE* entered) {
    s.tree.filesFound += CountFiles(entered);
    levels.push_back(&entered->firstChild);
  };
  ReadFolder(s, folder, mode, &walked);
  enter(folder);
  while (!levels.empty()) {
    NODE** link = levels.back();
    NODE* child = *link;
    if (child == nullptr) {
      levels.pop_back();
      continue;
    }
    SendProgress(window, s.tree.filesVisited, s.tree.filesFound);
    if (!s.job.GoesOn()) {
      levels.pop_back();
      continue;
    }
    if (!child->IsFolder()) {
      levels.back() = &child->next;
      ++s.tree.filesVisited;
      continue;
    }
    ReadFolder(s, child, mode, &walked);
    if (IsRepeatedLiveFolder(s, walked, child)) {
      // Neither indexed nor reachable once unlinked: it goes with what its read added below it.
      *link = child->next;
      s.tree.FreeSubtree(child);
      continue;
    }
    levels.back() = &child->next;
    enter(child);
  }
  return s.job.runFlag.load();
}

int SweepFatClusters(ScanSession& s, JobWindow* window) {
  SweepFolders(s, window, {}, [&s](std::uint32_t id, std::uint32_t parentId, std::uint16_t createDate) {
    AddSweptFolder(s, id, parentId, createDate);
  });
  return s.job.runFlag.load();
}

int AddOrphanFolders(ScanSession& s, JobWindow* window) {
  std::vector<NODE*> swept;
  SweepFolders(
      s, window, LiveChainClusters(s),
      [&s, &swept](std::uint32_t id, std::uint32_t parentId, std::uint16_t createDate) {
        // Folders the walk reached are in the tree already; a placeholder the sweep made for a parent is not.
        const auto indexed = s.tree.index.find(id);
        if (indexed != s.tree.index.end() && (indexed->second->parent != nullptr || indexed->second == s.tree.root))
          return;
        NODE* node = AddSweptFolder(s, id, parentId, createDate);
        if (std::find(swept.begin(), swept.end(), node) == swept.end()) swept.push_back(node);
      });
  s.tree.AdoptOrphans();
  // Each swept folder's entries name its swept sub-folders and add its files, as the merge walk does on
  // a lost volume.
  WalkedClusters walked;
  for (NODE* folder : swept) {
    if (!s.job.GoesOn()) break;
    ReadFolder(s, folder, WALK_MERGE, &walked);
    s.tree.filesFound += CountFiles(folder);
  }
  return s.job.runFlag.load();
}

}  // namespace vqu
