#pragma once
// Read-only byte sources: what a volume is read from. A source never writes; a file or device is opened
// O_RDONLY and only pread is ever called on it. A window shows a stretch of another source as a source of
// its own (a partition, a volume found inside a disk).

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vqu {

// What one read delivered: `bytes` from the start of the span, and when that is short of the span, the
// error (a code of platform/error_codes.h) of the first byte it could not deliver. A read that runs past
// the end of the medium fails with ERROR_SECTOR_NOT_FOUND.
struct ReadResult {
  std::size_t bytes = 0;
  std::uint32_t code = 0;

  bool Whole() const { return code == 0; }
};

class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&&) = delete;
  Source& operator=(Source&&) = delete;
  virtual ~Source() = default;

  // Bytes of the medium, 0 when unknown.
  virtual std::uint64_t Size() const = 0;
  // The medium's logical sector size when it has one of its own (a block device), else 0.
  virtual std::uint32_t SectorSize() const = 0;
  virtual bool IsBlockDevice() const = 0;
  // Reads `out.size()` bytes at `offset`. Safe to call from several threads at once.
  virtual ReadResult Read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // The first offset at or after `offset` where the medium may hold bytes other than zeros: every byte
  // before it reads as zero (a hole in a sparse image file). `offset` itself when nothing is known.
  virtual std::uint64_t DataFrom(std::uint64_t offset) const { return offset; }
  // The first offset at or after `offset` where a hole may begin: the bytes from `offset` up to it are data
  // to be read. The largest offset when no hole is known.
  virtual std::uint64_t HoleFrom(std::uint64_t /*offset*/) const { return UINT64_MAX; }
};

// A block device or a disk image file, read with pread.
class FileSource final : public Source {
 public:
  // Opens `path` read-only. On failure returns null and sets `error` to the errno (EISDIR for a folder,
  // ENOTBLK for a FIFO, socket or character device: none of them is a medium).
  static std::unique_ptr<FileSource> Open(const std::string& path, int& error);

 private:
  struct OpenKey {
    explicit OpenKey() = default;
  };

 public:
  // Takes ownership of `fd`; only Open makes one.
  FileSource(OpenKey /*unused*/, int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  FileSource(FileSource&&) = delete;
  FileSource& operator=(FileSource&&) = delete;

  std::uint64_t Size() const override;
  std::uint32_t SectorSize() const override;
  bool IsBlockDevice() const override;
  ReadResult Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  // Asks the file system where the file's next data lies (SEEK_DATA); a device is all data.
  std::uint64_t DataFrom(std::uint64_t offset) const override;
  // Asks the file system where the data from `offset` ends (SEEK_HOLE).
  std::uint64_t HoleFrom(std::uint64_t offset) const override;

 private:
  int fd_;
};

// `length` bytes of `base` from `offset` on, read as a medium that starts there. The window keeps its base
// alive; reads past its end fail as past a medium's end, even where the base goes on.
class WindowSource final : public Source {
 public:
  WindowSource(std::shared_ptr<const Source> base, std::uint64_t offset, std::uint64_t length);

  std::uint64_t Size() const override { return length_; }
  std::uint32_t SectorSize() const override { return base_->SectorSize(); }
  bool IsBlockDevice() const override { return base_->IsBlockDevice(); }
  ReadResult Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  std::uint64_t DataFrom(std::uint64_t offset) const override;
  std::uint64_t HoleFrom(std::uint64_t offset) const override;

 private:
  std::shared_ptr<const Source> base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// Test seam: when set, every FileSource read consults it first and may fail a read on purpose.
using ReadFaultInjector = std::uint32_t (*)(std::uint64_t byteOffset, std::size_t length);
void SetReadFaultInjector(ReadFaultInjector injector);

}  // namespace vqu
