// libFuzzer entry of the boot_sector target; the body is in targets/boot_sector.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzBootSector({data, size});
}
