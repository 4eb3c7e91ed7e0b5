#include "engine/dos_date.h"

#include <chrono>

namespace vqu {

namespace {
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;
}  // namespace

std::uint16_t MakeDosDate(int year, unsigned month, unsigned day) {
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t DosDateFromFileTime(std::uint64_t fileTime) {
  using std::chrono::sys_days;
  using std::chrono::year;
  // The DOS range, checked before the calendar conversion, which holds years only up to 32767.
  constexpr std::int64_t kFirst = std::chrono::sys_seconds{sys_days{year{1980} / 1 / 1}}.time_since_epoch().count();
  constexpr std::int64_t kEnd = std::chrono::sys_seconds{sys_days{year{2108} / 1 / 1}}.time_since_epoch().count();
  const auto seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kFileTimeEpochOffset;
  if (seconds < kFirst || seconds >= kEnd) return 0;
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{seconds}});
  const std::chrono::year_month_day date{days};
  return MakeDosDate(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::optional<CalendarDate> DecodeDosDate(std::uint16_t dosDate) {
  if (dosDate == 0) return std::nullopt;
  const int year = 1980 + (dosDate >> 9);
  const unsigned month = (dosDate >> 5) & 0x0F;
  const unsigned day = dosDate & 0x1F;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return CalendarDate{year, month, day};
}

}  // namespace vqu
