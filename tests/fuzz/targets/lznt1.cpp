// LZNT1: one compression unit decompressed into an output whose capacity the first two bytes choose.

#include "engine/lznt1.h"

#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

namespace vqu {

int FuzzLznt1(FuzzInput input) {
  InputReader reader(input);
  // Up to 128 KiB: room for units of 16 clusters of up to 8 KiB.
  const std::size_t capacity = static_cast<std::size_t>(reader.U16()) * 2;
  std::vector<std::uint8_t> output(capacity);
  const std::size_t produced = DecompressUnit(reader.Rest(), output);
  FuzzCheck(produced <= capacity, "DecompressUnit produced more than its capacity");
  return 0;
}

}  // namespace vqu
