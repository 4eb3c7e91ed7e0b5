#include "platform/source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/error_codes.h"

namespace vqu {

namespace {
std::atomic<ReadFaultInjector> g_faultInjector{nullptr};
}

void SetReadFaultInjector(ReadFaultInjector injector) { g_faultInjector = injector; }

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, int& error) {
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto source = std::make_unique<FileSource>(OpenKey{}, fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = errno;
    return nullptr;
  }
  // A folder opens read-only too, but it is no medium; nor is a FIFO, a socket or a character device.
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : ENOTBLK;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    return nullptr;
  }
  error = 0;
  return source;
}

FileSource::~FileSource() { ::close(fd_); }

ReadResult FileSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (auto injector = g_faultInjector.load()) {
    if (const std::uint32_t code = injector(offset, out.size())) return {0, code};
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const auto at = static_cast<off_t>(offset + done);
    if (at < 0) return {done, ERROR_SECTOR_NOT_FOUND};
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {done, ErrorCodeFromErrno(errno)};
    }
    if (got == 0) return {done, ERROR_SECTOR_NOT_FOUND};
    done += static_cast<std::size_t>(got);
  }
  return {done, 0};
}

std::uint64_t FileSource::DataFrom(std::uint64_t offset) const {
  // A test that fails reads on purpose must see every read.
  if (g_faultInjector.load() != nullptr) return offset;
  const auto at = static_cast<off_t>(offset);
  if (at < 0) return offset;
  // Only the returned offset is used; pread never depends on the file position this moves.
  const off_t data = ::lseek(fd_, at, SEEK_DATA);
  if (data >= at) return static_cast<std::uint64_t>(data);
  // No data from `offset` to the end: a hole runs to the end. Past the end nothing reads as zeros.
  if (data < 0 && errno == ENXIO) return std::max(offset, Size());
  return offset;
}

std::uint64_t FileSource::HoleFrom(std::uint64_t offset) const {
  if (g_faultInjector.load() != nullptr) return UINT64_MAX;
  const auto at = static_cast<off_t>(offset);
  if (at < 0) return UINT64_MAX;
  const off_t hole = ::lseek(fd_, at, SEEK_HOLE);
  // Every file ends in a hole as far as SEEK_HOLE goes; past the end (ENXIO) nothing is data.
  if (hole >= at) return static_cast<std::uint64_t>(hole);
  return hole < 0 && errno == ENXIO ? offset : UINT64_MAX;
}

bool FileSource::IsBlockDevice() const {
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && S_ISBLK(info.st_mode);
}

std::uint64_t FileSource::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return 0;
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t bytes = 0;
    return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint32_t FileSource::SectorSize() const {
  int size = 0;
  if (!IsBlockDevice() || ::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) return 0;
  return static_cast<std::uint32_t>(size);
}

WindowSource::WindowSource(std::shared_ptr<const Source> base, std::uint64_t offset, std::uint64_t length)
    : base_(std::move(base)), offset_(offset), length_(length) {
  // A window never reaches past the end of a base whose size is known.
  if (const std::uint64_t baseSize = base_->Size(); baseSize != 0) {
    length_ = offset_ < baseSize ? std::min(length_, baseSize - offset_) : 0;
  }
}

ReadResult WindowSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= length_) return {0, out.empty() ? 0U : ERROR_SECTOR_NOT_FOUND};
  const std::uint64_t inside = std::min<std::uint64_t>(out.size(), length_ - offset);
  const ReadResult result = base_->Read(offset_ + offset, out.first(static_cast<std::size_t>(inside)));
  if (result.Whole() && inside < out.size()) return {result.bytes, ERROR_SECTOR_NOT_FOUND};
  return result;
}

std::uint64_t WindowSource::DataFrom(std::uint64_t offset) const {
  if (offset >= length_) return offset;
  const std::uint64_t data = base_->DataFrom(offset_ + offset);
  return std::min(length_, std::max(data, offset_ + offset) - offset_);
}

std::uint64_t WindowSource::HoleFrom(std::uint64_t offset) const {
  if (offset >= length_) return offset;
  const std::uint64_t hole = base_->HoleFrom(offset_ + offset);
  return std::min(length_, std::max(hole, offset_ + offset) - offset_);
}

}  // namespace vqu
