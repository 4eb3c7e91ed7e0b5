// The saving options sheet: the enable rules of both pages, OK on each page with its messages, the
// excluded-types entry rules through the real controls, the burning page's device and cache lists over a
// fake burner and a mounts file of our own, and the making of the cache folder.

#include "browser/saving/saving_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "browser/controls/x_edit.h"
#include "browser/saving/available_list_dialog.h"
#include "browser/saving/burn_data_page.h"
#include "browser/saving/cache_drives.h"
#include "browser/saving/excluded_types_box.h"
#include "browser/saving/save_to_disc_page.h"
#include "gui/support/gui_support.h"
#include "output/burner.h"
#include "output/excluded_types.h"
#include "output/job_settings.h"
#include "output/selection.h"
#include "platform/error_codes.h"
#include "support/images.h"
#include "support/stub_burner.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// Builds saving options sheets without showing them, drives their controls by clicks, keys and
// index changes, and reads the outcome from the sheet's confirmation flag, the global save
// settings and the recorded message boxes. The fixture puts the globals these tests rely on into a
// known state and hooks in a stub burner, a drive probe and a mounts file, so no test depends on
// the drives of the machine. The hooks are static and outlive a test, so the destructor takes them
// out again. A sheet picks up much of this while it is constructed, so tests prepare devices,
// mounts and probe before they create one.
class SavingSheetTest : public ::testing::Test {
 protected:
  SavingSheetTest() {
    ClearExcludedTypes(g_saveSettings.excluded);
    g_savingPage = 0;
    g_cacheDrive.clear();
    auto fake = std::make_unique<StubBurner>();
    // The raw pointer is taken before the burner is moved into InstallBurner. It lets a test
    // change devices and media later, and it is used only until the destructor installs another
    // burner.
    burner = fake.get();
    burner->devices = {{"0:0:0,?: WRITER A 1.0 ", true}, {"1:0:0,?: READER B 2.0 ", false}};
    InstallBurner(std::move(fake));
    // The lambda reads the member at the time of the call, so a test can set programOnFixedDrive
    // after this constructor, as long as it does so before it creates its sheet. It captures this,
    // so the probe must not outlive the fixture.
    CVelquorDataSavingSheet::SetFixedDriveProbe([this] { return programOnFixedDrive; });
    // The cache list: the temporary folder, then the one drive of our mounts file.
    cacheDrive = temp.path() / "drive";
    fs::create_directory(cacheDrive);
    // One line in the layout of the system's mounts table: device, mount point, file system,
    // options and two numbers. It gives the cache list exactly two entries, the temporary folder
    // at index 0 and this drive at index 1, and PressBurnOk counts on that order.
    WriteMounts({"/dev/fakedisk1 " + cacheDrive.string() + " ext4 rw,relatime 0 0"});
    CVQBurnDataDialog::SetMountsFile(mounts.string());
  }
  ~SavingSheetTest() override {
    // The body of a destructor runs before the members are destroyed, so the probe that captures
    // this is gone while the fixture is still whole.
    CVelquorDataSavingSheet::SetFixedDriveProbe({});
    CVQBurnDataDialog::SetMountsFile({});
    CVQSaveDataToDiscPage::SetFolderChooser({});
    InstallBurner(std::make_unique<StubBurner>());
    ClearExcludedTypes(g_saveSettings.excluded);
  }

  // Opening the stream truncates the file, so each call replaces the whole table. A test that
  // writes its own mounts therefore loses the drive set up by the constructor. The stream is
  // flushed and closed on return, before a sheet can read the file.
  void WriteMounts(const std::vector<std::string>& lines) {
    std::ofstream out(mounts);
    for (const std::string& line : lines) out << line << '\n';
  }

  WizardState state;
  TempDir temp;
  // Initialized from temp, so it must stay declared after it: members are initialized in the order
  // of their declaration.
  fs::path mounts = temp.path() / "mounts";
  fs::path cacheDrive;
  StubBurner* burner = nullptr;
  bool programOnFixedDrive = true;
};

void TypeInto(QLineEdit& edit, const QString& text) { QTest::keyClicks(&edit, text); }

// Moves the focus off an edit the way a tab to the next control does.
void Leave(QWidget& edit) {
  // The event is sent straight to the widget because the sheet is never shown and so has no real
  // keyboard focus to lose. sendEvent runs the handler at once, and processEvents then runs
  // whatever the handler has queued.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(&edit, &out);
  QCoreApplication::processEvents();
}

TEST_F(SavingSheetTest, CaptionTabsAndStartState) {
  CVelquorDataSavingSheet sheet;
  EXPECT_EQ(sheet.windowTitle(), "Saving Options");
  EXPECT_EQ(sheet.parent(), nullptr);
  ASSERT_EQ(sheet.Tabs().count(), 2);
  EXPECT_EQ(sheet.Tabs().tabText(0), "Save data to local drive");
  EXPECT_EQ(sheet.Tabs().tabText(1), "Burn data to CD/DVD");
  EXPECT_EQ(sheet.Tabs().currentIndex(), 0);
  // The path box is not empty here, as it holds the hint, yet OK is off. The enable rule has to go
  // by what the user typed and not by text().
  EXPECT_FALSE(sheet.OkButton()->isEnabled());

  CVQSaveDataToDiscPage& local = sheet.LocalDrivePage();
  EXPECT_TRUE(local.PathEdit().InHintMode());
  EXPECT_EQ(local.PathEdit().text(), "Enter path to save data");
  for (ExcludedTypesBox* types : {&local.Types(), &sheet.BurningPage().Types()}) {
    EXPECT_FALSE(types->IgnoreBox().isChecked());
    EXPECT_FALSE(types->ExtensionEdit().isEnabled());
    EXPECT_FALSE(types->AddButton().isEnabled());
    EXPECT_FALSE(types->ViewButton().isEnabled());
    EXPECT_FALSE(types->ClearButton().isEnabled());
  }
  EXPECT_TRUE(local.CompressBox().isEnabled());
}

TEST_F(SavingSheetTest, LocalPageOkFollowsThePathBoxAndTheHintNeverCounts) {
  CVelquorDataSavingSheet sheet;
  CXEdit& path = sheet.LocalDrivePage().PathEdit();
  TypeInto(path, "/srv");
  EXPECT_FALSE(path.InHintMode());
  EXPECT_EQ(path.UserText(), "/srv");
  EXPECT_TRUE(sheet.OkButton()->isEnabled());

  // clear() empties the box without a change of focus, so OK goes off while the hint is still
  // away. The hint comes back only with the focus loss below, and that change of text must not
  // switch OK on again.
  path.clear();
  EXPECT_FALSE(sheet.OkButton()->isEnabled());
  // Left empty, the box shows its hint again, and the hint is no path.
  Leave(path);
  EXPECT_TRUE(path.InHintMode());
  EXPECT_EQ(path.text(), "Enter path to save data");
  EXPECT_FALSE(sheet.OkButton()->isEnabled());
}

TEST_F(SavingSheetTest, BrowseFillsThePathBoxWithTheChosenFolder) {
  QString askedTitle;
  // Takes the place of the folder dialog, which would otherwise wait for a user. It must be set
  // before the click. It refers to locals of this test, and the fixture's destructor removes it.
  CVQSaveDataToDiscPage::SetFolderChooser([&](QWidget*, const QString& title) {
    askedTitle = title;
    return QString::fromStdString(temp.path().string());
  });
  CVelquorDataSavingSheet sheet;
  sheet.LocalDrivePage().BrowseButton().click();
  EXPECT_EQ(askedTitle, "Please choose location to save data");
  EXPECT_EQ(sheet.LocalDrivePage().PathEdit().UserText().toStdString(), temp.path().string());
  EXPECT_TRUE(sheet.OkButton()->isEnabled());
}

TEST_F(SavingSheetTest, ActivatingAPageResetsTheConfirmationAndRecordsThePage) {
  CVelquorDataSavingSheet sheet;
  TypeInto(sheet.LocalDrivePage().PathEdit(), "/srv/out");
  // Set by hand, with no OK pressed, to stand for an earlier confirmation. Changing the page in
  // either direction must drop it, or a confirmation given on one page would count for the other.
  sheet.m_confirmed = 1;
  sheet.Tabs().setCurrentIndex(1);
  EXPECT_EQ(g_savingPage, 1);
  EXPECT_EQ(sheet.m_confirmed, 0);
  sheet.m_confirmed = 1;
  sheet.Tabs().setCurrentIndex(0);
  EXPECT_EQ(g_savingPage, 0);
  EXPECT_EQ(sheet.m_confirmed, 0);
  // Coming back with a path in the box takes it as the destination at once.
  EXPECT_TRUE(sheet.OkButton()->isEnabled());
  // The destination is set here although OK was never pressed: activating the page is enough. Code
  // that reads destinationPath must therefore go by m_confirmed to know whether the user agreed.
  EXPECT_EQ(g_saveSettings.destinationPath, "/srv/out");
}

TEST_F(SavingSheetTest, LocalPageOkChecksTheFolderAfterTheQuestion) {
  const fs::path folder = temp.path() / "out";
  fs::create_directory(folder);
  const fs::path file = temp.path() / "plain.txt";
  std::ofstream(file) << "x";
  // The question comes first and the folder is checked only after a Yes. A missing folder thus
  // gives two boxes, the question and the error, while a No gives one box and no check. A plain
  // file counts as not found, the same as a path that does not exist.
  struct Case {
    const char* what;
    std::string path;
    BoxAnswer answer;
    int confirmed;
    bool notFound;
  } cases[] = {
      {"a folder, Yes", folder.string(), BoxAnswer::Yes, 1, false},
      {"a folder, No", folder.string(), BoxAnswer::No, 0, false},
      {"a missing folder", (temp.path() / "missing").string(), BoxAnswer::Yes, 0, true},
      {"below a missing folder", (temp.path() / "missing" / "deeper").string(), BoxAnswer::Yes, 0, true},
      {"a file", file.string(), BoxAnswer::Yes, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own state, so its answer and its recorded boxes do not mix with those of
    // the case before.
    WizardState run;
    ClearExcludedTypes(g_saveSettings.excluded);
    run.boxes.answers = {c.answer};
    CVelquorDataSavingSheet sheet;
    TypeInto(sheet.LocalDrivePage().PathEdit(), QString::fromStdString(c.path));
    // Set after the typing and right before OK, so that a different value afterwards can only come
    // from the click. In the cases that end unconfirmed it must still be there.
    g_saveSettings.destinationPath = "unchanged";
    sheet.OkButton()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);  // OK closes the sheet in every case
    EXPECT_EQ(sheet.m_confirmed, c.confirmed);
    const std::vector<ShownBox> shown = run.boxes.Shown();
    ASSERT_EQ(shown.size(), c.notFound ? 2U : 1U);
    EXPECT_EQ(shown[0].caption, "Confirm");
    EXPECT_EQ(shown[0].icon, BoxIcon::Question);
    EXPECT_EQ(shown[0].buttons, BoxButtons::YesNo);
    EXPECT_EQ(shown[0].text,
              "Please ensure that you are not saving data to the same location from where you are recovering. \n\n"
              "Saving data to the same location would result in permanent data loss.\n\nDo you want to continue?");
    if (c.notFound) {
      EXPECT_EQ(shown[1].text, "Saving path not found");
      EXPECT_EQ(shown[1].caption, "Error");
      EXPECT_EQ(shown[1].icon, BoxIcon::Error);
    }
    EXPECT_EQ(g_saveSettings.destinationPath, c.confirmed == 1 ? c.path : "unchanged");
  }
}

TEST_F(SavingSheetTest, UnwritableFolderIsNotASavingPath) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const fs::path folder = temp.path() / "locked";
  fs::create_directory(folder);
  // Mode 0500 lets the owner list and enter the folder but not write into it. The folder exists,
  // so a check for existence alone would pass; the page must also find out whether it can write
  // there, and it reports both failures with the same text.
  chmod(folder.c_str(), 0500);
  state.boxes.answers = {BoxAnswer::Yes};
  CVelquorDataSavingSheet sheet;
  TypeInto(sheet.LocalDrivePage().PathEdit(), QString::fromStdString(folder.string()));
  sheet.OkButton()->click();
  EXPECT_EQ(sheet.m_confirmed, 0);
  EXPECT_EQ(state.BoxTexts().back(), "Saving path not found");
  chmod(folder.c_str(), 0700);
}

// Both pages have been active, but OK may run only the checks of the current one. If the burning
// page answered too, it would query the medium, ask its own question and make a cache folder, and
// the last three checks rule these out one by one.
TEST_F(SavingSheetTest, OkOnTheLocalPageLeavesTheBurningPageIdleAfterBothWereVisited) {
  const fs::path folder = temp.path() / "out";
  fs::create_directory(folder);
  state.boxes.answers = {BoxAnswer::Yes};
  CVelquorDataSavingSheet sheet;
  TypeInto(sheet.LocalDrivePage().PathEdit(), QString::fromStdString(folder.string()));
  sheet.Tabs().setCurrentIndex(1);
  sheet.Tabs().setCurrentIndex(0);
  sheet.OkButton()->click();
  EXPECT_EQ(sheet.m_confirmed, 1);
  EXPECT_EQ(g_savingPage, 0);
  EXPECT_EQ(burner->mediumQueries, 0);
  EXPECT_EQ(state.boxes.Shown().size(), 1U);
  EXPECT_FALSE(fs::exists(cacheDrive / "$VQU"));
}

TEST_F(SavingSheetTest, BurningPageListsTheDevicesInTheBurnersOrder) {
  struct Case {
    const char* what;
    std::vector<StubDevice> devices;
    bool okEnabled;
  } cases[] = {
      {"no device", {}, false},
      {"a writer first", {{"0:0:0,?: WRITER A 1.0 ", true}, {"1:0:0,?: READER B 2.0 ", false}}, true},
      {"a reader first", {{"0:0:0,?: READER B 2.0 ", false}, {"1:0:0,?: WRITER A 1.0 ", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    burner->devices = c.devices;
    // Back to -1 for each case, as the stub is shared by them all. With no device nothing is
    // selected and the value has to stay -1; otherwise index 0 would be left over from an earlier
    // case.
    burner->selected = -1;
    CVelquorDataSavingSheet sheet;
    // A path typed on the local page does not carry OK over to the burning page.
    TypeInto(sheet.LocalDrivePage().PathEdit(), "/srv");
    sheet.Tabs().setCurrentIndex(1);
    QComboBox& list = sheet.BurningPage().DeviceList();
    ASSERT_EQ(list.count(), static_cast<int>(c.devices.size()));
    for (int i = 0; i < list.count(); ++i) EXPECT_EQ(list.itemText(i).toStdString(), c.devices[i].name);
    EXPECT_EQ(list.currentIndex(), c.devices.empty() ? -1 : 0);
    EXPECT_EQ(burner->selected, c.devices.empty() ? -1 : 0);
    // The first device is selected on its own, and OK follows that one device, not the list as a
    // whole. With a reader first and a writer second OK stays off until the user picks the writer.
    EXPECT_EQ(sheet.OkButton()->isEnabled(), c.okEnabled);
  }
}

TEST_F(SavingSheetTest, ChoosingADeviceSelectsItAndEnablesOkOnlyForAWriter) {
  CVelquorDataSavingSheet sheet;
  sheet.Tabs().setCurrentIndex(1);
  QComboBox& list = sheet.BurningPage().DeviceList();
  EXPECT_TRUE(sheet.OkButton()->isEnabled());
  list.setCurrentIndex(1);
  EXPECT_EQ(burner->selected, 1);
  // The name is kept exactly as the burner gives it, with the trailing space, and it follows the
  // selection even when the device cannot write.
  EXPECT_EQ(sheet.m_burnerName, "1:0:0,?: READER B 2.0 ");
  EXPECT_FALSE(sheet.OkButton()->isEnabled());
  list.setCurrentIndex(0);
  EXPECT_EQ(burner->selected, 0);
  EXPECT_EQ(sheet.m_burnerName, "0:0:0,?: WRITER A 1.0 ");
  EXPECT_TRUE(sheet.OkButton()->isEnabled());
}

TEST_F(SavingSheetTest, CacheListHasTheTemporaryFolderFirstThenLocalWritableFileSystems) {
  const fs::path tmp = temp.path() / "tmp";
  for (const char* name : {"tmp", "b-data", "a-data", "with space", "readonly", "net", "usb", "cd"}) {
    fs::create_directory(temp.path() / name);
  }
  // The cache list takes its labels and the kind of medium from here, matched by device path.
  // fakedisk1 yields the label DATA, fakeusb1 is left out as removable, and fakedisk2 is not
  // listed here, so its label is empty.
  state.drives.logicalDrives = {
      {"fakedisk1", DRIVE_MEDIA_FIXED, "", 1, "EXT4", 512, "DATA", "/dev/fakedisk1"},
      {"fakeusb1", DRIVE_MEDIA_REMOVABLE, "", 1, "FAT32", 512, "STICK", "/dev/fakeusb1"},
  };
  const std::string root = temp.path().string();
  // Four entries survive from this table and the temporary folder. The tmpfs line adds no second
  // entry for that folder; proc, the read-only, network, removable and optical mounts drop out,
  // and so does /gone, whose folder does not exist. The mounts format writes a space as the octal
  // escape \040, which the list has to turn back.
  WriteMounts({
      "proc /proc proc rw,relatime 0 0",
      "tmpfs " + root + "/tmp tmpfs rw 0 0",
      "/dev/fakedisk1 " + root + "/b-data ext4 rw,relatime 0 0",
      "/dev/fakedisk2 " + root + "/a-data xfs rw 0 0",
      "/dev/fakedisk3 " + root + "/with\\040space ext4 rw 0 0",
      "/dev/fakedisk4 " + root + "/readonly ext4 ro,relatime 0 0",
      "server:/export " + root + "/net nfs4 rw 0 0",
      "/dev/fakeusb1 " + root + "/usb vfat rw 0 0",
      "/dev/sr0 " + root + "/cd iso9660 ro 0 0",
      "/dev/fakedisk5 " + root + "/gone ext4 rw 0 0",
  });
  // TMPDIR is changed only while the sheet is constructed. The temporary folder still shows up
  // after the variable is unset and the page is activated, so the sheet reads it in its
  // constructor.
  setenv("TMPDIR", tmp.c_str(), 1);
  CVelquorDataSavingSheet sheet;
  unsetenv("TMPDIR");
  sheet.Tabs().setCurrentIndex(1);
  QComboBox& list = sheet.BurningPage().CacheList();
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.itemText(i).toStdString());
  // After the temporary folder the mounts are sorted by path and not in table order: a-data comes
  // before b-data although its line is the later one.
  EXPECT_EQ(texts, (std::vector<std::string>{tmp.string() + " []", root + "/a-data []", root + "/b-data [DATA]",
                                             root + "/with space []"}));
  EXPECT_EQ(list.currentIndex(), 0);
  EXPECT_EQ(g_cacheDrive, tmp.string());
  list.setCurrentIndex(2);
  // The stored value is the bare path. The label in brackets belongs to the list text only and
  // must not reach the file system calls.
  EXPECT_EQ(g_cacheDrive, root + "/b-data");
  EXPECT_TRUE(state.boxes.Shown().empty());
}

TEST_F(SavingSheetTest, ChoosingACacheDriveWithoutRoomWarnsAndKeepsTheChoice) {
  // The largest 64-bit value is more than any drive has free, so the room check fails whatever
  // disk the test runs on.
  g_selection.selectedBytes = std::numeric_limits<std::uint64_t>::max();
  CVelquorDataSavingSheet sheet;
  sheet.Tabs().setCurrentIndex(1);
  QComboBox& list = sheet.BurningPage().CacheList();
  ASSERT_EQ(list.count(), 2);
  list.setCurrentIndex(1);
  EXPECT_EQ(g_cacheDrive, cacheDrive.string());
  // One box, although two entries have been current: activating the page selects index 0 without a
  // warning, and only the change to index 1 gives one.
  ASSERT_EQ(state.boxes.Shown().size(), 1U);
  EXPECT_EQ(state.boxes.Shown()[0].text, "Insufficient disk space to create temporary cache");
  EXPECT_EQ(state.boxes.Shown()[0].caption, "Information");
  EXPECT_EQ(state.boxes.Shown()[0].icon, BoxIcon::Information);
}

// Runs OK on the burning page with the cache on our drive.
void PressBurnOk(CVelquorDataSavingSheet& sheet) {
  // The page has to be active before the click, as OK works on the current page. Choosing the
  // drive already runs the room check, so a warning can be recorded before OK is pressed.
  sheet.Tabs().setCurrentIndex(1);
  sheet.BurningPage().CacheList().setCurrentIndex(1);
  sheet.OkButton()->click();
}

TEST_F(SavingSheetTest, BurningPageOkChecksMediumSpaceAndQuestionBeforeMakingTheCache) {
  // Each of the first three cases spoils one condition and leaves the rest good, so the texts show
  // which check stopped the run. Their answer is Yes, so a question asked by mistake would not
  // stop them, but its text would show up in the comparison.
  struct Case {
    const char* what;
    int mediumType;
    bool writable;
    std::uint64_t selectedBytes;
    BoxAnswer answer;
    std::vector<std::string> texts;
    int confirmed;
  } cases[] = {
      {"no medium", 0, true, 0, BoxAnswer::Yes, {"Please insert media and try again"}, 0},
      {"medium not writable", 1, false, 0, BoxAnswer::Yes, {"Please insert writable media"}, 0},
      {"no room for the cache",
       1,
       true,
       std::numeric_limits<std::uint64_t>::max(),
       BoxAnswer::Yes,
       // once on choosing the drive, once more on OK
       {"Insufficient disk space to create temporary cache", "Insufficient disk space to create temporary cache"},
       0},
      {"the question answered No", 1, true, 0, BoxAnswer::No, {"confirm"}, 0},
      {"the question answered Yes", 1, true, 0, BoxAnswer::Yes, {"confirm"}, 1},
  };
  const std::string question =
      "Please ensure that you are not using the same location to store cache from where you are recovering "
      "data.\n\nUsing the same location to store cache would result in permanent data loss.\n\nDo you want to "
      "continue?";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WizardState run;
    run.boxes.answers = {c.answer};
    burner->mediumType = c.mediumType;
    burner->mediumWritable = c.writable;
    g_selection.selectedBytes = c.selectedBytes;
    // The cases share one drive. A folder left on it would turn the expected $VQU into $VQU0 and
    // would also look like one made by a case that must make none.
    fs::remove_all(cacheDrive / "$VQU");
    CVelquorDataSavingSheet sheet;
    PressBurnOk(sheet);
    // The result is Accepted even when a check has failed. Only m_confirmed tells whether the save
    // may go on.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.m_confirmed, c.confirmed);
    EXPECT_EQ(sheet.m_burnerName, "0:0:0,?: WRITER A 1.0 ");
    EXPECT_EQ(g_cacheDrive, cacheDrive.string());
    std::vector<std::string> texts = run.BoxTexts();
    // Shortens the long question to the word used in the table. Looking at the first box is
    // enough, because where the question appears it is the only one.
    if (!texts.empty() && texts[0] == question) texts[0] = "confirm";
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(fs::is_directory(cacheDrive / "$VQU"), c.confirmed == 1);
    if (c.confirmed == 1) {
      EXPECT_EQ(g_saveSettings.destinationPath, (cacheDrive / "$VQU").string());
    }
  }
}

TEST_F(SavingSheetTest, CacheFolderNameGrowsPastEverythingThatExists) {
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // A taken name grows by one digit at its end, and the digits add up: $VQU, $VQU0, $VQU01,
  // $VQU012. Files and links take a name as much as folders do. The dangling link is the hard
  // case: a test that follows links reports that nothing is there, so the search has to look at
  // the link itself.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    const char* made;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, "$VQU"},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "$VQU"); }, "$VQU0"},
      {"two folders",
       [](const fs::path& d) {
         fs::create_directory(d / "$VQU");
         fs::create_directory(d / "$VQU0");
       },
       "$VQU01"},
      {"three folders",
       [](const fs::path& d) {
         for (const char* n : {"$VQU", "$VQU0", "$VQU01"}) fs::create_directory(d / n);
       },
       "$VQU012"},
      {"a file", [](const fs::path& d) { std::ofstream(d / "$VQU") << "keep"; }, "$VQU0"},
      {"a link to a folder", [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d / "$VQU"); }, "$VQU0"},
      {"a dangling link", [&](const fs::path& d) { fs::create_symlink(elsewhere / "never", d / "$VQU"); }, "$VQU0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link and not what it points to, so the folder elsewhere lasts through
    // all cases and can be checked at the end of each.
    fs::remove_all(cacheDrive);
    fs::create_directory(cacheDrive);
    c.prepare(cacheDrive);
    WizardState run;
    run.boxes.answers = {BoxAnswer::Yes};
    CVelquorDataSavingSheet sheet;
    PressBurnOk(sheet);
    EXPECT_EQ(sheet.m_confirmed, 1);
    EXPECT_EQ(g_saveSettings.destinationPath, (cacheDrive / c.made).string());
    // symlink_status does not follow links, so this passes only for a real folder with the new
    // name, not for a link to one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cacheDrive / c.made)));
    // Whatever had the name is untouched, and nothing was made through a link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(elsewhere / "never"));
    // True only for the case that put a file there. Its four bytes are the word "keep", so the
    // size shows that the file was not replaced or emptied.
    if (fs::is_regular_file(fs::symlink_status(cacheDrive / "$VQU"))) {
      EXPECT_EQ(ReadFileBytes(cacheDrive / "$VQU").size(), 4U);
    }
  }
}

TEST_F(SavingSheetTest, ACacheFolderThatCannotBeMadeIsAnErrorNotAConfirmation) {
  state.boxes.answers = {BoxAnswer::Yes};
  CVelquorDataSavingSheet sheet;
  fs::remove_all(cacheDrive);  // the drive went away after the list was filled
  // A cache folder that was not made must not become the destination, so this value has to survive
  // the OK below.
  g_saveSettings.destinationPath = "unchanged";
  PressBurnOk(sheet);
  EXPECT_EQ(sheet.m_confirmed, 0);
  EXPECT_EQ(g_saveSettings.destinationPath, "unchanged");
  const std::vector<ShownBox> shown = state.boxes.Shown();
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[1].text, SystemErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(shown[1].caption, "Error");
}

TEST_F(SavingSheetTest, ProgramOnARemovableDriveLeavesCompressionAndBurningUnavailable) {
  // Must come before the sheet is created. The two pages differ: the local page loses only
  // compression and can still exclude types, while the burning page loses its controls, and OK
  // stays off there even though the first device is a writer.
  programOnFixedDrive = false;
  CVelquorDataSavingSheet sheet;
  EXPECT_FALSE(sheet.LocalDrivePage().CompressBox().isEnabled());
  EXPECT_TRUE(sheet.LocalDrivePage().Types().IgnoreBox().isEnabled());
  sheet.Tabs().setCurrentIndex(1);
  CVQBurnDataDialog& burn = sheet.BurningPage();
  EXPECT_FALSE(burn.CompressBox().isEnabled());
  EXPECT_FALSE(burn.Types().IgnoreBox().isEnabled());
  EXPECT_FALSE(burn.DeviceList().isEnabled());
  EXPECT_FALSE(burn.CacheList().isEnabled());
  EXPECT_FALSE(sheet.OkButton()->isEnabled());
}

TEST_F(SavingSheetTest, FixedDriveIsAnyLocalFileSystemThatIsNotRemovableOrOptical) {
  state.drives.logicalDrives = {
      {"fakedisk1", DRIVE_MEDIA_FIXED, "", 1, "EXT4", 512, "", "/dev/fakedisk1"},
      {"fakeusb1", DRIVE_MEDIA_REMOVABLE, "", 1, "FAT32", 512, "", "/dev/fakeusb1"},
  };
  WriteMounts({
      "overlay / overlay rw 0 0",
      "/dev/fakedisk1 /opt ext4 rw 0 0",
      "/dev/fakeusb1 /media/stick vfat rw 0 0",
      "/dev/sr0 /media/cdrom iso9660 ro 0 0",
      "server:/export /net nfs4 rw 0 0",
      "/dev/fakedisk1 /net/local ext4 rw 0 0",
  });
  // The nearest mount point decides. /net/local/velquor lies below both /net, a network share, and
  // /net/local, a fixed disk, and counts as fixed, while /net/share/velquor has only the share.
  // /usr/bin falls back to the root, whose overlay has no device of its own and still counts as
  // fixed.
  const struct {
    const char* folder;
    bool fixed;
  } cases[] = {
      {"/usr/bin", true},          {"/opt/velquor", true},        {"/media/stick/velquor", false},
      {"/media/cdrom/bin", false}, {"/net/share/velquor", false}, {"/net/local/velquor", true},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderOnFixedDrive(c.folder, mounts.string()), c.fixed) << c.folder;
}

TEST_F(SavingSheetTest, CompressionIsTheStateOfTheBoxClickedLast) {
  CVelquorDataSavingSheet sheet;
  QCheckBox& local = sheet.LocalDrivePage().CompressBox();
  QCheckBox& burn = sheet.BurningPage().CompressBox();
  local.click();
  EXPECT_EQ(g_saveSettings.compress, 1);
  // The second box starts unticked and does not follow the first, so this click ticks it and the
  // setting stays 1. If the boxes were kept in step, the click would untick it and give 0.
  burn.click();
  EXPECT_EQ(g_saveSettings.compress, 1);
  // Unticking this box gives 0 although the local one was not clicked again: the setting is one
  // shared value, not the two boxes combined.
  burn.click();
  EXPECT_EQ(g_saveSettings.compress, 0);
  // A sheet opened again shows the setting that stands.
  burn.click();
  EXPECT_EQ(g_saveSettings.compress, 1);
  CVelquorDataSavingSheet again;
  EXPECT_TRUE(again.LocalDrivePage().CompressBox().isChecked());
  EXPECT_TRUE(again.BurningPage().CompressBox().isChecked());
}

std::vector<std::string> ListedTypes() {
  std::vector<std::string> listed;
  for (const std::u16string& entry : g_saveSettings.excluded.list)
    listed.push_back(QString::fromStdU16String(entry).toStdString());
  return listed;
}

TEST_F(SavingSheetTest, IgnoreBoxEnablesTheEntryAndUntickingForgetsTheList) {
  CVelquorDataSavingSheet sheet;
  // Both pages edit the same global list, so the second pass also shows that the first one left
  // nothing behind.
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ExcludedTypesBox& types = page == 0 ? sheet.LocalDrivePage().Types() : sheet.BurningPage().Types();
    types.IgnoreBox().click();
    EXPECT_EQ(g_saveSettings.excluded.active, 1);
    for (QWidget* control : std::initializer_list<QWidget*>{&types.ExtensionEdit(), &types.AddButton(),
                                                            &types.ViewButton(), &types.ClearButton()}) {
      EXPECT_TRUE(control->isEnabled());
    }
    TypeInto(types.ExtensionEdit(), "tmp");
    types.AddButton().click();
    // Typed but not added. Unticking has to drop both the stored "tmp" and this unfinished text.
    TypeInto(types.ExtensionEdit(), "bak");
    types.IgnoreBox().click();
    EXPECT_EQ(g_saveSettings.excluded.active, 0);
    EXPECT_TRUE(g_saveSettings.excluded.list.empty());
    EXPECT_TRUE(types.ExtensionEdit().text().isEmpty());
    EXPECT_FALSE(types.ExtensionEdit().isEnabled());
    EXPECT_FALSE(types.ClearButton().isEnabled());
  }
}

TEST_F(SavingSheetTest, AddToListRules) {
  // The order of the cases matters, as the list grows from one to the next. The second "doc" is
  // refused because the first is already in, "DOC" is accepted because the comparison respects
  // case, and "my doc" is refused on the local page only.
  struct Case {
    const char* text;
    bool acceptedOnLocal;
    bool acceptedOnBurning;
  } cases[] = {
      {"doc", true, true}, {"doc", false, false}, {"DOC", true, true}, {"my doc", false, true}, {"", false, false},
  };
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ClearExcludedTypes(g_saveSettings.excluded);
    // The pass before left the exclusion active. It goes back to 0 before the new sheet is made,
    // so that the click on the box turns it on and not off.
    g_saveSettings.excluded.active = 0;
    CVelquorDataSavingSheet sheet;
    ExcludedTypesBox& types = page == 0 ? sheet.LocalDrivePage().Types() : sheet.BurningPage().Types();
    types.IgnoreBox().click();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // The boxes pile up over the cases and both pages, so each case compares with the count
      // before its own click.
      const std::size_t before = state.boxes.Shown().size();
      types.ExtensionEdit().setText(QString::fromUtf8(c.text));
      types.AddButton().click();
      if (page == 0 ? c.acceptedOnLocal : c.acceptedOnBurning) {
        ASSERT_FALSE(g_saveSettings.excluded.list.empty());
        // New entries go to the front, which is why the final list reads in reverse order of
        // entry.
        EXPECT_EQ(ListedTypes().front(), c.text);
        EXPECT_TRUE(types.ExtensionEdit().text().isEmpty());
        EXPECT_EQ(state.boxes.Shown().size(), before);
      } else {
        ASSERT_EQ(state.boxes.Shown().size(), before + 1);
        const ShownBox box = state.boxes.Shown().back();
        EXPECT_EQ(box.text, "Text box is empty or entered file type already exists");
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.icon, BoxIcon::Error);
      }
    }
  }
  // The last page's list, newest first.
  EXPECT_EQ(ListedTypes(), (std::vector<std::string>{"my doc", "DOC", "doc"}));
}

TEST_F(SavingSheetTest, ExtensionEditWarnsOfABadLastCharacterAndOfLength) {
  CVelquorDataSavingSheet sheet;
  ExcludedTypesBox& types = sheet.LocalDrivePage().Types();
  types.IgnoreBox().click();
  QLineEdit& edit = types.ExtensionEdit();
  for (const char* bad : {"\"", "*", "/", ":", "<", ">", "?", "\\", "|"}) {
    SCOPED_TRACE(bad);
    edit.clear();
    const std::size_t before = state.boxes.Shown().size();
    // The keys go in one at a time, so exactly one new box means that "d" and "o" passed and only
    // the last character gave the warning.
    TypeInto(edit, QStringLiteral("do") + QString::fromUtf8(bad));
    ASSERT_EQ(state.boxes.Shown().size(), before + 1);
    EXPECT_EQ(state.boxes.Shown().back().text,
              "A file extension cannot contain following characters:\n\\/ : * ? \" < > |");
    EXPECT_EQ(state.boxes.Shown().back().icon, BoxIcon::Error);
    // The character stays, selected with the rest.
    EXPECT_EQ(edit.text(), QStringLiteral("do") + QString::fromUtf8(bad));
    // With everything selected, the next key the user types replaces the whole entry.
    EXPECT_EQ(edit.selectedText(), edit.text());
  }
  const std::size_t before = state.boxes.Shown().size();
  edit.clear();
  TypeInto(edit, "a b");  // a space is no bad character
  EXPECT_EQ(state.boxes.Shown().size(), before);

  // 219 characters are still allowed and 220 are not. The length is checked when the focus leaves
  // the box, so each text needs its own Leave.
  edit.setText(QString(219, QChar('x')));
  Leave(edit);
  EXPECT_EQ(state.boxes.Shown().size(), before);
  edit.setText(QString(220, QChar('x')));
  Leave(edit);
  ASSERT_EQ(state.boxes.Shown().size(), before + 1);
  EXPECT_EQ(state.boxes.Shown().back().text,
            "Please enter file extension length less then or equals to 219 characters");
  EXPECT_EQ(state.boxes.Shown().back().caption, "Error");
  EXPECT_EQ(state.boxes.Shown().back().icon, BoxIcon::Warning);
  EXPECT_EQ(edit.selectedText(), edit.text());
}

TEST_F(SavingSheetTest, ViewListShowsTheEntriesSortedAndClearListEmptiesThem) {
  CVelquorDataSavingSheet sheet;
  ExcludedTypesBox& types = sheet.BurningPage().Types();
  types.IgnoreBox().click();
  // Added in this order, the stored list would read Doc, <b>bak</b>, tmp, so the order expected
  // below can come only from sorting. The entry with tags must be listed as typed, not shown as
  // formatted text.
  for (const char* text : {"tmp", "<b>bak</b>", "Doc"}) {
    types.ExtensionEdit().setText(QString::fromUtf8(text));
    types.AddButton().click();
  }
  std::vector<std::string> shown;
  QString caption;
  // The handler has to be in place before the button is clicked, since the modal list holds up
  // that click until it is closed. The handler copies what it needs and then presses the list's
  // button to let the click return.
  WhenModal([&] {
    CAvailableListDlg* list = VisibleDialog<CAvailableListDlg>();
    ASSERT_NE(list, nullptr);
    caption = list->windowTitle();
    for (int i = 0; i < list->List().count(); ++i) shown.push_back(list->List().item(i)->text().toStdString());
    list->findChild<QPushButton*>()->click();
  });
  types.ViewButton().click();
  EXPECT_EQ(caption, "Excluded File Types");
  EXPECT_EQ(shown, (std::vector<std::string>{"<b>bak</b>", "Doc", "tmp"}));
  EXPECT_EQ(g_saveSettings.excluded.list.empty(), false);

  // Clearing is not the same as unticking: the entries go, but the box stays ticked and the
  // exclusion stays active with an empty list.
  types.ClearButton().click();
  EXPECT_TRUE(g_saveSettings.excluded.list.empty());
  EXPECT_TRUE(types.IgnoreBox().isChecked());
  EXPECT_EQ(g_saveSettings.excluded.active, 1);
}

}  // namespace

}  // namespace vqu
