#include "engine/name_pattern.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vqu {

namespace {

struct PatternCase {
  std::u16string pattern;
  std::u16string name;
  bool matchCase;
  bool matches;
};

std::string Show(const std::u16string& text) {
  std::string shown;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char buffer[10];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      shown += buffer;
    }
  }
  return shown;
}

const PatternCase kCases[] = {
    // A lone "*" takes any name, the empty one included; a lone "?" exactly one code unit.
    {u"*", u"", false, true},
    {u"*", u"a", false, true},
    {u"*", u"anything.at.all", false, true},
    {u"?", u"a", false, true},
    {u"?", u"", false, false},
    {u"?", u"ab", false, false},
    {u"**", u"x", false, true},
    // Without "*" the whole name must match.
    {u"a?c", u"abc", false, true},
    {u"a?c", u"abcd", false, false},
    {u"a?c", u"ac", false, false},
    {u"abc", u"ab", false, false},
    {u"", u"", false, true},
    {u"", u"a", false, false},
    // Once a "*" is passed, the pattern need only match up to its end.
    {u"*.doc", u"a.doc", false, true},
    {u"*.doc", u"a.docx", false, true},
    {u"*.doc", u"a.doc.bak", false, true},
    {u"*.doc", u".doc", false, true},
    {u"*.doc", u"adoc", false, false},
    {u"*.doc", u"a.do", false, false},
    {u"report*", u"report2009.txt", false, true},
    {u"report*", u"report", false, true},
    {u"report*", u"repor", false, false},
    {u"*a", u"bab", false, true},
    {u"*a", u"bbb", false, false},
    // A mismatch after a "*" goes back and lets the "*" take one more character.
    {u"*ab", u"aab", false, true},
    {u"a*b*c", u"aXbYc", false, true},
    {u"a*b*c", u"aXbY", false, false},
    {u"a*b?d", u"abxbcd", false, true},
    {u"a*?", u"a", false, false},
    {u"a**", u"a", false, true},
    {u"*?", u"", false, false},
    {u"?*", u"a", false, true},
    {u"file*.*", u"filename.txt", false, true},
    {u"file*.*", u"filename", false, false},
    // Case: every code unit is OR-ed with 0x20 unless match case is on.
    {u"*.TXT", u"readme.txt", false, true},
    {u"*.TXT", u"readme.txt", true, false},
    {u"README", u"readme", false, true},
    {u"[", u"{", false, true},
    {u"[", u"{", true, false},
    {u"@", u"`", false, true},
    {u"\u00C0", u"\u00E0", false, true},
    {u"\u00C0", u"\u00E0", true, false},
    // Hostile names: any code unit, unpaired surrogates and NUL included.
    {u"a?b", std::u16string(u"a\0b", 3), false, true},
    {u"\xD800?", u"\xD800x", true, true},
    {u"?", u"\xDC00", true, true},
    {u"?", u"\xD83D\xDE00", true, false},
    {u"??", u"\xD83D\xDE00", true, true},
    {u"*\xDFFF", u"x\xDFFF", true, true},
    {u"\xD800", u"\xD820", false, true},
    {u"\xD800", u"\xD820", true, false},
    // "*" and "?" are wildcards only as typed: code units that fold onto them are plain characters.
    {u"\x0A", u"abc", false, false},
    {u"\x1F", u"a", false, false},
    {u"\x1F", u"?", false, true},
};

TEST(NameMatchesPattern, Table) {
  for (const PatternCase& c : kCases) {
    EXPECT_EQ(NameMatchesPattern(c.pattern, c.name, c.matchCase), c.matches)
        << "pattern \"" << Show(c.pattern) << "\" name \"" << Show(c.name) << "\" matchCase " << c.matchCase;
  }
}

TEST(NameMatchesPattern, LongNamesWithManyStarsStayCorrect) {
  const std::u16string name = std::u16string(5000, u'a') + u"b";
  EXPECT_TRUE(NameMatchesPattern(u"*a*a*a*b", name, true));
  EXPECT_FALSE(NameMatchesPattern(u"*a*a*a*c", name, true));
}

}  // namespace

}  // namespace vqu
