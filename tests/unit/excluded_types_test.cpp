/*
 * Covers the list of file extensions whose files are dropped from a selection, from taking in
 * typed or comma-separated text to unmarking the matching files in a tree. The fixture gives each
 * test a new, empty list, while the tree belongs to the shared TestSession() and has to be
 * released afterwards. The filter test builds a tree, marks a folder through TreeBoxes, applies
 * the list, and then holds the adjusted totals against a full recount. The remaining tests check
 * plain text helpers and need no tree.
 */
#include "output/excluded_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/selection.h"
#include "platform/utf.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace {

class ExcludedTypesTest : public ::testing::Test {
 protected:
  // The list is rebuilt with the fixture, but the session outlives it: without these releases the
  // nodes of one test would still be there when the next one starts.
  void TearDown() override {
    TestSession().tree.Release();
    TestSession().tree.ReleaseIndex();
  }
  // Copied into a vector so that order and content can be compared in one step.
  std::vector<std::u16string> Listed() const { return {types.list.begin(), types.list.end()}; }

  ExcludedTypes types;
};

TEST_F(ExcludedTypesTest, AddToListRules) {
  struct Case {
    std::u16string text;
    bool allowSpace;
    bool accepted;
  };
  // The cases share one list and depend on their order: each refusal of a repeated text needs the
  // earlier case that added it. Repeats are compared with case, so "DOC" goes in beside "doc".
  // Only one leading dot is dropped, so "." becomes empty and is refused, while "..bak" is kept as
  // ".bak".
  const Case cases[] = {
      {u"", false, false},
      {u"", true, false},
      {u"doc", false, true},
      {u"doc", true, false},  // the same text twice, on either page
      {u"DOC", false, true},
      {u"my doc", false, false},  // the local drive page refuses spaces
      {u"my doc", true, true},
      {u"a*b", false, true},  // the typing check only warns
      {u"\xD800", false, true},
      // One leading dot is how many write an extension: ".txt" adds txt, which is then listed.
      {u".txt", false, true},
      {u"txt", true, false},
      {u".", false, false},
      {u"..bak", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddExcludedType(types, c.text, c.allowSpace), c.accepted) << ToUtf8(c.text) << " space " << c.allowSpace;
  }
  // Newest first.
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u".bak", u"txt", u"\xD800", u"a*b", u"my doc", u"DOC", u"doc"}));
  // "doc" was refused as a repeat above, so its acceptance after the clear shows that nothing of
  // the old list is remembered.
  ClearExcludedTypes(types);
  EXPECT_TRUE(types.list.empty());
  EXPECT_TRUE(AddExcludedType(types, u"doc", false));
}

TEST_F(ExcludedTypesTest, CommandLineList) {
  // The pieces between commas lose their outer spaces, so " JPG " is added as "JPG", but the space
  // inside "a b" gets it refused. Refused pieces come back in text order, the empty one included.
  const std::vector<std::u16string> refused = AddExcludedTypesFromText(types, u"doc, txt,,doc,a b, JPG ");
  EXPECT_EQ(refused, (std::vector<std::u16string>{u"", u"doc", u"a b"}));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"JPG", u"txt", u"doc"}));
  // An empty text still counts as one piece, which is empty and therefore reported as refused.
  EXPECT_EQ(AddExcludedTypesFromText(types, u""), (std::vector<std::u16string>{u""}));
}

TEST(ExtensionEdit, BadLastCharacter) {
  // Each character is tried at the end and at the start, since only the last position counts.
  for (char16_t c : std::u16string_view(u"\"*/:<>?\\|")) {
    EXPECT_TRUE(EndsWithBadExtensionCharacter(std::u16string(u"ab") + c)) << static_cast<char>(c);
    EXPECT_FALSE(EndsWithBadExtensionCharacter(std::u16string(1, c) + u"ab")) << static_cast<char>(c);
  }
  for (std::u16string_view text : {u"", u"doc", u"my doc ", u"a.", u"x_"}) {
    EXPECT_FALSE(EndsWithBadExtensionCharacter(text)) << ToUtf8(text);
  }
}

TEST(ExtensionEdit, Length) {
  // 219 units is the longest extension let through; 220 is the first that is too long.
  EXPECT_FALSE(ExtensionTooLong(std::u16string(219, u'x')));
  EXPECT_TRUE(ExtensionTooLong(std::u16string(220, u'x')));
}

TEST(FileExtension, TextAfterTheLastDot) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"README", u""},
      {u"report.DOC", u"DOC"},
      {u"a.doc.bak", u"bak"},
      {u".bashrc", u"bashrc"},
      {u"x.", u""},
      {u".", u""},
      {u"", u""},
  };
  // A leading dot counts as the last dot, so ".bashrc" is all extension, while a name that ends in
  // its dot has none.
  for (const auto& [name, extension] : cases) EXPECT_EQ(FileExtension(name), extension) << ToUtf8(name);
}

TEST_F(ExcludedTypesTest, FilterUnmarksListedFilesOnlyWhereMarked) {
  // .
  //   Lost
  //   docs/        marked
  //     README     marked, no extension
  //     report.DOC marked
  //     notes.txt  marked
  //     x.doc.bak  marked
  //     Ärzte.ÄRZ  marked
  //     inner/     marked
  //       deep.Doc marked
  //   skipped/     unmarked, yet holding a marked file
  //     kept.doc   marked
  TestSession().tree.Start(5);
  NODE* docs = AddFolder(TestSession().tree.root, u"docs");
  // Each size is a different power of ten, so the byte total tells which files are still counted.
  NODE* readme = AddFile(docs, u"README", 1);
  NODE* report = AddFile(docs, u"report.DOC", 10);
  NODE* notes = AddFile(docs, u"notes.txt", 100);
  NODE* bak = AddFile(docs, u"x.doc.bak", 1000);
  NODE* umlaut = AddFile(docs, u"\u00C4rzte.\u00C4RZ", 10000);
  NODE* inner = AddFolder(docs, u"inner");
  NODE* deep = AddFile(inner, u"deep.Doc", 100000);
  NODE* skipped = AddFolder(TestSession().tree.root, u"skipped");
  NODE* kept = AddFile(skipped, u"kept.doc", 1000000);
  TreeBoxes tree;
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  SetMark(tree, *docs, true);
  // Set directly on the node, past SetMark, so the totals don't count it: the six selected files
  // are those below docs.
  kept->checked = 1;
  ASSERT_EQ(tree.totals.selectedFiles, 6u);

  ASSERT_TRUE(AddExcludedType(types, u"doc", false));
  ASSERT_TRUE(AddExcludedType(types, u"\u00E4rz", false));
  // Goes by the last extension and ignores case, also for Ä: report.DOC, Ärzte.ÄRZ and deep.Doc
  // lose their marks, x.doc.bak does not. The unmarked folder is not entered, so kept.doc stays
  // marked.
  EXPECT_EQ(ApplyExcludedTypes(types, TestSession().tree.root->firstChild, tree.totals), 3u);

  EXPECT_EQ(readme->checked, 1);
  EXPECT_EQ(report->checked, 0);
  EXPECT_EQ(notes->checked, 1);
  EXPECT_EQ(bak->checked, 1);
  EXPECT_EQ(umlaut->checked, 0);
  EXPECT_EQ(deep->checked, 0);
  EXPECT_EQ(kept->checked, 1);
  // Folder marks stay; the totals are those of the marks that are left.
  EXPECT_EQ(inner->checked, 1);
  EXPECT_EQ(docs->checked, 1);
  EXPECT_EQ(tree.totals.selectedFiles, 3u);
  // README, notes.txt and x.doc.bak are left: 1 + 100 + 1000.
  EXPECT_EQ(tree.totals.selectedBytes, 1101u);
  const std::uint32_t files = tree.totals.selectedFiles;
  const std::uint64_t bytes = tree.totals.selectedBytes;
  // The filter adjusts the totals as it goes; counting afresh from the root must give the same
  // numbers, or the two ways of counting have drifted apart.
  RecountSelection(tree.totals, TestSession().tree.root);
  EXPECT_EQ(tree.totals.selectedFiles, files);
  EXPECT_EQ(tree.totals.selectedBytes, bytes);
}

TEST_F(ExcludedTypesTest, EmptyListOrNoTreeChangesNothing) {
  SelectionTotals selection;
  EXPECT_EQ(ApplyExcludedTypes(types, nullptr, selection), 0u);
  TestSession().tree.Start(5);
  NODE* file = AddFile(TestSession().tree.root, u"a.doc", 1);
  file->checked = 1;
  EXPECT_EQ(ApplyExcludedTypes(types, TestSession().tree.root->firstChild, selection), 0u);
  EXPECT_EQ(file->checked, 1);
}

}  // namespace

}  // namespace vqu
