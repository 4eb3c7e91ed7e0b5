/*
 * Counts the free clusters in given runs from a bitmap where a set bit means used, and sums the
 * runs into a percentage. Clusters outside the map count as needed but not as free.
 */
#include "engine/cluster_use.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace vqu {

namespace {
constexpr unsigned BITS_PER_BYTE = 8;
constexpr std::uint64_t WHOLE = 100;
}  // namespace

// The count is cut to what the bitmap covers, so 3 bytes allow at most 24 clusters and no later
// read passes the end of bits_.
ClusterUse::ClusterUse(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t> bits)
    : first_(first),
      count_(std::min<std::uint64_t>(count, std::uint64_t{bits.size()} * BITS_PER_BYTE)),
      bits_(std::move(bits)) {}

std::uint64_t ClusterUse::FreeAmong(std::uint64_t start, std::uint64_t count) const {
  if (start < first_) {
    const std::uint64_t before = first_ - start;
    if (count <= before) return 0;
    count -= before;
    start = first_;
  }
  const std::uint64_t from = start - first_;
  if (from >= count_) return 0;
  // Taking the minimum before adding keeps a huge count from wrapping around. Bits 5 to 19, for
  // example, are counted as 5 to 7 singly, 8 to 15 as one byte and 16 to 19 singly.
  const std::uint64_t end = from + std::min(count, count_ - from);
  std::uint64_t used = 0;
  std::uint64_t bit = from;
  // Bit by bit up to a byte boundary, then whole bytes.
  for (; bit < end && bit % BITS_PER_BYTE != 0; ++bit)
    used += (bits_[bit / BITS_PER_BYTE] >> (bit % BITS_PER_BYTE)) & 1U;
  for (; bit + BITS_PER_BYTE <= end; bit += BITS_PER_BYTE) used += std::popcount(bits_[bit / BITS_PER_BYTE]);
  for (; bit < end; ++bit) used += (bits_[bit / BITS_PER_BYTE] >> (bit % BITS_PER_BYTE)) & 1U;
  return end - from - used;
}

void RecoverableTally::Add(const ClusterUse& use, std::uint64_t start, std::uint64_t count) {
  needed_ += count;
  free_ += use.FreeAmong(start, count);
}

std::uint8_t RecoverableTally::Percent() const {
  if (needed_ == 0) return static_cast<std::uint8_t>(WHOLE);
  // Rounds down, so 2 free of 3 gives 66, and 100 means that every cluster is free.
  return static_cast<std::uint8_t>(free_ * WHOLE / needed_);
}

}  // namespace vqu
