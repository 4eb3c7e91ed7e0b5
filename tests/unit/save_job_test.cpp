// The save job over in-memory trees on a real FAT volume, writing real files into a temporary folder.

#include "output/save_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "engine/dos_date.h"
#include "engine/run_flag.h"
#include "output/item_outcome.h"
#include "output/rename_rules.h"
#include "output/selection.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"
#include "support/save_support.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

namespace {

// Runs whole save jobs and checks what reaches the disk, the window messages, the error boxes and
// the rename prompts. A typical test places file bytes on the FAT volume, opens it, builds a tree
// whose file nodes carry the placed cluster as their id, marks items and calls Save. Bytes are
// placed before OpenVolume, and marking follows the building of the tree. Answers to clashes are
// queued in prompt.answers before the Save that uses them. Results are then read from dest,
// job.stats, job.outcomes, window, boxes and prompt; prompt.asked keeps growing over several
// saves, while job.stats describes the latest one.
class SaveJob : public SaveTestBase {};

std::vector<std::uint8_t> Contents(const fs::path& path) { return ReadFileBytes(path); }

// The tree holds a file that could be saved, but nothing is marked. The job still counts as
// completed (1) and still sends its one UWM_SHOW_SAVE_TARGET, so code waiting for that message
// gets it even from an empty job.
TEST_F(SaveJob, NothingMarkedCreatesNothingAndCompletes) {
  const auto bytes = PatternBytes(3000, 1);
  const std::uint32_t cluster = volume.Place(bytes);
  OpenVolume();
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  AddFile(docs, u"a.txt", bytes.size())->id = cluster;
  RecountSelection(selection, TestSession().tree.root);

  EXPECT_EQ(Save(), 1);
  EXPECT_TRUE(ListTree(dest).empty());
  EXPECT_TRUE(window.Sent(UWM_JOB_PROGRESS).empty());
  const auto shown = window.Sent(UWM_SHOW_SAVE_TARGET);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].wParam, 0u);
  EXPECT_EQ(shown[0].lParam, 0u);
  EXPECT_EQ(job.stats.endedByError, 0);
}

TEST_F(SaveJob, WritesMarkedItemsOnlyWithTheirFolders) {
  const auto a = PatternBytes(5000, 2);
  const auto b = PatternBytes(0, 3);
  const auto hidden = PatternBytes(700, 4);
  const std::uint32_t aCluster = volume.Place(a);
  const std::uint32_t hiddenCluster = volume.Place(hidden);
  OpenVolume();
  NODE* empty = AddFolder(TestSession().tree.root, u"empty");
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  NODE* inner = AddFolder(docs, u"inner");
  AddFile(inner, u"a.bin", a.size())->id = aCluster;
  AddFile(docs, u"b.txt", b.size());
  NODE* unmarked = AddFolder(TestSession().tree.root, u"unmarked");
  NODE* below = AddFile(unmarked, u"hidden.bin", hidden.size());
  below->id = hiddenCluster;
  MarkForSave(selection, empty);
  MarkForSave(selection, docs);
  // An item marked below a folder whose own mark was cleared is never reached.
  MarkForSave(selection, below);
  // The field is written directly, after the marking calls, so that the folder is unmarked while
  // the file below it stays marked. The recount follows because this write does not go through the
  // selection.
  unmarked->checked = 0;
  RecountSelection(selection, TestSession().tree.root);

  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"docs/", "docs/b.txt", "docs/inner/", "docs/inner/a.bin", "empty/"}));
  EXPECT_EQ(Contents(dest / "docs/inner/a.bin"), a);
  EXPECT_EQ(fs::file_size(dest / "docs/b.txt"), 0u);
  // The two files are a.bin and the empty b.txt, which is created although it has no cluster. The
  // three folders are empty, docs and inner, and only the 5000 bytes of a.bin count as written.
  EXPECT_EQ(job.stats.filesWritten, 2u);
  EXPECT_EQ(job.stats.foldersCreated, 3u);
  EXPECT_EQ(job.stats.bytesWritten, a.size());
}

TEST_F(SaveJob, ProgressCountsEveryMarkedItemFromOneInEveryJob) {
  OpenVolume();
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  AddFile(docs, u"a.txt", 0);
  AddFile(docs, u"b.txt", 0);
  AddFile(TestSession().tree.root, u"c.txt", 0);
  MarkAllFound(selection);
  ASSERT_EQ(selection.selectedFiles, 3u);

  // The second round shows that the item counter starts again at 1. The messages and the
  // destination are cleared in between, since files left from the first round would clash and old
  // messages would be counted again.
  for (int job = 0; job < 2; ++job) {
    window.all.clear();
    fs::remove_all(dest);
    fs::create_directories(dest);
    ASSERT_EQ(Save(), 1);
    const auto progress = window.Sent(UWM_JOB_PROGRESS);
    // The "Lost" folder is unmarked: docs, a, b and c.
    ASSERT_EQ(progress.size(), 4u) << "job " << job;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].wParam, i + 1);
      // wParam counts folders as well as files, while lParam is the number of selected files. The
      // last message therefore carries 4 against 3, and a reader of these messages must expect
      // wParam to go past lParam.
      EXPECT_EQ(progress[i].lParam, 3u);
    }
    EXPECT_EQ(window.all.front().message, UWM_SHOW_SAVE_TARGET);
  }
}

TEST_F(SaveJob, FileTimesAreTheFoundDatesAtMidnightUtc) {
  const auto bytes = PatternBytes(100, 5);
  const std::uint32_t cluster = volume.Place(bytes);
  OpenVolume();
  NODE* file = AddFile(TestSession().tree.root, u"dated.txt", bytes.size());
  file->id = cluster;
  // The two dates differ so that a mix-up would show: the saved file gets the access date as both
  // its modification and its access time, and the creation date appears in neither.
  file->accessDate = MakeDosDate(2021, 3, 4);
  file->createDate = MakeDosDate(2019, 12, 31);
  NODE* undated = AddFile(TestSession().tree.root, u"undated.txt", 0);
  MarkForSave(selection, file);
  MarkForSave(selection, undated);

  // Taken before the save, as a lower bound for the time of the undated file.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Save(), 1);
  struct stat st {};
  ASSERT_EQ(stat((dest / "dated.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1614816000);  // 2021-03-04 00:00:00 UTC
  EXPECT_EQ(st.st_atim.tv_sec, 1614816000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // A date of 0 names no day: the file keeps the time it was written.
  ASSERT_EQ(stat((dest / "undated.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, before);
}

// Saves one tree several times into the same destination, so that every save after the first meets
// its own earlier output. BuildTree has to run before the first Save; report and inside keep the
// expected bytes for comparing the copies later.
class SaveTwice : public SaveJob {
 protected:
  // Two top-level items that clash on the second save: a file (id 1234 is its cluster) and a folder
  // with a file inside.
  void BuildTree() {
    // Different lengths and patterns, so that contents written under the wrong name would not
    // compare equal.
    report = PatternBytes(1500, 6);
    inside = PatternBytes(2500, 7);
    const std::uint32_t reportCluster = volume.Place(report);
    const std::uint32_t insideCluster = volume.Place(inside);
    OpenVolume();
    NODE* file = AddFile(TestSession().tree.root, u"report.doc", report.size());
    file->id = reportCluster;
    NODE* folder = AddFolder(TestSession().tree.root, u"docs");
    folder->id = 77;
    AddFile(folder, u"x.txt", inside.size())->id = insideCluster;
    MarkAllFound(selection);
    reportId = std::to_string(reportCluster);
  }

  std::vector<std::uint8_t> report, inside;
  std::string reportId;
};

TEST_F(SaveTwice, RenameAllNumbersTheSecondCopyForThisSaveOnly) {
  BuildTree();
  ASSERT_EQ(Save(), 1);
  prompt.answers.push_back({RenameChoice::RenameAll, {}});
  ASSERT_EQ(Save(), 1);

  // Asked once, about the first clash; Rename All answered every later one of this save.
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].name, u"report.doc");
  EXPECT_EQ(prompt.asked[0].reason, ERROR_FILE_EXISTS);
  // Only the two top-level items get a number. x.txt goes into the new "docs (2)", where nothing
  // clashes, and so keeps its name. The numbered names are listed first because a space sorts
  // before both "/" and ".".
  EXPECT_EQ(ListTree(dest),
            (Paths{"docs (2)/", "docs (2)/x.txt", "docs/", "docs/x.txt", "report (2).doc", "report.doc"}));
  EXPECT_EQ(Contents(dest / "report (2).doc"), report);
  EXPECT_EQ(Contents(dest / "docs (2)/x.txt"), inside);
  // The answer was about that save.
  EXPECT_EQ(job.answers.renameAll, 0);

  // A third save asks again; answered Rename All once more, it takes the next free numbers.
  prompt.answers.push_back({RenameChoice::RenameAll, {}});
  ASSERT_EQ(Save(), 1);
  EXPECT_EQ(prompt.asked.size(), 2u);
  // "(2)" is taken by the second save, so the number moves on to 3 for the file and the folder
  // alike.
  EXPECT_EQ(Contents(dest / "report (3).doc"), report);
  EXPECT_EQ(Contents(dest / "docs (3)/x.txt"), inside);
}

TEST_F(SaveTwice, SkipAllSkipsTheLaterClashesOfItsSaveOnly) {
  BuildTree();
  ASSERT_EQ(Save(), 1);
  // The existing file gets other bytes than the item in the tree, so that overwriting it would be
  // noticed.
  WriteFileBytes(dest / "report.doc", PatternBytes(10, 8));
  prompt.answers.push_back({RenameChoice::SkipAll, {}});
  ASSERT_EQ(Save(), 1);
  EXPECT_EQ(prompt.asked.size(), 1u);
  // The two skipped items are report.doc and docs. The file inside docs is not counted, because a
  // skipped folder is not entered.
  EXPECT_EQ(job.stats.itemsSkipped, 2u);
  // A skipped clash leaves the existing item alone; a folder is not merged.
  EXPECT_EQ(Contents(dest / "report.doc"), PatternBytes(10, 8));
  EXPECT_EQ(ListTree(dest), (Paths{"docs/", "docs/x.txt", "report.doc"}));

  // The next save asks again (the default answer of the script is Skip).
  ASSERT_EQ(Save(), 1);
  // One question from the second save plus two from the third: a plain Skip answers a single
  // clash, so the folder is asked about as well.
  EXPECT_EQ(prompt.asked.size(), 3u);
  EXPECT_EQ(job.answers.skipAllClashes, 0);
  EXPECT_EQ(ListTree(dest).size(), 3u);
}

// "summer" gets ".doc" from report.doc, while "papers" stays bare because docs has no extension.
// The file below the renamed folder is written under the new folder name. Files and folders report
// their clashes with different reasons.
TEST_F(SaveTwice, RenameTakesTheEnteredNameWithTheOldExtension) {
  BuildTree();
  ASSERT_EQ(Save(), 1);
  prompt.answers.push_back({RenameChoice::Rename, u"summer"});
  prompt.answers.push_back({RenameChoice::Rename, u"papers"});
  ASSERT_EQ(Save(), 1);
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[1].name, u"docs");
  EXPECT_EQ(prompt.asked[1].reason, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Contents(dest / "summer.doc"), report);
  EXPECT_EQ(Contents(dest / "papers/x.txt"), inside);
}

TEST_F(SaveJob, PathNotFoundSkipsTheItemAndGoesOn) {
  const auto bytes = PatternBytes(900, 9);
  const std::uint32_t cluster = volume.Place(bytes);
  OpenVolume();
  NODE* sub = AddFolder(TestSession().tree.root, u"sub");
  AddFile(sub, u"a.txt", 0);
  AddFile(TestSession().tree.root, u"c.txt", bytes.size())->id = cluster;
  MarkAllFound(selection);
  // The folder vanishes just before its file is created: creating it fails with "path not found".
  window.onSend = [&](const SentMessage& m) {
    // Items are counted as sub (1), a.txt (2) and c.txt (3). Message 2 is sent after sub was
    // created and before a.txt is, so the handler runs exactly in between. fs::remove is enough
    // because sub is still empty at that moment.
    if (m.message == UWM_JOB_PROGRESS && m.wParam == 2) fs::remove(dest / "sub");
  };

  EXPECT_EQ(Save(), 1);
  EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown().front().text;
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(ListTree(dest), (Paths{"c.txt"}));
  EXPECT_EQ(Contents(dest / "c.txt"), bytes);
  EXPECT_EQ(job.stats.itemsSkipped, 1u);
}

// A real top-level folder named "Lost" and the scan's "Lost" share one folder in the destination: the
// items of both are saved.
TEST_F(SaveJob, RealLostFolderAndTheScansLostAreBothSaved) {
  const auto real = PatternBytes(700, 31);
  const auto found = PatternBytes(900, 32);
  const std::uint32_t realCluster = volume.Place(real);
  const std::uint32_t foundCluster = volume.Place(found);
  OpenVolume();
  // The scan's own "Lost" node is already in the tree after OpenVolume, so only the real folder of
  // that name has to be added.
  NODE* scansLost = TestSession().tree.Lost();
  ASSERT_NE(scansLost, nullptr);
  NODE* realLost = AddFolder(TestSession().tree.root, u"Lost");
  AddFile(realLost, u"kept.txt", real.size())->id = realCluster;
  AddFile(scansLost, u"orphan.txt", found.size())->id = foundCluster;
  MarkForSave(selection, realLost);
  MarkForSave(selection, scansLost);

  EXPECT_EQ(Save(), 1);
  // Two folders of one job sharing this name are merged without a question, unlike a folder left
  // in the destination by an earlier save, which is asked about.
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(ListTree(dest), (Paths{"Lost/", "Lost/kept.txt", "Lost/orphan.txt"}));
  EXPECT_EQ(Contents(dest / "Lost/kept.txt"), real);
  EXPECT_EQ(Contents(dest / "Lost/orphan.txt"), found);
  EXPECT_TRUE(job.outcomes.AllWhole());
}

// A slash or a NUL inside a name becomes "_", and "." and ".." get a leading "_". The items are
// thus saved under plain names instead of being dropped, and the file below ".." ends up in "_..",
// inside the destination.
TEST_F(SaveJob, HostileNamesNeverLeaveTheDestination) {
  const auto bytes = PatternBytes(64, 10);
  const std::uint32_t cluster = volume.Place(bytes);
  OpenVolume();
  AddFile(TestSession().tree.root, u"a/b", bytes.size())->id = cluster;
  AddFile(TestSession().tree.root, u".", 0);
  // The explicit length of 3 keeps the NUL and the "y"; without it the string would end after "x".
  AddFile(TestSession().tree.root, std::u16string(u"x\0y", 3), 0);
  NODE* up = AddFolder(TestSession().tree.root, u"..");
  AddFile(up, u"evil.txt", bytes.size())->id = cluster;
  AddFile(TestSession().tree.root, std::u16string(300, u'n'), 0);
  // 255 bytes in UTF-8 fit; 256 do not, whatever the characters.
  AddFile(TestSession().tree.root, std::u16string(85, u'\u20AC'), 0);
  // Each euro sign takes three bytes in UTF-8, so 86 of them make 258 bytes although they are only
  // 86 UTF-16 units. The limit has to be checked on the encoded name.
  AddFile(TestSession().tree.root, std::u16string(86, u'\u20AC'), 0);
  AddFile(TestSession().tree.root, u"after.txt", 0);
  MarkAllFound(selection);

  EXPECT_EQ(Save(), 1);
  const std::string euro85 = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "\xE2\x82\xAC";
    return s;
  }();
  EXPECT_EQ(ListTree(dest), (Paths{"_.", "_../", "_../evil.txt", "a_b", "after.txt", "x_y", euro85}));
  EXPECT_EQ(Contents(dest / "a_b"), bytes);
  // Listing the parent as well shows that nothing was written next to dest: only the volume image
  // is there.
  EXPECT_EQ(ListTree(temp.path()), (Paths{"dest/", "dest/_.", "dest/_../", "dest/_../evil.txt", "dest/a_b",
                                          "dest/after.txt", "dest/x_y", "dest/" + euro85, "fat.img"}));
  // Over-long names are skipped silently, like a name the destination refuses.
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_TRUE(prompt.asked.empty());
  // The two are the name of 300 letters and the one of 86 euro signs.
  EXPECT_EQ(job.stats.itemsSkipped, 2u);
}

TEST_F(SaveJob, RenameAllNumberThatMakesANameTooLongSkipsIt) {
  OpenVolume();
  // 252 letters still fit into 255 bytes. The second save would have to add " (2)", four more,
  // which makes 256.
  NODE* file = AddFile(TestSession().tree.root, std::u16string(252, u'n'), 0);
  file->id = 12345;
  MarkForSave(selection, file);
  ASSERT_EQ(Save(), 1);
  // Setting the flag on the job stands in for a Rename All answer, so no answer is queued in the
  // prompt.
  job.answers.renameAll = 1;
  ASSERT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest).size(), 1u);
  EXPECT_EQ(job.stats.itemsSkipped, 1u);
  EXPECT_TRUE(boxes.Shown().empty());
}

// Both links exist before the save, one in place of a file and one in place of a folder. Each has
// to count as an existing item and lead to a question. Opening the first for writing would change
// target.txt, and entering the second would put x.txt into the outside folder.
TEST_F(SaveJob, PlantedLinksAreNeverFollowed) {
  const auto bytes = PatternBytes(400, 11);
  const std::uint32_t cluster = volume.Place(bytes);
  OpenVolume();
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  WriteFileBytes(outside / "target.txt", PatternBytes(5, 12));
  fs::create_symlink(outside / "target.txt", dest / "victim.txt");
  fs::create_symlink(outside, dest / "docs");
  AddFile(TestSession().tree.root, u"victim.txt", bytes.size())->id = cluster;
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  docs->id = 42;
  AddFile(docs, u"x.txt", bytes.size())->id = cluster;
  MarkAllFound(selection);
  prompt.answers.push_back({RenameChoice::Rename, u"safe"});
  prompt.answers.push_back({RenameChoice::Skip, {}});

  EXPECT_EQ(Save(), 1);
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[0].reason, ERROR_FILE_EXISTS);
  EXPECT_EQ(prompt.asked[1].reason, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Contents(outside / "target.txt"), PatternBytes(5, 12));
  EXPECT_EQ(ListTree(outside), (Paths{"target.txt"}));
  EXPECT_EQ(Contents(dest / "safe.txt"), bytes);
  // is_symlink looks at the entry itself, so this shows that the links are still there and were
  // not replaced by a file or a folder.
  EXPECT_TRUE(fs::is_symlink(dest / "victim.txt"));
  EXPECT_TRUE(fs::is_symlink(dest / "docs"));
}

TEST_F(SaveJob, FullDestinationEndsTheJobWithTheSystemsText) {
  // 2 << 20 bytes are 2 MiB, twice the size of the tmpfs mounted below, so the disk fills up while
  // this file is being written.
  const auto big = PatternBytes(2 << 20, 13);
  const auto small = PatternBytes(100, 14);
  const std::uint32_t bigCluster = volume.Place(big);
  const std::uint32_t smallCluster = volume.Place(small);
  OpenVolume();
  ScratchMount full(dest, "size=1m");
  if (!full.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  AddFile(TestSession().tree.root, u"big.bin", big.size())->id = bigCluster;
  AddFile(TestSession().tree.root, u"small.bin", small.size())->id = smallCluster;
  MarkAllFound(selection);

  Save();
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  // The message names the file the full disk cost.
  EXPECT_EQ(shown[0].text, "No space left on device\n" + (dest / "big.bin").string());
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].icon, BoxIcon::Error);
  EXPECT_EQ(job.stats.endedByError, 1);
  EXPECT_EQ(job.stats.filesWritten, 0u);
  // No half file under a real name, no temporary left behind; each item has its outcome.
  EXPECT_EQ(ListTree(dest), Paths{});
  EXPECT_EQ(job.outcomes.failed, 1u);
  // big.bin failed, while small.bin was not tried because the job had already ended. It is still
  // listed as a problem, so the outcomes account for every marked item.
  EXPECT_EQ(job.outcomes.skipped, 1u);
  ASSERT_EQ(job.outcomes.problems.size(), 2u);
  EXPECT_EQ(job.outcomes.problems[0].path, "big.bin");
  EXPECT_EQ(job.outcomes.problems[0].reason, "No space left on device");
  EXPECT_EQ(job.outcomes.problems[1].path, "small.bin");
}

TEST_F(SaveJob, OtherCreationErrorsShowTheSystemsTextAndEndTheJob) {
  OpenVolume();
  ScratchMount readOnly(dest, "size=1m", true);
  if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  AddFolder(TestSession().tree.root, u"docs");
  AddFile(TestSession().tree.root, u"a.txt", 0);
  MarkAllFound(selection);

  // The result is 1 even though an error ended the job; the StopSave tests get 0 for a job that
  // was stopped. Callers have to read stats.endedByError to learn about the failure.
  EXPECT_EQ(Save(), 1);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Read-only file system");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].owner, BoxOwner::None);
  EXPECT_EQ(job.stats.endedByError, 1);
  // The job ended at the first item.
  EXPECT_EQ(window.Sent(UWM_JOB_PROGRESS).size(), 1u);
}

TEST_F(SaveJob, MissingDestinationIsReportedAndNothingIsWritten) {
  OpenVolume();
  AddFile(TestSession().tree.root, u"a.txt", 0);
  MarkAllFound(selection);
  // Set after the tree is built and marked, so the missing folder is the only thing wrong with
  // this save.
  dest = temp.path() / "absent";
  Save();
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "No such file or directory");
  EXPECT_FALSE(fs::exists(dest));
  // Looks in the working directory too, where a bare file name would end up if the job went on
  // without an open destination folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "a.txt"));
}

// The file whose record cannot be read fails alone: no file under its name, and its siblings are saved.
TEST_F(SaveJob, AFileThatCannotBeReadCostsOnlyItself) {
  if (!fs::exists(fs::path(VQU_FIXTURE_DIR) / "ntfs.img.gz")) GTEST_SKIP() << "no NTFS fixture";
  ASSERT_TRUE(OpenImageVolume(UnpackFixture("ntfs", temp.path())));
  TestSession().tree.Start(5);
  // Sector 0 holds the boot sector, not an MFT record: the copy cannot read the file's record.
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  NODE* unreadable = AddFile(docs, u"unreadable.bin", 4096);
  unreadable->accessDate = MakeDosDate(2021, 3, 4);
  AddFile(docs, u"after.bin", 0);
  AddFolder(TestSession().tree.root, u"next");
  MarkAllFound(selection);

  EXPECT_EQ(Save(), 1);
  // after.bin points at the same sector: it is tried, and fails the same way, instead of being dropped.
  EXPECT_EQ(ListTree(dest), (Paths{"docs/", "next/"}));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(job.outcomes.failed, 2u);
  // The two whole items are the folders docs and next. The second comes after both failures, which
  // shows that the job went on to the end.
  EXPECT_EQ(job.outcomes.whole, 2u);
  ASSERT_EQ(job.outcomes.problems.size(), 2u);
  EXPECT_EQ(job.outcomes.problems[0].path, "docs/unreadable.bin");
  EXPECT_EQ(job.outcomes.problems[1].path, "docs/after.bin");
}

// Stops a save at a chosen item by clearing the run flag from inside that item's progress message.
// Items are counted with their folders: docs is 1, a.txt 2, b.txt 3 and c.txt 4.
class StopSave : public SaveJob {
 protected:
  void BuildAndStopAtItem(std::uint32_t item) {
    OpenVolume();
    NODE* docs = AddFolder(TestSession().tree.root, u"docs");
    AddFile(docs, u"a.txt", 0);
    AddFile(docs, u"b.txt", 0);
    AddFile(TestSession().tree.root, u"c.txt", 0);
    MarkAllFound(selection);
    // item is captured by value because the handler runs during Save, after this function has
    // returned.
    window.onSend = [item](const SentMessage& m) {
      if (m.message == UWM_JOB_PROGRESS && m.wParam == item) TestSession().job.runFlag = 0;
    };
  }
};

// The flag is cleared while item 2 is being announced, yet a.txt is still written: the stop takes
// effect before item 3, which is why b.txt is missing and only two messages were sent.
TEST_F(StopSave, StopsBeforeTheNextItemAndKeepsWhatWasWritten) {
  BuildAndStopAtItem(2);
  EXPECT_EQ(Save(), 0);
  EXPECT_EQ(window.Sent(UWM_JOB_PROGRESS).size(), 2u);
  EXPECT_EQ(ListTree(dest), (Paths{"docs/", "docs/a.txt"}));
}

TEST_F(StopSave, StoppingABurnCacheWriteRemovesTheCache) {
  // By item 3 the folder docs and a.txt have been written, so there is something to remove. Unlike
  // an ordinary stopped save, which keeps its files, this one deletes the whole destination
  // folder.
  BuildAndStopAtItem(3);
  settings.burnMode = 1;
  EXPECT_EQ(Save(1), 0);
  EXPECT_EQ(window.Sent(UWM_SHOW_SAVE_TARGET).at(0).lParam, 1u);
  EXPECT_FALSE(fs::exists(dest));
}

// One link points to a folder and one to a file, because a recursive delete could go wrong on
// either. The links themselves must go, or the tree could not be removed, while the file they lead
// to has to survive.
TEST(DeleteFolderTree, RemovesEverythingBelowButNeverFollowsLinks) {
  TempDir temp;
  const fs::path tree = temp.path() / "tree";
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(tree / "a/b/c");
  fs::create_directories(outside);
  WriteFileBytes(tree / "a/b/c/f", PatternBytes(10, 1));
  WriteFileBytes(tree / "top", PatternBytes(10, 2));
  WriteFileBytes(outside / "keep", PatternBytes(10, 3));
  fs::create_symlink(outside, tree / "a/link");
  fs::create_symlink(outside / "keep", tree / "filelink");
  DeleteFolderTree(tree.string());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(ListTree(outside), (Paths{"keep"}));
}

}  // namespace

}  // namespace vqu
