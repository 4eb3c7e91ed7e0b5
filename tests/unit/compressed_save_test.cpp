// The compressed save over in-memory trees on a real FAT volume: archives checked with unzip -t and
// python3's zipfile, the work folder, and the archive limit (lowered for the test).

#include "output/compressed_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/dos_date.h"
#include "engine/run_flag.h"
#include "output/item_outcome.h"
#include "output/rename_rules.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "platform/job_messages.h"
#include "support/save_support.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

class CompressedSave : public SaveTestBase {
 protected:
  void SetUp() override {
    SaveTestBase::SetUp();
    settings.compress = 1;
    OpenVolume();
  }

  // A file of `size` bytes of content; its content is kept in `contents` under its name.
  NODE* File(NODE* parent, std::u16string_view name, std::size_t size) {
    const auto bytes = PatternBytes(size, static_cast<std::uint32_t>(contents.size() + 1));
    NODE* node = AddContentFile(volume, parent, name, bytes);
    contents.push_back(bytes);
    return node;
  }

  std::vector<std::vector<std::uint8_t>> contents;
};

TEST_F(CompressedSave, MarkedItemsBecomeEntriesOfOneArchive) {
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  NODE* a = File(docs, u"a.txt", 30000);
  a->accessDate = MakeDosDate(2021, 3, 4);
  a->createDate = MakeDosDate(2020, 1, 1);
  File(docs, u"photo.zip", 5000);
  AddFolder(TestSession().tree.root, u"empty");
  File(TestSession().tree.root, u"Grüße.txt", 100);
  File(TestSession().tree.root, u"..", 10);
  NODE* unmarked = File(TestSession().tree.root, u"unmarked.txt", 10);
  MarkAllFound(selection);
  unmarked->checked = 0;
  RecountSelection(selection, TestSession().tree.root);

  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
  EXPECT_EQ(settings.destinationPath, dest.string() + "/");
  EXPECT_TRUE(window.Sent(UWM_SHOW_SAVE_TARGET).empty());
  EXPECT_EQ(window.Sent(UWM_JOB_PROGRESS).size(), 6u);
  EXPECT_TRUE(boxes.Shown().empty());
  const fs::path archive = dest / "VQU.zip";
  EXPECT_TRUE(UnzipTestPasses(archive));

  const auto entries = InspectZip(archive);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, "docs/");
  EXPECT_EQ(entries[1].name, "docs/a.txt");
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].sha256, Sha256Hex(contents[0]));
  // The file's dates at 00:00 UTC: modification and access from the access date, creation date too.
  EXPECT_EQ(entries[1].localTimestamp, "7:1614816000,1614816000,1577836800");
  EXPECT_EQ(entries[1].centralTimestamp, "7:1614816000");
  EXPECT_EQ(entries[2].name, "docs/photo.zip");
  EXPECT_EQ(entries[2].method, 0);
  EXPECT_EQ(entries[2].sha256, Sha256Hex(contents[1]));
  EXPECT_EQ(entries[3].name, "empty/");
  EXPECT_EQ(entries[4].name, "Grüße.txt");
  EXPECT_TRUE(entries[4].utf8Flag);
  EXPECT_FALSE(entries[1].utf8Flag);
  EXPECT_EQ(entries[5].name, "_..");
  EXPECT_EQ(entries[5].sha256, Sha256Hex(contents[3]));
}

TEST_F(CompressedSave, NothingMarkedLeavesOneEmptyArchiveAndNoWorkFolder) {
  File(TestSession().tree.root, u"a.txt", 10);
  RecountSelection(selection, TestSession().tree.root);
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
  EXPECT_TRUE(InspectZip(dest / "VQU.zip").empty());
}

// An existing file at the archive's name follows the clash rule: never replaced; Rename All numbers the
// archive, a skip ends the job with the system's text and costs every item.
TEST_F(CompressedSave, AnExistingArchiveFollowsTheClashRule) {
  WriteFileBytes(dest / "VQU.zip", PatternBytes(100, 99));
  File(TestSession().tree.root, u"a.txt", 10);
  MarkAllFound(selection);
  EXPECT_EQ(Save(), 1);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].name, u"VQU.zip");
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "File exists");
  EXPECT_EQ(job.stats.endedByError, 1);
  EXPECT_EQ(job.outcomes.failed, 1u);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
  EXPECT_EQ(ReadFileBytes(dest / "VQU.zip"), PatternBytes(100, 99));

  job.answers.renameAll = 1;
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ReadFileBytes(dest / "VQU.zip"), PatternBytes(100, 99));
  EXPECT_EQ(ZipNames(dest / "VQU (2).zip"), (Paths{"a.txt"}));
  EXPECT_TRUE(job.outcomes.AllWhole());
}

TEST_F(CompressedSave, WorkFolderTakesAFreeNameAndOnlyItGoes) {
  fs::create_directories(dest / "$VQU");
  WriteFileBytes(dest / "$VQU/keep", PatternBytes(5, 1));
  WriteFileBytes(dest / "$VQU0", PatternBytes(5, 2));
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  File(docs, u"a.txt", 10);
  MarkAllFound(selection);
  std::vector<Paths> during;
  window.onSend = [&](const SentMessage& m) {
    if (m.message == UWM_JOB_PROGRESS) during.push_back(ListTree(dest));
  };

  EXPECT_EQ(Save(), 1);
  ASSERT_EQ(during.size(), 2u);
  // The archive gets its name when it is complete.
  EXPECT_EQ(during[1], (Paths{"$VQU/", "$VQU/keep", "$VQU0", "$VQU00/", "$VQU00/docs/"}));
  EXPECT_EQ(ListTree(dest), (Paths{"$VQU/", "$VQU/keep", "$VQU0", "VQU.zip"}));
}

TEST_F(CompressedSave, ArchivesAreNumberedWhenTheSelectionReachesTheLimitAndRollOver) {
  settings.archiveLimit = 100000;
  File(TestSession().tree.root, u"f1.bin", 40000);
  File(TestSession().tree.root, u"f2.bin", 40000);
  File(TestSession().tree.root, u"f3.bin", 20000);
  File(TestSession().tree.root, u"f4.bin", 30000);
  MarkAllFound(selection);
  ASSERT_EQ(selection.selectedBytes, 130000u);

  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.part1.zip", "VQU.part2.zip"}));
  // 40000 + 40000 + 20000 is exactly the limit; the fourth file passes it and starts the next archive.
  EXPECT_EQ(ZipNames(dest / "VQU.part1.zip"), (Paths{"f1.bin", "f2.bin", "f3.bin"}));
  EXPECT_EQ(ZipNames(dest / "VQU.part2.zip"), (Paths{"f4.bin"}));
  EXPECT_TRUE(UnzipTestPasses(dest / "VQU.part1.zip"));
  EXPECT_TRUE(UnzipTestPasses(dest / "VQU.part2.zip"));
  EXPECT_EQ(job.archive.part, 1u);

  // A second compressed save of the same run numbers from 1 again (into a folder without archives: an
  // archive's name that is taken follows the clash rule).
  fs::remove(dest / "VQU.part1.zip");
  fs::remove(dest / "VQU.part2.zip");
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.part1.zip", "VQU.part2.zip"}));
}

TEST_F(CompressedSave, ASelectionBelowTheLimitMakesOneUnnumberedArchive) {
  settings.archiveLimit = 100001;
  File(TestSession().tree.root, u"f1.bin", 50000);
  File(TestSession().tree.root, u"f2.bin", 50000);
  MarkAllFound(selection);
  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
}

TEST_F(CompressedSave, AFileAtTheLimitIsOfferedUncompressed) {
  settings.archiveLimit = 50000;
  File(TestSession().tree.root, u"big.bin", 50000);
  File(TestSession().tree.root, u"fits.bin", 49999);
  File(TestSession().tree.root, u"refused.bin", 60000);
  MarkAllFound(selection);
  WriteFileBytes(dest / "big.bin", PatternBytes(3, 3));
  boxes.answers = {BoxAnswer::Yes, BoxAnswer::No};

  EXPECT_EQ(Save(), 1);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text,
            "big.bin file cannot be saved in Compressed form.\nDo you want to save this in uncompressed form?");
  EXPECT_EQ(shown[0].caption, "Information");
  EXPECT_EQ(shown[0].icon, BoxIcon::Question);
  EXPECT_EQ(shown[0].buttons, BoxButtons::YesNo);
  EXPECT_EQ(shown[0].owner, BoxOwner::None);
  EXPECT_EQ(shown[1].text.rfind("refused.bin file cannot", 0), 0u);
  // Yes: moved beside the archives, replacing the file there. No: gone with the work folder.
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.part1.zip", "big.bin"}));
  EXPECT_EQ(ReadFileBytes(dest / "big.bin"), contents[0]);
  EXPECT_EQ(ZipNames(dest / "VQU.part1.zip"), (Paths{"fits.bin"}));
}

// A folder named like the archive is a clash too; skipped (Skip All), the job ends with the system's
// text instead of failing every item one by one, and the folder stays.
TEST_F(CompressedSave, AFolderNamedLikeTheArchiveEndsTheJobWithTheSystemsText) {
  fs::create_directories(dest / "VQU.zip");
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  File(docs, u"a.txt", 10);
  File(TestSession().tree.root, u"b.txt", 10);
  MarkAllFound(selection);
  job.answers.skipAllClashes = 1;

  EXPECT_EQ(Save(), 1);
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "File exists");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip/"}));
  EXPECT_EQ(job.stats.endedByError, 1);
  EXPECT_EQ(job.outcomes.failed, 3u);
}

// A clash inside the archive follows the clash rule as on a disk: every name in an archive is one entry.
TEST_F(CompressedSave, ARenamedFolderLeavesOneEntryUnderEachName) {
  NODE* first = AddFolder(TestSession().tree.root, u"dup");
  File(first, u"x.txt", 10);
  NODE* second = AddFolder(TestSession().tree.root, u"dup");
  File(second, u"y.txt", 10);
  MarkAllFound(selection);
  prompt.answers.push_back({RenameChoice::Rename, u"dup2"});

  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ZipNames(dest / "VQU.zip"), (Paths{"dup/", "dup/x.txt", "dup2/", "dup2/y.txt"}));
  EXPECT_TRUE(UnzipTestPasses(dest / "VQU.zip"));
}

struct ArchiveClashCase {
  const char* name;
  bool renameAll;
  Paths entries;
  std::uint64_t skipped;
};

class ArchiveClash : public CompressedSave, public testing::WithParamInterface<ArchiveClashCase> {};

TEST_P(ArchiveClash, FilesOfOneNameInOneFolderFollowTheClashRule) {
  const ArchiveClashCase& c = GetParam();
  File(TestSession().tree.root, u"a.txt", 300);
  File(TestSession().tree.root, u"a.txt", 500);
  MarkAllFound(selection);
  job.answers.renameAll = c.renameAll ? 1 : 0;
  job.answers.skipAllClashes = c.renameAll ? 0 : 1;

  EXPECT_EQ(Save(), 1);
  EXPECT_EQ(ZipNames(dest / "VQU.zip"), c.entries);
  EXPECT_TRUE(UnzipTestPasses(dest / "VQU.zip"));
  const auto entries = InspectZip(dest / "VQU.zip");
  ASSERT_EQ(entries.size(), c.entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].sha256, Sha256Hex(contents[i]));
  EXPECT_EQ(job.outcomes.skipped, c.skipped);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveClash,
                         testing::Values(ArchiveClashCase{"RenameAll", true, {"a.txt", "a (2).txt"}, 0},
                                         ArchiveClashCase{"SkipAll", false, {"a.txt"}, 1}),
                         [](const testing::TestParamInfo<ArchiveClashCase>& info) { return info.param.name; });

TEST_F(CompressedSave, StopKeepsTheArchiveSoFarAndRemovesTheWorkFolder) {
  File(TestSession().tree.root, u"a.txt", 10);
  File(TestSession().tree.root, u"b.txt", 10);
  File(TestSession().tree.root, u"c.txt", 10);
  MarkAllFound(selection);
  job.archive.part = 7;
  window.onSend = [](const SentMessage& m) {
    if (m.message == UWM_JOB_PROGRESS && m.wParam == 2) TestSession().job.runFlag = 0;
  };
  EXPECT_EQ(Save(), 0);
  EXPECT_EQ(job.archive.part, 1u);
  // b.txt was being written when the job stopped: it is not in the archive, cut short.
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
  EXPECT_EQ(ZipNames(dest / "VQU.zip"), (Paths{"a.txt"}));
}

TEST_F(CompressedSave, AStoppedCompressedCacheWriteLeavesNoCache) {
  File(TestSession().tree.root, u"a.txt", 10);
  File(TestSession().tree.root, u"b.txt", 10);
  MarkAllFound(selection);
  settings.burnMode = 1;
  window.onSend = [](const SentMessage& m) {
    if (m.message == UWM_JOB_PROGRESS && m.wParam == 1) TestSession().job.runFlag = 0;
  };
  EXPECT_EQ(Save(1), 0);
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(CompressedSave, AFullDestinationEndsTheJobAndCleansUp) {
  ScratchMount full(dest, "size=1m");
  if (!full.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  File(TestSession().tree.root, u"big.bin", 2 << 20);
  File(TestSession().tree.root, u"small.bin", 10);
  MarkAllFound(selection);
  Save();
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  // The message names the file the full disk cost (its work copy).
  EXPECT_EQ(shown[0].text, "No space left on device\n" + dest.string() + "/$VQU/big.bin");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(job.stats.endedByError, 1);
  EXPECT_EQ(ListTree(dest), (Paths{"VQU.zip"}));
  EXPECT_EQ(settings.destinationPath, dest.string() + "/");
}

}  // namespace

}  // namespace vqu
