/*
 * Converts recorded file times into Instants, and Instants into text, calendar clocks, DOS dates
 * and Unix times. Raw input that names no real moment becomes the Instant of 0 ticks, which the
 * conversions out of it turn into an empty or zero result. CivilOf splits ticks into calendar
 * fields for the ISO text and for local instants, while a UTC instant gets its local clock from
 * the system's time zone rules. UnixTime takes a local instant the opposite way, through
 * LocalClockOf and mktime.
 */
#include "engine/item_times.h"

#include <chrono>

#include "engine/dos_date.h"

namespace vqu {

namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t NANOSECONDS_PER_TICK = 100;
constexpr std::int64_t SECONDS_PER_MINUTE = 60;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t FILETIME_UNIX_EPOCH_SECONDS = 11'644'473'600;
constexpr int LAST_YEAR = 9999;
constexpr unsigned DOS_FIRST_YEAR = 1980;
constexpr unsigned TEN_MS_PER_SECOND = 100;
constexpr unsigned TEN_MS_LIMIT = 200;

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Unix seconds of 9999-12-31 23:59:59, one second before the year 10000 begins.
constexpr std::int64_t LAST_SECOND =
    sys_seconds{sys_days{std::chrono::year{LAST_YEAR + 1} / 1 / 1}}.time_since_epoch().count() - 1;

// The wall clock of an instant, read as if it were UTC.
struct Civil {
  std::chrono::year_month_day date{};
  std::chrono::hh_mm_ss<std::chrono::seconds> clock{std::chrono::seconds{0}};
  std::int64_t fraction = 0;  // ticks
};

Civil CivilOf(std::int64_t ticks) {
  const sys_seconds seconds{std::chrono::seconds{ticks / TICKS_PER_SECOND - FILETIME_UNIX_EPOCH_SECONDS}};
  // Rounds towards the past, because seconds before 1970 are negative: -3600 belongs to day -1 at
  // 23:00, where truncation would give day 0 and a negative remainder.
  const sys_days day = std::chrono::floor<days>(seconds);
  return {std::chrono::year_month_day{day}, std::chrono::hh_mm_ss{seconds - day}, ticks % TICKS_PER_SECOND};
}

std::int64_t TicksOf(sys_seconds seconds) {
  return (seconds.time_since_epoch().count() + FILETIME_UNIX_EPOCH_SECONDS) * TICKS_PER_SECOND;
}

}  // namespace

Instant InstantFromDos(std::uint16_t date, std::uint16_t time, unsigned tenMilliseconds) {
  if (date == 0) return {};
  const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(DOS_FIRST_YEAR + (date >> 9U))},
                                        std::chrono::month{(date >> 5U) & 0x0FU}, std::chrono::day{date & 0x1FU}};
  const unsigned hour = time >> 11U;
  const unsigned minute = (time >> 5U) & 0x3FU;
  const unsigned second = (time & 0x1FU) * 2U;
  // The seconds field counts in twos, so its values 30 and 31 give 60 and 62 and are refused. The
  // largest accepted value, 58, leaves room for the whole second that the 10 ms steps can add.
  if (!day.ok() || hour >= 24 || minute >= 60 || second >= 60 || tenMilliseconds >= TEN_MS_LIMIT) return {};
  // Time 0x4BC6 is 09:30:12; with 134 steps of 10 ms, one whole second goes in here and the other
  // 34 become 34 times 100,000 ticks, giving 09:30:13.34.
  const sys_seconds wallClock = sys_days{day} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                                std::chrono::seconds{second + tenMilliseconds / TEN_MS_PER_SECOND};
  const std::int64_t parts = tenMilliseconds % TEN_MS_PER_SECOND;
  return {TicksOf(wallClock) + parts * (TICKS_PER_SECOND / TEN_MS_PER_SECOND), true};
}

Instant InstantFromFileTime(std::uint64_t fileTime) {
  constexpr auto LAST_TICK =
      static_cast<std::uint64_t>((LAST_SECOND + FILETIME_UNIX_EPOCH_SECONDS + 1) * TICKS_PER_SECOND - 1);
  // The upper bound also keeps the cast to a signed count from turning negative.
  if (fileTime == 0 || fileTime > LAST_TICK) return {};
  return {static_cast<std::int64_t>(fileTime), false};
}

Instant ToUtc(Instant local, int offsetMinutes) {
  if (!local.Known()) return {};
  const std::int64_t ticks = local.ticks - std::int64_t{offsetMinutes} * SECONDS_PER_MINUTE * TICKS_PER_SECOND;
  // A shift that ends at or before the start of 1601 has no valid tick count, so the result is
  // unknown.
  return ticks > 0 ? Instant{ticks, false} : Instant{};
}

std::string IsoText(Instant instant) {
  std::string text;
  AppendIsoText(text, instant);
  return text;
}

void AppendIsoText(std::string& out, Instant instant) {
  if (!instant.Known()) return;
  const Civil civil = CivilOf(instant.ticks);
  // Written digit by digit into the caller's buffer: a listing of a large volume formats millions of these.
  const std::size_t start = out.size();
  out.append("0000-00-00T00:00:00");
  // Taken after the append, which may move the buffer. Each put counts back from the end of its
  // field, so the template's separators stay in place.
  char* text = out.data() + start;
  const auto put = [](char* end, long long value, int digits) {
    for (int i = 1; i <= digits; ++i, value /= 10) *(end - i) = static_cast<char>('0' + value % 10);
  };
  put(text + 4, static_cast<int>(civil.date.year()), 4);
  put(text + 7, static_cast<unsigned>(civil.date.month()), 2);
  put(text + 10, static_cast<unsigned>(civil.date.day()), 2);
  put(text + 13, civil.clock.hours().count(), 2);
  put(text + 16, civil.clock.minutes().count(), 2);
  put(text + 19, civil.clock.seconds().count(), 2);
  // A zero fraction must not enter, as the loop that strips trailing zeros would never end.
  // 3,400,000 ticks become 34 with 2 digits, ".34"; 50,000 become 5 with 3 digits, and put
  // supplies the leading zeros of ".005".
  if (civil.fraction != 0) {
    constexpr int FRACTION_DIGITS = 7;
    std::int64_t fraction = civil.fraction;
    int digits = FRACTION_DIGITS;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    out += '.';
    out.append(static_cast<std::size_t>(digits), '0');
    put(out.data() + out.size(), fraction, digits);
  }
  if (!instant.local) out += 'Z';
}

std::optional<timespec> UnixTime(Instant instant) {
  if (!instant.Known()) return std::nullopt;
  // Ticks count from 1601 and are positive here, so the remainder is never negative, even before
  // 1970, as a timespec requires.
  const auto nanoseconds = static_cast<long>(instant.ticks % TICKS_PER_SECOND * NANOSECONDS_PER_TICK);
  if (!instant.local) {
    return timespec{static_cast<time_t>(instant.ticks / TICKS_PER_SECOND - FILETIME_UNIX_EPOCH_SECONDS), nanoseconds};
  }
  std::tm wallClock = *LocalClockOf(instant);
  wallClock.tm_isdst = -1;  // whatever the zone's rules say for that day
  const time_t seconds = std::mktime(&wallClock);
  // -1 is mktime's failure value but also the true count for the second before 1970, so it is
  // accepted when the year is 1969.
  if (seconds == static_cast<time_t>(-1) && wallClock.tm_year + 1900 != 1969) return std::nullopt;
  return timespec{seconds, nanoseconds};
}

std::optional<std::tm> LocalClockOf(Instant instant) {
  if (!instant.Known()) return std::nullopt;
  std::tm clock{};
  if (instant.local) {
    const Civil civil = CivilOf(instant.ticks);
    clock.tm_year = static_cast<int>(civil.date.year()) - 1900;
    clock.tm_mon = static_cast<int>(static_cast<unsigned>(civil.date.month())) - 1;
    clock.tm_mday = static_cast<int>(static_cast<unsigned>(civil.date.day()));
    clock.tm_hour = static_cast<int>(civil.clock.hours().count());
    clock.tm_min = static_cast<int>(civil.clock.minutes().count());
    clock.tm_sec = static_cast<int>(civil.clock.seconds().count());
    return clock;
  }
  const auto seconds = static_cast<time_t>(instant.ticks / TICKS_PER_SECOND - FILETIME_UNIX_EPOCH_SECONDS);
  if (localtime_r(&seconds, &clock) == nullptr) return std::nullopt;
  return clock;
}

std::uint16_t DosDayOf(Instant instant) {
  // The day is taken after the zone shift: 23:30 UTC falls on the next day where clocks are two
  // hours ahead.
  const std::optional<std::tm> day = LocalClockOf(instant);
  if (!day) return 0;
  return MakeDosDate(day->tm_year + 1900, static_cast<unsigned>(day->tm_mon + 1), static_cast<unsigned>(day->tm_mday));
}

}  // namespace vqu
