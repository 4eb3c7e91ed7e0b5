#include "engine/content.h"

#include <algorithm>
#include <new>

#include "engine/volume.h"

namespace {

inline constexpr std::uint64_t FOUR_GIB = 4ULL * 1024 * 1024 * 1024;

bool IsFatVolume() { return g_volume.fsType == FS_FAT16 || g_volume.fsType == FS_FAT32; }

}  // namespace

int CopyFoundFile(const NODE& node, int output) {
  return IsFatVolume() ? CopyFatFile(node, output) : CopyNtfsFile(node, output);
}

bool LoadPreview(const NODE& node) {
  ReleasePreview();
  if (node.size > PREVIEW_LIMIT || node.size >= FOUR_GIB) return false;
  const std::uint64_t bytesPerCluster = g_volume.bytesPerCluster;
  if (bytesPerCluster == 0) return false;
  // Whole clusters with room for one more, and a final byte.
  const std::uint64_t bytes = bytesPerCluster * (node.size / bytesPerCluster + 1) + 1;
  try {
    g_previewData.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    ReleasePreview();
    return false;
  }
  const bool loaded = IsFatVolume() ? PreviewFatFile(node) : PreviewNtfsFile(node);
  if (!loaded) {
    ReleasePreview();
    return false;
  }
  // Clusters are read whole: what lies past the file's size is not the file's.
  std::fill(g_previewData.begin() + static_cast<std::ptrdiff_t>(g_previewLength), g_previewData.end(), 0);
  return true;
}

void ReleasePreview() {
  g_previewData.clear();
  g_previewData.shrink_to_fit();
  g_previewLength = 0;
}
