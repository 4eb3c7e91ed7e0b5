/*
 * Makes one path component by working on UTF-8 bytes: replacements keep the length, a dot name
 * grows by one byte, and an empty name stays empty.
 */
#include "output/safe_name.h"

#include "platform/utf.h"

namespace vqu {

std::string SafePathComponent(std::string_view utf8Name) {
  if (utf8Name == "." || utf8Name == "..") {
    std::string prefixed(1, '_');
    prefixed.append(utf8Name);
    return prefixed;
  }
  std::string safe(utf8Name);
  for (char& c : safe) {
    if (c == '/' || c == '\0') c = '_';
  }
  return safe;
}

std::string SafeItemName(std::u16string_view name) { return SafePathComponent(ToUtf8(name)); }

}  // namespace vqu
