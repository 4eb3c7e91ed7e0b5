// libFuzzer entry of the attribute_list target; the body is in targets/attribute_list.cpp.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vqu::FuzzAttributeList({data, size});
}
