// Keys and texts of the wizard: F1 opens the page's own help topic on every page, the result browser's
// buttons each have a letter of their own, and the texts wrap instead of breaking inside a sentence.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <map>
#include <string_view>

#include "browser/data_found_dialog.h"
#include "browser/find_dialog.h"
#include "browser/saving/saving_sheet.h"
#include "engine/node.h"
#include "gui/support/gui_support.h"
#include "output/burn_job.h"
#include "output/save_job.h"
#include "shell/drive_selection_dialog.h"
#include "shell/drive_texts.h"
#include "shell/help_viewer.h"
#include "shell/physical_drives_dialog.h"
#include "shell/processing_dialog.h"
#include "shell/ui_helpers.h"
#include "support/images.h"

namespace vqu {

namespace {

// The help window shown for `owner`, or nullptr.
HelpViewer* HelpOf(QWidget& owner) {
  for (HelpViewer* viewer : owner.findChildren<HelpViewer*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (viewer->isVisible()) return viewer;
  }
  return nullptr;
}

// Makes `window` the active one, presses F1 in it and returns the topic its help window shows.
std::string PressF1(QWidget& window) {
  window.show();
  window.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  // The key goes where the focus is, as it does when a person presses it.
  QWidget* focus = window.focusWidget() != nullptr ? window.focusWidget() : &window;
  focus->setFocus();
  QTest::keyClick(focus, Qt::Key_F1);
  HelpViewer* viewer = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return (viewer = HelpOf(window)) != nullptr; }));
  return viewer == nullptr ? std::string() : viewer->CurrentTopic().toStdString();
}

class KeysAndHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(HelpFilePath())) GTEST_SKIP() << "the help file was not built beside the tests";
  }
  WizardState state;
  TempDir dir;
};

TEST_F(KeysAndHelp, F1OnTheDriveAndDiskPagesOpensTheirTopics) {
  PhysicalDiskInfo disk;
  disk.name = disk.devicePath = "/dev/sdz";
  disk.model = "Disk";
  disk.size = 512ULL * 1'048'576;
  disk.bytesPerSector = 512;
  disk.totalSectors = disk.size / 512;
  state.drives.physicalDisks = {disk};
  CVelquorDeletedFileRecoveryDlg drives;
  EXPECT_EQ(PressF1(drives), "/undeleteselectdisk.htm");
  CPhysicalDrivesDialog disks;
  EXPECT_EQ(PressF1(disks), "/selectlostpartitionforscan.htm");
  CVelquorDFRProcessingDialog processing;
  EXPECT_EQ(PressF1(processing), "/index.htm");
}

TEST_F(KeysAndHelp, F1OnTheResultBrowserFindAndBothSavingPages) {
  ASSERT_TRUE(ScanFixtureAndMark(dir.path(), "fat16", "Documents"));
  CVelquorDataFoundDialog browser;
  {
    FindSession search;
    CFindDialog find(search, &browser);
    EXPECT_EQ(PressF1(find), "/undeletefind.htm");
  }
  EXPECT_EQ(PressF1(browser), "/undeleteselectdatatorestore.htm");

  CVelquorDataSavingSheet sheet;
  EXPECT_EQ(PressF1(sheet), "/savedata.htm");
  sheet.Tabs().setCurrentIndex(1);
  EXPECT_EQ(PressF1(sheet), "/undeleteburntocddvd.htm");
}

// The letter after "&" of each button's text.
std::map<QChar, QString> Mnemonics(QWidget& window, std::vector<QString>& clashes) {
  std::map<QChar, QString> letters;
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    const QString text = button->text();
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0 || amp + 1 >= text.size()) continue;
    const QChar letter = text.at(amp + 1).toLower();
    if (letters.contains(letter)) clashes.push_back(letters[letter] + QStringLiteral(" / ") + text);
    letters[letter] = text;
  }
  return letters;
}

TEST(ResultBrowserKeys, EveryButtonHasALetterOfItsOwnInBothViews) {
  WizardState state;
  TempDir dir;
  ASSERT_TRUE(ScanFixtureAndMark(dir.path(), "fat16", "Documents"));
  CVelquorDataFoundDialog browser;
  browser.show();
  browser.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&browser));
  for (const char* view : {"all", "deleted"}) {
    SCOPED_TRACE(view);
    std::vector<QString> clashes;
    const std::map<QChar, QString> letters = Mnemonics(browser, clashes);
    EXPECT_TRUE(clashes.empty()) << clashes.front().toStdString();
    EXPECT_EQ(letters.at(QLatin1Char('s')), "&Save ");
    // Alt+D or Alt+A turns the view; the letter follows the button's text.
    const bool toDeleted = browser.ViewMode() == VIEW_ALL;
    QTest::keyClick(&browser, toDeleted ? Qt::Key_D : Qt::Key_A, Qt::AltModifier);
    // A mnemonic presses its button as a click does, shown for a moment first.
    EXPECT_TRUE(WaitUntil([&] { return browser.ViewMode() == (toDeleted ? VIEW_DELETED : VIEW_ALL); }));
  }
}

// A line break stands only where a sentence (or a list's heading) ends: after ".", "?", "!" or ":",
// possibly followed by spaces, or after another line break.
bool BreaksOnlyBetweenSentences(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    std::size_t before = at;
    while (before > 0 && text[before - 1] == ' ') --before;
    if (before == 0) continue;
    const char end = text[before - 1];
    if (end != '.' && end != '?' && end != '!' && end != ':' && end != '\n') return false;
  }
  return true;
}

TEST(WizardTexts, NoLineBreakInsideASentence) {
  const std::string_view texts[] = {
      TEXT_WELCOME_DRIVES,      TEXT_WELCOME_LOST_DRIVES,         TEXT_HINT_AFTER_SCAN,         TEXT_SAVE_SAME_LOCATION,
      TEXT_CACHE_SAME_LOCATION, TEXT_SAVING_COMPRESSED_COMPLETED, "Sentence one.\nSentence two"};
  for (const std::string_view text : texts) EXPECT_TRUE(BreaksOnlyBetweenSentences(text)) << text;
  EXPECT_FALSE(BreaksOnlyBetweenSentences("a sentence broken\nin the middle"));
}

TEST(WizardTexts, TheWelcomePanelWrapsItsTextWithinTheWindowAtEverySize) {
  WizardState state;
  state.drives.logicalDrives = {};
  CVelquorDeletedFileRecoveryDlg drives;
  drives.show();
  auto* panel = drives.findChild<QLabel*>(QStringLiteral("panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->wordWrap());
  for (const QSize size : {QSize(650, 500), QSize(900, 600), QSize(1200, 760)}) {
    drives.resize(size);
    QCoreApplication::processEvents();
    panel->setText(QString::fromUtf8(TEXT_WELCOME_DRIVES.data(), static_cast<qsizetype>(TEXT_WELCOME_DRIVES.size())));
    EXPECT_LE(panel->heightForWidth(panel->width()), panel->height()) << size.width();
    EXPECT_LE(panel->geometry().right(), drives.width());
  }
}

}  // namespace

}  // namespace vqu
