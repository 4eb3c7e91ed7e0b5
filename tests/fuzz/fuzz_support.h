#pragma once
// What the fuzz bodies share: an image held in memory and opened as the scanned volume, a reader of
// the input's bytes, the silent message boxes, the per-input engine reset and the invariant check.

#include <cstdint>
#include <span>
#include <string>

#include "platform/ports.h"
#include "support/test_session.h"

namespace vqu {

// A disk image in memory (a memfd, so reads go through the same pread path as an image file) that the
// engine opens by its /proc/self/fd path, the way vqu opens an image. One per process, reused by every
// input: a fuzz input costs no file-system work.
class MemoryImage {
 public:
  MemoryImage();
  ~MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  // Makes the image `size` bytes of zeros (no memory is used for zeros).
  void Reset(std::uint64_t size);
  // Writes `bytes` at `offset`, cut at the image's size.
  void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::uint64_t Size() const { return size_; }
  std::string Path() const;

  // Opens the image as vqu opens an image file: reset, open, describe, recognise.
  bool OpenRecognized();
  // Only resets the volume state and opens the image; the body then fills TestSession().volume itself.
  bool OpenUnrecognized();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

MemoryImage& SharedImage();

// Reads the input from the front; past its end every read yields zeros (and Rest() is empty).
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  // Up to `count` bytes (fewer at the input's end).
  std::span<const std::uint8_t> Take(std::size_t count);
  std::span<const std::uint8_t> Rest() const { return bytes_.subspan(at_); }
  bool AtEnd() const { return at_ >= bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// While it lives: boxes are dropped (questions answered No), the run flag is 1 and the engine starts
// from no volume, no tree and no MFT runs; at the end all of that is released again, so no input sees
// what the one before left. Reads that reach past the end of the shared image are counted: a few are
// normal (a copy of a file whose clusters run off the medium reads zeros), but more than
// MAX_READS_PAST_END means the engine follows damaged metadata through a range that exists only in a
// boot sector's or a run list's claim, which would take hours on a real disk: the session then fails
// the input at once instead of letting it run into the fuzzer's timeout.
inline constexpr std::uint64_t MAX_READS_PAST_END = 1'000'000;

class FuzzSession final : public MessageBoxes {
 public:
  FuzzSession();
  ~FuzzSession() override;
  FuzzSession(const FuzzSession&) = delete;
  FuzzSession& operator=(const FuzzSession&) = delete;
  BoxAnswer Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                 BoxButtons buttons) override;
};

// An invariant of the code under test: when it does not hold, says which and aborts, which the fuzzer
// records as a crash and the replay test reports as a dead test.
void FuzzCheck(bool holds, const char* what);

// A descriptor of /dev/null for the copies.
int NullOutput();

// Copies the first `maxFiles` found files (in walk order) of the current tree to NullOutput and, with
// `preview`, loads each one's preview. Files larger than `sizeLimit` are passed over: their copy time
// follows the size their metadata claims, not the input. Each copy's buffers cost about a MiB, so a
// body copies a few files per input to keep the fuzzer fast. Checks that no copy writes more than the
// file's size.
void CopyFoundFiles(std::size_t maxFiles, std::uint64_t sizeLimit, bool preview);

}  // namespace vqu
