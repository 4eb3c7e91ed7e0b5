#include "engine/content_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include "engine/content.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/ports.h"

std::uint32_t CopyBatchClusters() {
  const std::uint32_t bytesPerCluster = g_volume.bytesPerCluster;
  if (bytesPerCluster == 0) return COPY_BATCH_CLUSTERS;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(COPY_BATCH_CLUSTERS, COPY_BATCH_BYTES / bytesPerCluster));
}

bool CopyGoesOn() { return g_previewExtraction.load() != 0 || JobGoesOn(); }

bool CopyWasStopped() { return g_previewExtraction.load() == 0 && g_runFlag.load() == 0; }

namespace {

[[noreturn]] void FailOutput(int error) {
  std::string text = SystemErrorText(ErrorCodeFromErrno(error));
  // A full disk in the middle of a save says which file it cost.
  if (!g_outputLabel.empty()) text += "\n" + g_outputLabel;
  ShowErrorBox(BoxOwner::None, text);
  g_abortErrno = error;
  throw UserAbort{};
}

}  // namespace

namespace {

// The outcome of the copy in progress and its file's size; null outside a copy.
CopyOutcome* g_recordingOutcome = nullptr;
std::uint64_t g_recordingSize = 0;

}  // namespace

OutcomeRecording::OutcomeRecording(CopyOutcome& outcome, std::uint64_t size)
    : previous_(std::exchange(g_recordingOutcome, &outcome)), previousSize_(std::exchange(g_recordingSize, size)) {}

OutcomeRecording::~OutcomeRecording() {
  g_recordingOutcome = previous_;
  g_recordingSize = previousSize_;
}

void RecordUnread(std::uint64_t offset, std::uint64_t length, int error) {
  if (g_recordingOutcome == nullptr || offset >= g_recordingSize) return;
  g_recordingOutcome->AddUnread(offset, std::min(length, g_recordingSize - offset), error);
}

bool ReadVolume(std::span<std::uint8_t> buffer, std::uint64_t sector, std::uint64_t unitBytes) {
  // The common case reads the batch in one go and needs no clearing; only a failed batch is cleared
  // before the sector-by-sector retry, so that the sectors it cannot read come out as zeros.
  if (ReadRaw(buffer, sector) == 0) return true;
  std::fill(buffer.begin(), buffer.end(), 0);
  std::vector<UnreadSectors> unread;
  const bool goesOn =
      g_recordingOutcome != nullptr ? ReadSectorsListing(buffer, sector, unread) : ReadSectors(buffer, sector);
  for (const UnreadSectors& stretch : unread) {
    const int error = ErrnoFromErrorCode(stretch.code);
    if (unitBytes != 0) {
      RecordUnread(g_bytesWritten, unitBytes, error);
    } else {
      RecordUnread(g_bytesWritten + stretch.offset, stretch.length, error);
    }
  }
  return goesOn;
}

std::uint64_t SectorsOnVolume(std::uint64_t sector, std::uint64_t wanted) {
  // An unknown size leaves the bound to the medium.
  if (g_volume.totalSectors == 0) return wanted;
  if (sector < g_volume.startSector) return 0;
  const std::uint64_t offset = sector - g_volume.startSector;
  if (offset >= g_volume.totalSectors) return 0;
  return std::min(wanted, g_volume.totalSectors - offset);
}

void WriteOutput(int output, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(output, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing and reports no error cannot go on either: the medium is full.
    if (done <= 0) FailOutput(done < 0 ? errno : ENOSPC);
    g_bytesWritten += static_cast<std::uint64_t>(done);
    g_bytesCopied.fetch_add(static_cast<std::uint64_t>(done), std::memory_order_relaxed);
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
}

bool WriteZeros(int output, std::uint64_t count) {
  static constexpr std::array<std::uint8_t, std::size_t{1024} * 1024> kZeros{};
  while (count > 0) {
    if (!CopyGoesOn()) return false;
    const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    WriteOutput(output, std::span(kZeros).first(block));
    count -= block;
  }
  return true;
}

void ExtendWithZeros(int output, std::uint64_t count) {
  if (count == 0) return;
  struct stat info {};
  const off_t position = ::lseek(output, 0, SEEK_CUR);
  if (::fstat(output, &info) == 0 && S_ISREG(info.st_mode) && position >= 0 && position == info.st_size &&
      count <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - position)) {
    const off_t end = position + static_cast<off_t>(count);
    if (::ftruncate(output, end) != 0) FailOutput(errno);
    if (::lseek(output, end, SEEK_SET) < 0) FailOutput(errno);
    g_bytesWritten += count;
    return;
  }
  WriteZeros(output, count);
}

std::uint64_t RemainingBytes(std::uint64_t size) { return size > g_bytesWritten ? size - g_bytesWritten : 0; }
