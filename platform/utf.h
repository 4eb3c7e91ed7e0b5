#pragma once
// Conversions between the UTF-16 names of the found tree and UTF-8 for paths and output.

#include <string>
#include <string_view>

namespace vqu {

// Unpaired surrogates become U+FFFD, so any name off a disk converts.
std::string ToUtf8(std::u16string_view text);
// ToUtf8 appended to `out`, for writers that reuse one buffer.
void AppendToUtf8(std::string& out, std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string ToUtf16(std::string_view text);

}  // namespace vqu
