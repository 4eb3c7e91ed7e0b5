// The rename dialog: its texts by reason, the rules of the name box, the completed name and what each
// button does to the answer and, applied by the save, to its clash answers; and the wizard's rename prompt asked from a
// worker thread while the user-interface thread runs its event loop.

#include "browser/saving/input_name.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <thread>

#include "browser/controls/x_static.h"
#include "gui/support/gui_support.h"
#include "output/rename_rules.h"
#include "platform/error_codes.h"

namespace vqu {

namespace {

// These tests create the rename dialog on the user-interface thread, type into its box with
// simulated keys, press its buttons and read back the result, the choice and the new name. The
// answer then goes through ApplyRenameAnswer, which turns it into a name or into flags in a
// ClashAnswers. The last tests go through QtRenamePrompt::Ask instead, twice from a std::thread.
// There the test thread has to keep handling events while the worker waits, because the dialog
// runs on the test thread.
class InputNameTest : public ::testing::Test {
 protected:
  // Built anew for each test, it records the message boxes opened during that test, so an empty
  // list proves that no error was shown.
  WizardState state;
};

TEST_F(InputNameTest, TextsByReasonAndTheNameShownAsItIs) {
  struct Case {
    std::uint32_t reason;
    const char* text;
  } cases[] = {
      {ERROR_PATH_NOT_FOUND, "name too long to save, please provide new name."},
      {ERROR_FILENAME_EXCED_RANGE, "name too long to save, please provide new name."},
      {ERROR_FILE_EXISTS, "name already exists, please provide new name."},
      {ERROR_ALREADY_EXISTS, "name already exists, please provide new name."},
      {ERROR_CRC, ""},
  };
  // Four codes fold into two texts. ERROR_CRC belongs to neither group and leaves the reason line
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    CInputName dialog(nullptr, u"<b>report</b>.doc", c.reason);
    EXPECT_EQ(dialog.windowTitle(), "Rename");
    EXPECT_EQ(dialog.ReasonLine().text().toStdString(), c.text);
    // A name from a disk is never read as markup.
    EXPECT_EQ(dialog.NameLine().text(), "<b>report</b>.doc");
    // QLabel::text() returns the string as it was set even when the label would draw it as rich
    // text, so only the format proves that the tags appear literally.
    EXPECT_EQ(dialog.NameLine().textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.NameLine().IsBold());
    EXPECT_FALSE(dialog.RenameButton().isEnabled());
    EXPECT_EQ(dialog.RenameButton().text(), "&Rename");
    EXPECT_EQ(dialog.SkipButton().text(), "&Skip");
    EXPECT_EQ(dialog.SkipAllButton().text(), "&Skip &All");
    EXPECT_EQ(dialog.RenameAllButton().text(), "R&ename All");
  }
}

TEST_F(InputNameTest, RenameIsEnabledOnlyWhileTheBoxHoldsText) {
  CInputName dialog(nullptr, u"a.txt", ERROR_FILE_EXISTS);
  // keyClicks sends one key at a time, so the rules of the box run after every character and not
  // once for the whole text.
  QTest::keyClicks(&dialog.NameEdit(), "ab");
  EXPECT_TRUE(dialog.RenameButton().isEnabled());
  QTest::keyClick(&dialog.NameEdit(), Qt::Key_Backspace);
  EXPECT_TRUE(dialog.RenameButton().isEnabled());
  // The second Backspace takes the box from "a" to empty, which is the point where the button must
  // turn off again.
  QTest::keyClick(&dialog.NameEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(dialog.RenameButton().isEnabled());
  EXPECT_TRUE(state.boxes.Shown().empty());
}

TEST_F(InputNameTest, AForbiddenLastCharacterIsRefusedAndRemoved) {
  for (const char* bad : {"\"", "*", "/", ":", "<", ">", "?", "\\", "|"}) {
    SCOPED_TRACE(bad);
    // A new state for each character starts the box list at zero, so exactly one box must belong
    // to this character.
    WizardState run;
    CInputName dialog(nullptr, u"a.txt", ERROR_FILE_EXISTS);
    // For "?" the keys are a, b, ?. The third one makes the forbidden character the last, which
    // opens the box and cuts the text back to "ab".
    QTest::keyClicks(&dialog.NameEdit(), QStringLiteral("ab") + QString::fromUtf8(bad));
    ASSERT_EQ(run.boxes.Shown().size(), 1U);
    EXPECT_EQ(run.boxes.Shown()[0].text, "A file extension cannot contain following characters:\n\\/ : * ? \" < > |");
    EXPECT_EQ(run.boxes.Shown()[0].caption, "Error");
    EXPECT_EQ(run.boxes.Shown()[0].icon, BoxIcon::Error);
    EXPECT_EQ(dialog.NameEdit().text(), "ab");
    // What is left is selected, so the next key typed replaces it instead of adding to it.
    EXPECT_EQ(dialog.NameEdit().selectedText(), "ab");
    EXPECT_TRUE(dialog.RenameButton().isEnabled());
  }
  // Only the last character is looked at: one placed inside passes.
  WizardState run;
  CInputName dialog(nullptr, u"a.txt", ERROR_FILE_EXISTS);
  // setText puts in all three characters at once, so the rule sees "b" as the last one. Typed key
  // by key, the "?" would have been last for a moment and been refused.
  dialog.NameEdit().setText("a?b");
  EXPECT_TRUE(run.boxes.Shown().empty());
  EXPECT_TRUE(dialog.RenameButton().isEnabled());
  // A lone forbidden character leaves an empty box and Rename disabled.
  dialog.NameEdit().clear();
  QTest::keyClicks(&dialog.NameEdit(), "?");
  EXPECT_TRUE(dialog.NameEdit().text().isEmpty());
  EXPECT_FALSE(dialog.RenameButton().isEnabled());
}

TEST_F(InputNameTest, ASpaceIsAnOrdinaryCharacter) {
  CInputName dialog(nullptr, u"Readme.txt", ERROR_FILE_EXISTS);
  QTest::keyClicks(&dialog.NameEdit(), "Readme copy ");
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_EQ(dialog.NameEdit().text(), "Readme copy ");
  EXPECT_TRUE(dialog.RenameButton().isEnabled());
  // The space was kept at the end of the text, so the "2" lands after it and the name reads
  // "Readme copy 2" before the old ".txt" is added.
  QTest::keyClicks(&dialog.NameEdit(), "2");
  dialog.RenameButton().click();
  EXPECT_TRUE(dialog.m_newName == u"Readme copy 2.txt");
}

TEST_F(InputNameTest, TheBoxTakesFortyCharacters) {
  CInputName dialog(nullptr, u"a.txt", ERROR_FILE_EXISTS);
  // 41 keys are sent and 40 characters stay: the last key is dropped.
  QTest::keyClicks(&dialog.NameEdit(), QString(41, QChar('n')));
  EXPECT_EQ(dialog.NameEdit().text(), QString(40, QChar('n')));
}

TEST_F(InputNameTest, RenameCompletesTheNameWithTheOldExtension) {
  // The extension runs from the last dot of the current name and keeps at most three letters:
  // "letter.jpeg" gives ".jpe", "archive.tar.gz" gives ".gz" and "trailing." gives a bare dot.
  // "README" has none to add, and an entered name that already ends in ".txt" does not get a
  // second one.
  struct Case {
    const char16_t* current;
    const char* entered;
    const char16_t* renamed;
  } cases[] = {
      {u"letter.jpeg", "summer", u"summer.jpe"},
      {u"notes.c", "memo", u"memo.c"},
      {u"README", "readme2", u"readme2"},
      {u"archive.tar.gz", "backup", u"backup.gz"},
      {u"trailing.", "x", u"x."},
      {u"Readme.txt", "Readme_copy.txt", u"Readme_copy.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    CInputName dialog(nullptr, c.current, ERROR_FILE_EXISTS);
    QTest::keyClicks(&dialog.NameEdit(), c.entered);
    dialog.RenameButton().click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Choice(), RenameChoice::Rename);
    EXPECT_TRUE(dialog.m_newName == c.renamed);
  }
}

TEST_F(InputNameTest, EachWayOutAndItsFlags) {
  // The three numbers are the flags expected in ClashAnswers after the answer is applied. The
  // reason matters for Skip All, where it decides which flag is set.
  struct Case {
    const char* what;
    std::function<void(CInputName&)> press;
    std::uint32_t reason;
    RenameChoice choice;
    int renameAll, skipClashes, skipTooLong;
  } cases[] = {
      {"Skip", [](CInputName& d) { d.SkipButton().click(); }, ERROR_FILE_EXISTS, RenameChoice::Skip, 0, 0, 0},
      {"Escape", [](CInputName& d) { QTest::keyClick(&d, Qt::Key_Escape); }, ERROR_FILE_EXISTS, RenameChoice::Skip, 0,
       0, 0},
      {"Skip All for a clash", [](CInputName& d) { d.SkipAllButton().click(); }, ERROR_ALREADY_EXISTS,
       RenameChoice::SkipAll, 0, 1, 0},
      {"Skip All for a long name", [](CInputName& d) { d.SkipAllButton().click(); }, ERROR_FILENAME_EXCED_RANGE,
       RenameChoice::SkipAll, 0, 0, 1},
      {"Skip All for a missing path", [](CInputName& d) { d.SkipAllButton().click(); }, ERROR_PATH_NOT_FOUND,
       RenameChoice::SkipAll, 0, 0, 1},
      {"Rename All", [](CInputName& d) { d.RenameAllButton().click(); }, ERROR_PATH_NOT_FOUND, RenameChoice::RenameAll,
       1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClashAnswers answers;
    CInputName dialog(nullptr, u"a.txt", c.reason);
    dialog.show();
    // Text is typed first so that an empty m_newName at the end is due to the way out taken, not
    // to an empty box.
    QTest::keyClicks(&dialog.NameEdit(), "typed");
    c.press(dialog);
    // Rename All also ends as Rejected, so a caller has to read Choice() to tell these ways out
    // apart.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Choice(), c.choice);
    EXPECT_TRUE(dialog.m_newName.empty());
    // The save that asked applies the answer.
    EXPECT_FALSE(ApplyRenameAnswer(answers, {dialog.Choice(), dialog.EnteredName()}, u"a.txt", c.reason));
    EXPECT_EQ(answers.renameAll, c.renameAll);
    EXPECT_EQ(answers.skipAllClashes, c.skipClashes);
    // An existing name sets the clash flag, while a name too long and a missing path both set this
    // one.
    EXPECT_EQ(answers.skipAllTooLong, c.skipTooLong);
  }
}

// Answers the rename dialog once it is on screen.
void AnswerDialog(const QString& name) {
  // The dialog is looked up among the visible ones, so this must run while it is on screen.
  CInputName* dialog = VisibleDialog<CInputName>();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(&dialog->NameEdit(), name);
  dialog->RenameButton().click();
}

// Runs `answer` on the dialog from inside its own modal run, once it is on screen.
std::unique_ptr<ShowWatcher> AnswerWhenShown(std::function<void(CInputName&)> answer) {
  // The zero timer puts the answer off until the event loop runs again, after the show event is
  // done. The dialog is its context object, so the call is dropped if the dialog goes first.
  // Callers hold the returned watcher until the prompt has been answered.
  return WhenShown<CInputName>(
      [answer](CInputName& dialog) { QTimer::singleShot(0, &dialog, [answer, &dialog] { answer(dialog); }); });
}

TEST_F(InputNameTest, PromptAskedFromAWorkerShowsTheDialogOnTheUserInterfaceThread) {
  QtRenamePrompt prompt;
  RenameAnswer answer;
  std::atomic<bool> done{false};
  bool onUserInterfaceThread = false;
  bool workerWaited = false;
  QString shownName;
  const auto watcher = AnswerWhenShown([&](CInputName& dialog) {
    onUserInterfaceThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    shownName = dialog.NameLine().text();
    // Still false while the dialog is open, which shows that Ask blocks the worker until there is
    // an answer.
    workerWaited = !done;
    AnswerDialog("summer");
  });
  std::thread worker([&] {
    answer = prompt.Ask(u"letter.jpeg", ERROR_FILE_EXISTS);
    // Set after the answer is stored, so a test thread that sees true can rely on the answer being
    // complete.
    done = true;
  });
  // The waiting handles events, without which the dialog could not appear on this thread and the
  // worker would stay in Ask.
  const bool finished = WaitUntil([&] { return done.load(); });
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // joinable std::thread ends the process.
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(onUserInterfaceThread);
  EXPECT_TRUE(workerWaited);
  EXPECT_EQ(shownName, "letter.jpeg");
  EXPECT_EQ(answer.choice, RenameChoice::Rename);
  // The prompt hands back the text as typed, without an extension; ".jpe" is added when the answer
  // is applied.
  EXPECT_TRUE(answer.newName == u"summer");
  // The job completes the answer with the same rules.
  ClashAnswers answers;
  EXPECT_TRUE(ApplyRenameAnswer(answers, answer, u"letter.jpeg", ERROR_FILE_EXISTS) == u"summer.jpe");
}

TEST_F(InputNameTest, PromptFromAWorkerCarriesSkipAllBackAndSetsTheFlag) {
  QtRenamePrompt prompt;
  RenameAnswer answer;
  std::atomic<bool> done{false};
  const auto watcher = AnswerWhenShown([](CInputName& dialog) { dialog.SkipAllButton().click(); });
  std::thread worker([&] {
    answer = prompt.Ask(u"x.txt", ERROR_FILE_EXISTS);
    done = true;
  });
  const bool finished = WaitUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(answer.choice, RenameChoice::SkipAll);
  ClashAnswers answers;
  // Ask brings back only the choice. The flag is set here, on the asking side, and no name comes
  // out.
  EXPECT_FALSE(ApplyRenameAnswer(answers, answer, u"x.txt", ERROR_FILE_EXISTS));
  EXPECT_EQ(answers.skipAllClashes, 1);
  EXPECT_EQ(answers.skipAllTooLong, 0);
}

TEST_F(InputNameTest, PromptOnTheUserInterfaceThreadRunsTheDialogDirectly) {
  QtRenamePrompt prompt;
  // Arranged before Ask, which on this thread does not return until the dialog has been closed.
  WhenModal([] { AnswerDialog("memo"); });
  const RenameAnswer answer = prompt.Ask(u"notes.c", ERROR_ALREADY_EXISTS);
  EXPECT_EQ(answer.choice, RenameChoice::Rename);
  EXPECT_TRUE(answer.newName == u"memo");
}

}  // namespace

}  // namespace vqu
