// Recorded times in one form: FAT and exFAT fields read into instants (invalid ones refused), NTFS times
// range-checked, their ISO text, the system clock they set on a saved file in a chosen time zone, and
// how a found tree keeps them and the recoverable share with each item.

#include "engine/item_times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cluster_use.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/node.h"

namespace vqu {

namespace {

// 2009-06-15 as a DOS date, and 10:30:44 as a DOS time.
constexpr std::uint16_t kDate = ((2009 - 1980) << 9) | (6 << 5) | 15;
constexpr std::uint16_t kTime = (10 << 11) | (30 << 5) | 22;
// 2009-06-15T10:30:44Z in NTFS ticks.
constexpr std::uint64_t kFileTime = (1245061844ULL + 11'644'473'600ULL) * 10'000'000ULL;

struct DosCase {
  const char* what;
  std::uint16_t date;
  std::uint16_t time;
  unsigned tenMs;
  const char* iso;  // "" for unknown
};

TEST(ItemTimes, DosFieldsBecomeLocalInstantsOrNothing) {
  const DosCase cases[] = {
      {"date and time", kDate, kTime, 0, "2009-06-15T10:30:44"},
      {"10 ms steps add seconds and hundredths", kDate, kTime, 157, "2009-06-15T10:30:45.57"},
      {"a date alone is its midnight", kDate, 0, 0, "2009-06-15T00:00:00"},
      {"no date", 0, kTime, 0, ""},
      {"month 13", ((2009 - 1980) << 9) | (13 << 5) | 1, 0, 0, ""},
      {"February 30", ((2009 - 1980) << 9) | (2 << 5) | 30, 0, 0, ""},
      {"hour 24", kDate, 24 << 11, 0, ""},
      {"60 seconds", kDate, 30, 0, ""},
      {"10 ms part past 199", kDate, kTime, 200, ""},
      {"last DOS day", ((2107 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 0, "2107-12-31T23:59:58"},
  };
  for (const DosCase& c : cases) {
    const Instant instant = InstantFromDos(c.date, c.time, c.tenMs);
    EXPECT_EQ(IsoText(instant), c.iso) << c.what;
    if (instant.Known()) {
      EXPECT_TRUE(instant.local) << c.what;
    }
  }
}

TEST(ItemTimes, NtfsTimesAreUtcToTheHundredNanoseconds) {
  EXPECT_EQ(IsoText(InstantFromFileTime(kFileTime)), "2009-06-15T10:30:44Z");
  EXPECT_EQ(IsoText(InstantFromFileTime(kFileTime + 1234567)), "2009-06-15T10:30:44.1234567Z");
  EXPECT_EQ(IsoText(InstantFromFileTime(kFileTime + 5'000'000)), "2009-06-15T10:30:44.5Z");
  EXPECT_EQ(IsoText(InstantFromFileTime(1)), "1601-01-01T00:00:00.0000001Z");
  EXPECT_FALSE(InstantFromFileTime(0).Known());
  // Garbage in a damaged record: past the year 9999 is no time.
  EXPECT_FALSE(InstantFromFileTime(0xFFFF'FFFF'FFFF'FFFFULL).Known());
  EXPECT_FALSE(InstantFromFileTime(2'650'467'744'000'000'000ULL).Known());
}

TEST(ItemTimes, ExfatOffsetsTurnLocalTimesIntoUtc) {
  // 10:30:44 recorded at UTC+02:00 (eight 15-minute steps, valid bit set), and the same without an offset.
  const std::uint32_t stamp = (std::uint32_t{kDate} << 16) | kTime;
  EXPECT_EQ(IsoText(InstantOf(DecodeExfatTimestamp(stamp, 0, 0x80 | 8))), "2009-06-15T08:30:44Z");
  // UTC-05:00: minus twenty steps, as a 7-bit two's complement.
  EXPECT_EQ(IsoText(InstantOf(DecodeExfatTimestamp(stamp, 0, 0x80 | (0x80 - 20)))), "2009-06-15T15:30:44Z");
  EXPECT_EQ(IsoText(InstantOf(DecodeExfatTimestamp(stamp, 99, 0))), "2009-06-15T10:30:44.99");
}

// Sets the process's time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string old_;
};

TEST(ItemTimes, UtcSetsTheClockAsItStandsAndLocalTimesFollowTheZone) {
  // A POSIX rule, so that no zone database is needed: Central European Time with its summer time.
  const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto utc = UnixTime(InstantFromFileTime(kFileTime + 1234567));
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->tv_sec, 1245061844);
  EXPECT_EQ(utc->tv_nsec, 123456700);
  // 10:30:44 in Berlin in June is 08:30:44 UTC (summer time); in January 09:30:44.
  const auto summer = UnixTime(InstantFromDos(kDate, kTime, 150));
  ASSERT_TRUE(summer);
  EXPECT_EQ(summer->tv_sec, 1245061844 - 2 * 3600 + 1);
  EXPECT_EQ(summer->tv_nsec, 500'000'000);
  const std::uint16_t january = ((2009 - 1980) << 9) | (1 << 5) | 15;
  EXPECT_EQ(UnixTime(InstantFromDos(january, kTime))->tv_sec, 1232015444 - 3600);
  EXPECT_FALSE(UnixTime(Instant{}));
  // The day a find filter compares: a UTC time late in the evening is the next day in Berlin.
  const std::uint64_t lateEvening = (1245110400ULL - 1800 + 11'644'473'600ULL) * 10'000'000ULL;  // 2009-06-15T23:30Z
  EXPECT_EQ(DosDayOf(InstantFromFileTime(lateEvening)), ((2009 - 1980) << 9) | (6 << 5) | 16);
  EXPECT_EQ(DosDayOf(InstantFromDos(kDate, kTime)), kDate);
}

TEST(FoundTreeRecords, TimesAndSharesStayWithTheItemWhenItIsNamedAgain) {
  FoundTree tree;
  NODE* node = tree.NewNode();
  // A node with no name yet answers with nothing recorded.
  EXPECT_EQ(node->Times(), ItemTimes{});
  EXPECT_EQ(node->Recoverable(), RECOVERABLE_UNKNOWN);

  const ItemTimes times{InstantFromFileTime(kFileTime), InstantFromDos(kDate, kTime, 3),
                        InstantFromFileTime(kFileTime + 1), InstantFromFileTime(0xFFFF'FFFF'FFFFULL)};
  // Times first (an NTFS record's standard information comes before its name), then the name twice.
  tree.SetTimes(*node, times);
  tree.SetRecoverable(*node, 42);
  tree.SetName(*node, u"first name");
  tree.SetName(*node, u"the name it keeps:stream", 6);
  EXPECT_EQ(node->name.ToU16(), u"the name it keeps:stream");
  EXPECT_EQ(node->name.StreamLength(), 6U);
  EXPECT_EQ(node->Times(), times);
  EXPECT_EQ(node->Recoverable(), 42);

  // The share and the times are set apart from each other.
  tree.SetTimes(*node, {});
  EXPECT_EQ(node->Recoverable(), 42);
  tree.SetRecoverable(*node, 100);
  EXPECT_EQ(node->Times(), ItemTimes{});
  EXPECT_EQ(node->Recoverable(), 100);
  static_assert(sizeof(NODE) <= 64);
}

// Each instant is kept once however the four repeat: every pattern of repeats, absent and local times
// reads back as it was set, on a node timed right after its naming (its entry written again in place)
// and on one timed after others were named (a new entry), and the names around them stay intact.
TEST(FoundTreeRecords, EveryPatternOfRepeatedTimesReadsBackAsSet) {
  const Instant a = InstantFromFileTime(kFileTime);
  const Instant b = InstantFromFileTime(kFileTime + 1);
  const Instant c = InstantFromFileTime(0xFFFF'FFFF'FFFFULL);
  const Instant local = InstantFromDos(kDate, kTime, 3);
  const Instant sameTicksUtc{local.ticks, false};
  const Instant zeroButLocal{0, true};
  const ItemTimes cases[] = {
      {},
      {a, b, c, local},                  // four apart
      {a, a, a, a},                      // one time four times
      {a, b, a, b},                      // NTFS: accessed as created, changed as modified
      {local, local, local, {}},         // exFAT: one local time, no record-changed time
      {local, sameTicksUtc, local, {}},  // the same ticks, once local and once UTC
      {{}, a, {}, a},                    // absent ones between
      {a, b, b, zeroButLocal},           // a local bit without ticks
      {c, a, b, c},                      // the last the same as the first
  };
  FoundTree tree;
  std::vector<NODE*> named;
  for (const ItemTimes& times : cases) {
    NODE* inPlace = tree.NewNode();
    tree.SetName(*inPlace, u"timed right after", 5);
    tree.SetTimes(*inPlace, times);
    tree.SetRecoverable(*inPlace, 7);
    NODE* apart = tree.NewNode();
    tree.SetName(*apart, u"timed later");
    NODE* between = tree.NewNode();
    tree.SetName(*between, u"named between");
    tree.SetTimes(*apart, times);
    // Timed again with other times, then named again: the last times stay.
    NODE* again = tree.NewNode();
    tree.SetName(*again, u"x");
    tree.SetTimes(*again, {c, c, c, c});
    tree.SetTimes(*again, times);
    tree.SetName(*again, u"named again");
    named.insert(named.end(), {inPlace, apart, between, again});
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const NODE* const* n = &named[i * 4];
    EXPECT_EQ(n[0]->Times(), cases[i]) << i;
    EXPECT_EQ(n[0]->name.ToU16(), u"timed right after") << i;
    EXPECT_EQ(n[0]->name.StreamLength(), 5U) << i;
    EXPECT_EQ(n[0]->Recoverable(), 7) << i;
    EXPECT_EQ(n[1]->Times(), cases[i]) << i;
    EXPECT_EQ(n[1]->name.ToU16(), u"timed later") << i;
    EXPECT_EQ(n[1]->Recoverable(), RECOVERABLE_UNKNOWN) << i;
    EXPECT_EQ(n[2]->Times(), ItemTimes{}) << i;
    EXPECT_EQ(n[2]->name.ToU16(), u"named between") << i;
    EXPECT_EQ(n[3]->Times(), cases[i]) << i;
    EXPECT_EQ(n[3]->name.ToU16(), u"named again") << i;
  }
}

TEST(ClusterUseMap, CountsFreeClustersOnAndAcrossByteEdges) {
  // Clusters 2.. : bits 0b1010'1100 then 0b0000'0001 then 0xFF, lowest bit first: clusters 4, 5, 7, 9, 10
  // and 18.. in use, 2, 3, 6, 8 and 11..17 free; the map covers 20 clusters (2..21).
  const ClusterUse use(2, 20, {0b1010'1100, 0b0000'0001, 0xFF});
  struct Case {
    std::uint64_t start, count, free;
  };
  const Case cases[] = {
      {2, 8, 4},    // the first byte
      {6, 5, 2},    // across the first byte's edge
      {2, 20, 11},  // all mapped
      {0, 4, 2},    // clusters before the map count as in use
      {20, 10, 0},  // past the mapped count: in use, though the byte says otherwise
      {11, 7, 7},   // a whole free stretch across an edge
      {5, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(use.FreeAmong(c.start, c.count), c.free) << c.start << "+" << c.count;
  EXPECT_TRUE(ClusterUse{}.Empty());

  RecoverableTally tally;
  EXPECT_EQ(tally.Percent(), 100) << "a file that needs no cluster has lost nothing";
  tally.Add(use, 6, 3);  // 2 of 3 free: rounded down
  EXPECT_EQ(tally.Percent(), 66);
  tally.AddMissing(2);  // 2 of 5
  EXPECT_EQ(tally.Percent(), 40);
}

}  // namespace

}  // namespace vqu
