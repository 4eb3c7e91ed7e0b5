#pragma once
// Read-only access to a block device or a disk image file. Nothing here can write: the descriptor is
// opened O_RDONLY and only pread is ever called on it.

#include <cstdint>
#include <span>
#include <string>

class RawDevice {
 public:
  RawDevice() = default;
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;
  RawDevice(RawDevice&& other) noexcept;
  RawDevice& operator=(RawDevice&& other) noexcept;
  ~RawDevice();

  // Returns 0 or the errno of the failed open (EISDIR for a folder, which is no medium).
  int Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // One positioned read of the whole span. Returns 0 or an error code of platform/error_codes.h; a read
  // that ends early at the end of the medium counts as ERROR_SECTOR_NOT_FOUND.
  std::uint32_t ReadAt(std::span<std::uint8_t> buffer, std::uint64_t byteOffset) const;

  bool IsBlockDevice() const;
  // Bytes of the medium (file size or device size), 0 when unknown.
  std::uint64_t SizeInBytes() const;
  // Logical sector size of a block device, 0 for a file.
  std::uint32_t LogicalSectorSize() const;

 private:
  int fd_ = -1;
};

// Test seam: when set, every ReadAt consults it first and may fail a read on purpose.
using ReadFaultInjector = std::uint32_t (*)(std::uint64_t byteOffset, std::size_t length);
void SetReadFaultInjector(ReadFaultInjector injector);
