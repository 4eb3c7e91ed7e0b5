#pragma once
// What the FAT and NTFS copies share: the copy in progress, reads of the volume in batches, and writes
// to the output descriptor that either complete or end the copy.

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/byte_sink.h"
#include "engine/copy_outcome.h"
#include "engine/run_flag.h"

namespace vqu {

struct ScanSession;

// Clusters per read of a copy: 16, or more with small clusters so that each read covers at least
// COPY_BATCH_BYTES (the bytes that reach the output are the same either way).
inline constexpr std::uint32_t COPY_BATCH_CLUSTERS = 16;
inline constexpr std::uint64_t COPY_BATCH_BYTES = std::uint64_t{1024} * 1024;
std::uint32_t CopyBatchClusters(ScanSession& s);

// One copy of a found file in progress: where its bytes go and what it has delivered so far. The copy
// functions take it and keep nothing of a copy beyond it. Writes either complete or throw WriteFailed.
class CopyTarget {
 public:
  // `startAt`: the file's bytes before it are passed over, neither written nor, where the file system can
  // tell their place ahead, read; the output's first byte is the file's byte `startAt`.
  CopyTarget(JobControl& job, ByteSink& sink, std::uint64_t size, std::uint64_t startAt = 0)
      : job_(job), sink_(sink), size_(size), startAt_(startAt) {}
  CopyTarget(const CopyTarget&) = delete;
  CopyTarget& operator=(const CopyTarget&) = delete;

  // Set before the copy starts. Unread ranges are recorded into `outcome` (null: a preview, nothing
  // recorded); every byte written is added to `progress` (a job's counter, read by other threads); a copy
  // that `ignoresStop` goes on after a stop (the browser opening a file after a stopped scan); `listener`
  // (may be null) is told after every write and may end the copy.
  CopyOutcome* outcome = nullptr;
  std::atomic<std::uint64_t>* progress = nullptr;
  bool ignoresStop = false;
  const CopyListener* listener = nullptr;

  std::uint64_t Size() const { return size_; }
  std::uint64_t StartAt() const { return startAt_; }
  // Bytes of the file written so far: the file's offset of the next byte.
  std::uint64_t Written() const { return written_; }
  std::uint64_t Remaining() const { return size_ > written_ ? size_ - written_ : 0; }
  // The stop rule of every copy loop (waits while the job is paused).
  bool GoesOn() const;
  // Whether the copy was stopped, without waiting at the pause gate.
  bool WasStopped() const;

  // Passes over the next `count` bytes of the file when they all lie before the start: true, and they
  // count as written; false when any of them is to be written (read them then).
  bool Skips(std::uint64_t count);

  // Records bytes [offset, offset + length) of the file as unread (written as zeros), cut at its size.
  void RecordUnread(std::uint64_t offset, std::uint64_t length, int error);
  void Write(std::span<const std::uint8_t> bytes);
  // Writes `count` zero bytes, testing the stop rule between blocks; false when stopped.
  bool WriteZeros(std::uint64_t count);
  // Adds `count` zero bytes at the end of the output: a hole in a regular file (no space taken), written
  // zeros into anything else.
  void ExtendWithZeros(std::uint64_t count);

 private:
  // Counts `count` more bytes written and tells the listener; throws WriteFailed{ECANCELED} when it
  // ends the copy.
  void Advance(std::uint64_t count);
  // Counts the first of `count` bytes that lie before the start as written, without writing them, and
  // returns how many those were.
  std::uint64_t PassOver(std::uint64_t count);

  JobControl& job_;
  ByteSink& sink_;
  std::uint64_t size_;
  std::uint64_t startAt_;
  std::uint64_t written_ = 0;
};

// Reads whole sectors into `buffer`, whose first byte is the file's byte copy->Written(). Sectors that
// cannot be read come back as zeros and are recorded as unread in `copy` (when given); with `unitBytes`
// set, a failure marks the whole unit of that many bytes from copy->Written() instead (a compression
// unit, whose raw clusters have no place of their own in the file). False when the job was stopped
// during the sector-by-sector retry. May throw UserAbort.
bool ReadVolume(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector, CopyTarget* copy,
                std::uint64_t unitBytes = 0);

// Sectors of the volume from `sector` on, at most `wanted`: none past the volume's last sector.
std::uint64_t SectorsOnVolume(ScanSession& s, std::uint64_t sector, std::uint64_t wanted);

// A stretch of a read buffer that the sector-by-sector retry could not fill: its place in the buffer and
// the error code of its read.
struct UnreadSectors {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
};
// ReadSectors, listing the stretches it could not read in `unread`.
bool ReadSectorsListing(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t sector,
                        std::vector<UnreadSectors>& unread);

}  // namespace vqu
