// Dates and text off a disk: NTFS FILETIMEs as DOS dates, DOS dates decoded, and the UTF-16/UTF-8
// conversions that must survive any name a damaged volume holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/dos_date.h"
#include "platform/utf.h"

namespace vqu {

namespace {

// Packs a date without checking it: the day in bits 0 to 4, the month in bits 5 to 8, the years
// since 1980 above them. Because nothing is refused, the tests can build impossible dates such as
// month 13. For 1980-01-01 it gives 1 << 5 | 1 = 0x21.
std::uint16_t Dos(int year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// The time of day is dropped, and a moment outside 1980 to 2107 gives 0. The cases sit on both
// sides of each limit, down to a single tick before midnight.
TEST(DosDateTest, FileTimesBecomeDosDatesInUtc) {
  struct Case {
    // A label for the failure trace; nothing parses it.
    const char* when;
    std::uint64_t fileTime;
    std::uint16_t dosDate;
  };
  // FILETIMEs: 100 ns ticks since 1601-01-01 00:00 UTC.
  const Case cases[] = {
      {"1980-01-01 00:00:00", 119600064000000000ULL, Dos(1980, 1, 1)},
      {"1979-12-31 23:59:59", 119600063990000000ULL, 0},
      {"1979-12-31 23:59:59.9999999", 119600063999999999ULL, 0},
      {"1970-01-01", 116444736000000000ULL, 0},
      {"1601-01-01", 0, 0},
      {"2000-02-29 12:00", 125962992000000000ULL, Dos(2000, 2, 29)},
      {"2024-02-29 00:00", 133536384000000000ULL, Dos(2024, 2, 29)},
      {"2100-02-28 23:59:59", 157520159990000000ULL, Dos(2100, 2, 28)},
      {"2100-03-01 (2100 has no leap day)", 157520160000000000ULL, Dos(2100, 3, 1)},
      {"2023-06-15 23:59:59.9999999", 133313471999999999ULL, Dos(2023, 6, 15)},
      {"2107-12-31 23:59:59", 159992927990000000ULL, Dos(2107, 12, 31)},
      {"2108-01-01", 159992928000000000ULL, 0},
      {"largest FILETIME", UINT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(DosDateFromFileTime(c.fileTime), c.dosDate);
  }
}

TEST(DosDateTest, MakeDosDateRefusesWhatDosCannotHold) {
  // Literal values, so the check does not lean on the Dos helper. The second is 127 << 9 | 12 << 5
  // | 31 = 0xFF9F, the last day that fits in the 16 bits.
  EXPECT_EQ(MakeDosDate(1980, 1, 1), 0x21);
  EXPECT_EQ(MakeDosDate(2107, 12, 31), 0xFF9F);
  // Each row breaks one limit by one step, and each must give 0, which is no real date since its
  // month and day are 0.
  const int bad[][3] = {{1979, 12, 31}, {2108, 1, 1}, {2000, 0, 1}, {2000, 13, 1}, {2000, 1, 0}, {2000, 1, 32}};
  for (const auto& d : bad) {
    EXPECT_EQ(MakeDosDate(d[0], static_cast<unsigned>(d[1]), static_cast<unsigned>(d[2])), 0)
        << d[0] << "-" << d[1] << "-" << d[2];
  }
}

TEST(DosDateTest, DecodeKnowsRealDaysOnly) {
  struct Case {
    std::uint16_t dosDate;
    bool valid;
    int year;
    unsigned month;
    unsigned day;
  };
  // 2100 is divisible by 100 but not by 400, so its February has 28 days, while 2000 keeps the
  // 29th.
  const Case cases[] = {
      {0, false, 0, 0, 0},
      {Dos(1980, 1, 1), true, 1980, 1, 1},
      {Dos(2107, 12, 31), true, 2107, 12, 31},
      {Dos(1984, 2, 29), true, 1984, 2, 29},
      {Dos(1981, 2, 29), false, 0, 0, 0},
      {Dos(2000, 2, 29), true, 2000, 2, 29},
      {Dos(2100, 2, 29), false, 0, 0, 0},
      {Dos(2001, 4, 31), false, 0, 0, 0},
      {Dos(2001, 13, 1), false, 0, 0, 0},
      {Dos(2001, 0, 1), false, 0, 0, 0},
      {Dos(2001, 1, 0), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosDate);
    const auto decoded = DecodeDosDate(c.dosDate);
    // Has to stop the test on a mismatch, as the lines below dereference the optional.
    ASSERT_EQ(decoded.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(decoded->year, c.year);
    EXPECT_EQ(decoded->month, c.month);
    EXPECT_EQ(decoded->day, c.day);
  }
}

TEST(UtfTest, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // A literal is split where a letter that is also a hex digit follows a \x escape, since it would
  // otherwise become part of the escape. The string with a NUL is given its length, or it would
  // end at "a".
  const Case cases[] = {
      {u"", ""},
      {u"report.txt", "report.txt"},
      {u"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
      {u"\u20ac\u4e2d", "\xE2\x82\xAC\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogates become U+FFFD, each on its own.
      {std::u16string(1, u'\xD800'), "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xDC00'), "\xEF\xBF\xBD"},
      {std::u16string{u'a', u'\xD83D'}, "a\xEF\xBF\xBD"},
      {std::u16string{u'\xD83D', u'b'},
       "\xEF\xBF\xBD"
       "b"},
      {std::u16string{u'\xDE00', u'\xD83D'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'\xD83D', u'\xD83D', u'\xDE00'}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // NUL stays a character here; keeping it out of paths is the output's work.
      {std::u16string{u'a', u'\0', u'b'}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.in), c.out);
  }
}

TEST(UtfTest, Utf8ToUtf16) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // One replacement character; the rows repeat it once per rejected byte.
  const std::u16string bad(1, u'\xFFFD');
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9", u"\u00e9"},
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      // Invalid input: every byte that starts no valid sequence becomes U+FFFD.
      {"\xFF", bad},
      {"\x80", bad},
      {"a\xE2\x82", u"a" + bad + bad},              // cut short
      {"\xC0\xAF", bad + bad},                      // overlong "/"
      {"\xE0\x80\xAF", bad + bad + bad},            // overlong "/"
      {"\xED\xA0\x80", bad + bad + bad},            // an encoded surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
      {"\xC3"
       "a",
       bad + u"a"},  // lead byte without its continuation
  };
  for (const Case& c : cases) {
    // Reports the input's length, as its bytes need not be printable.
    EXPECT_EQ(ToUtf16(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}

// Joins the characters into one string and converts it there and back, so neighbouring sequences
// of different lengths are tested too.
TEST(UtfTest, EveryCodePointSurvivesTheRoundTrip) {
  std::u16string all;
  // Goes through the 16-bit range one by one from 1, then takes each 97th code point up to
  // U+10FFFF.
  for (char32_t c = 1; c < 0x110000; c += (c < 0x10000 ? 1 : 97)) {
    // Surrogates are not characters by themselves and would come back as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += static_cast<char16_t>(c);
    } else {
      // Builds the surrogate pair by hand. For U+1F600 the remainder is 0xF600: its upper bits
      // 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  EXPECT_EQ(ToUtf16(ToUtf8(all)), all);
}

}  // namespace

}  // namespace vqu
