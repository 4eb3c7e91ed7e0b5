// The physical drives dialog and the search progress dialog: the disk list, the search of a real
// lost-partition disk image through to the lost drives in the drive selection dialog, Stop, and the
// percentage of the search.

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "engine/lost_search.h"
#include "engine/node.h"
#include "gui/support/gui_support.h"
#include "shell/drive_selection_dialog.h"
#include "shell/drive_texts.h"
#include "shell/drive_tree.h"
#include "shell/job_state.h"
#include "shell/messages.h"
#include "shell/physical_drives_dialog.h"
#include "shell/searching_dialog.h"
#include "support/images.h"

namespace vqu {

namespace {

// The tests fill the drive lists of a WizardState with made-up drives or with image files standing
// in for disks, then work the dialogs by clicks and read the texts of widgets found by object
// name. LostSearch links the whole path: the selection dialog opens the disk dialog, which starts
// the search, and the volumes found end up in g_session.lostVolumes and in the selection's tree.
// Those dialogs run modally inside the click that opens them, so whatever is to act on them must
// be arranged before that click.
PhysicalDiskInfo Disk(std::string path, std::string interfaceType, std::string model, std::uint64_t size) {
  PhysicalDiskInfo disk;
  // Copied before the next line moves the path away; in the other order the name would be taken
  // from a moved-from string.
  disk.name = path;
  disk.devicePath = std::move(path);
  disk.interfaceType = std::move(interfaceType);
  disk.model = std::move(model);
  disk.size = size;
  disk.bytesPerSector = 512;
  // Whole sectors only: the division drops a last part shorter than 512 bytes.
  disk.totalSectors = size / 512;
  return disk;
}

// Gives nullptr when no button has that object name; the callers use the result without a check,
// so a renamed widget crashes the test.
QPushButton* Button(QWidget& dialog, const char* name) { return dialog.findChild<QPushButton*>(QLatin1String(name)); }

// Takes the first column of each drive row in display order. Partition rows below a disk are not
// included.
std::vector<std::string> ItemTexts(DriveTree& tree) {
  std::vector<std::string> texts;
  for (QTreeWidgetItem* item : tree.Drives()) texts.push_back(item->text(0).toStdString());
  return texts;
}

TEST(PhysicalDrivesDialog, ListsTheDisksInReverseWithTheirSizes) {
  WizardState state;
  state.drives.physicalDisks = {Disk("/dev/sda", "ATA", "WDC WD5000AAKX", 500'107'862'016ULL),
                                Disk("/dev/sdb", "USB", "Card Reader", 512ULL * 1'048'576),
                                Disk("/dev/sdc", "USB", "Empty Reader", 0)};
  CPhysicalDrivesDialog dialog;
  dialog.show();
  auto* tree = dialog.findChild<DriveTree*>(QStringLiteral("disks"));
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Physical Disk");
  EXPECT_EQ(ChildText(&dialog, "label"), "Select physical disk to search lost partitions");
  EXPECT_EQ(tree->Root()->text(0).toStdString(), "My Computer");
  // The disk of size 0 is left out and the other two come last first, so sdb stands before sda.
  // The size is in units of 1024: 500107862016 / 1024^3 = 465.76 GB.
  EXPECT_EQ(ItemTexts(*tree), (std::vector<std::string>{"/dev/sdb [Card Reader (512.00 MB) ]",
                                                        "/dev/sda [WDC WD5000AAKX (465.76 GB) ]"}));
  EXPECT_FALSE(Button(dialog, "ok")->isEnabled());
  // Clicking the text of a row does not choose the disk, so OK stays off; only a click on the
  // row's state mark does.
  ClickText(*tree, tree->Drives()[0]);
  EXPECT_FALSE(Button(dialog, "ok")->isEnabled());
  ClickState(*tree, tree->Drives()[1]);
  EXPECT_TRUE(Button(dialog, "ok")->isEnabled());
  EXPECT_EQ(DriveTree::State(tree->Drives()[1]), DriveTree::STATE_CHOSEN);
}

TEST(PhysicalDrivesDialog, ADiskShowsThePartitionsItsTableStillListsBeforeTheSweep) {
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk package) is missing";
  WizardState state;
  TempDir dir;
  const std::filesystem::path fat = UnpackFixture("fat16", dir.path());
  const std::filesystem::path ntfs = UnpackFixture("ntfs", dir.path());
  // The FAT16 partition ends at 2048 + 81920 = 83968, where the extended one begins. Its logical
  // partition starts 2048 sectors further on, at 86016, so that is where the NTFS image has to be
  // written.
  const std::filesystem::path disk = dir.path() / "disk.img";
  // MBR: FAT16 in primary 1, NTFS in logical 5 inside extended 2.
  ASSERT_TRUE(
      MakeDiskImage(disk, 140 << 20, "label: dos\n2048,81920,6\n,,5\n,131072,7\n", {{fat, 2048}, {ntfs, 86016}}));
  state.drives.physicalDisks = {Disk(disk.string(), "USB", "Card Reader", std::filesystem::file_size(disk)),
                                Disk(fat.string(), "ATA", "No Table", std::filesystem::file_size(fat))};
  CPhysicalDrivesDialog dialog;
  dialog.show();
  auto* tree = dialog.findChild<DriveTree*>(QStringLiteral("disks"));
  ASSERT_EQ(tree->Drives().size(), 2);
  // The list is reversed, so the disk given first is at index 1.
  QTreeWidgetItem* partitioned = tree->Drives()[1];
  // The extended partition 2 only holds the logical one and gets no row of its own.
  ASSERT_EQ(partitioned->childCount(), 2);
  EXPECT_EQ(partitioned->child(0)->text(0).toStdString(), PartitionItemText(1, "FAT", 81920 * 512));
  EXPECT_EQ(partitioned->child(1)->text(0).toStdString(), PartitionItemText(5, "NTFS", 131072 * 512));
  // The two checks above build their expected text with the same function, so its form is pinned
  // once as a literal: 131072 x 512 bytes are 64 MB.
  EXPECT_EQ(PartitionItemText(5, "NTFS", 131072 * 512), "Partition 5  NTFS  (64.00 MB)");
  // This image is a bare FAT volume without a partition table, so nothing is listed below it.
  EXPECT_EQ(tree->Drives()[0]->childCount(), 0);
  // A partition row is no disk to sweep: only the disk itself is chosen.
  ClickText(*tree, partitioned->child(1));
  EXPECT_FALSE(Button(dialog, "ok")->isEnabled());
  ClickState(*tree, partitioned);
  EXPECT_TRUE(Button(dialog, "ok")->isEnabled());
}

TEST(PhysicalDrivesDialog, NoDiskEndsWithCancel) {
  WizardState state;
  CPhysicalDrivesDialog dialog;
  // Nothing here answers the dialog: with no disk to list it shows the message and ends by itself,
  // or exec would not return.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{std::string(TEXT_NO_DRIVES)});
}

TEST(PhysicalDrivesDialog, ADiskThatCannotBeOpenedEndsWithCancel) {
  WizardState state;
  state.drives.physicalDisks = {Disk("/nonexistent/disk.img", "ATA", "Gone", 1'048'576)};
  CPhysicalDrivesDialog dialog;
  // Arranged before exec, which blocks until the dialog closes. The click on OK makes the open
  // fail, and that ends the dialog as cancelled.
  WhenModal([&] {
    auto* tree = dialog.findChild<DriveTree*>(QStringLiteral("disks"));
    ClickState(*tree, tree->Drives()[0]);
    QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{TEXT_OPEN_FAILED});
}

TEST(SearchProgressDialog, ShowsPercentagesAboveHundredAndCannotBeDismissed) {
  WizardState state;
  CSearchingLogicalDrives search(DRIVE_KIND_FIXED);
  auto* bar = search.findChild<QProgressBar*>(QStringLiteral("progress"));
  search.Window().Send(UWM_SEARCH_PROGRESS, 1, 4);
  EXPECT_EQ(ChildText(&search, "percentage"), "25%");
  // 5 of 4 gives 125% in the label, while the bar stops at its end, 100.
  search.Window().Send(UWM_SEARCH_PROGRESS, 5, 4);
  EXPECT_EQ(ChildText(&search, "percentage"), "125%");
  EXPECT_EQ(bar->value(), 100);
  // A total of zero must give 0% rather than a division by zero.
  search.Window().Send(UWM_SEARCH_PROGRESS, 3, 0);
  EXPECT_EQ(ChildText(&search, "percentage"), "0%");
  // A disk of 3 x 2^32 sectors, two thirds searched.
  search.Window().Send(UWM_SEARCH_PROGRESS, std::uint64_t{2} << 32, std::uint64_t{3} << 32);
  // Both values have only zeros in their low 32 bits, so cutting them to 32 bits would give 0 of
  // 0. In full they give 2/3, rounded down to 66.
  EXPECT_EQ(ChildText(&search, "percentage"), "66%");
  EXPECT_EQ(bar->value(), 66);
  search.reject();
  EXPECT_EQ(search.result(), 0);
}

// The drive selection dialog on screen, its "Search lost partitions" pressed, and in the physical
// drives dialog the first disk chosen and OK pressed; `duringSearch` runs at the first progress.
struct LostSearch {
  CVelquorDeletedFileRecoveryDlg selection;
  // Points into `selection`, which owns the tree; it is null until Run has looked it up.
  DriveTree* tree = nullptr;
  // May stay empty, in which case the search runs through undisturbed.
  std::function<void(CSearchingLogicalDrives&)> duringSearch;
  // Set when the search dialog appears, so a test can tell that its checks had a dialog to run on.
  bool searchRan = false;

  // Both watchers are locals that live until the end of Run, and they must exist before the last
  // click, since that click carries the whole flow.
  void Run() {
    selection.show();
    tree = selection.findChild<DriveTree*>(QStringLiteral("drives"));
    ASSERT_TRUE(WaitUntil([&] { return !ChildText(&selection, "panel").empty(); }));
    // Two steps are needed: the watcher reacts when the dialog is shown, and WhenModal then puts
    // the clicks off until its modal run, where OK can end it.
    const auto disksShown = WhenShown<CPhysicalDrivesDialog>([](CPhysicalDrivesDialog& disks) {
      WhenModal([&disks] {
        auto* diskTree = disks.findChild<DriveTree*>(QStringLiteral("disks"));
        ClickState(*diskTree, diskTree->Drives()[0]);
        QTest::mouseClick(Button(disks, "ok"), Qt::LeftButton);
      });
    });
    const auto searchShown = WhenShown<CSearchingLogicalDrives>([this](CSearchingLogicalDrives& search) {
      searchRan = true;
      // `first` lives in the lambda, which is mutable so that it can clear it. Later progress
      // messages are then ignored and duringSearch runs at most once for a search.
      QObject::connect(&search, &CSearchingLogicalDrives::messageHandled, &search,
                       [this, &search, first = true](quint32 message, quint32, quint32) mutable {
                         if (message != UWM_SEARCH_PROGRESS || !first) return;
                         first = false;
                         if (duringSearch) duringSearch(search);
                       });
    });
    // Returns only after the disk dialog and the search have closed, so the callers can check the
    // outcome right after Run.
    QTest::mouseClick(Button(selection, "searchLost"), Qt::LeftButton);
  }
};

TEST(LostPartitionSearch, FindsTheLostDrivesAndScansOne) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("lost-mixed", dir.path());
  state.drives.logicalDrives = {};
  LogicalDriveInfo existing;
  existing.name = "sda1";
  existing.mediaType = 12;
  existing.size = 1'048'576;
  existing.fileSystem = "NTFS";
  state.drives.logicalDrives.push_back(existing);
  state.drives.physicalDisks = {Disk(image.string(), "USB", "Lost Stick", std::filesystem::file_size(image))};

  LostSearch search;
  // These checks run inside the search, at its first progress message, while the dialog is still
  // on screen.
  search.duringSearch = [](CSearchingLogicalDrives& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Lost partitions search");
    EXPECT_EQ(ChildText(&dialog, "searching"), "Searching for lost partitions");
    EXPECT_EQ(ChildText(&dialog, "completedLabel"), "Process completed");
    EXPECT_EQ(ChildText(&dialog, "stop"), "&Stop");
    // Neither Escape nor the close box ends it while it searches.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
  };
  search.Run();
  EXPECT_TRUE(search.searchRan);
  // A search that finds something shows no message; the new list is the only sign of it.
  EXPECT_TRUE(state.boxes.Shown().empty());
  EXPECT_EQ(g_session.job.runFlag, 0);
  ASSERT_EQ(search.selection.ListMode(), CVelquorDeletedFileRecoveryDlg::LIST_LOST);
  // Lost drives are numbered from 0 in the order of the list, and that number becomes the label of
  // the scan further down.
  EXPECT_EQ(ItemTexts(*search.tree),
            (std::vector<std::string>{
                "Local Disk (Lost logical drive 0)  FAT16", "Local Disk (Lost logical drive 1)  FAT32",
                "Local Disk (Lost logical drive 2)  FAT32", "Local Disk (Lost logical drive 3)  NTFS"}));
  EXPECT_EQ(ChildText(&search.selection, "searchLost"), "&View existing partitions");
  EXPECT_EQ(ChildText(&search.selection, "panel"), TEXT_WELCOME_LOST_DRIVES);

  // A disk on USB gives removable lost drives; FAT serials are decimal, NTFS ones hexadecimal.
  ClickState(*search.tree, search.tree->Drives()[0]);
  // The serial 0x16A0A0A0 therefore appears as 379625632.
  EXPECT_EQ(ChildText(&search.selection, "panel"),
            "Name                                   :  Lost logical drive 0\n\n"
            "Media type                           :  Removable media\n\n"
            "Size                                     :  36.00 MB\n\n"
            "Volume serial number         :  " +
                std::to_string(0x16A0A0A0U) +
                "\n\n"
                "File system                          :  FAT16\n\n");
  // Row 3 is the NTFS volume, whose serial has 64 bits and is shown as sixteen hexadecimal digits.
  ClickState(*search.tree, search.tree->Drives()[3]);
  EXPECT_NE(ChildText(&search.selection, "panel").find("Volume serial number         :  34f5ee1202469ff7\n\n"),
            std::string::npos);

  // Next scans the lost drive through the open disk.
  ClickState(*search.tree, search.tree->Drives()[0]);
  QTest::mouseClick(Button(search.selection, "next"), Qt::LeftButton);
  // The state counts the runs of the result browser; one run means that the scan finished and the
  // wizard moved on to its results.
  ASSERT_EQ(state.browserRuns, 1);
  EXPECT_EQ(g_session.label, "Lost logical drive 0");
  EXPECT_EQ(g_sourceFileSystem, "FAT16");
  EXPECT_EQ(g_sizeText, "36.00 MB");
  EXPECT_NE(FindNode("Letters/Letter to Ann.txt"), nullptr);
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{ScanCompletedText()});

  // Back from the results, as the result browser's Back does: a new drive selection lists the volumes of
  // that search again, and the next one chosen is scanned through the disk still open.
  CVelquorDeletedFileRecoveryDlg again;
  again.show();
  auto* tree = again.findChild<DriveTree*>();
  // The list is filled only after the dialog is shown, so the test waits for all four volumes
  // before it touches a row.
  ASSERT_TRUE(WaitUntil([&] { return tree->Drives().size() == 4; }));
  EXPECT_EQ(again.ListMode(), CVelquorDeletedFileRecoveryDlg::LIST_LOST);
  EXPECT_EQ(ItemTexts(*tree)[1], "Local Disk (Lost logical drive 1)  FAT32");
  EXPECT_EQ(ChildText(&again, "searchLost"), "&View existing partitions");
  EXPECT_EQ(ChildText(&again, "panel"), TEXT_WELCOME_LOST_DRIVES);
  ClickState(*tree, tree->Drives()[1]);
  QTest::mouseClick(Button(again, "next"), Qt::LeftButton);
  // The count goes on from the first scan, so 2 means one more run.
  ASSERT_EQ(state.browserRuns, 2);
  EXPECT_EQ(g_session.label, "Lost logical drive 1");
  EXPECT_EQ(g_sourceFileSystem, "FAT32");
}

TEST(LostPartitionSearch, ViewExistingPartitionsListsTheDrivesAgain) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("lost-mixed", dir.path());
  LogicalDriveInfo existing;
  existing.name = "sda1";
  existing.mediaType = 12;
  existing.size = 1'048'576;
  existing.fileSystem = "NTFS";
  state.drives.logicalDrives = {existing};
  // The same image as in the test before, but on "ATA" instead of "USB": the interface alone
  // decides between fixed and removable.
  state.drives.physicalDisks = {Disk(image.string(), "ATA", "Lost Disk", std::filesystem::file_size(image))};
  LostSearch search;
  search.Run();
  ASSERT_EQ(search.selection.ListMode(), CVelquorDeletedFileRecoveryDlg::LIST_LOST);
  // A disk on any other interface gives fixed lost drives.
  ClickState(*search.tree, search.tree->Drives()[0]);
  EXPECT_NE(ChildText(&search.selection, "panel").find("Fixed hard disk media"), std::string::npos);

  // The same button leads back, since its action depends on which list is shown.
  QTest::mouseClick(Button(search.selection, "searchLost"), Qt::LeftButton);
  EXPECT_EQ(ChildText(&search.selection, "searchLost"), "&Search lost partitions");
  // The panel shows this placeholder right after the click, until the existing drives have been
  // listed; hence the wait below for the welcome text.
  EXPECT_EQ(ChildText(&search.selection, "panel"), "Information");
  // The volumes found are dropped at once, before the new list is ready, so no stale lost drive
  // can be chosen in between.
  EXPECT_TRUE(g_session.lostVolumes.empty());
  ASSERT_TRUE(WaitUntil([&] { return ChildText(&search.selection, "panel") == TEXT_WELCOME_DRIVES; }));
  EXPECT_EQ(search.selection.ListMode(), CVelquorDeletedFileRecoveryDlg::LIST_EXISTING);
  EXPECT_EQ(ItemTexts(*search.tree), std::vector<std::string>{"Local Disk (sda1)  NTFS"});
}

TEST(LostPartitionSearch, StopEndsTheSearchEarlyAndNothingFoundListsTheDrivesAgain) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("lost-mixed", dir.path());
  LogicalDriveInfo existing;
  existing.name = "sda1";
  existing.mediaType = 12;
  existing.size = 1'048'576;
  existing.fileSystem = "NTFS";
  state.drives.logicalDrives = {existing};
  state.drives.physicalDisks = {Disk(image.string(), "ATA", "Lost Disk", std::filesystem::file_size(image))};
  LostSearch search;
  // The first volume starts at sector 2048: stopped at the first progress, the search finds nothing.
  search.duringSearch = [](CSearchingLogicalDrives& dialog) {
    QTest::mouseClick(Button(dialog, "stop"), Qt::LeftButton);
    // The flag is already cleared when the click returns; the search sees it and ends early.
    EXPECT_EQ(g_session.job.runFlag, 0);
  };
  search.Run();
  EXPECT_TRUE(search.searchRan);
  EXPECT_TRUE(g_session.lostVolumes.empty());
  // A search without a result is reported with the same text as a computer without disks.
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{std::string(TEXT_NO_DRIVES)});
  // With nothing found the selection stays with the existing drives, and its button offers the
  // search again.
  EXPECT_EQ(search.selection.ListMode(), CVelquorDeletedFileRecoveryDlg::LIST_EXISTING);
  EXPECT_EQ(ChildText(&search.selection, "searchLost"), "&Search lost partitions");
  EXPECT_EQ(ItemTexts(*search.tree), std::vector<std::string>{"Local Disk (sda1)  NTFS"});
}

TEST(LostPartitionSearch, ADiskImageIsSearchedAsADisk) {
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = UnpackFixture("lost-damaged", dir.path());
  CPhysicalDrivesDialog dialog;
  // Called without showing the dialog or choosing a row: the image takes the place of the chosen
  // disk, and the search has ended when the call returns.
  dialog.SearchDiskImage(QString::fromStdString(image.string()));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The FAT32 volume found at its backup boot sector and the NTFS volume confirmed by its MFT.
  ASSERT_EQ(g_session.lostVolumes.size(), 2U);
  // Sectors are counted from the start of the image. Both volumes start on whole megabytes: 77824
  // / 2048 = 38 and 153600 / 2048 = 75.
  EXPECT_EQ(g_session.lostVolumes[0].startSector, 77'824U);
  EXPECT_EQ(g_session.lostVolumes[1].startSector, 153'600U);
  // An image has no interface type to go by, and its volumes count as fixed.
  EXPECT_EQ(g_session.lostVolumes[0].driveKind, DRIVE_KIND_FIXED);
  EXPECT_EQ(g_session.label, image.string());
}

}  // namespace

}  // namespace vqu
