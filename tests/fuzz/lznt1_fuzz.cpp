// libFuzzer entry of the lznt1 target; the body is in targets/lznt1.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzLznt1({data, size});
}
