#pragma once
// The times a file system recorded for an item, in one form for every file system, and how much of a
// deleted file's data no live file claims now.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace vqu {

// One recorded instant, in 100 ns ticks since 1601-01-01 00:00:00 (the NTFS scale). FAT records the
// wall-clock time of the machine that wrote it and no zone (exFAT too, when it kept no UTC offset): such
// an instant is `local`, its ticks the wall-clock reading.
struct Instant {
  std::int64_t ticks = 0;  // 0: not recorded
  bool local = false;

  bool Known() const { return ticks > 0; }
  friend bool operator==(const Instant&, const Instant&) = default;
};

struct ItemTimes {
  Instant created;
  Instant modified;
  Instant accessed;
  // NTFS: when the item's MFT record last changed.
  Instant changed;
  friend bool operator==(const ItemTimes&, const ItemTimes&) = default;
};

// A node's recoverable share when none applies (a live item, a folder) or none was worked out.
inline constexpr std::uint8_t RECOVERABLE_UNKNOWN = 0xFF;

// The instants from a FAT-style date (bits 15-9 year since 1980, 8-5 month, 4-0 day), time (bits 15-11
// hour, 10-5 minute, 4-0 two-second steps) and 10 ms steps on top (0 to 199), a local time; unknown when
// the date is 0 or either names no real moment.
Instant InstantFromDos(std::uint16_t date, std::uint16_t time = 0, unsigned tenMilliseconds = 0);
// An NTFS time (UTC); unknown when 0 or past the year 9999.
Instant InstantFromFileTime(std::uint64_t fileTime);
// `local` moved by `offsetMinutes` to UTC (a local time that is `offsetMinutes` ahead of UTC).
Instant ToUtc(Instant local, int offsetMinutes);

// "2024-05-17T09:30:12.34" (fraction only as far as it is not zero), with "Z" for a UTC instant; empty for
// an unknown one.
std::string IsoText(Instant instant);
// IsoText appended to `out`, which a writer of many lines reuses (nothing for an unknown instant).
void AppendIsoText(std::string& out, Instant instant);
// The instant's date and clock in this machine's time zone (a local time as recorded); nothing for an
// unknown instant.
std::optional<std::tm> LocalClockOf(Instant instant);
// The DOS date (see InstantFromDos) of the instant's day in this machine's time zone (a local time's day
// as recorded); 0 for an unknown instant or a day outside 1980 to 2107.
std::uint16_t DosDayOf(Instant instant);
// The instant as the system's clock counts it. A local time is read in this machine's time zone, as
// Linux's own FAT driver and mtools read FAT times. Nothing for an unknown instant.
std::optional<timespec> UnixTime(Instant instant);

}  // namespace vqu
