#pragma once
// Text forms of found items for the command-line output. Names come off a disk and are hostile: they
// are escaped so that they can neither break a JSON line nor send control sequences to a terminal.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_text.h"

namespace vqu {

std::string TerminalSafe(std::string_view utf8);
// "YYYY-MM-DD", or empty when the DOS date is 0 or no calendar date.
std::string IsoDate(std::uint16_t dosDate);

}  // namespace vqu
