// The rename dialog's window-free rules: completion of an entered name and what each answer does.

#include "output/rename_rules.h"

#include <gtest/gtest.h>

#include "platform/error_codes.h"

namespace vqu {

namespace {

// Checks the rename rules without any window: an entered name and an old name go in, and a
// completed name or a changed set of ClashAnswers flags comes out. ApplyRenameAnswer joins the two
// halves, since a Rename answer returns a name completed with the old extension while the "all"
// answers return none and leave a flag behind. The fixture gives each test its own ClashAnswers,
// so flags build up within a test but not from one test to the next.
class RenameRulesTest : public ::testing::Test {
 protected:
  ClashAnswers answers;
};

// The old extension starts at the last dot and is cut to three characters, so "jpeg" is added as
// ".jpe". An entered name is left as it is when it ends with the full or the cut extension, in
// either case of letters. "mytxt" lacks the dot, so it still gets ".txt". Here a leading dot does
// start an extension (".profile" gives ".pro"), unlike in NumberedName.
TEST_F(RenameRulesTest, EnteredNameTakesUpToThreeCharactersOfTheOldExtension) {
  const struct {
    std::u16string_view current, entered, expected;
  } cases[] = {
      {u"letter.jpeg", u"summer", u"summer.jpe"},
      {u"notes.c", u"memo", u"memo.c"},
      {u"README", u"readme2", u"readme2"},
      {u"archive.tar.gz", u"backup", u"backup.gz"},
      {u"trailing.", u"name", u"name."},
      {u".profile", u"x", u"x.pro"},
      // A typed name that ends with the extension keeps it: it is never added twice.
      {u"Readme.txt", u"Readme_copy.txt", u"Readme_copy.txt"},
      {u"Readme.txt", u"Readme_copy.TXT", u"Readme_copy.TXT"},
      {u"letter.jpeg", u"summer.jpeg", u"summer.jpeg"},
      {u"letter.jpeg", u"summer.jpe", u"summer.jpe"},
      {u"Readme.txt", u"notes.txt.bak", u"notes.txt.bak.txt"},
      {u"Readme.txt", u"mytxt", u"mytxt.txt"},
      // A space is part of the name.
      {u"Photo.jpg", u"Summer photo", u"Summer photo.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteNewName(c.current, c.entered), c.expected) << std::string(c.current.begin(), c.current.end());
  }
}

TEST_F(RenameRulesTest, RenameReturnsTheCompletedNameAndSetsNoFlag) {
  const auto name = ApplyRenameAnswer(answers, {RenameChoice::Rename, u"summer"}, u"letter.jpeg", ERROR_FILE_EXISTS);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, u"summer.jpe");
  EXPECT_EQ(answers.renameAll, 0);
  EXPECT_EQ(answers.skipAllClashes, 0);
}

TEST_F(RenameRulesTest, SkipAllSetsTheFlagOfItsReason) {
  const struct {
    std::uint32_t reason;
    int clashes, tooLong;
  } cases[] = {
      {ERROR_FILE_EXISTS, 1, 0},
      {ERROR_ALREADY_EXISTS, 1, 0},
      {ERROR_PATH_NOT_FOUND, 0, 1},
      {ERROR_FILENAME_EXCED_RANGE, 0, 1},
      {ERROR_CRC, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh object hides the fixture's, so a flag set by one reason cannot carry over into the
    // next case.
    ClashAnswers answers;
    EXPECT_FALSE(ApplyRenameAnswer(answers, {RenameChoice::SkipAll, {}}, u"a.txt", c.reason).has_value());
    EXPECT_EQ(answers.skipAllClashes, c.clashes) << c.reason;
    EXPECT_EQ(answers.skipAllTooLong, c.tooLong) << c.reason;
    EXPECT_EQ(answers.renameAll, 0);
  }
}

// Skip runs first, while all flags are still 0. RenameAll then gets a too-long reason, to show
// that the reason picks a flag for SkipAll only.
TEST_F(RenameRulesTest, RenameAllSetsItsFlagWhateverTheReasonAndSkipSetsNothing) {
  EXPECT_FALSE(ApplyRenameAnswer(answers, {RenameChoice::Skip, {}}, u"a.txt", ERROR_FILE_EXISTS).has_value());
  EXPECT_EQ(answers.renameAll + answers.skipAllClashes + answers.skipAllTooLong, 0);
  EXPECT_FALSE(
      ApplyRenameAnswer(answers, {RenameChoice::RenameAll, {}}, u"a.txt", ERROR_FILENAME_EXCED_RANGE).has_value());
  EXPECT_EQ(answers.renameAll, 1);
  EXPECT_EQ(answers.skipAllClashes + answers.skipAllTooLong, 0);
}

TEST_F(RenameRulesTest, OnlyTheNineForbiddenCharactersMayNotEndAName) {
  for (const char16_t c : std::u16string_view(u"\"*/:<>?\\|")) EXPECT_TRUE(IsForbiddenNameEnd(c)) << char(c);
  for (const char16_t c : std::u16string_view(u" a.-_(é")) EXPECT_FALSE(IsForbiddenNameEnd(c)) << char(c);
}

// The number goes before the last dot: "archive.tar.gz" becomes "archive.tar (2).gz". Without an
// extension it goes at the end.
TEST_F(RenameRulesTest, RenameAllNumbersBeforeTheExtension) {
  const struct {
    std::u16string_view name;
    std::uint64_t number;
    bool folder;
    std::u16string_view numbered;
  } cases[] = {
      {u"Photos.jpg", 2, false, u"Photos (2).jpg"},
      {u"Photos.jpg", 12, false, u"Photos (12).jpg"},
      {u"archive.tar.gz", 2, false, u"archive.tar (2).gz"},
      {u"README", 3, false, u"README (3)"},
      {u".profile", 2, false, u".profile (2)"},   // a leading dot starts a name, not an extension
      {u"my.folder", 2, true, u"my.folder (2)"},  // a folder has no extension
      {u"Summer photo.png", 2, false, u"Summer photo (2).png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberedName(c.name, c.number, c.folder), c.numbered) << std::string(c.name.begin(), c.name.end());
  }
}

TEST_F(RenameRulesTest, ForgettingClearsEveryAnswer) {
  ApplyRenameAnswer(answers, {RenameChoice::RenameAll, {}}, u"a.txt", ERROR_FILE_EXISTS);
  ApplyRenameAnswer(answers, {RenameChoice::SkipAll, {}}, u"a.txt", ERROR_FILE_EXISTS);
  ApplyRenameAnswer(answers, {RenameChoice::SkipAll, {}}, u"a.txt", ERROR_FILENAME_EXCED_RANGE);
  // All three flags must be set first, or the sum of 0 after forgetting would prove nothing.
  // SkipAll is applied twice because each reason sets a different flag.
  ASSERT_EQ(answers.renameAll + answers.skipAllClashes + answers.skipAllTooLong, 3);
  ForgetClashAnswers(answers);
  EXPECT_EQ(answers.renameAll + answers.skipAllClashes + answers.skipAllTooLong, 0);
}

TEST_F(RenameRulesTest, ReasonTexts) {
  EXPECT_EQ(RenameReasonText(ERROR_PATH_NOT_FOUND), "name too long to save, please provide new name.");
  EXPECT_EQ(RenameReasonText(ERROR_FILENAME_EXCED_RANGE), "name too long to save, please provide new name.");
  EXPECT_EQ(RenameReasonText(ERROR_FILE_EXISTS), "name already exists, please provide new name.");
  EXPECT_EQ(RenameReasonText(ERROR_ALREADY_EXISTS), "name already exists, please provide new name.");
  EXPECT_TRUE(RenameReasonText(ERROR_CRC).empty());
}

TEST_F(RenameRulesTest, WithoutAPromptSetEveryClashIsSkipped) {
  EXPECT_EQ(AskAboutClash(nullptr, u"a.txt", ERROR_FILE_EXISTS).choice, RenameChoice::Skip);
}

}  // namespace

}  // namespace vqu
