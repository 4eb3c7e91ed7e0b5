#pragma once
// Whether a previewed file holds text, and in which encoding: a byte-order mark decides (UTF-8,
// UTF-16 little or big endian); without one, text that is valid UTF-8 is read as UTF-8 and anything
// else as Latin-1, where every byte is a character.

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace vqu {

enum class TextEncoding { Utf8, Utf16LittleEndian, Utf16BigEndian, Latin1 };

// The encoding the bytes are text in, or nothing when they look like binary data (control codes other
// than tab, line and page breaks and escape, beyond a stray few).
std::optional<TextEncoding> TextEncodingOf(std::span<const std::uint8_t> data);

// The bytes as text in `encoding`, without a byte-order mark; an odd last byte of UTF-16 is dropped.
QString DecodeText(std::span<const std::uint8_t> data, TextEncoding encoding);

}  // namespace vqu
