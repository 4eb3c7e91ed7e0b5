#pragma once
// Where a copy of a found file puts its bytes: an open descriptor (a file, a pipe, a memory file, a
// ZIP entry's pipe) or a buffer in memory (the preview).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vqu {

// A write to a copy's output failed with `error` (errno); the copy ends there.
struct WriteFailed {
  int error = 0;
};

class ByteSink {
 public:
  ByteSink() = default;
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Takes the first bytes of `bytes`, at least one, and returns how many; throws WriteFailed when it can
  // take none.
  virtual std::size_t Put(std::span<const std::uint8_t> bytes) = 0;
  // Adds `count` zero bytes at its end without writing them, where it can (a hole in a regular file):
  // false when they are to be written. Throws WriteFailed.
  virtual bool AddHole(std::uint64_t count) = 0;
};

// Writes to an open descriptor at its position.
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  std::size_t Put(std::span<const std::uint8_t> bytes) override;
  bool AddHole(std::uint64_t count) override;

 private:
  int fd_;
};

// Fills a buffer from its start; the bytes of a hole are the buffer's own, which it expects to be zeros.
class BufferSink final : public ByteSink {
 public:
  explicit BufferSink(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  std::size_t Put(std::span<const std::uint8_t> bytes) override;
  bool AddHole(std::uint64_t count) override;
  // The bytes put so far.
  std::size_t Used() const { return used_; }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

}  // namespace vqu
