// The dialogs' shared helpers: size and date texts, the program and help file paths, banner painting,
// and the help viewer over the compiled VelquorUndelete.chm.

#include "shell/ui_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTextBrowser>
#include <filesystem>

#include "shell/help_viewer.h"
#include "support/images.h"

namespace vqu {

namespace {

// Packs a date the DOS way: years since 1980 from bit 9 up, the month in bits 5 to 8, the day in
// bits 0 to 4. 29 February 2024 gives 44 << 9 | 2 << 5 | 29 = 0x585D. Nothing is checked, so
// impossible dates can be built on purpose; the year must lie in 1980 to 2107 to fit.
std::uint16_t Dos(int year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Units change at exact powers of 1024, before rounding: 1'048'575 bytes are 1023.999 KB and read
// "1024.00 KB", not "1.00 MB". The drive list drops the fraction of KB values, so 5'000 bytes
// (4.88 KB) become "4.00 KB", but it rounds MB values like the other text. GB is the largest unit,
// so 2^40 bytes stay "1024.00 GB".
TEST(UiHelpersTest, ByteSizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
    const char* driveList;
  };
  const Case cases[] = {
      {0, "0.00 KB", "0.00 KB"},
      {1'000, "0.98 KB", "0.00 KB"},
      {5'000, "4.88 KB", "4.00 KB"},
      {1'048'575, "1024.00 KB", "1023.00 KB"},
      {1'048'576, "1.00 MB", "1.00 MB"},
      {1'073'741'823, "1024.00 MB", "1024.00 MB"},
      {1'073'741'824, "1.00 GB", "1.00 GB"},
      {1'099'511'627'776, "1024.00 GB", "1024.00 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteSizeText(c.bytes).toStdString(), c.text) << c.bytes;
    EXPECT_EQ(DriveListByteSizeText(c.bytes).toStdString(), c.driveList) << c.bytes;
  }
}

// The first value is spelled out in hex to check the decoding without Dos(): 0x3C21 holds year 30,
// month 1 and day 1, hence 2010. Zero has month 0 and day 0 and, like the other impossible dates,
// gives an empty text.
TEST(UiHelpersTest, DateTexts) {
  struct Case {
    std::uint16_t dosDate;
    const char* text;
  };
  const Case cases[] = {
      {0x3C21, "01-01-2010"},
      {0, ""},
      {Dos(1980, 1, 1), "01-01-1980"},
      {Dos(2024, 2, 29), "02-29-2024"},
      {Dos(2107, 12, 31), "12-31-2107"},
      {Dos(2023, 13, 1), ""},  // no month 13
      {Dos(2023, 0, 5), ""},   // no month 0
      {Dos(2023, 2, 30), ""},  // no 30 February
  };
  for (const Case& c : cases) EXPECT_EQ(DateText(c.dosDate).toStdString(), c.text) << std::hex << c.dosDate;
}

// A run of this binary from another folder (see KeepsBlanksInTheProgramFolder) names the folder it
// expects in VQU_EXPECTED_PROGRAM_FOLDER.
TEST(UiHelpersTest, HelpFileLiesInTheProgramFolder) {
  // The folder carries its closing slash, since the help file's name is appended to it directly.
  const QString expected = qEnvironmentVariableIsSet("VQU_EXPECTED_PROGRAM_FOLDER")
                               ? qEnvironmentVariable("VQU_EXPECTED_PROGRAM_FOLDER")
                               : QCoreApplication::applicationDirPath() + QLatin1Char('/');
  EXPECT_EQ(ProgramFolder(), expected);
  EXPECT_EQ(HelpFilePath(), expected + QStringLiteral("VelquorUndelete.chm"));
}

TEST(UiHelpersTest, KeepsBlanksInTheProgramFolder) {
  // The variable marks a run started by this test; skipping there keeps a copy from making and
  // starting another copy.
  if (qEnvironmentVariableIsSet("VQU_EXPECTED_PROGRAM_FOLDER")) GTEST_SKIP() << "already the copy";
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "Velquor tests" / "a folder  with blanks";
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / "ui_helpers_test";
  std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), copy);
  // The single quotes keep the shell from splitting the paths at their blanks or merging the
  // double one. The copy's output is dropped, so its exit status alone carries the result: 0 when
  // the filtered test passed there.
  const std::string command = "VQU_EXPECTED_PROGRAM_FOLDER='" + folder.string() + "/' QT_QPA_PLATFORM=offscreen '" +
                              copy.string() +
                              "' --gtest_filter=UiHelpersTest.HelpFileLiesInTheProgramFolder >/dev/null 2>&1";
  EXPECT_EQ(RunCommand(command), 0);
}

TEST(UiHelpersTest, PaintBannerDrawsThePictureAtTheCornerInItsOwnSize) {
  TempDir dir;
  const QString picture = QString::fromStdString((dir.path() / "banner.png").string());
  QImage banner(40, 20, QImage::Format_RGB32);
  banner.fill(QColor(200, 30, 40));
  ASSERT_TRUE(banner.save(picture));

  QImage target(100, 50, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&target);
    PaintBanner(painter, picture);
  }
  // With a 40 by 20 picture, (39, 19) is the last pixel inside, while (40, 0) and (0, 20) are the
  // first ones outside; a scaled or shifted picture would fail one of these.
  EXPECT_EQ(target.pixelColor(0, 0), QColor(200, 30, 40));
  EXPECT_EQ(target.pixelColor(39, 19), QColor(200, 30, 40));
  EXPECT_EQ(target.pixelColor(40, 0), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(0, 20), QColor(Qt::white));

  QImage untouched(100, 50, QImage::Format_RGB32);
  untouched.fill(Qt::white);
  // QImage shares its pixels until one side is written to, so painting on untouched would detach
  // it and leave this copy white.
  const QImage before = untouched;
  {
    QPainter painter(&untouched);
    PaintBanner(painter, QString::fromStdString((dir.path() / "missing.png").string()));
  }
  EXPECT_EQ(untouched, before);
}

// Whatever stands before "::" is dropped and a leading slash is added where there is none. An
// empty topic stays empty, which OpenHelpFile answers with the start page.
TEST(UiHelpersTest, TopicNamesBecomeObjectPaths) {
  struct Case {
    const char* topic;
    const char* path;
  };
  const Case cases[] = {
      {"::/savedata.htm", "/savedata.htm"},
      {"/savedata.htm", "/savedata.htm"},
      {"savedata.htm", "/savedata.htm"},
      {"/opt/velquor undelete/VelquorUndelete.chm::/undeletefind.htm", "/undeletefind.htm"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpTopicPath(QString::fromLatin1(c.topic)).toStdString(), c.path);
}

// Counts hidden windows as well, so a viewer that was merely closed but not destroyed still shows
// up here.
std::vector<HelpViewer*> HelpWindows() {
  std::vector<HelpViewer*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* viewer = qobject_cast<HelpViewer*>(widget)) windows.push_back(viewer);
  }
  return windows;
}

HelpViewer* VisibleHelpWindow() {
  for (HelpViewer* viewer : HelpWindows()) {
    if (viewer->isVisible()) return viewer;
  }
  return nullptr;
}

void CloseHelpWindows() {
  // Deletes instead of closing, so that no viewer is left for the next test to find. The loop runs
  // over a separate list, which the deletions do not change.
  for (HelpViewer* viewer : HelpWindows()) delete viewer;
}

class HelpViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VQU_HELP_FILE
    helpFile_ = QStringLiteral(VQU_HELP_FILE);
#endif
    // Skipping in SetUp keeps the test body from running. The path is also empty when the build
    // defines no VQU_HELP_FILE.
    if (helpFile_.isEmpty() || !QFile::exists(helpFile_)) GTEST_SKIP() << "the help file was not built";
  }
  void TearDown() override { CloseHelpWindows(); }

  QString helpFile_;
};

// The window stays open from one case to the next, so each later topic has to replace the one
// before it in the same viewer. That is why the count after the loop must still be 1.
TEST_F(HelpViewerTest, OpensEveryTopicTheDialogsName) {
  struct Case {
    const char* topic;
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"", "/index.htm", "Velquor Undelete Help"},
      {"::/undeleteselectdisk.htm", "/undeleteselectdisk.htm", "Selecting a drive"},
      {"::/selectlostpartitionforscan.htm", "/selectlostpartitionforscan.htm", "Searching for lost partitions"},
      {"::/undeleteselectdatatorestore.htm", "/undeleteselectdatatorestore.htm", "Selecting the data to recover"},
      {"::/undeletefind.htm", "/undeletefind.htm", "Finding files"},
      {"::/savedata.htm", "/savedata.htm", "Saving recovered data"},
      {"::/undeleteburntocddvd.htm", "/undeleteburntocddvd.htm", "Burning recovered data to CD/DVD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    ASSERT_TRUE(OpenHelpFile(nullptr, helpFile_, QString::fromLatin1(c.topic)));
    HelpViewer* viewer = VisibleHelpWindow();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->CurrentTopic().toStdString(), c.path);
    EXPECT_EQ(viewer->Browser()->documentTitle().toStdString(), c.title);
    EXPECT_FALSE(viewer->Browser()->toPlainText().isEmpty());
  }
  EXPECT_EQ(HelpWindows().size(), 1U) << "one help window serves one owner";
}

TEST_F(HelpViewerTest, PicturesAndLinksComeFromTheHelpFile) {
  ASSERT_TRUE(OpenHelpFile(nullptr, helpFile_, QString()));
  HelpViewer* viewer = VisibleHelpWindow();
  ASSERT_NE(viewer, nullptr);
  const QVariant picture = viewer->Browser()->loadResource(QTextDocument::ImageResource, QUrl("images/app48.png"));
  const QImage icon = QImage::fromData(picture.toByteArray());
  // Bytes that could not be loaded or decoded give a null image of size 0 by 0, so the size check
  // covers both steps.
  EXPECT_EQ(icon.size(), QSize(48, 48));

  viewer->Browser()->setSource(QUrl("savedata.htm"));
  EXPECT_EQ(viewer->CurrentTopic().toStdString(), "/savedata.htm");
  viewer->Browser()->backward();
  EXPECT_EQ(viewer->CurrentTopic().toStdString(), "/index.htm");
  // A link out of the help file is not followed.
  viewer->Browser()->setSource(QUrl("https://example.org/"));
  EXPECT_EQ(viewer->CurrentTopic().toStdString(), "/index.htm");
}

// Covers three ways to fail: a topic the help file lacks, a file that does not exist, and a file
// that exists but is no help file. Each must return false and leave no viewer on screen.
TEST_F(HelpViewerTest, MissingTopicOrFileShowsNothing) {
  EXPECT_FALSE(OpenHelpFile(nullptr, helpFile_, QStringLiteral("::/nosuchtopic.htm")));
  EXPECT_EQ(VisibleHelpWindow(), nullptr);

  TempDir dir;
  EXPECT_FALSE(OpenHelpFile(nullptr, QString::fromStdString((dir.path() / "VelquorUndelete.chm").string()), QString()));
  const std::filesystem::path junk = dir.path() / "junk.chm";
  const std::vector<std::uint8_t> bytes(4096, 0x5A);
  WriteFileBytes(junk, bytes);
  EXPECT_FALSE(OpenHelpFile(nullptr, QString::fromStdString(junk.string()), QStringLiteral("::/savedata.htm")));
  EXPECT_EQ(VisibleHelpWindow(), nullptr);
}

// A failed request must leave the earlier page in place, neither closing the window nor blanking
// it.
TEST_F(HelpViewerTest, AnOpenWindowStaysWhenAnotherTopicIsMissing) {
  ASSERT_TRUE(OpenHelpFile(nullptr, helpFile_, QStringLiteral("::/undeletefind.htm")));
  EXPECT_FALSE(OpenHelpFile(nullptr, helpFile_, QStringLiteral("::/nosuchtopic.htm")));
  HelpViewer* viewer = VisibleHelpWindow();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->CurrentTopic().toStdString(), "/undeletefind.htm");
}

TEST_F(HelpViewerTest, TheHelpWindowBelongsToItsOwner) {
  // Made on the heap so that the test can destroy it at a chosen point and look at what remains.
  auto* owner = new QWidget;
  owner->show();
  ASSERT_TRUE(OpenHelpFile(owner, helpFile_, QStringLiteral("::/savedata.htm")));
  const QList<HelpViewer*> windows = owner->findChildren<HelpViewer*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_TRUE(windows[0]->isWindow());
  delete owner;  // takes its help window with it
  // Asks for the list afresh, because the pointers in windows dangle once the owner is gone.
  EXPECT_TRUE(HelpWindows().empty());
}

}  // namespace

}  // namespace vqu
