/*
 * Checks a file search over a small in-memory tree of live and deleted items, then the reader of
 * the size typed for it. The fixture builds the tree in the shared test session, and its
 * FindSession runs the search: First starts over, Next goes on from the last hit, and once a
 * search has ended Next returns Idle. Most tests set the criteria, collect the hits through
 * FindAll and compare them in order, so they pin both what matches and the walk's order. Node
 * pointers held by the search are valid only while the session's tree exists.
 */
#include "engine/find_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/dos_date.h"
#include "engine/tree_walk.h"
#include "output/selection.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace {

// A DOS date packs years since 1980, month and day from the high bits down, so plain integer
// comparison follows the calendar: these three are 14881, 15055 and 15263.
const std::uint16_t kJan2009 = MakeDosDate(2009, 1, 1);
const std::uint16_t kJun2009 = MakeDosDate(2009, 6, 15);
const std::uint16_t kDec2009 = MakeDosDate(2009, 12, 31);

// The tree belongs to the shared TestSession and outlives a single fixture object, so each test
// must build it in SetUp and release it in TearDown. The comparisons depend on the order in which
// items are added here.
class FindRulesTest : public ::testing::Test {
 protected:
  // .
  //   Lost
  //   docs/          live folder
  //     readme.txt   1,023 bytes, accessed 2009-01-01, created 2009-06-15
  //     notes.txt    1,024 bytes, accessed 2009-06-15
  //     big.txt      1,025 bytes, accessed 2009-12-31
  //     sub.txt/     live folder (a folder whose name matches *.txt)
  //       inner.txt  deleted, 10 bytes, no dates
  //   old/           deleted folder
  //     gone.doc     deleted, 4,294,967,295 bytes
  //     huge.doc     deleted, 4,294,967,296 bytes
  //   report2009.TXT 5 bytes
  void SetUp() override {
    find.Reset();
    TestSession().tree.Start(5);
    NODE* root = TestSession().tree.root;
    docs = AddFolder(root, u"docs");
    readme = AddNode(docs, u"readme.txt", NODE_LIVE, 1023, kJan2009, kJun2009);
    notes = AddNode(docs, u"notes.txt", NODE_LIVE, 1024, kJun2009, 0);
    big = AddNode(docs, u"big.txt", NODE_LIVE, 1025, kDec2009, 0);
    sub = AddFolder(docs, u"sub.txt");
    inner = AddFile(sub, u"inner.txt", 10, false);
    old = AddFolder(root, u"old", false);
    // This size and the next sit on either side of the 32-bit limit: 2^32 - 1 still fits in 32
    // bits, 2^32 does not and would wrap to 0 if a size were cut short.
    gone = AddFile(old, u"gone.doc", 4'294'967'295ULL, false);
    huge = AddFile(old, u"huge.doc", 4'294'967'296ULL, false);
    report = AddFile(root, u"report2009.TXT", 5);
    // Comes after all the nodes are in place, because it marks the tree as it stands: docs gets
    // into the deleted view only through inner.txt, two levels down.
    MarkDeletedView(TestSession().tree.root);
  }
  void TearDown() override {
    // The search goes first, since it holds pointers to nodes that Release is about to take away.
    find.Reset();
    TestSession().tree.Release();
    TestSession().tree.ReleaseIndex();
  }

  // Every match, Find first and then Find Next until the search runs out.
  std::vector<NODE*> FindAll(int viewMode) {
    // Hits are gathered here and not read from find.Found() at the end, because the Next that runs
    // out empties that list.
    std::vector<NODE*> found;
    if (find.First(TestSession().tree.root, viewMode) != FindOutcome::Found) return found;
    found.push_back(find.LastFound());
    while (find.Next(TestSession().tree.root, viewMode) == FindOutcome::Found) found.push_back(find.LastFound());
    return found;
  }

  FindSession find;
  // Borrowed pointers into the session's tree, no longer usable once TearDown has released it.
  NODE* docs = nullptr;
  NODE* readme = nullptr;
  NODE* notes = nullptr;
  NODE* big = nullptr;
  NODE* sub = nullptr;
  NODE* inner = nullptr;
  NODE* old = nullptr;
  NODE* gone = nullptr;
  NODE* huge = nullptr;
  NODE* report = nullptr;
};

// The walk goes depth first. The folder sub.txt is a hit itself and is still entered, so inner
// follows it directly; report comes last and matches despite its capitals, as case is ignored
// unless matchCase is set.
TEST_F(FindRulesTest, FolderBeforeItsItemsAndItemsBeforeTheNextSibling) {
  find.criteria.pattern = u"*.txt";
  EXPECT_EQ(FindAll(VIEW_ALL), (std::vector<NODE*>{readme, notes, big, sub, inner, report}));
}

TEST_F(FindRulesTest, AllMatchesAtOnceInSearchOrderWhateverWasReported) {
  find.criteria.pattern = u"*.txt";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  const std::vector<NODE*> all = AllFindMatches(TestSession().tree.root, find.criteria, VIEW_ALL);
  // The same items as Find and Find Next give one by one, the one already reported included.
  EXPECT_EQ(all, (std::vector<NODE*>{readme, notes, big, sub, inner, report}));
  EXPECT_EQ(find.Found(), std::vector<NODE*>{readme});
  EXPECT_EQ(find.LastFound(), readme);
  // The filters and the deleted view hold as for Find.
  find.criteria.sizeOn = 1;
  // sizeKind is left at its default, which acts as an upper limit here: 1,023 bytes pass, while
  // notes at exactly 1,024 and the folder sub.txt drop out.
  find.criteria.sizeLimit = 1024;
  EXPECT_EQ(AllFindMatches(TestSession().tree.root, find.criteria, VIEW_ALL),
            (std::vector<NODE*>{readme, inner, report}));
  find.criteria.sizeOn = 0;
  // sub is live but leads to the deleted inner.txt, so the deleted view contains both.
  EXPECT_EQ(AllFindMatches(TestSession().tree.root, find.criteria, VIEW_DELETED), (std::vector<NODE*>{sub, inner}));
  find.criteria.pattern = u"nothing like it";
  EXPECT_TRUE(AllFindMatches(TestSession().tree.root, find.criteria, VIEW_ALL).empty());
}

TEST_F(FindRulesTest, FindNextToTheEndThenIdle) {
  find.criteria.pattern = u"*.doc";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound(), gone);
  EXPECT_TRUE(find.NextAvailable());
  ASSERT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound(), huge);
  EXPECT_EQ(find.Found(), (std::vector<NODE*>{gone, huge}));
  // The third press finds nothing: the search is over and the list emptied.
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::NotFound);
  EXPECT_EQ(find.LastFound(), nullptr);
  EXPECT_TRUE(find.Found().empty());
  EXPECT_FALSE(find.NextAvailable());
  // The next press does nothing at all.
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Idle);
  EXPECT_TRUE(find.Found().empty());
}

TEST_F(FindRulesTest, FindStartsOverAndNotFoundEndsTheSearch) {
  find.criteria.pattern = u"*.doc";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  ASSERT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  // A new Find forgets what the last search reported.
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound(), gone);
  EXPECT_EQ(find.Found(), (std::vector<NODE*>{gone}));

  // A failed First also clears the earlier hit, so Next cannot carry on from gone under the new
  // pattern.
  find.criteria.pattern = u"nothing*";
  EXPECT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::NotFound);
  EXPECT_EQ(find.LastFound(), nullptr);
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Idle);
}

// Cancel and Forget both clear the last hit and turn Next idle. They differ in the list of
// reported items: Cancel keeps it, so one entry remains, and Forget empties it.
TEST_F(FindRulesTest, CancelAndViewSwitch) {
  find.criteria.pattern = u"*.doc";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  find.Cancel();
  EXPECT_EQ(find.LastFound(), nullptr);
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Idle);
  EXPECT_EQ(find.Found().size(), 1u);

  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  find.Forget();
  EXPECT_EQ(find.LastFound(), nullptr);
  EXPECT_TRUE(find.Found().empty());
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Idle);
}

TEST_F(FindRulesTest, MatchCase) {
  find.criteria.pattern = u"*.TXT";
  EXPECT_EQ(FindAll(VIEW_ALL).front(), readme);
  find.criteria.matchCase = 1;
  EXPECT_EQ(FindAll(VIEW_ALL), (std::vector<NODE*>{report}));
  // The pattern must cover the name to its end: report2009.TXT matches up to .TXT, but .bak is
  // left over.
  find.criteria.pattern = u"*.TXT.bak";
  EXPECT_TRUE(FindAll(VIEW_ALL).empty());
}

TEST_F(FindRulesTest, DeletedViewNeverFindsLiveItems) {
  // Live files stay out, but docs and sub are live folders and still appear, because the way to
  // inner.txt leads through them.
  find.criteria.pattern = u"*";
  // Lost is a folder without the live flag, so it belongs to the deleted-only view.
  EXPECT_EQ(FindAll(VIEW_DELETED), (std::vector<NODE*>{TestSession().tree.Lost(), docs, sub, inner, old, gone, huge}));
}

TEST_F(FindRulesTest, RootIsNeverTested) {
  // The root's own name is a dot; the search begins with its children, so this pattern has nothing
  // to match.
  find.criteria.pattern = u".";
  EXPECT_TRUE(FindAll(VIEW_ALL).empty());
}

struct FilterCase {
  const char* title;
  int sizeOn;
  // The kind is chosen by its text, not by a number; a text that is neither of the two known ones
  // sets no limit for files but still shuts out folders.
  std::u16string sizeKind;
  // In bytes, unlike the KB that ReadFindSizeKb returns.
  std::uint64_t sizeLimit;
  int dateOn;
  int dateKind;
  // Both ends are DOS dates and count as part of the range; 0 stands for no date.
  std::uint16_t from;
  std::uint16_t to;
  std::vector<std::u16string> expected;
};

TEST_F(FindRulesTest, SizeAndDateFilters) {
  // Size limits are strict and date limits inclusive. With 4,194,304 KB, which is 4,294,967,296
  // bytes, gone.doc passes at one byte less and huge.doc fails at exactly the limit. With the
  // range 0 to 0, undated items pass and readme, notes and big fail.
  const FilterCase cases[] = {
      {"at most 1 KB: strictly below, no folders",
       1,
       u"At most",
       1024,
       0,
       0,
       0,
       0,
       {u"readme.txt", u"inner.txt", u"report2009.TXT"}},
      {"at least 1 KB: strictly above", 1, u"At least", 1024, 0, 0, 0, 0, {u"big.txt", u"gone.doc", u"huge.doc"}},
      {"at most 4,194,304 KB",
       1,
       u"At most",
       4'194'304ULL * 1024,
       0,
       0,
       0,
       0,
       {u"readme.txt", u"notes.txt", u"big.txt", u"inner.txt", u"gone.doc", u"report2009.TXT"}},
      {"another kind text lets files pass, never folders",
       1,
       u"Exactly",
       1024,
       0,
       0,
       0,
       0,
       {u"readme.txt", u"notes.txt", u"big.txt", u"inner.txt", u"gone.doc", u"huge.doc", u"report2009.TXT"}},
      {"access date range, inclusive", 0, u"At most", 1024, 1, 0, kJan2009, kJun2009, {u"readme.txt", u"notes.txt"}},
      {"creation date", 0, u"At most", 1024, 1, 1, kJun2009, kJun2009, {u"readme.txt"}},
      {"from after to finds nothing", 0, u"At most", 1024, 1, 0, kDec2009, kJan2009, {}},
      {"no date passes only from 0",
       0,
       u"At most",
       1024,
       1,
       0,
       0,
       0,
       {u"Lost", u"docs", u"sub.txt", u"inner.txt", u"old", u"gone.doc", u"huge.doc", u"report2009.TXT"}},
      {"size and date together", 1, u"At least", 1023, 1, 0, kJun2009, kDec2009, {u"notes.txt", u"big.txt"}},
  };
  for (const FilterCase& c : cases) {
    find.Reset();
    find.criteria.pattern = u"*";
    find.criteria.sizeOn = c.sizeOn;
    find.criteria.sizeKind = c.sizeKind;
    find.criteria.sizeLimit = c.sizeLimit;
    find.criteria.dateOn = c.dateOn;
    find.criteria.dateKind = c.dateKind;
    find.criteria.dateFrom = c.from;
    find.criteria.dateTo = c.to;
    std::vector<std::u16string> names;
    for (NODE* node : FindAll(VIEW_ALL)) names.emplace_back(node->name.ToU16());
    EXPECT_EQ(names, c.expected) << c.title;
  }
}

TEST_F(FindRulesTest, ModifiedDayAndRecoverableShareFilters) {
  // Modified times are kept apart from the DOS dates: readme was modified on 2009-12-31 (a FAT local time)
  // and notes on 2009-06-15; gone.doc is 100 % recoverable, huge.doc 40 %, inner.txt has no share.
  ItemTimes times;
  // Hours start at bit 11 and minutes at bit 5, giving 23:59. A time this late must still fall on
  // 31 December, even when the range is that single day. big.txt was accessed on that date, so a
  // filter that used the access date would find it instead.
  times.modified = InstantFromDos(kDec2009, (23 << 11) | (59 << 5));
  TestSession().tree.SetTimes(*readme, times);
  times.modified = InstantFromDos(kJun2009);
  TestSession().tree.SetTimes(*notes, times);
  TestSession().tree.SetRecoverable(*gone, 100);
  TestSession().tree.SetRecoverable(*huge, 40);
  struct Case {
    const char* title;
    std::uint16_t from, to;
    // No value switches the filter off, which differs from 0: a minimum of 0 still leaves out
    // inner.txt, whose share is unknown.
    std::optional<unsigned> minRecoverable;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"the modified day, not the access date", kDec2009, kDec2009, std::nullopt, {u"readme.txt"}},
      {"the modified days of a range", kJan2009, kDec2009, std::nullopt, {u"readme.txt", u"notes.txt"}},
      {"at least 40 %: deleted files with a share only", 0, 0, 40, {u"gone.doc", u"huge.doc"}},
      {"at least 41 %", 0, 0, 41, {u"gone.doc"}},
      {"0 % still needs a known share", 0, 0, 0, {u"gone.doc", u"huge.doc"}},
  };
  for (const Case& c : cases) {
    find.Reset();
    find.criteria.pattern = u"*";
    // Tests whether a share is present, not its value, so the case with a minimum of 0 also runs
    // with the date filter off.
    find.criteria.dateOn = c.minRecoverable ? 0 : 1;
    find.criteria.dateKind = FIND_DATE_MODIFIED;
    find.criteria.dateFrom = c.from;
    find.criteria.dateTo = c.to;
    find.criteria.minRecoverable = c.minRecoverable;
    std::vector<std::u16string> names;
    for (NODE* node : FindAll(VIEW_ALL)) names.emplace_back(node->name.ToU16());
    EXPECT_EQ(names, c.expected) << c.title;
  }
}

TEST_F(FindRulesTest, OnlyFoldersAreSearchedInto) {
  // Damaged metadata can hang an item under a file; the search does not look there.
  AddFile(report, u"under-a-file.txt", 1);
  find.criteria.pattern = u"under*";
  EXPECT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::NotFound);
}

TEST_F(FindRulesTest, DeepNestingIsWalkedWithoutRecursion) {
  NODE* folder = TestSession().tree.root;
  // Each new folder becomes the parent of the next, so the search has to go down 10,000 levels
  // before anything matches.
  for (int level = 0; level < 10'000; ++level) folder = AddFolder(folder, u"d");
  NODE* bottom = AddFile(folder, u"bottom.bin", 1);
  find.criteria.pattern = u"bottom*";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound(), bottom);
}

TEST(FindRules, NoTreeFindsNothing) {
  FindSession find;
  // This test has no fixture and relies on earlier ones having released the shared tree; the check
  // stops it if one is still there.
  ASSERT_EQ(TestSession().tree.root, nullptr);
  find.criteria.pattern = u"*";
  EXPECT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::NotFound);
}

// Accepted values run from 1 to 4,194,304 KB. Leading spaces and a plus sign are allowed, and
// reading stops at the first character that is not a digit, so 12abc gives 12. Text without
// digits, even a lone space, is OutOfRange and not Empty, and a number too long for 64 bits must
// be refused, not wrapped into the range.
TEST(ReadFindSizeKb, Table) {
  struct Case {
    std::u16string text;
    FindSizeEntry entry;
    std::uint64_t kb;
  };
  const Case cases[] = {
      {u"", FindSizeEntry::Empty, 0},
      {u"0", FindSizeEntry::OutOfRange, 0},
      {u"1", FindSizeEntry::Ok, 1},
      {u"1024", FindSizeEntry::Ok, 1024},
      {u"4194304", FindSizeEntry::Ok, 4'194'304},
      {u"4194305", FindSizeEntry::OutOfRange, 0},
      {u"99999999999999999999999999", FindSizeEntry::OutOfRange, 0},
      {u"  12", FindSizeEntry::Ok, 12},
      {u"12abc", FindSizeEntry::Ok, 12},
      {u"+7", FindSizeEntry::Ok, 7},
      {u"-5", FindSizeEntry::OutOfRange, 0},
      {u"abc", FindSizeEntry::OutOfRange, 0},
      {u" ", FindSizeEntry::OutOfRange, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t kb = 0;
    // Copying the text character by character into a narrow string works for the message because
    // the table holds only ASCII.
    EXPECT_EQ(ReadFindSizeKb(c.text, kb), c.entry) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(kb, c.kb) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace

}  // namespace vqu
