/*
 * Opens a block device or regular file read-only and reads from it at given offsets. The
 * descriptor belongs to one object, with -1 meaning closed, and a move hands it over. Before a
 * successful Open, reads fail and the queries return false or zero. A process-wide hook can fail a
 * read ahead of the system call.
 */
#include "platform/raw_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/error_codes.h"

namespace {
std::atomic<ReadFaultInjector> g_faultInjector{nullptr};
}

void SetReadFaultInjector(ReadFaultInjector injector) { g_faultInjector = injector; }

RawDevice::RawDevice(RawDevice&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawDevice& RawDevice::operator=(RawDevice&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawDevice::~RawDevice() { Close(); }

int RawDevice::Open(const std::string& path) {
  Close();
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return errno;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // Close may change errno, so it is saved first.
    const int error = errno;
    Close();
    return error;
  }
  // A folder opens read-only too, but it is no medium; nor is a FIFO, a socket or a character device.
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    Close();
    return S_ISDIR(info.st_mode) ? EISDIR : ENOTBLK;
  }
  // O_NONBLOCK was only needed for the open; the reads run without it.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    Close();
    return error;
  }
  return 0;
}

void RawDevice::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint32_t RawDevice::ReadAt(std::span<std::uint8_t> buffer, std::uint64_t byteOffset) const {
  if (fd_ < 0) return ErrorCodeFromErrno(EBADF);
  if (auto injector = g_faultInjector.load()) {
    // A nonzero code from the injector fails the read; zero lets it go on to the descriptor.
    if (std::uint32_t code = injector(byteOffset, buffer.size())) return code;
  }
  std::size_t done = 0;
  // pread may return less than asked: after 1000 of 4096 bytes the next call asks for 3096 at
  // byteOffset + 1000.
  while (done < buffer.size()) {
    const auto offset = static_cast<off_t>(byteOffset + done);
    // An offset past the signed range of off_t turns negative and counts as beyond the medium.
    if (offset < 0) return ERROR_SECTOR_NOT_FOUND;
    const ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrorCodeFromErrno(errno);
    }
    if (got == 0) return ERROR_SECTOR_NOT_FOUND;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

bool RawDevice::IsBlockDevice() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISBLK(info.st_mode);
}

std::uint64_t RawDevice::SizeInBytes() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  // st_size does not give the capacity of a block device, so the kernel is asked for it.
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t bytes = 0;
    return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint32_t RawDevice::LogicalSectorSize() const {
  int size = 0;
  if (!IsBlockDevice() || ::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) return 0;
  return static_cast<std::uint32_t>(size);
}
