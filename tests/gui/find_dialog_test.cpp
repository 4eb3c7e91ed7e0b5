// The find dialog, driven as a user would: its controls and their enable rules, the options part, the
// size box's messages, the date pickers, and the criteria it stores on "Search Now" or keeps on Cancel.

#include "browser/find_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "engine/dos_date.h"
#include "engine/find_rules.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "gui/support/gui_support.h"
#include "platform/utf.h"
#include "shell/job_state.h"
#include "support/images.h"

namespace vqu {

namespace {

// Looks a control up by object name and by type, at any depth below the parent, so a control that
// exists under that name but has another class counts as missing too. Throwing makes the test fail
// with the control's name instead of crashing on a null pointer, and lets callers use the
// reference unchecked.
template <typename T>
T& Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
  return *child;
}

// A find dialog on screen, not yet confirmed, with the find state reset around it.
class FindDialogTest : public testing::Test {
 protected:
  // The dialog is shown rather than run modally, so control returns to the test, which then sends
  // the clicks and keys itself. Visibility and focus checks need a window that is really on
  // screen; if it is not exposed in time, the fatal assertion here keeps the test body from
  // running.
  void SetUp() override {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }

  QLineEdit& Pattern() { return Child<QLineEdit>(dialog, "findWhat"); }
  QPushButton& SearchNow() { return Child<QPushButton>(dialog, "searchNow"); }
  QPushButton& Options() { return Child<QPushButton>(dialog, "options"); }
  QCheckBox& SizeFilter() { return Child<QCheckBox>(dialog, "sizeFilter"); }
  QComboBox& SizeKind() { return Child<QComboBox>(dialog, "sizeKind"); }
  QLineEdit& SizeKb() { return Child<QLineEdit>(dialog, "sizeKb"); }
  QCheckBox& DateFilter() { return Child<QCheckBox>(dialog, "dateFilter"); }
  QComboBox& DateKind() { return Child<QComboBox>(dialog, "dateKind"); }
  QDateEdit& DateFrom() { return Child<QDateEdit>(dialog, "dateFrom"); }
  QDateEdit& DateTo() { return Child<QDateEdit>(dialog, "dateTo"); }
  QCheckBox& MatchCase() { return Child<QCheckBox>(dialog, "matchCase"); }
  QCheckBox& RecoverableFilter() { return Child<QCheckBox>(dialog, "recoverableFilter"); }
  QSpinBox& RecoverablePercent() { return Child<QSpinBox>(dialog, "recoverablePercent"); }

  // Sends real key presses, so they add to whatever the box already holds and pass through its
  // input handling, unlike setText.
  void Type(const char* pattern) { QTest::keyClicks(&Pattern(), pattern); }
  // The button is a toggle: a blind click on an expanded dialog would hide the filters again.
  // Checking first makes this harmless to call in either state.
  void ExpandOptions() {
    if (!dialog.OptionsExpanded()) QTest::mouseClick(&Options(), Qt::LeftButton);
  }
  void Confirm() { QTest::mouseClick(&SearchNow(), Qt::LeftButton); }
  // Needs both halves: a dialog that is still open does not count, and neither does one closed by
  // Cancel or Escape.
  bool Accepted() const { return !dialog.isVisible() && dialog.result() == QDialog::Accepted; }

  // Declaration order matters. The dialog works on the find session passed to it, so the session
  // must be built before it and destroyed after it, which member order guarantees.
  WizardState state;
  FindSession find;
  CFindDialog dialog{find};
};

TEST_F(FindDialogTest, StartsWithTheDefaults) {
  EXPECT_EQ(dialog.windowTitle(), "Find ");
  EXPECT_EQ(dialog.size(), QSize(372, 150));
  EXPECT_EQ(ChildText(&dialog, "findWhatLabel"), "&Find what");
  EXPECT_EQ(ChildText(&dialog, "findHint"), "e.g. filename*.* or *.ext");
  EXPECT_EQ(SearchNow().text(), "&Search Now");
  EXPECT_FALSE(SearchNow().isEnabled());
  EXPECT_TRUE(SearchNow().isDefault());
  EXPECT_EQ(ChildText(&dialog, "cancel"), "Cancel");
  EXPECT_EQ(ChildText(&dialog, "help"), "Help");
  EXPECT_EQ(Options().text(), "Options>>");
  EXPECT_FALSE(dialog.OptionsExpanded());
  EXPECT_FALSE(MatchCase().isVisible()) << "the filters lie in the hidden part";
  EXPECT_EQ(QApplication::focusWidget(), &Pattern());
  EXPECT_TRUE(Pattern().text().isEmpty());

  // Hidden controls still exist and hold their values, so the filters' starting state can be read
  // without expanding the options.
  EXPECT_EQ(MatchCase().text(), "&Match case");
  EXPECT_FALSE(MatchCase().isChecked());
  EXPECT_EQ(SizeFilter().text(), "&Size");
  EXPECT_FALSE(SizeFilter().isChecked());
  ASSERT_EQ(SizeKind().count(), 2);
  // This wording is more than display text: the criteria store the chosen item's text as the size
  // kind, so changing it here changes what is stored.
  EXPECT_EQ(SizeKind().itemText(0), "At most");
  EXPECT_EQ(SizeKind().itemText(1), "At least");
  EXPECT_EQ(SizeKind().currentIndex(), 0);
  EXPECT_EQ(SizeKb().text(), "1024");
  EXPECT_EQ(ChildText(&dialog, "sizeKbLabel"), "KB");
  EXPECT_EQ(DateFilter().text(), "&Date");
  ASSERT_EQ(DateKind().count(), 3);
  // The order of the items carries meaning, because the choice is stored as a constant: index 0
  // becomes access, 1 creation and 2 modified.
  EXPECT_EQ(DateKind().itemText(0), "Last Accessed Date");
  EXPECT_EQ(DateKind().itemText(1), "Creation Date");
  EXPECT_EQ(DateKind().itemText(2), "Modified Date");
  EXPECT_EQ(DateKind().currentIndex(), 0);
  EXPECT_EQ(ChildText(&dialog, "dateFromLabel"), "from");
  EXPECT_EQ(ChildText(&dialog, "dateToLabel"), "to");
  EXPECT_EQ(DateFrom().date(), QDate::currentDate());
  EXPECT_EQ(DateTo().date(), QDate::currentDate());
  // Both filter boxes start unticked, so everything that depends on them must start disabled.
  for (QWidget* control :
       std::initializer_list<QWidget*>{&SizeKind(), &SizeKb(), &DateKind(), &DateFrom(), &DateTo()}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
}

TEST_F(FindDialogTest, SearchNowIsEnabledExactlyWhileThereIsAPattern) {
  Type("a");
  EXPECT_TRUE(SearchNow().isEnabled());
  // Removes the only character, which takes the box back to empty and must disable the button
  // again, not just leave it as it was.
  QTest::keyClick(&Pattern(), Qt::Key_Backspace);
  EXPECT_FALSE(SearchNow().isEnabled());
  // Enter presses nothing while Search Now is disabled.
  QTest::keyClick(&Pattern(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  // The box is empty at this point, so the stored pattern is exactly this text. Enter now works
  // because Search Now is the default button and is enabled.
  Type("*.txt");
  QTest::keyClick(&Pattern(), Qt::Key_Return);
  EXPECT_TRUE(Accepted());
  EXPECT_EQ(find.criteria.pattern, u"*.txt");
}

TEST_F(FindDialogTest, OptionsShowAndHideTheFilters) {
  QTest::mouseClick(&Options(), Qt::LeftButton);
  EXPECT_TRUE(dialog.OptionsExpanded());
  EXPECT_EQ(dialog.size(), QSize(372, 300));
  EXPECT_EQ(Options().text(), "<<Options");
  EXPECT_TRUE(MatchCase().isVisible());
  EXPECT_TRUE(DateTo().isVisible());
  QTest::mouseClick(&Options(), Qt::LeftButton);
  EXPECT_FALSE(dialog.OptionsExpanded());
  EXPECT_EQ(dialog.size(), QSize(372, 150));
  EXPECT_EQ(Options().text(), "Options>>");
  EXPECT_FALSE(MatchCase().isVisible());
}

// The two filters are switched on and off in an overlapping order, which shows that each box
// governs only its own controls.
TEST_F(FindDialogTest, TheFilterBoxesEnableTheirControls) {
  ExpandOptions();
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  EXPECT_TRUE(SizeKind().isEnabled());
  EXPECT_TRUE(SizeKb().isEnabled());
  EXPECT_FALSE(DateKind().isEnabled());
  QTest::mouseClick(&DateFilter(), Qt::LeftButton);
  EXPECT_TRUE(DateKind().isEnabled());
  EXPECT_TRUE(DateFrom().isEnabled());
  EXPECT_TRUE(DateTo().isEnabled());
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  EXPECT_FALSE(SizeKind().isEnabled());
  EXPECT_FALSE(SizeKb().isEnabled());
  QTest::mouseClick(&DateFilter(), Qt::LeftButton);
  EXPECT_FALSE(DateKind().isEnabled());
  EXPECT_FALSE(DateFrom().isEnabled());
  EXPECT_FALSE(DateTo().isEnabled());
}

// Does not use the fixture, since every case needs a fresh dialog and a fresh record of message
// boxes.
TEST(FindDialogSizeTest, TheSizeBoxTakes1KbTo4Gb) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: accepted
    // In bytes, the box's number times 1024. The top value, 4194304 KB, gives 4294967296, one more
    // than 32 bits can hold, hence the 64-bit type.
    std::uint64_t limit;
  };
  // Empty text has its own message; everything else that is refused gets the range message. That
  // includes text with no leading digits, such as "abc", and a number too long for 64 bits, which
  // must not wrap round into the valid range. "12abc" is read as 12, giving 12288 bytes.
  const Case cases[] = {
      {"", "Please provide file size in KB.", 0},
      {"0", "Please provide file size in range 1 KB to 4 GB.", 0},
      {"1", nullptr, 1024},
      {"1024", nullptr, 1'048'576},
      {"4194304", nullptr, 4'294'967'296ULL},
      {"4194305", "Please provide file size in range 1 KB to 4 GB.", 0},
      {"99999999999999999999999", "Please provide file size in range 1 KB to 4 GB.", 0},
      {"12abc", nullptr, 12 * 1024},  // text pasted after the digits is ignored
      {"abc", "Please provide file size in range 1 KB to 4 GB.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("size box \"") + c.text + "\"");
    WizardState state;
    FindSession find;
    // A marker value: if it survives a refused confirmation, the dialog wrote nothing.
    find.criteria.pattern = u"earlier";
    CFindDialog dialog(find);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(&Child<QLineEdit>(dialog, "findWhat"), "*");
    QTest::mouseClick(&Child<QPushButton>(dialog, "options"), Qt::LeftButton);
    QTest::mouseClick(&Child<QCheckBox>(dialog, "sizeFilter"), Qt::LeftButton);
    QLineEdit& kb = Child<QLineEdit>(dialog, "sizeKb");
    kb.setText(QString::fromLatin1(c.text));  // as pasted: the box's own filter takes only digits when typed
    // Moves the focus away from the size box first, so that finding it there after an error proves
    // the dialog put it back.
    Child<QLineEdit>(dialog, "findWhat").setFocus();
    QTest::mouseClick(&Child<QPushButton>(dialog, "searchNow"), Qt::LeftButton);
    const std::vector<ShownBox> boxes = state.boxes.Shown();
    if (c.message == nullptr) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(find.criteria.sizeOn, 1);
      EXPECT_EQ(find.criteria.sizeLimit, c.limit);
      EXPECT_EQ(find.criteria.pattern, u"*");
    } else {
      ASSERT_EQ(boxes.size(), 1U);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].caption, "Error");
      EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
      EXPECT_TRUE(dialog.isVisible()) << "the dialog stays";
      EXPECT_EQ(QApplication::focusWidget(), &kb);
      EXPECT_EQ(find.criteria.pattern, u"earlier") << "nothing stored";
      // The size filter is ticked in the dialog, yet stays off in the criteria: a refused size
      // holds back the whole set, not just the size.
      EXPECT_EQ(find.criteria.sizeOn, 0);
    }
  }
}

TEST_F(FindDialogTest, TypingIntoTheSizeBoxTakesOnlyDigits) {
  ExpandOptions();
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  // The box starts with "1024", and typed digits would be added to that.
  SizeKb().clear();
  // Only the 2 and the 5 get through; the letters, the space and the minus sign are dropped one by
  // one without stopping the keys after them.
  QTest::keyClicks(&SizeKb(), "2x5 -k");
  EXPECT_EQ(SizeKb().text(), "25");
}

TEST_F(FindDialogTest, StoresEveryCriterionOnSearchNow) {
  find.SetLastFound(reinterpret_cast<NODE*>(&dialog));  // any earlier match
  Type("Report*");
  ExpandOptions();
  QTest::mouseClick(&MatchCase(), Qt::LeftButton);
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  SizeKind().setCurrentIndex(1);
  SizeKb().setText("20");
  QTest::mouseClick(&DateFilter(), Qt::LeftButton);
  DateKind().setCurrentIndex(1);
  DateFrom().setDate(QDate(2009, 6, 15));
  DateTo().setDate(QDate(2010, 3, 1));
  Confirm();
  ASSERT_TRUE(Accepted());
  EXPECT_EQ(find.criteria.pattern, u"Report*");
  EXPECT_EQ(find.criteria.matchCase, 1);
  EXPECT_EQ(find.criteria.sizeOn, 1);
  EXPECT_EQ(find.criteria.sizeKind, u"At least");
  EXPECT_EQ(find.criteria.sizeLimit, 20U * 1024);
  EXPECT_EQ(find.criteria.dateOn, 1);
  EXPECT_EQ(find.criteria.dateKind, FIND_DATE_CREATION);
  EXPECT_EQ(find.criteria.dateFrom, MakeDosDate(2009, 6, 15));
  EXPECT_EQ(find.criteria.dateTo, MakeDosDate(2010, 3, 1));
  EXPECT_FALSE(find.criteria.minRecoverable) << "the recoverable filter stays off unless ticked";
  // Confirming forgets the match set at the start of the test, whereas cancelling keeps it.
  EXPECT_EQ(find.LastFound(), nullptr);
}

TEST_F(FindDialogTest, ModifiedDatesAndTheRecoverableMinimumAreStored) {
  Type("*");
  ExpandOptions();
  EXPECT_TRUE(RecoverableFilter().isVisible());
  EXPECT_FALSE(RecoverablePercent().isEnabled());
  QTest::mouseClick(&RecoverableFilter(), Qt::LeftButton);
  EXPECT_TRUE(RecoverablePercent().isEnabled());
  RecoverablePercent().setValue(75);
  QTest::mouseClick(&DateFilter(), Qt::LeftButton);
  DateKind().setCurrentIndex(2);
  Confirm();
  ASSERT_TRUE(Accepted());
  EXPECT_EQ(find.criteria.dateKind, FIND_DATE_MODIFIED);
  // Must be fatal, because the next line reads the value, which is there only when the filter was
  // ticked.
  ASSERT_TRUE(find.criteria.minRecoverable);
  EXPECT_EQ(*find.criteria.minRecoverable, 75U);
}

TEST_F(FindDialogTest, FiltersLeftOffAreStoredOff) {
  // The criteria start switched on, so the zeros checked below show that confirming overwrites old
  // settings instead of leaving unticked filters alone.
  find.criteria.sizeOn = 1;
  find.criteria.dateOn = 1;
  find.criteria.matchCase = 1;
  Type("*.TXT");
  ExpandOptions();
  // Changed, then switched off again: the box is not read.
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  // With the filter on, 0 would be refused with the range message. No box appearing shows that the
  // text is checked only while the filter is ticked.
  SizeKb().setText("0");
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  Confirm();
  ASSERT_TRUE(Accepted());
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_EQ(find.criteria.pattern, u"*.TXT");
  EXPECT_EQ(find.criteria.matchCase, 0);
  EXPECT_EQ(find.criteria.sizeOn, 0);
  EXPECT_EQ(find.criteria.sizeKind, u"At most");
  // In bytes, so 1 KB. It comes neither from the 0 in the box nor from the box's starting 1024 KB,
  // which would be 1048576.
  EXPECT_EQ(find.criteria.sizeLimit, 1024U);
  EXPECT_EQ(find.criteria.dateOn, 0);
  EXPECT_EQ(find.criteria.dateKind, FIND_DATE_ACCESS);
}

// A DOS date keeps its year as a seven-bit offset from 1980, so the last year is 1980 + 127 =
// 2107. An invalid day leaves the picker as it was, while a real day outside the range moves to
// the nearest end.
TEST_F(FindDialogTest, ThePickersHoldOnlyRealDaysThatADosDateCanName) {
  ExpandOptions();
  QTest::mouseClick(&DateFilter(), Qt::LeftButton);
  DateFrom().setDate(QDate(2009, 2, 28));
  DateFrom().setDate(QDate(2009, 2, 30));  // no such day: refused
  EXPECT_EQ(DateFrom().date(), QDate(2009, 2, 28));
  DateFrom().setDate(QDate(1975, 5, 5));
  EXPECT_EQ(DateFrom().date(), QDate(1980, 1, 1));
  DateTo().setDate(QDate(2150, 1, 1));
  EXPECT_EQ(DateTo().date(), QDate(2107, 12, 31));
  Type("*");
  Confirm();
  ASSERT_TRUE(Accepted());
  EXPECT_EQ(find.criteria.dateFrom, MakeDosDate(1980, 1, 1));
  EXPECT_EQ(find.criteria.dateTo, MakeDosDate(2107, 12, 31));
}

TEST_F(FindDialogTest, CancelAndEscapeStoreNothing) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    find.criteria.pattern = u"kept";
    NODE lastMatch;
    find.SetLastFound(&lastMatch);
    // Each round opens its own dialog on the shared session; the fixture's dialog stays open and
    // unused.
    CFindDialog cancelled(find);
    cancelled.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cancelled));
    QTest::keyClicks(&Child<QLineEdit>(cancelled, "findWhat"), "other");
    QTest::mouseClick(&Child<QPushButton>(cancelled, "options"), Qt::LeftButton);
    QTest::mouseClick(&Child<QCheckBox>(cancelled, "matchCase"), Qt::LeftButton);
    if (escape) {
      QTest::keyClick(&cancelled, Qt::Key_Escape);
    } else {
      QTest::mouseClick(&Child<QPushButton>(cancelled, "cancel"), Qt::LeftButton);
    }
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(find.criteria.pattern, u"kept");
    EXPECT_EQ(find.criteria.matchCase, 0);
    EXPECT_EQ(find.LastFound(), &lastMatch);
    // The match is a local of this round, so the session must let go of it before it goes out of
    // scope.
    find.SetLastFound(nullptr);
  }
}

TEST_F(FindDialogTest, ANewDialogDoesNotRememberThePreviousSearch) {
  Type("x");
  ExpandOptions();
  QTest::mouseClick(&SizeFilter(), Qt::LeftButton);
  QTest::mouseClick(&MatchCase(), Qt::LeftButton);
  Confirm();
  ASSERT_TRUE(Accepted());
  // The session still holds the confirmed pattern and both filters, so blank controls show that a
  // new dialog does not load them. These states are set on construction, so the dialog need not be
  // shown.
  CFindDialog again(find);
  EXPECT_TRUE(Child<QLineEdit>(again, "findWhat").text().isEmpty());
  EXPECT_FALSE(Child<QCheckBox>(again, "sizeFilter").isChecked());
  EXPECT_FALSE(Child<QCheckBox>(again, "matchCase").isChecked());
  EXPECT_FALSE(again.OptionsExpanded());
}

// The stored criteria drive the search over a scanned volume.
TEST(FindDialogSearchTest, ConfirmedCriteriaFindTheItemsOfAScannedVolume) {
  WizardState state;
  TempDir dir;
  ASSERT_TRUE(OpenImageVolume(UnpackFixture("fat16", dir.path())));
  g_session.job.runFlag = 1;
  // The scan fills the session's tree once, and every case below searches that same tree.
  ASSERT_EQ(ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr), 1);
  struct Case {
    const char* pattern;
    bool matchCase;
    const char* sizeKb;  // nullptr: size filter off
    const char* found;   // nullptr: nothing
  };
  // The size kind is left at "At most". DATA.BIN has 5000 bytes, so it passes 5 KB (5120) but not
  // 4 KB (4096) or 1 KB. The folder is missed even at the largest size the box accepts, so its
  // absence is not a matter of the limit.
  const Case cases[] = {
      {"readme.txt", false, nullptr, "README.TXT"},
      {"readme.txt", true, nullptr, nullptr},
      {"DATA.BIN", false, "5", "DATA.BIN"},  // 5,000 bytes: below 5 KB
      {"DATA.BIN", false, "4", nullptr},
      {"*.BIN", false, "1", nullptr},
      {"Documents", false, "4194304", nullptr},  // folders never pass the size filter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A new session per case, so no criteria or earlier match carry over from the one before.
    FindSession find;
    CFindDialog dialog(find);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(&Child<QLineEdit>(dialog, "findWhat"), c.pattern);
    QTest::mouseClick(&Child<QPushButton>(dialog, "options"), Qt::LeftButton);
    if (c.matchCase) QTest::mouseClick(&Child<QCheckBox>(dialog, "matchCase"), Qt::LeftButton);
    if (c.sizeKb != nullptr) {
      QTest::mouseClick(&Child<QCheckBox>(dialog, "sizeFilter"), Qt::LeftButton);
      Child<QLineEdit>(dialog, "sizeKb").setText(c.sizeKb);
    }
    QTest::mouseClick(&Child<QPushButton>(dialog, "searchNow"), Qt::LeftButton);
    // Fatal, because without an accepted dialog the search would run on criteria this case never
    // stored.
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const FindOutcome outcome = find.First(g_session.tree.root, VIEW_ALL);
    if (c.found == nullptr) {
      EXPECT_EQ(outcome, FindOutcome::NotFound);
    } else {
      // Fatal, since the next line follows the pointer to the match.
      ASSERT_EQ(outcome, FindOutcome::Found);
      // Compares with the name as the volume holds it: typing "readme.txt" must yield
      // "README.TXT".
      EXPECT_EQ(std::string(c.found), ToUtf8(find.LastFound()->name.ToU16()));
    }
  }
}

}  // namespace

}  // namespace vqu
