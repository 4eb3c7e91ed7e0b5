#pragma once
// What the FAT and NTFS copies share: the stop rule, reads of the volume in batches, and writes to the
// output descriptor that either complete or end the job.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/copy_outcome.h"

// Clusters per read of a copy: 16, or more with small clusters so that each read covers at least
// COPY_BATCH_BYTES (the bytes that reach the output are the same either way).
inline constexpr std::uint32_t COPY_BATCH_CLUSTERS = 16;
inline constexpr std::uint64_t COPY_BATCH_BYTES = std::uint64_t{1024} * 1024;
std::uint32_t CopyBatchClusters();

// The stop rule of every copy loop: a copy goes on while the job runs, or while the browser copies a
// file for opening.
bool CopyGoesOn();
// Whether the copy was stopped, without waiting at the pause gate.
bool CopyWasStopped();

// While it lives, the bytes a copy could not read are recorded into `outcome`, cut at the file's
// `size`. A preview records nothing.
class OutcomeRecording {
 public:
  OutcomeRecording(CopyOutcome& outcome, std::uint64_t size);
  ~OutcomeRecording();
  OutcomeRecording(const OutcomeRecording&) = delete;
  OutcomeRecording& operator=(const OutcomeRecording&) = delete;

 private:
  CopyOutcome* previous_;
  std::uint64_t previousSize_;
};

// Records bytes [offset, offset + length) of the file being copied as unread (written as zeros).
void RecordUnread(std::uint64_t offset, std::uint64_t length, int error);

// Reads whole sectors into `buffer`, whose first byte is the file's byte g_bytesWritten. Sectors that
// cannot be read come back as zeros and are recorded as unread; with `unitBytes` set, a failure marks
// the whole unit of that many bytes from g_bytesWritten instead (a compression unit, whose raw clusters
// have no place of their own in the file). False when the job was stopped during the sector-by-sector
// retry. May throw UserAbort.
bool ReadVolume(std::span<std::uint8_t> buffer, std::uint64_t sector, std::uint64_t unitBytes = 0);

// Sectors of the volume from `sector` on, at most `wanted`: none past the volume's last sector.
std::uint64_t SectorsOnVolume(std::uint64_t sector, std::uint64_t wanted);

// The errno behind the last error that ended a job (UserAbort), where one is known, so that the item it
// cost can be reported with the system's text. Set before the throw; the job clears it when it starts.
inline int g_abortErrno = 0;

// A stretch of a read buffer that the sector-by-sector retry could not fill: its place in the buffer and
// the error code of its read.
struct UnreadSectors {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
};
// ReadSectors, listing the stretches it could not read in `unread`.
bool ReadSectorsListing(std::span<std::uint8_t> buffer, std::uint64_t sector, std::vector<UnreadSectors>& unread);

// What the output is called in the message of a failed write (the saved file's path), or empty.
inline std::string g_outputLabel;

// Writes all of `bytes` to `output` and adds them to g_bytesWritten. A failure shows the system's
// text in an "Error" box, followed by g_outputLabel on a line of its own, and throws UserAbort.
void WriteOutput(int output, std::span<const std::uint8_t> bytes);
// Writes `count` zero bytes, testing the stop rule between blocks; false when stopped.
bool WriteZeros(int output, std::uint64_t count);
// Adds `count` zero bytes at the end of the output: a hole in a regular file (no space taken), written
// zeros into anything else. A failure ends the copy as a failed write does.
void ExtendWithZeros(int output, std::uint64_t count);

std::uint64_t RemainingBytes(std::uint64_t size);
