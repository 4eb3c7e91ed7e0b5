/*
 * Builds JSON string literals: JsonString adds the quotes and AppendJsonEscaped escapes the
 * content between them, byte by byte.
 */
#include "platform/json_text.h"

#include <cstdio>

namespace vqu {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  AppendJsonEscaped(out, utf8);
  out += '"';
  return out;
}

void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  for (const char ch : utf8) {
    // Unsigned, so that UTF-8 bytes from 0x80 up cannot compare as negative, below 0x20, and get
    // escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += ch;
        }
    }
  }
}

}  // namespace vqu
