// libFuzzer entry of the mft_record target; the body is in targets/mft_record.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzMftRecord({data, size});
}
