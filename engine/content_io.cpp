#include "engine/content_io.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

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

bool ReadVolume(std::span<std::uint8_t> buffer, std::uint64_t sector) {
  // The common case reads the batch in one go and needs no clearing; only a failed batch is cleared
  // before the sector-by-sector retry, so that the sectors it cannot read come out as zeros.
  if (ReadRaw(buffer, sector) == 0) return true;
  std::fill(buffer.begin(), buffer.end(), 0);
  return ReadSectors(buffer, sector);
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
    if (done <= 0) {
      // A write that takes nothing and reports no error cannot go on either: the medium is full.
      const int error = done < 0 ? errno : ENOSPC;
      ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(error)));
      throw UserAbort{};
    }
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

std::uint64_t RemainingBytes(std::uint64_t size) { return size > g_bytesWritten ? size - g_bytesWritten : 0; }
