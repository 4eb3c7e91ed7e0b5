#pragma once
// Dates are kept as 16-bit DOS dates: bits 15-9 year since 1980, 8-5 month, 4-0 day.

#include <cstdint>
#include <optional>

namespace vqu {

struct CalendarDate {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

// An NTFS FILETIME (100 ns ticks since 1601-01-01 UTC) as a DOS date; 0 where the date falls outside
// the DOS range 1980 to 2107, as the system's own conversion refuses those.
std::uint16_t DosDateFromFileTime(std::uint64_t fileTime);

std::uint16_t MakeDosDate(int year, unsigned month, unsigned day);
// The calendar date a DOS date names, or nothing when it is 0 or names no real day.
std::optional<CalendarDate> DecodeDosDate(std::uint16_t dosDate);

}  // namespace vqu
