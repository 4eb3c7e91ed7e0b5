// The processing dialog: progress and elapsed-time rules, Pause and Stop holding a real scan, the
// texts of a scan and a save, and the hand-over to the result browser.

#include "shell/processing_dialog.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "gui/support/gui_support.h"
#include "output/rename_rules.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "platform/size_text.h"
#include "platform/utf.h"
#include "shell/job_state.h"
#include "shell/messages.h"
#include "shell/progress_texts.h"
#include "support/images.h"

namespace vqu {

namespace {

QPushButton* Button(QWidget& dialog, const char* name) { return dialog.findChild<QPushButton*>(QLatin1String(name)); }
QProgressBar* Bar(QWidget& dialog) { return dialog.findChild<QProgressBar*>(QStringLiteral("progress")); }

TEST(ProgressTexts, ElapsedTimeRestartsTheHoursEveryDay) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {61, "00:01:01"},
      {3'600, "01:00:00"},
      {86'399, "23:59:59"},
      {86'400, "00:00:00"},
      {25 * 3'600 + 3 * 60 + 4, "01:03:04"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.seconds), c.text) << c.seconds;
}

TEST(ProgressTexts, PercentageIsTruncatedAndZeroForNoTotal) {
  EXPECT_EQ(ProgressPercentage(0, 0), 0U);
  EXPECT_EQ(ProgressPercentage(7, 0), 0U);
  EXPECT_EQ(ProgressPercentage(2, 3), 66U);
  EXPECT_EQ(ProgressPercentage(5, 4), 125U);
  EXPECT_EQ(ProgressPercentage(0xFFFFFFFFU, 1), 0xFFFFFFFFU);
  // Counts beyond 32 bits (a disk of more than 2^32 sectors) keep their fraction.
  constexpr std::uint64_t SECTORS = std::uint64_t{3} << 32;
  EXPECT_EQ(ProgressPercentage(SECTORS / 3, SECTORS), 33U);
  EXPECT_EQ(ProgressPercentage(SECTORS - 1, SECTORS), 99U);
  EXPECT_EQ(ProgressPercentage(UINT64_MAX, UINT64_MAX), 100U);
}

TEST(ProgressTexts, BytesGiveThePercentageSpeedAndTimeLeft) {
  constexpr std::uint64_t GB = std::uint64_t{1} << 30;
  // A 3 GB file is not done when its first bytes are: the percentage follows the bytes.
  EXPECT_EQ(BytePercentage(0, 3 * GB), 0U);
  EXPECT_EQ(BytePercentage(GB, 3 * GB), 33U);
  EXPECT_EQ(BytePercentage(3 * GB - 1, 3 * GB), 99U);
  EXPECT_EQ(BytePercentage(3 * GB, 3 * GB), 100U);
  EXPECT_EQ(BytePercentage(4 * GB, 3 * GB), 100U);
  EXPECT_EQ(BytePercentage(5, 0), 0U);

  const struct {
    std::uint64_t done, total;
    double seconds;
    const char *speed, *left;
  } cases[] = {
      {0, 100, 5.0, "", ""},  // nothing written yet: no speed to tell
      {100, 100, 0.0, "", ""},
      {std::uint64_t{10} << 20, std::uint64_t{30} << 20, 2.0, "5.00 MB/s", "00:00:04 left"},
      {GB, 3 * GB, 60.0, "17.07 MB/s", "00:02:00 left"},
      {1000, 1001, 1.0, "0.98 KB/s", "00:00:01 left"},          // a part of a second left is a second
      {GB, 101 * GB, 3600.0, "291.27 KB/s", "100:00:00 left"},  // the hours go on past a day
      {3 * GB, 3 * GB, 10.0, "307.20 MB/s", "00:00:00 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeedText(c.done, c.seconds), c.speed) << c.done << " in " << c.seconds;
    EXPECT_EQ(TimeLeftText(c.done, c.total, c.seconds), c.left) << c.done << " in " << c.seconds;
  }
}

TEST(ProgressTexts, FoundCountsTellLiveFromDeleted) {
  EXPECT_EQ(FoundCountsText({9, 3, 4, 0}), "Found 12 files (9 live, 3 deleted) and 4 folders (4 live, 0 deleted).");
  EXPECT_EQ(FoundCountsText({}), "Found 0 files (0 live, 0 deleted) and 0 folders (0 live, 0 deleted).");
}

// A dialog whose job kind was left at JOB_NONE: shown, but with no job and no worker.
struct IdleDialog {
  CVelquorDFRProcessingDialog dialog;
  IdleDialog() { dialog.show(); }
};

TEST(ProcessingDialog, ProgressMessagesFollowThePercentageRules) {
  WizardState state;
  IdleDialog idle;
  QWidget& dialog = idle.dialog;
  const struct {
    std::uint32_t done, total;
    const char* text;
    int bar;
  } steps[] = {
      {1, 2, "50%", 50},   {5, 0, "0%", 0},      // no total
      {5, 4, "100%", 100}, {6, 4, "100%", 100},  // above 100 is shown as 100
      {1, 3, "33%", 33},   {0xFFFFFFFFU, 1, "100%", 100},
  };
  for (const auto& step : steps) {
    idle.dialog.Window().Send(UWM_JOB_PROGRESS, step.done, step.total);
    EXPECT_EQ(ChildText(&dialog, "percentage"), step.text) << step.done << "/" << step.total;
    EXPECT_EQ(Bar(dialog)->value(), step.bar) << step.done << "/" << step.total;
  }
  // The same percentage a second time changes nothing, not even what was put there meanwhile.
  idle.dialog.Window().Send(UWM_JOB_PROGRESS, 1, 3);
  Bar(dialog)->setValue(7);
  dialog.findChild<QLabel*>(QStringLiteral("percentage"))->setText(QStringLiteral("x"));
  idle.dialog.Window().Send(UWM_JOB_PROGRESS, 2, 6);
  EXPECT_EQ(ChildText(&dialog, "percentage"), "x");
  EXPECT_EQ(Bar(dialog)->value(), 7);
}

TEST(ProcessingDialog, WithoutAJobItShowsTheCommonTextsOnly) {
  WizardState state;
  IdleDialog idle;
  QWidget& dialog = idle.dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Velquor Undelete");
  EXPECT_EQ(dialog.size(), QSize(650, 500));
  EXPECT_EQ(ChildText(&dialog, "statusLabel"), "Status");
  EXPECT_EQ(ChildText(&dialog, "elapsedLabel"), "Time Elapsed");
  EXPECT_EQ(ChildText(&dialog, "elapsed"), "00:00:00");
  EXPECT_EQ(ChildText(&dialog, "percentage"), "0%");
  for (const char* jobText : {"headline", "details", "status", "explanation"}) {
    EXPECT_EQ(ChildText(&dialog, jobText), "") << jobText;
  }
  EXPECT_EQ(g_resultsFromScan, 0);
  // No worker: Pause does nothing, Stop only clears the run flag.
  QTest::mouseClick(Button(dialog, "pause"), Qt::LeftButton);
  EXPECT_EQ(ChildText(&dialog, "pause"), "&Pause");
  g_session.job.runFlag = 1;
  QTest::mouseClick(Button(dialog, "stop"), Qt::LeftButton);
  EXPECT_EQ(g_session.job.runFlag, 0);
  EXPECT_TRUE(state.boxes.Shown().empty());
  // Escape and the close box leave it on screen.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
}

// A scan of a fixture image run by a processing dialog on screen.
struct ScanRun {
  TempDir dir;
  CVelquorDFRProcessingDialog dialog;
  int progressMessages = 0;
  std::function<void()> onFirstProgress;

  explicit ScanRun(const std::string& fixture) {
    EXPECT_TRUE(OpenImageVolume(UnpackFixture(fixture, dir.path())));
    g_sourceFileSystem = FileSystemNameOf();
    dialog.SetJobKind(JOB_SCAN);
    dialog.SetScanKind(SCAN_LOGICAL_DRIVE);
    QObject::connect(&dialog, &CVelquorDFRProcessingDialog::messageHandled, &dialog,
                     [this](quint32 message, quint32, quint32) {
                       if (message != UWM_JOB_PROGRESS) return;
                       if (++progressMessages == 1 && onFirstProgress) onFirstProgress();
                     });
  }
  static std::string FileSystemNameOf() { return g_session.volume.fsType == FS_NTFS ? "NTFS" : "FAT"; }
  void Start() { dialog.show(); }
  QPushButton* Pause() { return Button(dialog, "pause"); }
  QPushButton* Stop() { return Button(dialog, "stop"); }
};

TEST(ProcessingDialog, PauseHoldsTheScanUntilResume) {
  WizardState state;
  ScanRun run("ntfs");
  int messagesAtPause = -1;
  run.onFirstProgress = [&] {
    QTest::mouseClick(run.Pause(), Qt::LeftButton);
    messagesAtPause = run.progressMessages;
  };
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return messagesAtPause >= 0; }));
  EXPECT_EQ(ChildText(&run.dialog, "pause"), "&Resume");
  // A paused job can still be stopped.
  EXPECT_TRUE(run.Stop()->isEnabled());

  // Paused: the worker sends nothing, finishes nothing, and cannot be dismissed.
  HandleEventsFor(400);
  QTest::keyClick(&run.dialog, Qt::Key_Escape);
  run.dialog.close();
  HandleEventsFor(100);
  EXPECT_EQ(run.progressMessages, messagesAtPause);
  EXPECT_EQ(ChildText(&run.dialog, "status"), "Paused");
  EXPECT_EQ(state.browserRuns, 0);
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_TRUE(run.dialog.isVisible());

  QTest::mouseClick(run.Pause(), Qt::LeftButton);
  EXPECT_EQ(ChildText(&run.dialog, "pause"), "&Pause");
  EXPECT_EQ(ChildText(&run.dialog, "status"), "Scanning is in progress");
  EXPECT_TRUE(run.Stop()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return state.browserRuns == 1; }));
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{ScanCompletedText()});
  EXPECT_GT(run.progressMessages, messagesAtPause);
  EXPECT_FALSE(run.dialog.isVisible());
}

TEST(ProcessingDialog, StopAnsweredYesEndsTheScanWithoutItsMessage) {
  WizardState state;
  ScanRun run("fat32");
  run.onFirstProgress = [&] {
    state.boxes.answers = {BoxAnswer::Yes};
    QTest::mouseClick(run.Stop(), Qt::LeftButton);
    EXPECT_FALSE(run.Stop()->isEnabled());
    EXPECT_FALSE(run.Pause()->isEnabled());
    EXPECT_EQ(g_session.job.runFlag, 0);
  };
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return state.browserRuns == 1; }));
  ASSERT_EQ(state.boxes.Shown().size(), 1U);
  const ShownBox question = state.boxes.Shown()[0];
  EXPECT_EQ(question.text, "Do you want to stop the scanning process?");
  EXPECT_EQ(question.caption, "Confirm");
  EXPECT_EQ(question.icon, BoxIcon::Question);
  EXPECT_EQ(question.buttons, BoxButtons::YesNo);
  // The wizard goes on to the result browser with what was found.
  EXPECT_EQ(ChildText(&run.dialog, "status"), "Scanning is in progress");
  EXPECT_NE(g_session.tree.root, nullptr);
}

TEST(ProcessingDialog, StopAnsweredNoLetsTheScanFinish) {
  WizardState state;
  ScanRun run("fat32");
  run.onFirstProgress = [&] {
    state.boxes.answers = {BoxAnswer::No};
    QTest::mouseClick(run.Stop(), Qt::LeftButton);
    EXPECT_TRUE(run.Stop()->isEnabled());
    EXPECT_TRUE(run.Pause()->isEnabled());
    EXPECT_EQ(g_session.job.runFlag, 1);
  };
  run.Start();
  ASSERT_TRUE(WaitUntil([&] { return state.browserRuns == 1; }));
  EXPECT_EQ(state.BoxTexts(),
            (std::vector<std::string>{"Do you want to stop the scanning process?", ScanCompletedText()}));
  EXPECT_EQ(ChildText(&run.dialog, "status"), "Process completed");
  EXPECT_EQ(ChildText(&run.dialog, "percentage"), "100%");
}

// A scanned fixture with its "Documents" folder marked, ready for a save into `destination`.
struct MarkedTree {
  TempDir dir;
  std::filesystem::path destination;

  MarkedTree() {
    ScanFixtureAndMark(dir.path(), "fat16", "Documents");
    destination = dir.path() / "recovered";
    std::filesystem::create_directory(destination);
    SetDestinationPath(g_saveSettings, destination.string());
  }
};

struct SaveRun {
  std::string headline, details, status, explanation;
};

SaveRun RunSave(WizardState& state) {
  SaveRun seen;
  CVelquorDFRProcessingDialog dialog;
  dialog.SetJobKind(JOB_SAVE);
  dialog.show();
  // The worker changes the dialog only through this thread, so these are the texts it started with.
  seen.headline = ChildText(&dialog, "headline");
  seen.details = ChildText(&dialog, "details");
  seen.status = ChildText(&dialog, "status");
  seen.explanation = ChildText(&dialog, "explanation");
  EXPECT_TRUE(WaitUntil([&] { return state.browserRuns == 1; }));
  return seen;
}

TEST(ProcessingDialog, SaveShowsItsTextsWritesTheFilesAndOpensTheDestination) {
  WizardState state;
  MarkedTree tree;
  const std::string sizeText = SizeText(g_selection.selectedBytes);
  const std::string counts = std::to_string(g_selection.selectedFiles) + " file(s) and " +
                             std::to_string(g_selection.selectedFolders) + " folder(s)";
  ASSERT_GT(g_selection.selectedFiles, 0U);
  const SaveRun seen = RunSave(state);

  EXPECT_EQ(seen.headline, "Saving recovered data to " + tree.destination.string());
  EXPECT_EQ(seen.details, "Total " + sizeText + " of data in " + counts);
  EXPECT_EQ(seen.status, "Saving is in progress");
  EXPECT_EQ(seen.explanation,
            "Please wait, this process may take several seconds to few hours. Estimated time to save data depends "
            "upon data selected, speed and physical condition of destination disk drive.\n\nYou can press [Stop] "
            "button at any instance to stop this operation.");
  EXPECT_EQ(g_sizeText, sizeText);
  EXPECT_EQ(g_resultsFromScan, 0);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Saving operation completed successfully"});
  EXPECT_EQ(state.openedFolders, std::vector<std::string>{tree.destination.string()});
  EXPECT_TRUE(g_saveSettings.destinationPath.empty());

  int checked = 0;
  for (const ManifestItem& item : LoadManifest("fat16")) {
    if (item.deleted || item.folder || item.size == 0 || !item.path.starts_with("Documents/")) continue;
    EXPECT_EQ(FileSha256(tree.destination / item.path), item.sha256) << item.path;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A save that could not write every item whole never says "completed successfully": its box gives the
// tallies and lists the items, in a list the user can copy.
TEST(ProcessingDialog, SaveWithSkippedItemsSaysSoAndListsThem) {
  WizardState state;
  MarkedTree tree;
  // The marked folder's name is taken in the destination, and clashes are skipped.
  std::filesystem::create_directory(tree.destination / "Documents");
  g_saveJob.answers.skipAllClashes = 1;
  // The root, marked with its marked child, is no item of the save.
  const std::uint64_t marked = g_selection.selectedFiles + g_selection.selectedFolders - 1;
  RunSave(state);

  const std::vector<ShownBox> shown = state.boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  // Boxes without a place for the list show it after the text (the wizard's own boxes put it into their
  // copyable details area).
  const std::string text =
      "Saving operation completed, but not every item was saved whole.\n\nSaved whole: 0\n"
      "Partial: 0, skipped: " +
      std::to_string(marked) + ", failed: 0\n\n";
  EXPECT_TRUE(shown[0].text.starts_with(text + "Documents: skipped, an item of that name exists (clash rule)\n"))
      << shown[0].text;
  EXPECT_NE(shown[0].text.find("\nDocuments/README.TXT: skipped, its folder was skipped\n"), std::string::npos)
      << shown[0].text;
  EXPECT_EQ(shown[0].caption, "Information");
  EXPECT_EQ(shown[0].icon, BoxIcon::Warning);
  EXPECT_EQ(state.openedFolders, std::vector<std::string>{tree.destination.string()});
  g_saveJob.answers.skipAllClashes = 0;
}

TEST(ProcessingDialog, CompressedSaveSaysHowToOpenTheArchive) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is needed to check the archive";
  WizardState state;
  MarkedTree tree;
  g_saveSettings.compress = 1;
  const SaveRun seen = RunSave(state);
  EXPECT_EQ(seen.status, "Compressing and saving data");
  EXPECT_EQ(state.BoxTexts(),
            std::vector<std::string>{
                "Saving operation completed successfully.\nYou need unzip tool to decompress recovered archive(s)."});
  EXPECT_EQ(g_saveSettings.compress, 0);
  ASSERT_EQ(state.openedFolders.size(), 1U);
  EXPECT_EQ(std::filesystem::path(state.openedFolders[0]).lexically_normal(),
            (tree.destination / "").lexically_normal());
  EXPECT_TRUE(g_saveSettings.destinationPath.empty());
  EXPECT_EQ(RunCommand("unzip -tq '" + (tree.destination / "VQU.zip").string() + "'"), 0);
}

// The NTFS fixture with its two largest root files marked: a save of two files of more than a megabyte.
struct TwoLargeFiles {
  TempDir dir;
  std::filesystem::path destination;
  std::vector<NODE*> files;

  TwoLargeFiles() {
    EXPECT_TRUE(OpenImageVolume(UnpackFixture("ntfs", dir.path())));
    g_session.job.runFlag = 1;
    ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr);
    TreeBoxes boxes;
    FillFoundView(boxes, g_session.tree.root, VIEW_ALL);
    for (const char* name : {"sparse.bin", "deleted-sparse.bin"}) {
      NODE* node = FindNode(name);
      EXPECT_NE(node, nullptr) << name;
      if (node == nullptr) continue;
      SetMark(boxes, *node, true);
      files.push_back(node);
    }
    g_selection = boxes.totals;
    destination = dir.path() / "recovered";
    std::filesystem::create_directory(destination);
    SetDestinationPath(g_saveSettings, destination.string());
  }
};

// A save of two large files, paused as the second one starts: by then half of the items are done, but
// only the first file's bytes.
struct PausedAtSecondFile {
  WizardState state;
  TwoLargeFiles tree;
  CVelquorDFRProcessingDialog dialog;
  std::string firstName, secondName;
  bool paused = false;

  PausedAtSecondFile() {
    dialog.SetJobKind(JOB_SAVE);
    QObject::connect(&dialog, &CVelquorDFRProcessingDialog::messageHandled, &dialog,
                     [this](quint32 message, quint32 wParam, quint32) {
                       if (message != UWM_JOB_PROGRESS || paused) return;
                       if (wParam == 1) firstName = ChildText(&dialog, "current");
                       if (wParam != 2) return;
                       secondName = ChildText(&dialog, "current");
                       QTest::mouseClick(Button(dialog, "pause"), Qt::LeftButton);
                       paused = true;
                     });
    dialog.show();
  }
  std::uint64_t SizeOf(const std::string& name) const {
    for (const NODE* node : tree.files) {
      if (ToUtf8(node->name.ToU16()) == name) return node->size;
    }
    return 0;
  }
};

TEST(ProcessingDialog, SaveProgressCountsBytesAndNamesTheFile) {
  PausedAtSecondFile save;
  ASSERT_TRUE(WaitUntil([&] { return save.paused; }));
  ASSERT_EQ(save.tree.files.size(), 2U);
  const std::uint64_t first = save.SizeOf(save.firstName);
  ASSERT_GT(first, 0U) << save.firstName;
  ASSERT_NE(save.secondName, save.firstName);
  ASSERT_GT(save.SizeOf(save.secondName), 0U) << save.secondName;
  EXPECT_EQ(g_selection.selectedBytes, save.tree.files[0]->size + save.tree.files[1]->size);

  // Held at the gate: exactly the first file is written, and the bar says how much of the bytes that is.
  HandleEventsFor(300);
  EXPECT_EQ(g_saveJob.stats.bytesCopied.load(), first);
  const int expected = static_cast<int>(first * 100 / g_selection.selectedBytes);
  EXPECT_LT(expected, 100);
  EXPECT_EQ(Bar(save.dialog)->value(), expected);
  EXPECT_EQ(ChildText(&save.dialog, "percentage"), std::to_string(expected) + "%");
  EXPECT_EQ(ChildText(&save.dialog, "current"), save.secondName);
  EXPECT_EQ(ChildText(&save.dialog, "status"), "Paused");
  EXPECT_EQ(ChildText(&save.dialog, "pause"), "&Resume");

  // Resumed, it writes both files whole and ends at 100 %.
  QTest::mouseClick(Button(save.dialog, "pause"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return save.state.browserRuns == 1; }));
  EXPECT_EQ(save.state.BoxTexts(), std::vector<std::string>{"Saving operation completed successfully"});
  EXPECT_EQ(g_saveJob.stats.bytesCopied.load(), first + save.SizeOf(save.secondName));
  EXPECT_EQ(ChildText(&save.dialog, "percentage"), "100%");
  EXPECT_EQ(ChildText(&save.dialog, "status"), "Saving operation completed");
  EXPECT_EQ(ChildText(&save.dialog, "current"), "");
  for (const std::string& name : {save.firstName, save.secondName}) {
    EXPECT_EQ(std::filesystem::file_size(save.tree.destination / name), save.SizeOf(name)) << name;
  }
}

TEST(ProcessingDialog, StopWorksOnAPausedSaveAndNoKeepsItPaused) {
  PausedAtSecondFile save;
  ASSERT_TRUE(WaitUntil([&] { return save.paused; }));
  QPushButton* stop = Button(save.dialog, "stop");
  ASSERT_TRUE(stop->isEnabled());
  const std::uint64_t written = g_saveJob.stats.bytesCopied.load();

  save.state.boxes.answers = {BoxAnswer::No};
  QTest::mouseClick(stop, Qt::LeftButton);
  HandleEventsFor(300);
  EXPECT_EQ(g_saveJob.stats.bytesCopied.load(), written);
  EXPECT_EQ(ChildText(&save.dialog, "status"), "Paused");
  EXPECT_EQ(ChildText(&save.dialog, "pause"), "&Resume");
  EXPECT_EQ(g_session.job.runFlag, 1);

  save.state.boxes.answers = {BoxAnswer::Yes};
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return save.state.browserRuns == 1; }));
  EXPECT_EQ(save.state.BoxTexts(), (std::vector<std::string>{"Do you want to stop the saving process?",
                                                             "Do you want to stop the saving process?"}));
  EXPECT_EQ(ChildText(&save.dialog, "status"), "Saving is in progress");
  EXPECT_FALSE(std::filesystem::exists(save.tree.destination / save.secondName) &&
               std::filesystem::file_size(save.tree.destination / save.secondName) == save.SizeOf(save.secondName));
}

}  // namespace

}  // namespace vqu
