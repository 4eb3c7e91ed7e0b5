#include "engine/content.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>

#include "engine/byte_sink.h"
#include "engine/content_io.h"
#include "engine/file_system.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

inline constexpr std::uint64_t FOUR_GIB = 4ULL * 1024 * 1024 * 1024;

}  // namespace

CopyOutcome CopyFoundFile(ScanSession& s, const NODE& node, int output, const CopyOptions& options) {
  DescriptorSink sink(output);
  return CopyFoundFile(s, node, sink, options);
}

CopyOutcome CopyFoundFile(ScanSession& s, const NODE& node, ByteSink& output, const CopyOptions& options) {
  CopyOutcome outcome;
  CopyTarget copy(s.job, output, node.size, options.startAt);
  copy.outcome = &outcome;
  copy.progress = options.progress;
  copy.ignoresStop = options.ignoresStop;
  if (options.listener) copy.listener = &options.listener;
  try {
    const FileSystemDriver* driver = DriverOf(s);
    const int copied = driver != nullptr ? driver->copy(s, node, copy) : 0;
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

bool LoadPreview(ScanSession& s, const NODE& node) {
  ReleasePreview(s);
  if (node.size > PREVIEW_LIMIT || node.size >= FOUR_GIB) return false;
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  const FileSystemDriver* driver = DriverOf(s);
  if (bytesPerCluster == 0 || driver == nullptr) return false;
  if (driver->previewable != nullptr && !driver->previewable(s, node)) return false;
  // Whole clusters with room for one more, and a final byte, cleared.
  const std::uint64_t bytes = bytesPerCluster * (node.size / bytesPerCluster + 1) + 1;
  try {
    s.previewData.assign(static_cast<std::size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    ReleasePreview(s);
    return false;
  }
  BufferSink sink(std::span(s.previewData).first(static_cast<std::size_t>(node.size)));
  CopyOptions options;
  // A preview runs on whatever the job is doing.
  options.ignoresStop = true;
  const CopyOutcome outcome = CopyFoundFile(s, node, sink, options);
  if (outcome.metadataUnreadable || outcome.writeError != 0) {
    ReleasePreview(s);
    return false;
  }
  s.previewLength = sink.Used();
  // Where the file's clusters end before its size, so does the preview: the zeros that keep a saved
  // file's size would show as content.
  if (!outcome.unread.empty()) {
    const UnreadRange& last = outcome.unread.back();
    if (last.error == ENXIO && last.offset + last.length == node.size && last.offset < s.previewLength) {
      s.previewLength = last.offset;
    }
  }
  return true;
}

void ReleasePreview(ScanSession& s) {
  s.previewData.clear();
  s.previewData.shrink_to_fit();
  s.previewLength = 0;
}

}  // namespace vqu
