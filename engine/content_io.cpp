/*
 * Sizes the copies' reads, reads the volume with a fallback for bad sectors, and delivers a file's
 * bytes to the sink. The state that ties these together is written_, the file offset of the next
 * byte: reads use it to place unread ranges, so a batch must be read before it is written. Bytes
 * before the start offset move it without reaching the sink.
 */
#include "engine/content_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include "engine/content.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/ports.h"

namespace vqu {

std::uint32_t CopyBatchClusters(ScanSession& s) {
  const std::uint32_t bytesPerCluster = s.volume.bytesPerCluster;
  if (bytesPerCluster == 0) return COPY_BATCH_CLUSTERS;
  // With 4096-byte clusters this gives 1 MiB / 4096 = 256 clusters; with 128 KiB clusters the
  // quotient is 8, so the minimum of 16 holds.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(COPY_BATCH_CLUSTERS, COPY_BATCH_BYTES / bytesPerCluster));
}

bool CopyTarget::GoesOn() const { return ignoresStop || job_.GoesOn(); }

bool CopyTarget::WasStopped() const { return !ignoresStop && job_.Stopped(); }

void CopyTarget::RecordUnread(std::uint64_t offset, std::uint64_t length, int error) {
  if (outcome == nullptr || offset >= size_) return;
  // The test above keeps this subtraction from wrapping. In a 10000-byte file, 4096 unread bytes
  // at 8192 are recorded as 1808.
  outcome->AddUnread(offset, std::min(length, size_ - offset), error);
}

bool ReadVolume(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector, CopyTarget* copy,
                std::uint64_t unitBytes) {
  // The common case reads the batch in one go and needs no clearing; only a failed batch is cleared
  // before the sector-by-sector retry, so that the sectors it cannot read come out as zeros.
  if (ReadRaw(s, buffer, sector) == 0) return true;
  std::fill(buffer.begin(), buffer.end(), 0);
  if (copy == nullptr || copy->outcome == nullptr) return ReadSectors(s, buffer, sector);
  std::vector<UnreadSectors> unread;
  const bool goesOn = ReadSectorsListing(s, buffer, sector, unread);
  for (const UnreadSectors& stretch : unread) {
    const int error = ErrnoFromErrorCode(stretch.code);
    if (unitBytes != 0) {
      copy->RecordUnread(copy->Written(), unitBytes, error);
    } else {
      copy->RecordUnread(copy->Written() + stretch.offset, stretch.length, error);
    }
  }
  return goesOn;
}

std::uint64_t SectorsOnVolume(ScanSession& s, std::uint64_t sector, std::uint64_t wanted) {
  // An unknown size leaves the bound to the medium.
  if (s.volume.totalSectors == 0) return wanted;
  if (sector >= s.volume.totalSectors) return 0;
  return std::min(wanted, s.volume.totalSectors - sector);
}

bool CopyTarget::Skips(std::uint64_t count) {
  // All or nothing: with a start of 10000 and 8192 written, a block of 4096 exceeds the 1808 left,
  // so the caller reads it and Write drops its first 1808 bytes.
  if (written_ > startAt_ || count > startAt_ - written_) return false;
  written_ += count;
  return true;
}

std::uint64_t CopyTarget::PassOver(std::uint64_t count) {
  const std::uint64_t passed = written_ < startAt_ ? std::min(count, startAt_ - written_) : 0;
  // Not counted through Advance, so neither the progress counter nor the listener sees passed-over
  // bytes.
  written_ += passed;
  return passed;
}

void CopyTarget::Write(std::span<const std::uint8_t> bytes) {
  bytes = bytes.subspan(static_cast<std::size_t>(PassOver(bytes.size())));
  // Put may take only part of the bytes; each part is counted before the rest is offered.
  while (!bytes.empty()) {
    const std::size_t done = sink_.Put(bytes);
    bytes = bytes.subspan(done);
    Advance(done);
  }
}

void CopyTarget::Advance(std::uint64_t count) {
  written_ += count;
  if (progress != nullptr) progress->fetch_add(count, std::memory_order_relaxed);
  if (listener == nullptr) return;
  const std::span<const UnreadRange> unread =
      outcome != nullptr ? std::span<const UnreadRange>(outcome->unread) : std::span<const UnreadRange>();
  // The count is already updated here, so bytes the sink took stay counted when the listener ends
  // the copy.
  if (!(*listener)(written_, unread)) throw WriteFailed{ECANCELED};
}

bool CopyTarget::WriteZeros(std::uint64_t count) {
  static constexpr std::array<std::uint8_t, std::size_t{1024} * 1024> kZeros{};
  count -= PassOver(count);
  while (count > 0) {
    if (!GoesOn()) return false;
    const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    Write(std::span(kZeros).first(block));
    count -= block;
  }
  return true;
}

void CopyTarget::ExtendWithZeros(std::uint64_t count) {
  count -= PassOver(count);
  if (count == 0) return;
  if (sink_.AddHole(count)) {
    Advance(count);
    return;
  }
  // A stop in here goes unreturned; it shows as written_ falling short.
  WriteZeros(count);
}

}  // namespace vqu
