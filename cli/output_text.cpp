/*
 * Turns names and DOS dates into text for the command-line output. TerminalSafe replaces control
 * characters with visible escapes and copies other bytes as they are; IsoDate writes a decoded
 * date digit by digit and leaves values too wide for ten characters to snprintf. Neither keeps any
 * state between calls.
 */
#include "cli/output_text.h"

#include <array>
#include <cstdio>

#include "engine/dos_date.h"

namespace vqu {

std::string TerminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // C0 controls, DEL, and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      char escape[8];
      // For a C1 control the increment steps over the lead byte C2 and only the second byte is
      // shown: C2 9B becomes \x9b.
      std::snprintf(escape, sizeof escape, "\\x%02x", c1 ? static_cast<unsigned char>(utf8[++i]) : c);
      out += escape;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

namespace {
char Digit(unsigned value) { return static_cast<char>('0' + value); }
}  // namespace

std::string IsoDate(std::uint16_t dosDate) {
  const auto date = DecodeDosDate(dosDate);
  if (!date) return {};
  if (date->year < 0 || date->year > 9999 || date->month > 99 || date->day > 99) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", date->year, date->month, date->day);
    return text;
  }
  // By hand: a listing formats two dates per item, and printf's parsing was most of a scan's output time.
  const auto year = static_cast<unsigned>(date->year);
  // The year 1987 gives 1, 9, 8 and 7. The leading digit needs no "% 10" because the check above
  // keeps the year at 9999 or less.
  const std::array<char, 10> text = {Digit(year / 1000),
                                     Digit(year / 100 % 10),
                                     Digit(year / 10 % 10),
                                     Digit(year % 10),
                                     '-',
                                     Digit(date->month / 10),
                                     Digit(date->month % 10),
                                     '-',
                                     Digit(date->day / 10),
                                     Digit(date->day % 10)};
  return {text.begin(), text.end()};
}

}  // namespace vqu
