// libFuzzer entry of the decode_runs target; the body is in targets/decode_runs.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzDecodeRuns({data, size});
}
