#pragma once
// Sums and products of sizes that never wrap: sizes come off a disk (a sparse file may claim 2^63 bytes),
// and a total that wrapped to a small number would pass every room check.

#include <cstdint>
#include <limits>

namespace vqu {

inline constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline constexpr std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

}  // namespace vqu
