#pragma once
// Names from a scanned disk (or typed by the user) become one component of an output path: in the
// destination folder and inside ZIP archives. Such a name is outside input and must never change what
// the path names: "/" and NUL become "_", and "." and ".." become "_." and "_..". Nothing else changes.

#include <cstddef>
#include <string>
#include <string_view>

namespace vqu {

// The longest name (in UTF-8 bytes) the destination's file systems take for one component.
inline constexpr std::size_t OUTPUT_NAME_MAX = 255;
// The longest path (in bytes) the save builds; longer ones are treated as over-long names.
inline constexpr std::size_t OUTPUT_PATH_MAX = 4095;

// The rule above, on a name already in UTF-8.
std::string SafePathComponent(std::string_view utf8Name);
// A found item's name as the component the save creates: UTF-8, then the rule above.
std::string SafeItemName(std::u16string_view name);

}  // namespace vqu
