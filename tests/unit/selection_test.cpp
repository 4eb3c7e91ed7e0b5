/*
 * Tests how ticks in a folder tree and a file list spread through a scanned node tree, and what
 * boxes, totals and Save state follow. The fixture builds one small tree in the shared test
 * session, keeps its nodes by name, and holds the TreeBoxes that the toggles work on. A view has
 * to be filled before toggling, as the fill counts the shown items and drops old marks. A table
 * covers the toggles, and later tests call the flag and count functions directly, then try a
 * session without a tree and a very deep one.
 */
#include "output/selection.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "support/test_session.h"
#include "support/tree_builder.h"

namespace vqu {

namespace {

// .
//   Lost        folder without the live flag, empty
//   A/          live
//     a1        live file, 10 bytes
//     a2        deleted file, 20 bytes
//     B/        deleted
//       b1      deleted file, 5 bytes
//       D/      deleted
//         d1    deleted file, 1 byte
//   C/          live
//     c1        live file, 7 bytes
//   P/          live
//     E/        live, empty
//   Q/          live
//     R/        live
//       r1      live file, 100 bytes
//       r2      live file, 200 bytes
class SelectionTest : public ::testing::Test {
 protected:
  // Builds the tree drawn above in the session that the tests share. The byte sizes make totals
  // easy to tell apart: all seven files add up to 343 bytes, the four below A to 36, and the
  // deleted ones to 26.
  void SetUp() override {
    TestSession().tree.Start(5);
    Name(TestSession().tree.root);
    Name(TestSession().tree.Lost());
    NODE* a = Name(AddFolder(TestSession().tree.root, u"A"));
    Name(AddFile(a, u"a1", 10));
    Name(AddFile(a, u"a2", 20, false));
    NODE* b = Name(AddFolder(a, u"B", false));
    Name(AddFile(b, u"b1", 5, false));
    NODE* d = Name(AddFolder(b, u"D", false));
    Name(AddFile(d, u"d1", 1, false));
    NODE* c = Name(AddFolder(TestSession().tree.root, u"C"));
    Name(AddFile(c, u"c1", 7));
    NODE* p = Name(AddFolder(TestSession().tree.root, u"P"));
    Name(AddFolder(p, u"E"));
    NODE* q = Name(AddFolder(TestSession().tree.root, u"Q"));
    NODE* r = Name(AddFolder(q, u"R"));
    Name(AddFile(r, u"r1", 100));
    Name(AddFile(r, u"r2", 200));
  }
  // The session outlives the fixture, so the nodes must go here. The pointers in `nodes` are
  // dangling from then on, which does no harm because the fixture object ends with the test.
  void TearDown() override {
    TestSession().tree.Release();
    TestSession().tree.ReleaseIndex();
  }
  // Files the node under its own name and hands it back, so that building and registering fit in
  // one expression. Names must differ across the whole tree: a second "a1" in another folder would
  // replace the first one in the map.
  NODE* Name(NODE* node) {
    nodes[ToUtf8(node->name.ToU16())] = node;
    return node;
  }
  // Uses at(), so a misspelt name in a test throws instead of quietly adding a null node.
  NODE* operator[](const std::string& name) { return nodes.at(name); }

  std::map<std::string, NODE*> nodes;
  TreeBoxes tree;
};

// One click of the user. The kind chooses between ToggleFromTree and ToggleFromList in
// MarkingTable.
struct Action {
  enum Kind { Tree, List } kind;
  std::string node;
  std::string current;  // list actions: the folder whose children the list shows
};

// Expected selection counts. Folders include the marked ancestors and the root: ticking c1 alone
// gives 1 file, 2 folders (C and the root) and 7 bytes.
struct Totals {
  std::uint32_t files;
  std::uint32_t folders;
  std::uint64_t bytes;
};

// One row of the marking table: the clicks are applied in order to a freshly filled view, and the
// other fields describe the state after the last click.
struct MarkCase {
  const char* title;
  int view;
  std::vector<Action> actions;
  std::map<std::string, BoxPicture> boxes;  // tree items not named show the empty box
  std::set<std::string> marked;             // exactly the nodes with `checked` set
  Totals selected;
  bool save;
};

// Each node of the fixture's tree, for the case where the root is ticked. A node added to SetUp
// has to be added here too.
const std::set<std::string> kAll = {".", "Lost", "A", "a1", "a2", "B", "b1", "D", "d1",
                                    "C", "c1",   "P", "E",  "Q",  "R", "r1", "r2"};

// Marks and boxes are separate results. After r1 alone is ticked, Q and R both carry a mark, yet
// both show the partly ticked box because r2 is unmarked. That is why a row lists both `marked`
// and `boxes`. In the deleted view, live items below a ticked folder stay unmarked, so ticking A
// there gives a2, b1 and d1, or 20 + 5 + 1 = 26 bytes.
const MarkCase kMarkCases[] = {
    {"ticking a folder in the tree ticks everything below it and sets the ancestors",
     VIEW_ALL,
     {{Action::Tree, "A", ""}},
     {{".", BOX_PARTLY}, {"A", BOX_TICKED}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a1", "a2", "B", "b1", "D", "d1"},
     Totals{4, 4, 36},
     true},
    {"a folder ticked last in the tree shows its parent ticked when all the parent's children are marked",
     VIEW_ALL,
     {{Action::List, "a1", "A"}, {Action::List, "a2", "A"}, {Action::Tree, "B", ""}},
     {{".", BOX_PARTLY}, {"A", BOX_TICKED}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a1", "a2", "B", "b1", "D", "d1"},
     Totals{4, 4, 36},
     true},
    {"ticking an empty folder leaves every ancestor partly ticked, and Save disabled",
     VIEW_ALL,
     {{Action::Tree, "E", ""}},
     {{".", BOX_PARTLY}, {"P", BOX_PARTLY}, {"E", BOX_TICKED}},
     {".", "P", "E"},
     Totals{0, 3, 0},
     false},
    {"ticking the only file of a folder ticks the folder",
     VIEW_ALL,
     {{Action::List, "c1", "C"}},
     {{".", BOX_PARTLY}, {"C", BOX_TICKED}},
     {".", "C", "c1"},
     Totals{1, 2, 7},
     true},
    {"unticking the last marked file empties the folder and clears the ancestors",
     VIEW_ALL,
     {{Action::List, "c1", "C"}, {Action::List, "c1", "C"}},
     {},
     {},
     Totals{0, 0, 0},
     false},
    {"unticking a file keeps ancestors with another marked child",
     VIEW_ALL,
     {{Action::List, "a1", "A"}, {Action::List, "c1", "C"}, {Action::List, "c1", "C"}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}},
     {".", "A", "a1"},
     Totals{1, 2, 10},
     true},
    {"one file of 1 byte three folders down counts every ancestor folder and the root",
     VIEW_ALL,
     {{Action::List, "d1", "D"}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}, {"B", BOX_PARTLY}, {"D", BOX_TICKED}},
     {".", "A", "B", "D", "d1"},
     Totals{1, 4, 1},
     true},
    {"a partly ticked folder makes every ancestor partly ticked, even one whose children are all marked",
     VIEW_ALL,
     {{Action::List, "r1", "R"}},
     {{".", BOX_PARTLY}, {"Q", BOX_PARTLY}, {"R", BOX_PARTLY}},
     {".", "Q", "R", "r1"},
     Totals{1, 3, 100},
     true},
    {"ticking the last file of a folder ticks the folders above whose children are all marked",
     VIEW_ALL,
     {{Action::List, "r1", "R"}, {Action::List, "r2", "R"}},
     {{".", BOX_PARTLY}, {"Q", BOX_TICKED}, {"R", BOX_TICKED}},
     {".", "Q", "R", "r1", "r2"},
     Totals{2, 3, 300},
     true},
    {"a folder ticked in the list gives the tree items below it its box",
     VIEW_ALL,
     {{Action::List, "B", "A"}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "B", "b1", "D", "d1"},
     Totals{2, 4, 6},
     true},
    {"unticking one file of a ticked folder leaves it partly ticked",
     VIEW_ALL,
     {{Action::Tree, "A", ""}, {Action::List, "a1", "A"}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a2", "B", "b1", "D", "d1"},
     Totals{3, 4, 26},
     true},
    {"a partly marked folder toggled in the tree loses every mark",
     VIEW_ALL,
     {{Action::List, "a1", "A"}, {Action::Tree, "A", ""}},
     {},
     {},
     Totals{0, 0, 0},
     false},
    {"ticking the root marks the whole tree",
     VIEW_ALL,
     {{Action::Tree, ".", ""}},
     {{".", BOX_TICKED},
      {"Lost", BOX_TICKED},
      {"A", BOX_TICKED},
      {"B", BOX_TICKED},
      {"D", BOX_TICKED},
      {"C", BOX_TICKED},
      {"P", BOX_TICKED},
      {"E", BOX_TICKED},
      {"Q", BOX_TICKED},
      {"R", BOX_TICKED}},
     kAll,
     Totals{7, 10, 343},
     true},
    {"deleted view: every shown file of a folder with live files leaves it partly ticked, and they count",
     VIEW_DELETED,
     {{Action::List, "a2", "A"}, {Action::List, "B", "A"}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a2", "B", "b1", "D", "d1"},
     Totals{3, 4, 26},
     true},
    {"deleted view: ticking a folder in the tree leaves its live items alone",
     VIEW_DELETED,
     {{Action::Tree, "A", ""}},
     {{".", BOX_PARTLY}, {"A", BOX_TICKED}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a2", "B", "b1", "D", "d1"},
     Totals{3, 4, 26},
     true},
    {"deleted view: a folder ticked in the tree below a folder with live items",
     VIEW_DELETED,
     {{Action::List, "a2", "A"}, {Action::Tree, "B", ""}},
     {{".", BOX_PARTLY}, {"A", BOX_PARTLY}, {"B", BOX_TICKED}, {"D", BOX_TICKED}},
     {".", "A", "a2", "B", "b1", "D", "d1"},
     Totals{3, 4, 26},
     true},
    {"deleted view: a node outside the view keeps its mark",
     VIEW_DELETED,
     {{Action::List, "a1", "A"}},
     {},
     {},
     Totals{0, 0, 0},
     false},
};

// Plays each row and compares all nodes, not just those clicked, so a mark that spreads too far
// fails as well as one that is missing.
TEST_F(SelectionTest, MarkingTable) {
  for (const MarkCase& c : kMarkCases) {
    SCOPED_TRACE(c.title);
    // The fill clears marks, boxes and selected totals, which lets all rows share one tree without
    // leaking into each other.
    FillFoundView(tree, TestSession().tree.root, c.view);
    for (const Action& action : c.actions) {
      if (action.kind == Action::Tree) {
        ToggleFromTree(tree, *(*this)[action.node]);
      } else {
        ToggleFromList(tree, *(*this)[action.node], (*this)[action.current]);
      }
    }
    // Nodes outside the view are checked too. In the deleted view this proves that a live file
    // such as a1 stays unmarked.
    for (const auto& [name, node] : nodes) {
      const bool marked = c.marked.contains(name);
      EXPECT_EQ(node->checked, marked ? 1 : 0) << name;
      // The list box follows the node's own flag, without a partly ticked picture: a folder with
      // one marked file of two shows as ticked in the list.
      EXPECT_EQ(ListBox(*node), marked ? BOX_TICKED : LIST_BOX_EMPTY) << name;
      // A tree box is compared just for nodes that are tree items in this view; a row's `boxes`
      // entry for any other node would go unnoticed.
      if (IsTreeItem(*node, c.view)) {
        const auto box = c.boxes.find(name);
        EXPECT_EQ(TreeBox(tree, *node), box == c.boxes.end() ? BOX_EMPTY : box->second) << name;
      }
    }
    EXPECT_EQ(tree.totals.selectedFiles, c.selected.files);
    EXPECT_EQ(tree.totals.selectedFolders, c.selected.folders);
    EXPECT_EQ(tree.totals.selectedBytes, c.selected.bytes);
    // Save depends on files, not on marks in general: ticking the empty folder E marks three
    // folders but leaves Save disabled.
    EXPECT_EQ(SaveEnabled(tree), c.save);
  }
}

// ToggleFromList returns the box for the folder being shown, worked out from all of its children.
// A has three: a1, a2 and B. Two marked give the partly ticked box, the third gives the full tick,
// and the box empties when the last mark goes.
TEST_F(SelectionTest, ListToggleHandsOnTheSiblingsState) {
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  EXPECT_EQ(ToggleFromList(tree, *(*this)["a1"], (*this)["A"]), BOX_PARTLY);
  EXPECT_EQ(ToggleFromList(tree, *(*this)["a2"], (*this)["A"]), BOX_PARTLY);
  EXPECT_EQ(ToggleFromList(tree, *(*this)["B"], (*this)["A"]), BOX_TICKED);
  EXPECT_EQ(ToggleFromList(tree, *(*this)["B"], (*this)["A"]), BOX_PARTLY);
  EXPECT_EQ(ToggleFromList(tree, *(*this)["a1"], (*this)["A"]), BOX_PARTLY);
  // With B and a1 already unmarked, this removes the last mark in A, so the clearing also has to
  // travel up to the root, as checked below.
  EXPECT_EQ(ToggleFromList(tree, *(*this)["a2"], (*this)["A"]), BOX_EMPTY);
  EXPECT_EQ(TreeBox(tree, *(*this)["A"]), BOX_EMPTY);
  EXPECT_EQ((*this)["."]->checked, 0);
}

// SetMark puts a node into the given state, where the toggles reverse it. On a partly marked
// folder the difference shows: ToggleFromTree would clear A, while SetMark with true completes it.
TEST_F(SelectionTest, SetMarkMakesAPartlyMarkedFolderWhole) {
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  SetMark(tree, *(*this)["a1"], true);
  SetMark(tree, *(*this)["a1"], true);  // a second mark is no toggle
  EXPECT_EQ((*this)["a1"]->checked, 1);
  EXPECT_EQ(TreeBox(tree, *(*this)["A"]), BOX_PARTLY);
  SetMark(tree, *(*this)["A"], true);
  EXPECT_EQ(TreeBox(tree, *(*this)["A"]), BOX_TICKED);
  // a1, a2, b1 and d1: 10 + 20 + 5 + 1 = 36 bytes. a1 was marked before and must not be counted
  // twice.
  EXPECT_EQ(tree.totals.selectedFiles, 4u);
  EXPECT_EQ(tree.totals.selectedBytes, 36u);
  // Unmarking one file takes it out of the totals and turns A back to partly ticked, while the
  // other three files keep Save enabled.
  SetMark(tree, *(*this)["a1"], false);
  EXPECT_EQ(tree.totals.selectedFiles, 3u);
  EXPECT_EQ(TreeBox(tree, *(*this)["A"]), BOX_PARTLY);
  EXPECT_TRUE(SaveEnabled(tree));
}

TEST_F(SelectionTest, FillCountsTheViewAndClearsEveryMark) {
  std::vector<std::string> folders;
  // Records the order in which the fill reports folders.
  const auto collect = [&](NODE& node) { folders.push_back(ToUtf8(node.name.ToU16())); };

  FillFoundView(tree, TestSession().tree.root, VIEW_ALL, collect);
  // A parent comes before its children and siblings keep their order, so B and D follow A ahead of
  // C. The root is counted but not reported: nine names here, ten folders in the totals.
  EXPECT_EQ(folders, (std::vector<std::string>{"Lost", "A", "B", "D", "C", "P", "E", "Q", "R"}));
  EXPECT_EQ(tree.totals.foundFolders, 10u);
  EXPECT_EQ(tree.totals.foundFiles, 7u);
  EXPECT_EQ(tree.totals.foundBytes, 343u);

  // Marks everything, so that the next fill has old marks and boxes to clear.
  ToggleFromTree(tree, *TestSession().tree.root);
  ASSERT_EQ(tree.totals.selectedFiles, 7u);
  folders.clear();
  FillFoundView(tree, TestSession().tree.root, VIEW_DELETED, collect);
  // A is live but stays in the deleted view because a2 and B lie below it. C, P and Q hold nothing
  // deleted and drop out with all their contents.
  EXPECT_EQ(folders, (std::vector<std::string>{"Lost", "A", "B", "D"}));
  EXPECT_EQ(tree.totals.foundFolders, 5u);
  EXPECT_EQ(tree.totals.foundFiles, 3u);
  EXPECT_EQ(tree.totals.foundBytes, 26u);
  EXPECT_EQ(tree.totals.selectedFiles, 0u);
  EXPECT_EQ(tree.totals.selectedFolders, 0u);
  EXPECT_EQ(tree.totals.selectedBytes, 0u);
  EXPECT_TRUE(tree.boxes.empty());
  // The loop covers nodes that the deleted view leaves out, such as c1, whose marks must be
  // cleared as well.
  for (const auto& [name, node] : nodes) EXPECT_EQ(node->checked, 0) << name;

  // Switching back gives the same counts as the first fill.
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  EXPECT_EQ(tree.totals.foundFolders, 10u);
  EXPECT_EQ(tree.totals.foundFiles, 7u);
}

// With no deleted item the root is still counted as a found folder, although its own view flag is
// 0.
TEST_F(SelectionTest, DeletedViewOfAScanWithoutDeletedItemsShowsTheRootAlone) {
  // Give every node the live flag, "Lost" included.
  for (auto& [name, node] : nodes) node->flags |= NODE_LIVE;
  FillFoundView(tree, TestSession().tree.root, VIEW_DELETED);
  EXPECT_EQ(tree.totals.foundFolders, 1u);
  EXPECT_EQ(tree.totals.foundFiles, 0u);
  EXPECT_EQ(TestSession().tree.root->inDeletedView, 0);
  // The root item is shown and can be clicked; it keeps its mark, as it is outside the view.
  ToggleFromTree(tree, *TestSession().tree.root);
  EXPECT_EQ(TestSession().tree.root->checked, 0);
  EXPECT_FALSE(SaveEnabled(tree));
}

// A live folder gets the flag when something below it is deleted, as A and the root do here; live
// files such as a1 do not.
TEST_F(SelectionTest, MarkDeletedViewSetsDeletedItemsAndTheirAncestorsOnly) {
  // Stale flags from an earlier run must go.
  (*this)["C"]->inDeletedView = 1;
  (*this)["c1"]->inDeletedView = 1;
  MarkDeletedView(TestSession().tree.root);
  const std::set<std::string> expected = {".", "Lost", "A", "a2", "B", "b1", "D", "d1"};
  for (const auto& [name, node] : nodes) EXPECT_EQ(node->inDeletedView, expected.contains(name) ? 1 : 0) << name;
}

// RecountSelection works from the `checked` flags without a filled view. It descends through
// marked folders: the root and C count as folders and c1 as the one file of 7 bytes. b1 is missed
// because A and B are unmarked.
TEST_F(SelectionTest, RecountFollowsTheFlagsOnly) {
  // A marked item below an unmarked folder is not counted; a marked file is not gone into.
  (*this)["b1"]->checked = 1;
  (*this)["."]->checked = 1;
  (*this)["C"]->checked = 1;
  (*this)["c1"]->checked = 1;
  // A child below a file cannot come from the normal tree. Its 100 bytes would show in the total
  // if the count went into c1.
  AddFile((*this)["c1"], u"under-a-file", 100)->checked = 1;
  RecountSelection(tree.totals, TestSession().tree.root);
  EXPECT_EQ(tree.totals.selectedFiles, 1u);
  EXPECT_EQ(tree.totals.selectedFolders, 2u);
  EXPECT_EQ(tree.totals.selectedBytes, 7u);
}

// SetSubtree takes no state of its own, so the folder's flag has to be set first.
// UpdateAncestorFlags then works upwards from the node whose flag has changed.
TEST_F(SelectionTest, SetSubtreeAndAncestorFlags) {
  NODE& b = *(*this)["B"];
  b.checked = 1;
  SetSubtree(b, VIEW_ALL);
  UpdateAncestorFlags(b);
  for (const char* name : {"b1", "D", "d1", "A", "."}) EXPECT_EQ((*this)[name]->checked, 1) << name;
  // The sibling a1 is neither below B nor above it, so neither call may touch it.
  EXPECT_EQ((*this)["a1"]->checked, 0);

  NODE& d1 = *(*this)["d1"];
  d1.checked = 0;
  UpdateAncestorFlags(d1);
  // D has no marked child left; B still has b1, so B and everything above stay marked.
  EXPECT_EQ((*this)["D"]->checked, 0);
  EXPECT_EQ((*this)["B"]->checked, 1);
  EXPECT_EQ((*this)["."]->checked, 1);
}

// The added size is 2 to the power of 32. A total cut to 32 bits would lose it entirely and read
// 343 found and 7 selected bytes.
TEST_F(SelectionTest, TotalsHoldSizesBeyond32Bits) {
  // Has to be added before the fill, which is what counts the found bytes.
  AddFile((*this)["C"], u"huge", 4'294'967'296ULL);
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  EXPECT_EQ(tree.totals.foundBytes, 343u + 4'294'967'296ULL);
  ToggleFromTree(tree, *(*this)["C"]);
  EXPECT_EQ(tree.totals.selectedBytes, 7u + 4'294'967'296ULL);
}

// Runs without the fixture, so no tree is started here. The fill still counts one folder and must
// reset the old selected count, and a recount finds nothing.
TEST(Selection, NoTree) {
  TreeBoxes tree;
  tree.totals.selectedFiles = 3;
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  EXPECT_EQ(tree.totals.foundFolders, 1u);
  EXPECT_EQ(tree.totals.selectedFiles, 0u);
  RecountSelection(tree.totals, TestSession().tree.root);
  EXPECT_EQ(tree.totals.selectedFolders, 0u);
  EXPECT_FALSE(SaveEnabled(tree));
}

// A walk that used one stack frame per level would need ten thousand of them here. The chain goes
// through filling, marking, clearing and recounting.
TEST(Selection, TenThousandLevelsDeep) {
  TestSession().tree.Start(5);
  NODE* folder = TestSession().tree.root;
  for (int level = 0; level < 10'000; ++level) folder = AddFolder(folder, u"d", false);
  // The one file at the bottom is deleted, as are the folders above it, so the whole chain belongs
  // to the deleted view.
  NODE* bottom = AddFile(folder, u"bottom", 3, false);
  TreeBoxes tree;

  FillFoundView(tree, TestSession().tree.root, VIEW_DELETED);
  EXPECT_EQ(tree.totals.foundFolders, 10'002u);  // the root, "Lost" and the chain
  EXPECT_EQ(bottom->inDeletedView, 1);
  EXPECT_EQ(TestSession().tree.root->inDeletedView, 1);

  ToggleFromList(tree, *bottom, folder);
  EXPECT_EQ(tree.totals.selectedFiles, 1u);
  // The 10,000 folders of the chain plus the root. Each chain folder has a single child, so each
  // becomes fully ticked.
  EXPECT_EQ(tree.totals.selectedFolders, 10'001u);
  EXPECT_EQ(TreeBox(tree, *TestSession().tree.root), BOX_PARTLY);  // "Lost" is not marked
  EXPECT_EQ(TreeBox(tree, *TestSession().tree.root->firstChild->next), BOX_TICKED);

  ToggleFromTree(tree,
                 *TestSession().tree.root->firstChild->next);  // the top of the chain: fully marked, so it unmarks
  EXPECT_EQ(tree.totals.selectedFiles, 0u);
  EXPECT_EQ(bottom->checked, 0);
  ToggleFromTree(tree, *TestSession().tree.root);
  // Ticking the root also marks "Lost", which brings the count to one more than the chain and the
  // root.
  EXPECT_EQ(tree.totals.selectedFolders, 10'002u);
  EXPECT_TRUE(SaveEnabled(tree));
  // A plain TEST has no TearDown, so the tree is released by hand. The checks above are EXPECTs,
  // which let the test get this far after a failure.
  TestSession().tree.Release();
  TestSession().tree.ReleaseIndex();
}

}  // namespace

}  // namespace vqu
