// The found-item tree: the index, attaching to parents and placeholders, adoption into "Lost", damaged
// parent links that would close a cycle or claim one id twice, release of deep and wide trees, and
// ScanVolume on an empty FAT volume.

#include "engine/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/populated_memory.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint32_t kRootId = 5;

NODE* Make(std::uint32_t id, std::uint32_t parentId, std::uint8_t flags, std::u16string_view name = u"") {
  NODE* node = TestSession().tree.NewNode();
  node->id = id;
  node->parentId = parentId;
  node->flags = flags;
  TestSession().tree.SetName(*node, name.empty() ? NumberName(id) : std::u16string(name));
  return node;
}

// A folder as a walk meets it: indexed, then attached.
NODE* Folder(std::uint32_t id, std::uint32_t parentId, std::u16string_view name = u"") {
  NODE* folder = Make(id, parentId, NODE_FOLDER | NODE_LIVE, name);
  EXPECT_EQ(TestSession().tree.FindOrAdd(folder), folder);
  TestSession().tree.Attach(folder);
  return folder;
}

NODE* File(std::uint32_t id, std::uint32_t parentId) {
  NODE* file = Make(id, parentId, NODE_LIVE);
  file->size = 100;
  TestSession().tree.Attach(file);
  return file;
}

std::vector<NODE*> Children(const NODE* folder) {
  std::vector<NODE*> children;
  for (NODE* child = folder->firstChild; child != nullptr && children.size() < 1000000; child = child->next) {
    children.push_back(child);
  }
  return children;
}

bool IsChildOf(const NODE* node, const NODE* folder) {
  for (const NODE* child : Children(folder)) {
    if (child == node) return true;
  }
  return false;
}

// Walks the tree from the root without trusting it: every node must be reached exactly once and name
// the folder whose list holds it as its parent. Returns the number of nodes reached.
std::size_t CheckTree() {
  std::unordered_set<const NODE*> seen;
  std::vector<const NODE*> pending = {TestSession().tree.root};
  EXPECT_EQ(TestSession().tree.root->parent, nullptr);
  while (!pending.empty()) {
    const NODE* node = pending.back();
    pending.pop_back();
    if (!seen.insert(node).second) {
      ADD_FAILURE() << "node #" << node->id << " is reached twice";
      return seen.size();
    }
    for (const NODE* child = node->firstChild; child != nullptr; child = child->next) {
      EXPECT_EQ(child->parent, node) << "node #" << child->id;
      pending.push_back(child);
      if (pending.size() > 1000000) {
        ADD_FAILURE() << "a child list loops";
        return seen.size();
      }
    }
  }
  return seen.size();
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    TestSession().tree.Start(kRootId);
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    EXPECT_EQ(TestSession().tree.root, nullptr);
    EXPECT_TRUE(TestSession().tree.index.empty());
  }
  NODE* Lost() { return TestSession().tree.Lost(); }
};

TEST_F(NodeTest, StartTreeMakesRootAndLost) {
  ASSERT_NE(TestSession().tree.root, nullptr);
  EXPECT_EQ(TestSession().tree.root->name, u".");
  EXPECT_EQ(TestSession().tree.root->nameLength, 1);
  EXPECT_EQ(TestSession().tree.root->flags, 3);
  EXPECT_EQ(TestSession().tree.root->id, kRootId);
  EXPECT_EQ(TestSession().tree.root->parentId, kRootId);
  NODE* lost = TestSession().tree.root->firstChild;
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->next, nullptr);
  EXPECT_EQ(lost->name, u"Lost");
  EXPECT_EQ(lost->nameLength, 4);
  EXPECT_EQ(lost->flags, 2);
  EXPECT_EQ(lost->id, 0u);
  EXPECT_EQ(lost->parentId, kRootId);
  EXPECT_EQ(lost->parent, TestSession().tree.root);
  EXPECT_EQ(TestSession().tree.index.size(), 2u);
  EXPECT_EQ(TestSession().tree.index.at(kRootId), TestSession().tree.root);
  EXPECT_EQ(TestSession().tree.index.at(0), lost);
}

TEST_F(NodeTest, FindOrAddNodeKeepsTheFirstNodeOfAnId) {
  NODE* first = Make(40, kRootId, NODE_FOLDER);
  EXPECT_EQ(TestSession().tree.FindOrAdd(first), first);
  NODE* second = Make(40, 99, NODE_FOLDER | NODE_LIVE);
  EXPECT_EQ(TestSession().tree.FindOrAdd(second), first);
  EXPECT_EQ(TestSession().tree.index.at(40), first);
  EXPECT_EQ(TestSession().tree.index.size(), 3u);
  TestSession().tree.FreeNode(second);
  TestSession().tree.Attach(first);
  EXPECT_EQ(CheckTree(), 3u);
}

TEST_F(NodeTest, AttachInsertsAtTheHeadOfTheFoundFolder) {
  NODE* folder = Folder(20, kRootId, u"Docs");
  EXPECT_EQ(folder->parent, TestSession().tree.root);
  EXPECT_EQ(TestSession().tree.root->firstChild, folder);  // "Lost" stays last
  EXPECT_EQ(folder->next, Lost());
  NODE* a = File(100, 20);
  NODE* b = File(101, 20);
  EXPECT_EQ(Children(folder), (std::vector<NODE*>{b, a}));
  EXPECT_EQ(a->parent, folder);
  EXPECT_EQ(b->parent, folder);
  EXPECT_EQ(TestSession().tree.index.size(), 3u);  // files are not indexed
}

TEST_F(NodeTest, AttachLinksAWholeSiblingRun) {
  NODE* folder = Folder(20, kRootId);
  NODE* old = File(100, 20);
  NODE* x = Make(200, 20, NODE_LIVE);
  NODE* y = Make(201, 20, NODE_LIVE);
  NODE* z = Make(202, 20, 0);
  x->next = y;
  y->next = z;
  TestSession().tree.Attach(x);
  EXPECT_EQ(Children(folder), (std::vector<NODE*>{x, y, z, old}));
  for (NODE* n : {x, y, z}) EXPECT_EQ(n->parent, folder);
  EXPECT_EQ(CheckTree(), 7u);
}

TEST_F(NodeTest, UnknownParentGetsAPlaceholderThatEndsUnderLost) {
  NODE* file = File(100, 77);
  ASSERT_EQ(TestSession().tree.index.count(77), 1u);
  NODE* placeholder = TestSession().tree.index.at(77);
  EXPECT_EQ(file->parent, placeholder);
  EXPECT_EQ(placeholder->firstChild, file);
  EXPECT_EQ(placeholder->id, 77u);
  EXPECT_EQ(placeholder->parentId, NODE_UNKNOWN_PARENT);
  EXPECT_EQ(placeholder->flags, NODE_FOLDER);
  EXPECT_EQ(placeholder->name, u"#77");
  EXPECT_EQ(placeholder->nameLength, 3);
  EXPECT_EQ(placeholder->parent, nullptr);  // not in the tree until adopted
  NODE* sibling = File(101, 77);
  EXPECT_EQ(Children(placeholder), (std::vector<NODE*>{sibling, file}));

  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(placeholder->parent, Lost());
  EXPECT_EQ(placeholder->parentId, 0u);
  EXPECT_EQ(Children(Lost()), std::vector<NODE*>{placeholder});
  TestSession().tree.AdoptOrphans();  // idempotent
  EXPECT_EQ(Children(Lost()), std::vector<NODE*>{placeholder});
  EXPECT_EQ(CheckTree(), 5u);
}

TEST_F(NodeTest, PlaceholderNamesUseTheWholeUnsignedId) {
  File(100, 4294967294u);
  const NODE* placeholder = TestSession().tree.index.at(4294967294u);
  EXPECT_EQ(placeholder->name, u"#4294967294");
  EXPECT_EQ(placeholder->nameLength, 11);
}

TEST_F(NodeTest, PlaceholderTakesTheRealFolderWhenItTurnsUp) {
  NODE* file = File(100, 77);
  NODE* placeholder = TestSession().tree.index.at(77);
  // The folder's own record, met later: the placeholder takes its name and parent and is linked.
  NODE* real = Make(77, 20, NODE_FOLDER | NODE_LIVE, u"Photos");
  ASSERT_EQ(TestSession().tree.FindOrAdd(real), placeholder);
  TestSession().tree.SetName(*placeholder, real->name.ToU16());
  placeholder->flags = real->flags;
  placeholder->parentId = real->parentId;
  TestSession().tree.FreeNode(real);
  NODE* parent = Folder(20, kRootId, u"Home");
  TestSession().tree.Attach(placeholder);
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(placeholder->parent, parent);
  EXPECT_EQ(placeholder->firstChild, file);
  EXPECT_EQ(Lost()->firstChild, nullptr);
  EXPECT_EQ(CheckTree(), 5u);
}

TEST_F(NodeTest, ParentIdZeroMeansLost) {
  NODE* file = File(100, 0);
  EXPECT_EQ(file->parent, Lost());
  EXPECT_EQ(Lost()->firstChild, file);
}

TEST_F(NodeTest, FolderNamingItselfAsParentGoesUnderLost) {
  NODE* folder = Folder(30, 30);
  EXPECT_EQ(folder->parent, Lost());
  EXPECT_EQ(CheckTree(), 3u);
}

TEST_F(NodeTest, FolderNamingItsDescendantAsParentGoesUnderLost) {
  // A (40) names 41 as parent, which is not known yet: placeholder #41 holds A.
  NODE* a = Folder(40, 41, u"A");
  NODE* placeholder = TestSession().tree.index.at(41);
  NODE* file = File(100, 40);
  // Then folder 41 turns up naming A as its parent: linking it would close 41 -> 40 -> 41.
  placeholder->parentId = 40;
  TestSession().tree.Attach(placeholder);
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(placeholder->parent, Lost());
  EXPECT_EQ(a->parent, placeholder);
  EXPECT_EQ(file->parent, a);
  EXPECT_EQ(CheckTree(), 5u);
}

TEST_F(NodeTest, LongerCyclesThroughPlaceholdersAreBroken) {
  // 50 -> 51 -> 52 -> 50, built the way the walks do it: each placeholder later learns its parent from
  // its folder's record and is attached.
  NODE* a = Folder(50, 51);
  NODE* p51 = TestSession().tree.index.at(51);
  EXPECT_EQ(a->parent, p51);
  p51->parentId = 52;
  TestSession().tree.Attach(p51);
  NODE* p52 = TestSession().tree.index.at(52);
  EXPECT_EQ(p51->parent, p52);
  p52->parentId = 50;
  TestSession().tree.Attach(p52);
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(p52->parent, Lost());
  EXPECT_EQ(CheckTree(), TestSession().tree.index.size());
}

TEST_F(NodeTest, NodeAlreadyLinkedMovesAloneAndIsNeverInTwoLists) {
  // Two records claim id 60: the first linked it under the root beside its siblings.
  NODE* before = Folder(61, kRootId, u"Before");
  NODE* dup = Folder(60, kRootId, u"Twice");
  NODE* after = Folder(62, kRootId, u"After");
  NODE* child = File(100, 60);
  NODE* target = Folder(80, kRootId, u"Target");
  ASSERT_EQ(Children(TestSession().tree.root), (std::vector<NODE*>{target, after, dup, before, Lost()}));
  // The second record names folder 80 as the parent.
  dup->parentId = 80;
  TestSession().tree.Attach(dup);
  EXPECT_EQ(Children(TestSession().tree.root), (std::vector<NODE*>{target, after, before, Lost()}));
  EXPECT_EQ(Children(target), std::vector<NODE*>{dup});
  EXPECT_EQ(dup->parent, target);
  EXPECT_EQ(dup->next, nullptr);
  EXPECT_EQ(dup->firstChild, child);
  // Attaching again to the folder it is in changes nothing.
  TestSession().tree.Attach(dup);
  EXPECT_EQ(Children(target), std::vector<NODE*>{dup});
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(CheckTree(), 7u);
}

TEST_F(NodeTest, NodeAlreadyLinkedThatWouldCloseACycleMovesUnderLost) {
  NODE* a = Folder(60, kRootId, u"A");
  NODE* b = Folder(61, 60, u"B");
  // A second record for 60 names B, A's own child, as the parent.
  a->parentId = 61;
  TestSession().tree.Attach(a);
  EXPECT_EQ(a->parent, Lost());
  EXPECT_EQ(b->parent, a);
  EXPECT_FALSE(IsChildOf(a, TestSession().tree.root));
  EXPECT_EQ(CheckTree(), 4u);
}

TEST_F(NodeTest, RootAndLostNeverMove) {
  NODE* folder = Folder(20, kRootId);
  // Damaged records that claim the ids of the root and of "Lost".
  TestSession().tree.root->parentId = 20;
  TestSession().tree.Attach(TestSession().tree.root);
  Lost()->parentId = 20;
  TestSession().tree.Attach(Lost());
  TestSession().tree.root->parentId = NODE_UNKNOWN_PARENT;
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(TestSession().tree.root->parent, nullptr);
  EXPECT_EQ(Lost()->parent, TestSession().tree.root);
  EXPECT_EQ(folder->firstChild, nullptr);
  EXPECT_EQ(Children(TestSession().tree.root), (std::vector<NODE*>{folder, Lost()}));
  EXPECT_EQ(CheckTree(), 3u);
}

TEST_F(NodeTest, FreeSubtreeGivesBackADeepChainWithoutRecursion) {
  NODE* top = Make(999, kRootId, NODE_FOLDER | NODE_LIVE);
  NODE* parent = top;
  std::set<NODE*> chain{top};
  for (std::uint32_t depth = 0; depth < 100000; ++depth) {
    NODE* folder = Make(1000 + depth, parent->id, NODE_FOLDER | NODE_LIVE);
    folder->parent = parent;
    folder->next = parent->firstChild;
    parent->firstChild = folder;
    parent = folder;
    chain.insert(folder);
  }
  TestSession().tree.ReleaseIndex();
  TestSession().tree.FreeSubtree(top);
  // The nodes given back are handed out again, cleared.
  NODE* reused = TestSession().tree.NewNode();
  EXPECT_TRUE(chain.contains(reused));
  EXPECT_EQ(reused->firstChild, nullptr);
  EXPECT_EQ(reused->parent, nullptr);
  EXPECT_TRUE(reused->name.empty());
}

TEST_F(NodeTest, ReleaseDropsAWideTreeAndItsIndex) {
  Folder(20, kRootId);
  for (std::uint32_t i = 0; i < 100000; ++i) File(1000 + i, 20);
  TestSession().tree.Release();
  EXPECT_EQ(TestSession().tree.root, nullptr);
  EXPECT_TRUE(TestSession().tree.index.empty());
  EXPECT_EQ(TestSession().tree.Lost(), nullptr);
}

// The tree's blocks come zeroed and already in place; memory the machine cannot give is a bad_alloc, which
// the scan turns into its out-of-memory message, not a crash.
TEST(PopulatedMemoryTest, BlocksAreZeroedMovableAndAnImpossibleSizeIsABadAlloc) {
  PopulatedMemory block(std::size_t{64} * 1024);
  const auto* bytes = static_cast<const std::uint8_t*>(block.data());
  EXPECT_TRUE(std::all_of(bytes, bytes + block.size(), [](std::uint8_t b) { return b == 0; }));
  PopulatedMemory moved(std::move(block));
  EXPECT_EQ(moved.data(), bytes);
  EXPECT_EQ(block.data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from block owns nothing
  EXPECT_THROW(PopulatedMemory(std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
}

TEST_F(NodeTest, ResetVolumeStateLeavesNothing) {
  Folder(20, kRootId);
  File(100, 20);
  File(101, 77);  // a placeholder not adopted yet: released with the tree all the same
  TestSession().volume.fsType = FS_NTFS;
  TestSession().volume.totalSectors = 1000;
  TestSession().Reset();
  EXPECT_EQ(TestSession().tree.root, nullptr);
  EXPECT_TRUE(TestSession().tree.index.empty());
  EXPECT_EQ(TestSession().volume.fsType, FS_NONE);
  EXPECT_EQ(TestSession().volume.totalSectors, 0u);
  EXPECT_EQ(TestSession().source, nullptr);
  EXPECT_EQ(TestSession().tree.Lost(), nullptr);
}

TEST_F(NodeTest, NumberNameAndNameLength) {
  EXPECT_EQ(NumberName(0), u"#0");
  EXPECT_EQ(NumberName(4294967295u), u"#4294967295");
  NODE node;
  TestSession().tree.SetName(node, std::u16string(300, u'a'));
  EXPECT_EQ(node.nameLength, 300 % 256);
  EXPECT_EQ(node.name.size(), 300u);
}

// Names live in the tree's pool, filled chunk after chunk: every name stays as it was set while more are
// added, whatever its length, and a stream's share of a name is kept with it.
TEST_F(NodeTest, NamesKeptInTheTreeStayAsSetAcrossThePoolsChunks) {
  FoundTree tree;
  EXPECT_TRUE(NODE{}.name.empty());
  std::vector<NODE*> nodes;
  std::vector<std::u16string> expected;
  for (std::uint32_t i = 0; i < 40'000; ++i) {
    NODE* node = tree.NewNode();
    // Mostly short names, now and then one far longer than a chunk's rest.
    std::u16string name = i % 997 == 0 ? std::u16string(60'000, u'x') : NumberName(i);
    tree.SetName(*node, name, i % 3 == 0 ? 1 : 0);
    nodes.push_back(node);
    expected.push_back(std::move(name));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i]->name.ToU16(), expected[i]) << i;
    ASSERT_EQ(nodes[i]->name.StreamLength(), i % 3 == 0 ? 1U : 0U) << i;
  }
  NODE copy = *nodes[5];
  EXPECT_EQ(copy.name, u"#5");
}

// Names whose units all fit a byte are kept one byte per unit; every name reads back unit for unit, through
// a later rewrite of its record (times, share) too, at odd and even lengths and at the size limit of the
// narrow form.
TEST_F(NodeTest, NarrowAndWideNamesReadBackUnitForUnit) {
  struct Case {
    std::u16string name;
    std::size_t stream;
  };
  const Case cases[] = {
      {u"", 0},
      {u"a", 0},
      {u"report.txt", 0},
      {u"caf\u00e9 \u00ff\u00a0x", 0},  // Latin-1 letters, one byte each
      {u"\u65e5\u672c\u8a9e.txt", 0},   // wide
      {u"smile \U0001F600", 0},         // a surrogate pair
      {u"mixed\u00e9\u0100", 0},        // one unit past a byte
      {u"file.txt:stream", 6},
      {u"\u00e9t\u00e9:\u6d41", 1},
      {std::u16string(NodeName::kNarrowMax, u'n'), 0},
      {std::u16string(NodeName::kNarrowMax + 1, u'n'), 0},
  };
  FoundTree& tree = TestSession().tree;
  const ItemTimes times{{133'000'000'000'000'000, false}, {133'000'000'000'000'001, false}, {}, {}};
  for (const Case& c : cases) {
    NODE* node = tree.NewNode();
    tree.SetName(*node, c.name, c.stream);
    const auto check = [&](const char* after) {
      EXPECT_EQ(node->name.size(), c.name.size()) << after;
      EXPECT_EQ(node->name.ToU16(), c.name) << after;
      EXPECT_EQ(NameText(node->name).View(), c.name) << after;
      EXPECT_TRUE(node->name == c.name) << after;
      EXPECT_EQ(node->name.StreamLength(), c.stream) << after;
      for (std::size_t i = 0; i < c.name.size(); ++i) ASSERT_EQ(node->name[i], c.name[i]) << after << " " << i;
    };
    check("named");
    tree.SetTimes(*node, times);
    check("timed");
    tree.SetRecoverable(*node, 42);
    check("with its share");
    EXPECT_EQ(node->Times(), times);
    EXPECT_EQ(node->Recoverable(), 42);
    if (!c.name.empty()) {
      EXPECT_FALSE(node->name == c.name.substr(1));
    }
  }
}

// ScanVolume over real, empty FAT volumes.
class EmptyScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  std::filesystem::path Make(const std::string& name, unsigned megabytes, const std::string& mkfs) {
    auto image = dir_.path() / name;
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(megabytes) + "M " + image.string()), 0);
    EXPECT_EQ(RunCommand(mkfs + " " + image.string() + " >/dev/null"), 0);
    return image;
  }
  static void ExpectOnlyEmptyLost(std::uint32_t rootId) {
    ASSERT_NE(TestSession().tree.root, nullptr);
    EXPECT_EQ(TestSession().tree.root->name, u".");
    EXPECT_EQ(TestSession().tree.root->flags, 3);
    EXPECT_EQ(TestSession().tree.root->id, rootId);
    EXPECT_EQ(TestSession().tree.root->parentId, rootId);
    const NODE* lost = TestSession().tree.root->firstChild;
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->name, u"Lost");
    EXPECT_EQ(lost->parentId, rootId);
    EXPECT_EQ(lost->next, nullptr);
    EXPECT_EQ(lost->firstChild, nullptr);
    EXPECT_TRUE(TestSession().tree.index.empty());  // released at the end of every scan
  }
  TempDir dir_;
};

TEST_F(EmptyScanTest, EmptyVolumesGiveRootWithAnEmptyLost) {
  const auto fat16 = Make("fat16.img", 40, "mkfs.fat -F 16");
  const auto fat32 = Make("fat32.img", 64, "mkfs.fat -F 32");
  RecordingJobWindow window;
  RecordingMessageBoxes boxes;

  ASSERT_TRUE(OpenImageVolume(fat16));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 1);
  ExpectOnlyEmptyLost(1);

  // Another drive: reset, then scan; nothing of the first tree is left (ASan checks the release).
  TestSession().Reset();
  EXPECT_EQ(TestSession().tree.root, nullptr);
  ASSERT_TRUE(OpenImageVolume(fat32));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 1);
  ExpectOnlyEmptyLost(2);

  // A lost drive is scanned again without a reset: the scan releases the earlier tree itself.
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 1);
  ExpectOnlyEmptyLost(2);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(EmptyScanTest, StoppedScanReturnsZeroWithAConsistentTree) {
  const auto fat32 = Make("fat32.img", 64, "mkfs.fat -F 32");
  ASSERT_TRUE(OpenImageVolume(fat32));
  RecordingJobWindow window;
  TestSession().job.runFlag = 0;
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 0);
  ExpectOnlyEmptyLost(2);
}

}  // namespace

}  // namespace vqu
