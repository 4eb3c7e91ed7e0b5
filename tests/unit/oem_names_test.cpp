// 8.3 name bytes decoded from OEM code pages: 437 by its table, others through iconv, and never a
// control character in the result.

#include "engine/oem_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf.h"

namespace vqu {

namespace {

class OemNamesTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(SetOemCodePage(DEFAULT_OEM_CODE_PAGE)); }
};

std::string Decoded(std::vector<std::uint8_t> bytes) { return ToUtf8(DecodeOemName(bytes)); }

TEST_F(OemNamesTest, EachCodePageGivesItsOwnCharacters) {
  struct Case {
    unsigned codePage;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {437, {'A', 0x80, 0x90, 0xE1, 0xFF}, "AÇÉß\u00A0"},
      {437, {0xC9, 0xD0}, "╔╨"},
      {850, {0xC9, 0xD0, 0x80}, "╔ðÇ"},
      {866, {0x80, 0xA0, 0xE0}, "Аар"},
      {852, {0xA5, 0x9F}, "ąč"},
      {932, {0x82, 0xA0, 'A'}, "あA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    ASSERT_TRUE(SetOemCodePage(c.codePage));
    EXPECT_EQ(OemCodePage(), c.codePage);
    EXPECT_EQ(Decoded(c.bytes), c.text);
  }
}

TEST_F(OemNamesTest, NoControlCharacterEverComesOut) {
  for (const unsigned codePage : {437U, 850U, 866U, 932U}) {
    SCOPED_TRACE(codePage);
    ASSERT_TRUE(SetOemCodePage(codePage));
    for (unsigned byte = 1; byte < 256; ++byte) {
      const std::u16string name = DecodeOemName(std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte)});
      ASSERT_FALSE(name.empty()) << byte;
      for (const char16_t c : name) EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << byte << " gave " << int(c);
    }
  }
  ASSERT_TRUE(SetOemCodePage(437));
  EXPECT_EQ(Decoded({0x01, 0x0A, 0x1F, 0x7F}), "☺◙▼⌂");
}

TEST_F(OemNamesTest, BytesACodePageCannotConvertBecomeReplacementCharacters) {
  ASSERT_TRUE(SetOemCodePage(932));
  // A lead byte with nothing after it, then one with an invalid trail byte; the rest still decodes.
  EXPECT_EQ(Decoded({'A', 0x82}), "A\uFFFD");
  EXPECT_EQ(Decoded({0x82, 0x20, 'B'}).back(), 'B');
}

TEST_F(OemNamesTest, AnUnknownCodePageIsRefusedAndTheCurrentOneKept) {
  ASSERT_TRUE(SetOemCodePage(850));
  EXPECT_FALSE(SetOemCodePage(12345));
  EXPECT_EQ(OemCodePage(), 850U);
  EXPECT_EQ(Decoded({0xD0}), "ð");
}

// Asking whether a code page can be decoded answers as setting it would, and changes nothing.
TEST_F(OemNamesTest, AvailabilityAnswersAsSettingWouldWithoutChangingTheCurrentOne) {
  ASSERT_TRUE(SetOemCodePage(850));
  for (const unsigned codePage : {437U, 850U, 866U, 932U, 12345U, 0U}) {
    SCOPED_TRACE(codePage);
    const bool available = OemCodePageAvailable(codePage);
    EXPECT_EQ(OemCodePage(), 850U);
    EXPECT_EQ(available, SetOemCodePage(codePage));
    ASSERT_TRUE(SetOemCodePage(850));
  }
  EXPECT_TRUE(OemCodePageAvailable(437));
  EXPECT_FALSE(OemCodePageAvailable(12345));
}

}  // namespace

}  // namespace vqu
