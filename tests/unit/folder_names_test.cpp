// The names a folder's found items take as entries of one real folder: safe, distinct, and the same for
// the same items in the same order.

#include "output/folder_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqu {

namespace {

TEST(FolderNames, HostileAndClashingNamesBecomeDistinctSafeNames) {
  const struct {
    const char* what;
    std::vector<FolderItem> items;
    std::vector<std::string> expected;
  } cases[] = {
      {"distinct names stay", {{u"a.txt"}, {u"b.txt"}, {u"A.TXT"}}, {"a.txt", "b.txt", "A.TXT"}},
      {"a clash is numbered before the extension",
       {{u"XB.TXT"}, {u"XB.TXT"}, {u"XB.TXT"}},
       {"XB.TXT", "XB (2).TXT", "XB (3).TXT"}},
      {"a folder's number goes at the end", {{u"v1.0", true}, {u"v1.0", true}}, {"v1.0", "v1.0 (2)"}},
      {"a number skips a later item's own name",
       {{u"a.txt"}, {u"a.txt"}, {u"a (2).txt"}},
       {"a.txt", "a (3).txt", "a (2).txt"}},
      {"path characters and dot names",
       {{u"a/b"}, {u"."}, {u".."}, {std::u16string_view(u"x\0y", 3)}},
       {"a_b", "_.", "_..", "x_y"}},
      {"names that become equal once made safe",
       {{u"a/b"}, {u"a_b"}, {std::u16string_view(u"a\0b", 3)}},
       {"a_b", "a_b (2)", "a_b (3)"}},
      {"an empty name", {{u""}, {u""}}, {"_", "_ (2)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DistinctFolderNames(c.items), c.expected) << c.what;
  }
}

TEST(FolderNames, OverLongNamesAreCutAtACharacterAndStillNumbered) {
  // 200 three-byte characters: 600 bytes of UTF-8, more than a folder entry holds.
  const std::u16string longName(200, u'\u65E5');
  std::string character = "\xE6\x97\xA5";
  std::string cut, shorter;
  for (int i = 0; i < 85; ++i) cut += character;      // 255 bytes
  for (int i = 0; i < 79; ++i) shorter += character;  // within 255 bytes with room for a number
  const std::vector<FolderItem> items{{longName}, {longName}};
  EXPECT_EQ(DistinctFolderNames(items), (std::vector<std::string>{cut, shorter + " (2)"}));
}

}  // namespace

}  // namespace vqu
