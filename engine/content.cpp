#include "engine/content.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "engine/content_io.h"
#include "engine/volume.h"

namespace {

inline constexpr std::uint64_t FOUR_GIB = 4ULL * 1024 * 1024 * 1024;

bool IsFatVolume() { return g_volume.fsType == FS_FAT16 || g_volume.fsType == FS_FAT32; }

}  // namespace

CopyOutcome CopyFoundFile(const NODE& node, int output, const CopyOptions& options) {
  CopyOutcome outcome;
  CopyTarget copy(output, node.size);
  copy.outcome = &outcome;
  copy.progress = options.progress;
  copy.ignoresStop = options.ignoresStop;
  try {
    const int copied = IsFatVolume() ? CopyFatFile(node, copy) : CopyNtfsFile(node, copy);
    // A stop and an unreadable record both end a copy with 0.
    if (copy.Remaining() != 0 && copy.WasStopped()) {
      outcome.stopped = true;
    } else if (copied == 0) {
      outcome.metadataUnreadable = true;
    } else if (copy.Remaining() != 0) {
      // The file's clusters end before its size (the volume or the medium ends there): the rest is
      // zeros, so the file keeps its size, and is reported.
      copy.RecordUnread(copy.Written(), copy.Remaining(), ENXIO);
      copy.ExtendWithZeros(copy.Remaining());
    }
  } catch (const WriteFailed& failure) {
    outcome.writeError = failure.error;
  }
  outcome.bytesWritten = copy.Written();
  return outcome;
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
