// FAT directory entries and cluster chains on a small FAT12, FAT16 or FAT32 volume made by hand: its first FAT
// and its data area (fixed root directory, clusters) come from the input. The volume is scanned as a
// logical drive (verify walk) or as a lost partition (cluster sweep, then merge walk), every low cluster
// number is followed through the FAT, and the data area is parsed once more as one folder's entries.

#include <algorithm>
#include <cstddef>

#include "engine/boot_sector.h"
#include "engine/fat_scan.h"
#include "engine/node.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint16_t SECTOR = 512;
constexpr std::uint64_t RESERVED_SECTORS = 1;
constexpr std::size_t ENTRY_BYTES = 32;
// Cluster numbers tried as chain starts: the special ones and the first data clusters.
constexpr std::uint32_t CHAIN_STARTS = 64;

constexpr std::uint32_t FIXED_ROOT_SECTORS = 32;

// The configuration byte: bit 0 FAT32, bit 1 lost partition, bits 2-3 the power of two of the sectors
// per cluster, bits 4-5 the FAT's sectors less one, bit 6 12-bit entries (without bit 0).
struct Layout {
  std::uint8_t fsType;
  int scanKind;
  std::uint8_t sectorsPerCluster;
  std::uint32_t fatSectors;
  std::uint8_t fatBits;
};

Layout ReadLayout(std::uint8_t config) {
  const bool fat32 = (config & 1) != 0;
  return {static_cast<std::uint8_t>(fat32 ? FS_FAT32 : FS_FAT16),
          (config & 2) != 0 ? SCAN_LOST_PARTITION : SCAN_LOGICAL_DRIVE,
          static_cast<std::uint8_t>(1U << ((config >> 2) & 3)), 1U + ((config >> 4) & 3),
          static_cast<std::uint8_t>(fat32                  ? 32
                                    : (config & 0x40) != 0 ? 12
                                                           : 16)};
}

void SetGeometry(const Layout& layout) {
  VOLUME& v = TestSession().volume;
  v.fsType = layout.fsType;
  v.bytesPerSector = SECTOR;
  v.sectorsPerCluster = layout.sectorsPerCluster;
  v.bytesPerCluster = static_cast<std::uint32_t>(SECTOR) * layout.sectorsPerCluster;
  v.fatSize = layout.fatSectors;
  v.fatStart = RESERVED_SECTORS;
  v.fat2Start = RESERVED_SECTORS + layout.fatSectors;
  v.dataStart = RESERVED_SECTORS + 2ULL * layout.fatSectors;
  v.fatBits = layout.fatBits;
  // Every cluster the FAT has an entry for, as the highest valid number.
  const std::uint32_t entries = layout.fatSectors * SECTOR * 8 / layout.fatBits;
  v.clusterCount = entries - 1;
  v.rootSectors = layout.fsType == FS_FAT16 ? FIXED_ROOT_SECTORS : 0;
  v.totalSectors = v.dataStart + v.rootSectors + static_cast<std::uint64_t>(v.clusterCount) * v.sectorsPerCluster;
}

// Parents and children agree, and the tree is no larger than the volume's entries allow: each entry
// of the data area makes at most one node per read of its cluster, a folder cluster is read at most
// twice (live and deleted), and the sweep adds at most one folder (and a placeholder) per cluster.
void CheckTree(std::uint64_t dataBytes) {
  std::uint64_t nodes = 0;
  WalkChain(TestSession().tree.root->firstChild, [&](NODE& node) {
    ++nodes;
    for (const NODE* child = node.firstChild; child != nullptr; child = child->next) {
      FuzzCheck(child->parent == &node, "a child's parent is the folder whose list holds it");
    }
    return WalkStep::Continue;
  });
  const std::uint64_t limit = 2 * (dataBytes / ENTRY_BYTES) + 2ULL * TestSession().volume.clusterCount + 2;
  FuzzCheck(nodes <= limit, "the found tree is larger than the volume's entries");
}

void CheckChains() {
  const std::uint32_t last = std::min(TestSession().volume.clusterCount + 2, CHAIN_STARTS);
  for (std::uint32_t first = 0; first <= last; ++first) {
    const ClusterChain chain = BuildClusterChain(TestSession(), first);
    FuzzCheck(chain.size() <= TestSession().volume.clusterCount, "a chain is longer than the volume's clusters");
    FuzzCheck(chain.empty() || chain.front() == first, "a chain starts at its first cluster");
    for (const std::uint32_t cluster : chain) {
      FuzzCheck(cluster >= 2 && cluster <= TestSession().volume.clusterCount,
                "a chain names a cluster outside the volume");
    }
  }
}

}  // namespace

int FuzzFatEntries(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const Layout layout = ReadLayout(reader.U8());
  const FuzzInput fat = reader.Take(static_cast<std::size_t>(layout.fatSectors) * SECTOR);
  const FuzzInput data = reader.Rest();

  MemoryImage& image = SharedImage();
  if (!image.OpenUnrecognized()) return 0;
  SetGeometry(layout);
  image.Reset(TestSession().volume.totalSectors * SECTOR);
  image.Write(TestSession().volume.fatStart * SECTOR, fat);
  image.Write(TestSession().volume.dataStart * SECTOR, data);

  ScanVolume(TestSession(), layout.scanKind, nullptr);
  CheckTree(TestSession().volume.totalSectors * SECTOR);
  CheckChains();

  // The whole data area as the entries of one folder, in the scan's walk mode.
  const int mode = layout.scanKind == SCAN_LOST_PARTITION ? WALK_MERGE : WALK_VERIFY;
  TestSession().tree.Start(layout.fsType);
  ParseFatEntries(TestSession(), data, TestSession().tree.root, mode);
  for (const NODE* child = TestSession().tree.root->firstChild; child != nullptr; child = child->next) {
    FuzzCheck(child->name.size() % 256 == child->nameLength, "nameLength is the name's length modulo 256");
  }
  return 0;
}

}  // namespace vqu
