#pragma once
// Anonymous memory whose pages are all in place when it is made.

#include <cstddef>

namespace vqu {

// A block of zeroed memory, mapped and filled in by one system call: a structure that grows by blocks
// (the found tree's nodes and names, millions on a large volume) would otherwise take a page fault for
// every page it writes, which costs far more than the writing inside a virtual machine.
class PopulatedMemory {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit PopulatedMemory(std::size_t bytes);
  PopulatedMemory(PopulatedMemory&& other) noexcept;
  PopulatedMemory& operator=(PopulatedMemory&& other) noexcept;
  PopulatedMemory(const PopulatedMemory&) = delete;
  PopulatedMemory& operator=(const PopulatedMemory&) = delete;
  ~PopulatedMemory();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vqu
