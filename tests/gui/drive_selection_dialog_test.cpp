// The drive selection dialog: the list made from the drive source, the information panel, choosing a
// drive, and Next through a real scan of a fixture image up to the hand-over to the result browser.

#include "shell/drive_selection_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "engine/node.h"
#include "engine/oem_names.h"
#include "engine/volume.h"
#include "gui/support/gui_support.h"
#include "platform/size_text.h"
#include "shell/code_page_setting.h"
#include "shell/drive_texts.h"
#include "shell/drive_tree.h"
#include "shell/job_state.h"
#include "shell/processing_dialog.h"
#include "shell/window_memory.h"
#include "shell/wizard_dialog.h"
#include "support/images.h"

namespace vqu {

namespace {

LogicalDriveInfo Drive(std::string name, std::int32_t mediaType, std::uint64_t size, std::string fileSystem,
                       std::string serial = "4A1F-0C22") {
  LogicalDriveInfo drive;
  drive.name = std::move(name);
  drive.mediaType = mediaType;
  drive.size = size;
  drive.fileSystem = std::move(fileSystem);
  drive.serialNumber = std::move(serial);
  drive.bytesPerSector = 512;
  return drive;
}

// A drive selection dialog on screen with its first list loaded.
struct ShownDialog {
  CVelquorDeletedFileRecoveryDlg dialog;
  DriveTree* tree = nullptr;

  ShownDialog() {
    dialog.show();
    tree = dialog.findChild<DriveTree*>(QStringLiteral("drives"));
    // The first list is loaded by a message the dialog posts to itself; the panel shows when it was.
    EXPECT_TRUE(WaitUntil([this] { return !Panel().empty(); }));
  }
  QPushButton* Button(const char* name) { return dialog.findChild<QPushButton*>(QLatin1String(name)); }
  std::string Panel() { return ChildText(&dialog, "panel"); }
  std::vector<std::string> ItemTexts() {
    std::vector<std::string> texts;
    for (QTreeWidgetItem* item : tree->Drives()) texts.push_back(item->text(0).toStdString());
    return texts;
  }
};

TEST(DriveSelectionDialog, ListsFixedRemovableAndUnknownDrivesWithTheirSizeTexts) {
  WizardState state;
  state.drives.logicalDrives = {
      Drive("sda1", 12, 500'107'862'016ULL, "NTFS"),
      Drive("sdb1", 11, 8'000'000'000ULL, "FAT32"),  // removable media: offered too
      Drive("sdc1", 0, 5'000, "FAT"),                // unknown media type: offered
      Drive("sdd1", 12, 0, "FAT32"),                 // no size (a reader without a card)
      Drive("sde1", 12, 1'000, "FAT"),
      Drive("nvme0n1p2", 12, 3 * 1'048'576ULL, "EXT4"),
  };
  ShownDialog shown;
  EXPECT_EQ(shown.tree->Root()->text(0).toStdString(), "My Computer");
  EXPECT_TRUE(shown.tree->Root()->isExpanded());
  EXPECT_EQ(shown.ItemTexts(),
            (std::vector<std::string>{"Local Disk (sda1)  NTFS", "Local Disk (sdb1)  FAT32", "Local Disk (sdc1)  FAT",
                                      "Local Disk (sde1)  FAT", "Local Disk (nvme0n1p2)  EXT4"}));
  std::vector<std::string> sizes;
  for (const auto& drive : shown.dialog.Drives()) sizes.push_back(drive->size);
  EXPECT_EQ(sizes, (std::vector<std::string>{"465.76 GB", "7.45 GB", "4.00 KB", "0.00 KB", "3.00 MB"}));
  EXPECT_EQ(shown.Panel(), TEXT_WELCOME_DRIVES);
  EXPECT_FALSE(shown.Button("next")->isEnabled());
  EXPECT_EQ(ChildText(&shown.dialog, "searchLost"), "&Search lost partitions");
  EXPECT_TRUE(state.boxes.Shown().empty());
}

TEST(DriveSelectionDialog, ChoosingADriveFillsThePanel) {
  WizardState state;
  state.drives.logicalDrives = {Drive("sda1", 12, 500'107'862'016ULL, "NTFS", "5A3E1C2B3E1C0A11"),
                                Drive("sdc1", 0, 5'000, "FAT", "")};
  ShownDialog shown;
  const QList<QTreeWidgetItem*> items = shown.tree->Drives();
  ClickState(*shown.tree, items[0]);
  EXPECT_TRUE(shown.Button("next")->isEnabled());
  EXPECT_EQ(DriveTree::State(items[0]), DriveTree::STATE_CHOSEN);
  EXPECT_EQ(DriveTree::State(items[1]), DriveTree::STATE_NOT_CHOSEN);
  EXPECT_EQ(shown.Panel(),
            "Name                                   :  sda1\n\n"
            "Media type                           :  Fixed hard disk media\n\n"
            "Size                                     :  465.76 GB\n\n"
            "Volume serial number         :  5A3E1C2B3E1C0A11\n\n"
            "File system                          :  NTFS\n\n");

  // A drive of unknown media type reads as removable; one without a serial shows " N\A".
  ClickState(*shown.tree, items[1]);
  EXPECT_EQ(DriveTree::State(items[0]), DriveTree::STATE_NOT_CHOSEN);
  EXPECT_EQ(DriveTree::State(items[1]), DriveTree::STATE_CHOSEN);
  EXPECT_EQ(shown.Panel(),
            "Name                                   :  sdc1\n\n"
            "Media type                           :  Removable media\n\n"
            "Size                                     :  4.00 KB\n\n"
            "Volume serial number         :   N\\A\n\n"
            "File system                          :  FAT\n\n");
}

TEST(DriveSelectionDialog, OnlyTheStatePictureOrTheSpaceBarChooses) {
  WizardState state;
  state.drives.logicalDrives = {Drive("sda1", 12, 1'048'576, "FAT32"), Drive("sda2", 12, 1'048'576, "NTFS")};
  ShownDialog shown;
  const QList<QTreeWidgetItem*> items = shown.tree->Drives();
  ClickText(*shown.tree, items[0]);
  EXPECT_EQ(DriveTree::State(items[0]), DriveTree::STATE_NOT_CHOSEN);
  EXPECT_FALSE(shown.Button("next")->isEnabled());
  EXPECT_EQ(shown.Panel(), TEXT_WELCOME_DRIVES);

  PressSpaceOn(*shown.tree, items[1]);
  EXPECT_EQ(DriveTree::State(items[1]), DriveTree::STATE_CHOSEN);
  EXPECT_TRUE(shown.Button("next")->isEnabled());

  // The root is never chosen.
  ClickState(*shown.tree, shown.tree->Root());
  PressSpaceOn(*shown.tree, shown.tree->Root());
  EXPECT_EQ(DriveTree::State(items[1]), DriveTree::STATE_CHOSEN);
}

TEST(DriveSelectionDialog, NextWhileTheRootIsCurrentDoesNothing) {
  WizardState state;
  state.drives.logicalDrives = {Drive("/nonexistent/image.img", 12, 1'048'576, "FAT")};
  ShownDialog shown;
  ClickState(*shown.tree, shown.tree->Drives()[0]);
  shown.tree->setCurrentItem(shown.tree->Root());
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
  EXPECT_TRUE(shown.dialog.isVisible());
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_EQ(g_session.label, "");
}

TEST(DriveSelectionDialog, NoDriveShowsTheFailureAndKeepsTheOldItems) {
  WizardState state;
  state.drives.logicalDrives = {Drive("sda1", 12, 1'048'576, "FAT32")};
  ShownDialog shown;
  ClickState(*shown.tree, shown.tree->Drives()[0]);
  state.drives.logicalDrives.clear();
  QTest::mouseClick(shown.Button("refresh"), Qt::LeftButton);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{std::string(TEXT_NO_DRIVES)});
  EXPECT_EQ(state.boxes.Shown()[0].caption, "Error");
  EXPECT_EQ(shown.ItemTexts(), std::vector<std::string>{"Local Disk (sda1)  FAT32"});
  EXPECT_TRUE(shown.Button("next")->isEnabled());
  // The old item's record went with the failed load: choosing it or pressing Next reads nothing.
  shown.tree->setCurrentItem(shown.tree->Drives()[0]);
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
  EXPECT_TRUE(shown.dialog.isVisible());
  EXPECT_EQ(state.browserRuns, 0);
}

// What the processing dialog showed when it handed over to the result browser.
struct HandOver {
  std::string headline, details, status, percentage, explanation;
  bool selectionVisible = true;
  bool processingVisible = true;
  int resultsFromScan = -1;
};

void RecordHandOver(WizardState& state, HandOver& seen) {
  state.onBrowser = [&seen] {
    auto* processing = AnyDialog<CVelquorDFRProcessingDialog>();
    ASSERT_NE(processing, nullptr);
    seen.headline = ChildText(processing, "headline");
    seen.details = ChildText(processing, "details");
    seen.status = ChildText(processing, "status");
    seen.percentage = ChildText(processing, "percentage");
    seen.explanation = ChildText(processing, "explanation");
    seen.processingVisible = processing->isVisible();
    seen.selectionVisible = VisibleDialog<CVelquorDeletedFileRecoveryDlg>() != nullptr;
    seen.resultsFromScan = g_resultsFromScan;
  };
}

TEST(DriveSelectionDialog, NextScansTheChosenDriveAndHandsOverToTheResultBrowser) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("fat16", dir.path());
  state.drives.logicalDrives = {Drive(image.string(), 12, std::filesystem::file_size(image), "FAT")};
  HandOver seen;
  RecordHandOver(state, seen);
  ShownDialog shown;
  ClickState(*shown.tree, shown.tree->Drives()[0]);
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);

  ASSERT_EQ(state.browserRuns, 1);
  EXPECT_FALSE(seen.selectionVisible);
  EXPECT_FALSE(seen.processingVisible);
  EXPECT_EQ(seen.resultsFromScan, 1);
  EXPECT_EQ(seen.headline, "Reading file system attributes");
  EXPECT_EQ(seen.details, "Selected Partition: " + image.string() +
                              "\n\nFile System: FAT\n\nPartition Size: " + shown.dialog.Drives()[0]->size);
  EXPECT_EQ(seen.status, "Process completed");
  EXPECT_EQ(seen.percentage, "100%");
  EXPECT_EQ(seen.explanation,
            "Please wait, disk scanning may take several seconds to few hours. Estimated scan time depends upon type "
            "of scan selected and media (size, speed and physical condition of storage media). \n\nAt any instance "
            "you can press [STOP] button to stop the scan.");
  ASSERT_EQ(state.boxes.Shown().size(), 1U);
  EXPECT_EQ(state.boxes.Shown()[0].text, ScanCompletedText());
  EXPECT_EQ(state.boxes.Shown()[0].caption, "Information");
  EXPECT_EQ(state.boxes.Shown()[0].icon, BoxIcon::Information);
  EXPECT_EQ(g_session.label, image.string());
  EXPECT_EQ(g_sourceFileSystem, "FAT");
  EXPECT_EQ(g_session.job.runFlag, 0);

  // The tree is the real scan's: live items of the fixture are there with their sizes.
  for (const ManifestItem& item : LoadManifest("fat16")) {
    if (item.deleted || item.folder || item.size == 0) continue;
    const NODE* node = FindNode(item.path);
    ASSERT_NE(node, nullptr) << item.path;
    EXPECT_EQ(node->size, item.size) << item.path;
  }
}

TEST(DriveSelectionDialog, OpenDiskImageScansTheImageAsALogicalDrive) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("ntfs", dir.path());
  HandOver seen;
  RecordHandOver(state, seen);
  ShownDialog shown;
  shown.dialog.ScanDiskImage(QString::fromStdString(image.string()));
  ASSERT_EQ(state.browserRuns, 1);
  EXPECT_EQ(g_session.label, image.string());
  EXPECT_EQ(g_sourceFileSystem, "NTFS");
  EXPECT_EQ(seen.details,
            "Selected Partition: " + image.string() + "\n\nFile System: NTFS\n\nPartition Size: " + g_sizeText);
  EXPECT_FALSE(g_sizeText.empty());
  EXPECT_NE(g_session.tree.root, nullptr);
}

TEST(DriveSelectionDialog, APartitionedImageListsItsPartitionsAsDrivesAndScansTheOneChosen) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk package) is missing";
  WizardState state;
  TempDir dir;
  const std::filesystem::path fat = UnpackFixture("fat16", dir.path());
  const std::filesystem::path ntfs = UnpackFixture("ntfs", dir.path());
  // GPT: FAT16 in partition 1, NTFS in partition 2; both fixtures fit in 131072 sectors.
  const std::filesystem::path disk = dir.path() / "disk.img";
  ASSERT_TRUE(
      MakeDiskImage(disk, 140 << 20, "label: gpt\n2048,131072\n133120,131072\n", {{fat, 2048}, {ntfs, 133120}}));
  state.drives.logicalDrives = {Drive(fat.string(), 12, std::filesystem::file_size(fat), "FAT")};
  HandOver seen;
  RecordHandOver(state, seen);
  ShownDialog shown;
  const std::size_t before = shown.tree->Drives().size();
  ASSERT_EQ(before, 1U);
  shown.dialog.ScanDiskImage(QString::fromStdString(disk.string()));
  // No scan yet: the two partitions are drives of the list, named by the image and their numbers.
  EXPECT_EQ(state.browserRuns, 0);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{});
  ASSERT_EQ(shown.tree->Drives().size(), before + 2);
  const std::vector<std::string> texts = shown.ItemTexts();
  EXPECT_EQ(texts[before], DriveItemText("disk.img partition 1", "FAT"));
  EXPECT_EQ(texts[before + 1], DriveItemText("disk.img partition 2", "NTFS"));

  ClickState(*shown.tree, shown.tree->Drives()[before + 1]);
  EXPECT_NE(shown.Panel().find("disk.img partition 2"), std::string::npos) << shown.Panel();
  EXPECT_NE(shown.Panel().find("NTFS"), std::string::npos) << shown.Panel();
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
  ASSERT_EQ(state.browserRuns, 1);
  EXPECT_EQ(g_session.label, disk.string());
  EXPECT_EQ(g_sourceFileSystem, "NTFS");
  EXPECT_EQ(g_sizeText, WholeKilobyteSizeText(131072 * 512));
  // The tree is partition 2's: the NTFS fixture's live files with their sizes (a hard link's other names
  // are left to the NTFS listing tests).
  for (const ManifestItem& item : LoadManifest("ntfs")) {
    if (item.deleted || item.folder || item.size == 0 || item.path.starts_with("Links/")) continue;
    const NODE* node = FindNode(item.path);
    ASSERT_NE(node, nullptr) << item.path;
    EXPECT_EQ(node->size, item.size) << item.path;
  }
}

TEST(DriveSelectionDialog, AnUnrecognisedBootSectorKeepsTheDialog) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = dir.path() / "zeros.img";
  WriteFileBytes(image, std::vector<std::uint8_t>(1 << 20, 0));
  state.drives.logicalDrives = {Drive(image.string(), 12, 1 << 20, "FAT32")};
  ShownDialog shown;
  ClickState(*shown.tree, shown.tree->Drives()[0]);
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{TEXT_OPEN_FAILED});
  EXPECT_EQ(state.browserRuns, 0);
  EXPECT_TRUE(shown.dialog.isVisible());
  EXPECT_FALSE(shown.Button("next")->isEnabled());
  // The list was loaded again: nothing is chosen.
  EXPECT_EQ(DriveTree::State(shown.tree->Drives()[0]), DriveTree::STATE_NOT_CHOSEN);
}

TEST(DriveSelectionDialog, AMissingDeviceShowsTheOpenFailureAlone) {
  WizardState state;
  state.drives.logicalDrives = {Drive("vqu-no-such-device", 12, 1 << 20, "NTFS")};
  ShownDialog shown;
  ClickState(*shown.tree, shown.tree->Drives()[0]);
  QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{TEXT_OPEN_FAILED});
  EXPECT_FALSE(shown.Button("next")->isEnabled());
  EXPECT_TRUE(shown.dialog.isVisible());
}

// The code page of FAT short names: the page offers it under the drive list, keeps the user's choice in
// the program's settings, and the scan Next starts decodes 8.3 names from it.
class CodePageOfShortNames : public ::testing::Test {
 protected:
  // The settings go to a folder of the test's own, since tests that run side by side share the usual one.
  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings_.path().string()));
  }
  void TearDown() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    SetOemCodePage(DEFAULT_OEM_CODE_PAGE);
  }

  static QComboBox* CodePage(ShownDialog& shown) {
    return shown.dialog.findChild<QComboBox*>(QStringLiteral("codePage"));
  }

  static constexpr const char* KEY = "names/oemCodePage";
  TempDir settings_;
};

TEST_F(CodePageOfShortNames, OffersTheDecodableCodePagesAndKeepsTheChoiceForTheNextRun) {
  WizardState state;
  {
    ShownDialog shown;
    QComboBox* codePage = CodePage(shown);
    ASSERT_NE(codePage, nullptr);
    EXPECT_EQ(codePage->currentText().toStdString(), "437 (United States)");
    EXPECT_EQ(ChildText(&shown.dialog, "codePageLabel"), "Code &page for short names:");
    std::vector<unsigned> offered;
    for (int i = 0; i < codePage->count(); ++i) offered.push_back(codePage->itemData(i).toUInt());
    EXPECT_EQ(offered.front(), 437U);
    for (const unsigned common : {850U, 852U, 866U, 932U}) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), common), offered.end()) << common;
    }
    for (const unsigned page : offered) EXPECT_TRUE(OemCodePageAvailable(page)) << page;
    // The user types the code page into the box, as its list is searched by the keyboard.
    QTest::keyClicks(codePage, QStringLiteral("866"));
    EXPECT_EQ(codePage->currentText().toStdString(), "866 (Russian)");
    EXPECT_EQ(ProgramSettings()->value(QLatin1String(KEY)).toUInt(), 866U);
    // Choosing is no scan: the code page in use changes when a scan starts.
    EXPECT_EQ(OemCodePage(), DEFAULT_OEM_CODE_PAGE);
  }
  ShownDialog again;
  EXPECT_EQ(CodePage(again)->currentText().toStdString(), "866 (Russian)");
  EXPECT_EQ(SavedOemCodePage(), 866U);
}

// An 8.3 name whose first byte is 0x9B: "¢" in code page 437, "ø" in 850, "Ы" in 866. Each run of the
// page scans it with the code page chosen or kept then, whatever an earlier scan used; a kept value that
// names no code page offered here counts as 437.
TEST_F(CodePageOfShortNames, TheScanDecodesShortNamesFromTheChosenCodePage) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  TempDir dir;
  const std::filesystem::path image = dir.path() / "card.img";
  const std::filesystem::path file = dir.path() / "abc.txt";
  WriteFileBytes(file, std::vector<std::uint8_t>(1000, 'n'));
  ASSERT_EQ(RunCommand("truncate -s 1440K '" + image.string() + "' && mkfs.fat -F 12 '" + image.string() +
                       "' >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + image.string() + "' '" + file.string() +
                       "' ::/ABC.TXT"),
            0);
  std::vector<std::uint8_t> bytes = ReadFileBytes(image);
  const std::string entryName = "ABC     TXT";
  const auto entry = std::search(bytes.begin(), bytes.end(), entryName.begin(), entryName.end());
  ASSERT_NE(entry, bytes.end());
  *entry = 0x9B;
  WriteFileBytes(image, bytes);

  struct Case {
    const char* kept;   // the settings' value before the page is shown (nullptr: none)
    const char* typed;  // what the user types into the box (nullptr: nothing)
    const char* shown;
    const char* name;
  };
  const Case cases[] = {
      {nullptr, nullptr, "437 (United States)", "\u00A2BC.TXT"},
      {nullptr, "866", "866 (Russian)", "\u042BBC.TXT"},
      {"850", nullptr, "850 (Western European)", "\u00F8BC.TXT"},
      {"12345", nullptr, "437 (United States)", "\u00A2BC.TXT"},
      {"Cyrillic", nullptr, "437 (United States)", "\u00A2BC.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + std::string(c.kept != nullptr ? std::string(", kept ") + c.kept : ""));
    ProgramSettings()->remove(QLatin1String(KEY));
    if (c.kept != nullptr) ProgramSettings()->setValue(QLatin1String(KEY), QString::fromLatin1(c.kept));
    WizardState state;
    state.drives.logicalDrives = {Drive(image.string(), 12, std::filesystem::file_size(image), "FAT")};
    ShownDialog shown;
    if (c.typed != nullptr) QTest::keyClicks(CodePage(shown), QString::fromLatin1(c.typed));
    EXPECT_EQ(CodePage(shown)->currentText().toStdString(), c.shown);
    ClickState(*shown.tree, shown.tree->Drives()[0]);
    QTest::mouseClick(shown.Button("next"), Qt::LeftButton);
    ASSERT_EQ(state.browserRuns, 1);
    const NODE* node = FindNode(c.name);
    ASSERT_NE(node, nullptr) << "no " << c.name;
    EXPECT_EQ(node->size, 1000U);
  }
}

// Run in a child process without root rights (a test run as root drops them there), so the open fails
// for lack of rights as it does for a user who started the program without them.
TEST(OpenFailure, ABrokenContainerIsNamedAfterTheFailure) {
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img (qemu-utils) is missing";
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("fat16", dir.path());
  const std::filesystem::path packed = dir.path() / "card.qcow2";
  ASSERT_EQ(RunCommand("qemu-img convert -f raw -O qcow2 '" + image.string() + "' '" + packed.string() + "'"), 0);
  ASSERT_EQ(
      RunCommand("printf 'garbagegarbage' | dd status=none conv=notrunc bs=1 seek=100 of='" + packed.string() + "'"),
      0);
  state.drives.logicalDrives = {Drive(image.string(), 12, std::filesystem::file_size(image), "FAT")};
  ShownDialog shown;
  shown.dialog.ScanDiskImage(QString::fromStdString(packed.string()));
  EXPECT_EQ(state.browserRuns, 0);
  const std::vector<ShownBox> boxes = state.boxes.Shown();
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[0].text, TEXT_OPEN_FAILED);
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[1].text.rfind(packed.string() + ": this QCOW container is damaged (", 0), 0U) << boxes[1].text;
}

TEST(OpenFailure, ALackOfRightsAddsTheRootHint) {
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("fat16", dir.path());
  ASSERT_EQ(chmod(image.c_str(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t NOBODY = 65534;
    if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(2);
    RecordingMessageBoxes boxes;
    g_session.label = image.string();
    const bool opened = OpenVolume(g_session);
    ExplainOpenFailure();
    const std::vector<ShownBox> shown = boxes.Shown();
    const bool hinted = shown.size() == 2 && shown[0].text == TEXT_OPEN_FAILED && shown[1].text == TEXT_NEEDS_ROOT &&
                        shown[1].caption == "Information";
    _exit(!opened && hinted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no hint after the failed open, 2: rights could not be dropped";
}

}  // namespace

}  // namespace vqu
