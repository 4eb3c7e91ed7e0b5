// libFuzzer entry of the exfat_entries target; the body is in targets/exfat_entries.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzExfatEntries({data, size});
}
