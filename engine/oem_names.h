#pragma once
// 8.3 names are stored in the OEM code page of the system that wrote them (437 on most PCs). They
// are decoded to UTF-16 here: code page 437 by its table, any other through iconv. A decoded name
// never holds a control character: bytes below 0x20 and 0x7F show as the OEM glyphs DOS drew for them.

#include <cstdint>
#include <span>
#include <string>

namespace vqu {

inline constexpr unsigned DEFAULT_OEM_CODE_PAGE = 437;

// Makes `codePage` the one 8.3 names are decoded from. False, leaving the current one, when the
// system cannot convert from it.
bool SetOemCodePage(unsigned codePage);
unsigned OemCodePage();
// True when 8.3 names can be decoded from `codePage` here (437 always); the current one stays.
bool OemCodePageAvailable(unsigned codePage);

// The bytes of an 8.3 name part in the current code page.
std::u16string DecodeOemName(std::span<const std::uint8_t> bytes);

}  // namespace vqu
