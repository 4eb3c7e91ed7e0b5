// exFAT entry sets on a small exFAT volume made by hand (512-byte clusters): its FAT and its cluster
// heap, root folder first, come from the input. The volume is recognised as vqu recognises an image,
// walked, its files copied and previewed; the heap is parsed once more as one folder's entries, and
// every offset of it as the start of a set.
//
//   u8 flags | FAT (FAT_SECTORS sectors) | cluster heap from cluster 2 on

#include <algorithm>
#include <array>
#include <cstddef>

#include "engine/exfat/exfat_boot.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/exfat/exfat_scan.h"
#include "engine/node.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint64_t SECTOR = 512;
constexpr std::uint32_t FAT_OFFSET = 24;
constexpr std::uint32_t FAT_SECTORS = 4;
constexpr std::uint32_t HEAP_OFFSET = FAT_OFFSET + FAT_SECTORS;
constexpr std::uint32_t CLUSTERS = 256;
constexpr std::uint32_t ROOT_CLUSTER = 2;
constexpr std::uint8_t FLAG_PREVIEW = 1;
constexpr std::size_t MAX_COPIES = 8;
constexpr std::uint64_t COPY_LIMIT = 1024 * 1024;

void PutU32(std::array<std::uint8_t, SECTOR>& sector, std::size_t at, std::uint64_t value, std::size_t width = 4) {
  for (std::size_t i = 0; i < width; ++i) sector[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A boot sector the driver accepts, placing the FAT and the heap as above.
std::array<std::uint8_t, SECTOR> BootSector() {
  std::array<std::uint8_t, SECTOR> sector{};
  sector[0] = 0xEB;
  sector[1] = 0x76;
  sector[2] = 0x90;
  std::copy_n("EXFAT   ", 8, sector.begin() + exboot::FILE_SYSTEM_NAME);
  PutU32(sector, exboot::VOLUME_LENGTH, HEAP_OFFSET + CLUSTERS, 8);
  PutU32(sector, exboot::FAT_OFFSET, FAT_OFFSET);
  PutU32(sector, exboot::FAT_LENGTH, FAT_SECTORS);
  PutU32(sector, exboot::CLUSTER_HEAP_OFFSET, HEAP_OFFSET);
  PutU32(sector, exboot::CLUSTER_COUNT, CLUSTERS);
  PutU32(sector, exboot::ROOT_CLUSTER, ROOT_CLUSTER);
  sector[exboot::BYTES_PER_SECTOR_SHIFT] = 9;
  sector[exboot::SECTORS_PER_CLUSTER_SHIFT] = 0;
  sector[exboot::FAT_COUNT] = 1;
  PutU32(sector, exboot::SIGNATURE, exboot::SIGNATURE_VALUE, 2);
  return sector;
}

// Parents and children agree, and each entry set of the heap makes at most one node per read of its
// cluster, which is read at most twice (as a live and as a deleted folder).
void CheckTree(std::uint64_t heapBytes) {
  std::uint64_t nodes = 0;
  WalkChain(TestSession().tree.root->firstChild, [&](NODE& node) {
    ++nodes;
    for (const NODE* child = node.firstChild; child != nullptr; child = child->next) {
      FuzzCheck(child->parent == &node, "a child's parent is the folder whose list holds it");
    }
    FuzzCheck(!node.name.empty(), "every exFAT item has a name");
    return WalkStep::Continue;
  });
  FuzzCheck(nodes <= 2 * (heapBytes / exdir::ENTRY_SIZE) + 2, "the found tree is larger than the heap's entries");
}

}  // namespace

int FuzzExfatEntries(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const std::uint8_t flags = reader.U8();
  const FuzzInput fat = reader.Take(FAT_SECTORS * SECTOR);
  const FuzzInput heap = reader.Take(CLUSTERS * SECTOR);

  MemoryImage& image = SharedImage();
  image.Reset((HEAP_OFFSET + CLUSTERS) * SECTOR);
  image.Write(0, BootSector());
  image.Write(FAT_OFFSET * SECTOR, fat);
  image.Write(HEAP_OFFSET * SECTOR, heap);
  if (!image.OpenRecognized()) return 0;
  FuzzCheck(TestSession().volume.fsType == FS_EXFAT, "the hand-made boot sector is recognised as exFAT");

  ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr);
  CheckTree(CLUSTERS * SECTOR);
  CopyFoundFiles(MAX_COPIES, COPY_LIMIT, (flags & FLAG_PREVIEW) != 0);

  // The heap as one folder's entries, placed nowhere, and every entry as the start of a set.
  TestSession().tree.Start(ROOT_CLUSTER);
  ParseExfatFolder(TestSession(), heap, {}, TestSession().tree.root);
  for (const NODE* child = TestSession().tree.root->firstChild; child != nullptr; child = child->next) {
    FuzzCheck(child->recordSector == 0, "an item of a folder placed nowhere has no stream extension offset");
  }
  for (std::size_t at = 0; at < heap.size(); at += exdir::ENTRY_SIZE) {
    const std::optional<ExfatEntrySet> set = ParseExfatEntrySet(heap.subspan(at));
    if (!set) continue;
    FuzzCheck(set->entryCount >= 3 && set->entryCount <= 19, "a set holds 3 to 19 entries");
    FuzzCheck(!set->name.empty() && set->name.size() <= 255, "a set's name has 1 to 255 units");
    FuzzCheck(set->extent.validDataLength <= set->extent.dataLength, "the valid length is within the data length");
  }
  return 0;
}

}  // namespace vqu
