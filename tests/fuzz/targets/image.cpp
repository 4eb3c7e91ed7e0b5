// A whole disk image, end to end: recognised as a logical drive and scanned (verify walk or MFT sweep,
// or the lost-partition path on FAT), searched for lost volumes whose scans follow, and every found
// file copied (and previewed). The input describes the image as patches on zeros, so a 40 MiB volume
// with a few KiB of metadata is a few KiB of input:
//
//   u8 flags | u16 image size in 64 KiB units | { u32 byte offset | u16 length | bytes } ...

#include <algorithm>

#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint64_t SIZE_UNIT = 64 * 1024;
constexpr std::uint64_t MAX_IMAGE_BYTES = 64 * 1024 * 1024;
constexpr std::uint8_t FLAG_LOST_PARTITION_SCAN = 1;
constexpr std::uint8_t FLAG_SEARCH_LOST_VOLUMES = 2;
constexpr std::uint8_t FLAG_PREVIEW = 4;
// Lost volumes scanned after a search.
constexpr std::size_t MAX_LOST_SCANS = 2;
// Files copied per scan (see CopyFoundFiles).
constexpr std::size_t MAX_COPIES = 8;
// Files up to this size are copied: a deleted FAT file is read up to the volume's end, so the copies'
// cost follows the image, not the input.
constexpr std::uint64_t COPY_LIMIT = 4 * 1024 * 1024;

void CheckTree() {
  if (TestSession().tree.root == nullptr) return;
  WalkChain(TestSession().tree.root, [](NODE& node) {
    for (const NODE* child = node.firstChild; child != nullptr; child = child->next) {
      FuzzCheck(child->parent == &node, "a child's parent is the folder whose list holds it");
    }
    // The NTFS sweep gives an unnamed record the name "#" and its number with nameLength 10, whatever
    // that text's length.
    const bool numberName = node.name == NumberName(node.id) && node.nameLength == 10;
    FuzzCheck(node.name.size() % 256 == node.nameLength || numberName, "nameLength is the name's length modulo 256");
    return WalkStep::Continue;
  });
}

void ScanAndCopy(int scanKind, bool preview) {
  ScanVolume(TestSession(), scanKind, nullptr);
  CheckTree();
  CopyFoundFiles(MAX_COPIES, COPY_LIMIT, preview);
}

}  // namespace

int FuzzImage(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const std::uint8_t flags = reader.U8();
  const std::uint64_t size = std::min<std::uint64_t>(reader.U16() * SIZE_UNIT, MAX_IMAGE_BYTES);
  MemoryImage& image = SharedImage();
  image.Reset(size);
  while (!reader.AtEnd()) {
    const std::uint32_t offset = reader.U32();
    const std::uint16_t length = reader.U16();
    image.Write(offset, reader.Take(length));
  }
  const bool preview = (flags & FLAG_PREVIEW) != 0;

  if (image.OpenRecognized()) {
    const bool fat = TestSession().volume.fsType == FS_FAT16 || TestSession().volume.fsType == FS_FAT32;
    ScanAndCopy(fat && (flags & FLAG_LOST_PARTITION_SCAN) != 0 ? SCAN_LOST_PARTITION : SCAN_LOGICAL_DRIVE, preview);
  }
  if ((flags & FLAG_SEARCH_LOST_VOLUMES) != 0 && image.OpenUnrecognized()) {
    const SourceDescription disk = DescribeOpenSource(TestSession());
    TestSession().volume.bytesPerSector = disk.bytesPerSector;
    TestSession().volume.totalSectors = disk.totalSectors;
    SearchLostVolumes(TestSession(), nullptr, DRIVE_KIND_FIXED);
    const std::size_t found = TestSession().lostVolumes.size();
    for (std::size_t i = 0; i < std::min(found, MAX_LOST_SCANS); ++i) {
      if (SelectLostVolume(TestSession(), i)) ScanAndCopy(SCAN_LOST_PARTITION, preview);
    }
  }
  return 0;
}

}  // namespace vqu
