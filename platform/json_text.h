#pragma once
// Text for JSON lines.

#include <string>
#include <string_view>

namespace vqu {

// A JSON string literal of UTF-8 text: quotes, backslashes and every control character escaped, so that
// a name from a disk can never break a JSON line.
std::string JsonString(std::string_view utf8);
// JsonString's content without its quotes, appended to `out`.
void AppendJsonEscaped(std::string& out, std::string_view utf8);

}  // namespace vqu
