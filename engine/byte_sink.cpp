/*
 * Delivers a copy's bytes to a descriptor or a memory buffer. Put may take only part of its input,
 * so the caller has to offer the rest again. AddHole moves past zeros without writing them, or
 * returns false with the output unchanged.
 */
#include "engine/byte_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vqu {

std::size_t DescriptorSink::Put(std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing and reports no error cannot go on either: the medium is full.
    if (done <= 0) throw WriteFailed{done < 0 ? errno : ENOSPC};
    return static_cast<std::size_t>(done);
  }
}

bool DescriptorSink::AddHole(std::uint64_t count) {
  struct stat info {};
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  // Growing the file adds zeros at the position only when that is the end of a regular file. A
  // negative position is ruled out before the subtraction, which therefore cannot overflow.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || position < 0 || position != info.st_size ||
      count > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - position)) {
    return false;
  }
  const off_t end = position + static_cast<off_t>(count);
  // ftruncate does not move the position, so lseek takes it to the new end for the next Put.
  if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) < 0) throw WriteFailed{errno};
  return true;
}

std::size_t BufferSink::Put(std::span<const std::uint8_t> bytes) {
  const std::size_t room = buffer_.size() - used_;
  if (room == 0) throw WriteFailed{ENOSPC};
  const std::size_t taken = std::min(room, bytes.size());
  std::copy_n(bytes.begin(), taken, buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
  used_ += taken;
  return taken;
}

bool BufferSink::AddHole(std::uint64_t count) {
  // A hole that does not fit is refused whole, whereas Put takes what fits.
  if (count > buffer_.size() - used_) return false;
  used_ += static_cast<std::size_t>(count);
  return true;
}

}  // namespace vqu
