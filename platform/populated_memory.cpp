/*
 * Owns one anonymous private mapping: the constructor maps it, moves hand it over and leave the
 * source empty, and the destructor unmaps it.
 */
#include "platform/populated_memory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace vqu {

PopulatedMemory::PopulatedMemory(std::size_t bytes) : size_(bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  // A size of zero also ends here, since mmap rejects it.
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = mapped;
}

PopulatedMemory::PopulatedMemory(PopulatedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PopulatedMemory& PopulatedMemory::operator=(PopulatedMemory&& other) noexcept {
  if (this != &other) {
    // The old block goes first, while size_ still holds its length.
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PopulatedMemory::~PopulatedMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace vqu
