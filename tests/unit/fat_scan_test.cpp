// The FAT walk: cluster chains, directory-entry rules, the verify and merge walks, the cluster sweep of
// a lost volume, stopping and progress. Parse rules run on in-memory buffers; everything that reads the
// medium runs on small images built byte by byte.

#include "engine/fat_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/dos_date.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/job_messages.h"
#include "platform/source.h"
#include "platform/utf.h"
#include "support/fat_builder.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace {

const std::uint16_t DATE_A = MakeDosDate(2021, 3, 14);
const std::uint16_t DATE_B = MakeDosDate(2022, 7, 1);
const std::uint16_t DATE_C = MakeDosDate(2023, 11, 30);

std::string Text(std::u16string_view name) { return ToUtf8(name); }

// Children in disk order (lists are built by inserting at the head).
std::vector<NODE*> ChildrenInDiskOrder(const NODE* folder) {
  std::vector<NODE*> children;
  for (NODE* child = folder->firstChild; child != nullptr; child = child->next) children.push_back(child);
  std::reverse(children.begin(), children.end());
  return children;
}

std::vector<std::string> ChildNames(const NODE* folder) {
  std::vector<std::string> names;
  for (const NODE* child : ChildrenInDiskOrder(folder)) names.push_back(Text(child->name.ToU16()));
  return names;
}

const NODE* Child(const NODE* folder, std::u16string_view name) {
  if (folder == nullptr) return nullptr;
  for (const NODE* child = folder->firstChild; child != nullptr; child = child->next) {
    if (child->name == name) return child;
  }
  return nullptr;
}

// A node by its "/"-separated path below the root.
const NODE* At(std::u16string_view path) {
  const NODE* node = TestSession().tree.root;
  while (node != nullptr && !path.empty()) {
    const std::size_t slash = path.find(u'/');
    node = Child(node, path.substr(0, slash));
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  }
  return node;
}

std::size_t CountNodes(const NODE* folder) {
  std::size_t count = 0;
  std::vector<const NODE*> pending = {folder};
  while (!pending.empty()) {
    const NODE* current = pending.back();
    pending.pop_back();
    for (const NODE* child = current->firstChild; child != nullptr; child = child->next) {
      ++count;
      pending.push_back(child);
    }
  }
  return count;
}

std::vector<std::uint8_t> EntryBuffer(const std::vector<DirEntry>& entries, std::size_t size = 512) {
  std::vector<std::uint8_t> buffer(std::max(size, entries.size() * 32), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) std::copy(entries[i].begin(), entries[i].end(), &buffer[i * 32]);
  return buffer;
}

std::vector<DirEntry> Concat(std::vector<DirEntry> first, const std::vector<DirEntry>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

DirEntry WithByte(DirEntry entry, std::size_t offset, std::uint8_t value) {
  entry[offset] = value;
  return entry;
}

// Every read the volume makes, to show where damaged numbers would have led.
std::vector<std::pair<std::uint64_t, std::size_t>> g_reads;
std::uint32_t RecordRead(std::uint64_t offset, std::size_t length) {
  g_reads.emplace_back(offset, length);
  return 0;
}

class FatScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    TestSession().Reset();
    g_reads.clear();
  }
  void TearDown() override {
    TestSession().job.runFlag = 1;
    SetReadFaultInjector(nullptr);
    TestSession().Reset();
  }

  // A bare volume for the parse rules, which read only fsType and clusterCount.
  void UseGeometry(std::uint8_t fsType, std::uint32_t clusterCount = 1000) {
    TestSession().volume = VOLUME{};
    TestSession().volume.fsType = fsType;
    TestSession().volume.clusterCount = clusterCount;
    TestSession().tree.Start(fsType);
  }

  // A folder node below the root, as the parent's entry made it.
  NODE* AddFolder(std::uint32_t id, std::uint8_t flags, std::uint16_t createDate = DATE_A) {
    NODE* folder = TestSession().tree.NewNode();
    folder->id = id;
    folder->parentId = TestSession().tree.root->id;
    folder->flags = flags;
    folder->createDate = createDate;
    TestSession().tree.SetName(*folder, u"folder");
    folder->parent = TestSession().tree.root;
    folder->next = TestSession().tree.root->firstChild;
    TestSession().tree.root->firstChild = folder;
    return folder;
  }

  TempDir dir;
};

// ---------------------------------------------------------------------------------------------------
// Names

struct NameCase {
  const char* what;
  std::vector<DirEntry> entries;
  std::u16string name;
  std::uint8_t flags;
};

TEST_F(FatScanTest, NamesComeFromLongNamesOrTheShortName) {
  const DirEntry shortFile = ShortEntry("LONGFI~1TXT", ATTR_FILE, 10, 7);
  const std::vector<NameCase> cases = {
      {"long name over two entries", Concat(LongNameEntries(u"A long file name.txt"), {shortFile}),
       u"A long file name.txt", 1},
      {"pieces lose trailing spaces",
       {LongNameEntry(0x42, std::u16string(u"def\0\uFFFF\uFFFF\uFFFF\uFFFF\uFFFF\uFFFF\uFFFF\uFFFF\uFFFF", 13)),
        LongNameEntry(0x01, u"abc          "), shortFile},
       u"abcdef",
       1},
      {"pieces lose trailing U+00FF", {LongNameEntry(0x41, u"abc\u00FF\u00FF \u00FF      "), shortFile}, u"abc", 1},
      {"a piece ends at its first NUL",
       {LongNameEntry(0x41, std::u16string(u"ab\0cdefghijkl", 13)), shortFile},
       u"ab",
       1},
      {"non-ASCII long name", Concat(LongNameEntries(u"Bücher – 目録"), {shortFile}), u"Bücher – 目録", 1},
      {"deleted file keeps its long name",
       {Deleted(LongNameEntries(u"Deleted report.doc")[0]), Deleted(LongNameEntries(u"Deleted report.doc")[1]),
        Deleted(ShortEntry("DELETE~1DOC", ATTR_FILE, 10, 7))},
       u"Deleted report.doc",
       0},
      {"8.3 name", {ShortEntry("README  TXT", ATTR_FILE, 10, 7)}, u"README.TXT", 1},
      {"8.3 name without extension", {ShortEntry("MAKEFILE   ", ATTR_FILE, 10, 7)}, u"MAKEFILE", 1},
      {"deleted 8.3 name starts with X", {Deleted(ShortEntry("README  TXT", ATTR_FILE, 10, 7))}, u"XEADME.TXT", 0},
      {"deleted 8.3 folder", {Deleted(ShortEntry("OLDDIR     ", ATTR_DIR, 10))}, u"XLDDIR", 2},
      {"8.3 bytes are code page 437", {ShortEntry("CAF\x90    TXT", ATTR_FILE, 10, 7)}, u"CAF\u00C9.TXT", 1},
      {"0xC9 is a box corner in code page 437, not Latin-1",
       {ShortEntry("CAF\xC9    TXT", ATTR_FILE, 10, 7)},
       u"CAF\u2554.TXT",
       1},
      {"control bytes show as their OEM glyphs",
       {ShortEntry("A\x01\x1F\x7F    TXT", ATTR_FILE, 10, 7)},
       u"A\u263A\u25BC\u2302.TXT",
       1},
      {"a first byte 0x05 stands for 0xE5",
       {ShortEntry("\x05"
                   "BC     TXT",
                   ATTR_FILE, 10, 7)},
       u"\u03C3BC.TXT",
       1},
      {"lower-case base", {WithByte(ShortEntry("NOTES   TXT", ATTR_FILE, 10, 7), 12, 0x08)}, u"notes.TXT", 1},
      {"lower-case extension", {WithByte(ShortEntry("NOTES   TXT", ATTR_FILE, 10, 7), 12, 0x10)}, u"NOTES.txt", 1},
      {"lower-case both, other bits ignored",
       {WithByte(ShortEntry("NOTES1  TXT", ATTR_FILE, 10, 7), 12, 0x1B)},
       u"notes1.txt",
       1},
      {"lower case touches only A to Z",
       {WithByte(ShortEntry("\x8E"
                            "AB1    TXT",
                            ATTR_FILE, 10, 7),
                 12, 0x08)},
       u"\u00C4ab1.TXT",
       1},
      {"a deleted lower-case name",
       {Deleted(WithByte(ShortEntry("OLDNOTESTXT", ATTR_FILE, 10, 7), 12, 0x18))},
       u"Xldnotes.txt",
       0},
      {"live folder", {ShortEntry("SUBDIR     ", ATTR_DIR, 10, 99)}, u"SUBDIR", 3},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    UseGeometry(FS_FAT32);
    const std::vector<std::uint8_t> buffer = EntryBuffer(c.entries);
    ParseFatEntries(TestSession(), buffer, TestSession().tree.root, WALK_VERIFY);
    const NODE* node = TestSession().tree.root->firstChild;
    EXPECT_EQ(Text(node->name.ToU16()), Text(c.name));
    EXPECT_EQ(node->nameLength, c.name.size());
    EXPECT_EQ(node->flags, c.flags);
    EXPECT_EQ(node->id, 10U);
    EXPECT_EQ(node->parentId, TestSession().tree.root->id);
    EXPECT_EQ(node->parent, TestSession().tree.root);
    EXPECT_EQ(node->size, node->IsFolder() ? 0U : 7U);
  }
}

TEST_F(FatScanTest, EntryFieldsBecomeNodeFields) {
  UseGeometry(FS_FAT16);
  const std::vector<std::uint8_t> buffer =
      EntryBuffer({ShortEntry("DATA    BIN", ATTR_FILE | 0x01, 0x00010203, 0xFEDCBA98, DATE_A, DATE_B)});
  TestSession().volume.clusterCount = 0x00020000;
  ParseFatEntries(TestSession(), buffer, TestSession().tree.root, WALK_VERIFY);
  const NODE* node = Child(TestSession().tree.root, u"DATA.BIN");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->id, 0x00010203U);  // high half at 20, low half at 26
  EXPECT_EQ(node->size, 0xFEDCBA98U);
  EXPECT_EQ(node->createDate, DATE_A);
  EXPECT_EQ(node->accessDate, DATE_B);
  EXPECT_EQ(node->recordSector, 0U);
}

TEST_F(FatScanTest, LongNameLengthIsKeptModulo256) {
  UseGeometry(FS_FAT32);
  const std::u16string longName(260, u'n');
  const std::vector<std::uint8_t> buffer =
      EntryBuffer(Concat(LongNameEntries(longName), {ShortEntry("NNNNNN~1   ", ATTR_FILE, 10, 1)}), 1024);
  ParseFatEntries(TestSession(), buffer, TestSession().tree.root, WALK_VERIFY);
  const NODE* node = Child(TestSession().tree.root, longName);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->nameLength, 260 % 256);
}

// ---------------------------------------------------------------------------------------------------
// Which entries are listed and where a folder ends

struct ListCase {
  const char* what;
  std::uint8_t fsType;
  std::vector<DirEntry> entries;
  std::vector<std::string> listed;  // disk order
  int result;
};

TEST_F(FatScanTest, SkipAndEndRules) {
  const DirEntry good = ShortEntry("GOOD    TXT", ATTR_FILE, 10, 5);
  const DirEntry after = ShortEntry("AFTER   TXT", ATTR_FILE, 11, 5);
  const std::vector<DirEntry> longRun = LongNameEntries(u"Long name.txt");
  const std::vector<ListCase> cases = {
      {"size 0 file has cluster 0", FS_FAT32, {ShortEntry("EMPTY   TXT", ATTR_FILE, 0, 0), good}, {"GOOD.TXT"}, 0},
      {"cluster 1", FS_FAT16, {ShortEntry("ONE     TXT", ATTR_FILE, 1, 5), good}, {"GOOD.TXT"}, 0},
      {"cluster 2 on FAT32 is the root", FS_FAT32, {ShortEntry("TWO     TXT", ATTR_FILE, 2, 5), good}, {"GOOD.TXT"}, 0},
      {"cluster 2 on FAT16 is data", FS_FAT16, {ShortEntry("TWO     TXT", ATTR_FILE, 2, 5)}, {"TWO.TXT"}, 0},
      {"cluster equal to clusterCount", FS_FAT32, {ShortEntry("LAST    TXT", ATTR_FILE, 1000, 5)}, {"LAST.TXT"}, 0},
      {"cluster past clusterCount", FS_FAT32, {ShortEntry("PAST    TXT", ATTR_FILE, 1001, 5), good}, {"GOOD.TXT"}, 0},
      {"high half makes the cluster too large",
       FS_FAT16,
       {WithByte(ShortEntry("HIGH    TXT", ATTR_FILE, 10, 5), 20, 1), good},
       {"GOOD.TXT"},
       0},
      {"cluster of the folder itself", FS_FAT32, {ShortEntry("SELF       ", ATTR_DIR, 40, 0), good}, {"GOOD.TXT"}, 0},
      {"attribute 0 is a plain file",
       FS_FAT32,
       {ShortEntry("NOATTR  TXT", 0x00, 12, 5), good},
       {"NOATTR.TXT", "GOOD.TXT"},
       0},
      {"read-only, hidden, system files", FS_FAT32, {ShortEntry("RHS     TXT", 0x27, 12, 5)}, {"RHS.TXT"}, 0},
      {"volume label first is passed over",
       FS_FAT32,
       {ShortEntry("MYDISK     ", ATTR_LABEL, 12, 5), good},
       {"GOOD.TXT"},
       0},
      {"volume label later is an entry",
       FS_FAT32,
       {good, ShortEntry("MYDISK     ", ATTR_LABEL, 12, 5)},
       {"GOOD.TXT", "MYDISK"},
       0},
      {"case bytes 0x08 0x10 0x18 pass and set the case",
       FS_FAT32,
       {WithByte(ShortEntry("A       TXT", ATTR_FILE, 12, 1), 12, 0x08),
        WithByte(ShortEntry("B       TXT", ATTR_FILE, 13, 1), 12, 0x10),
        WithByte(ShortEntry("C       TXT", ATTR_FILE, 14, 1), 12, 0x18)},
       {"a.TXT", "B.txt", "c.txt"},
       0},
      {"other case bytes keep the entry (Windows sets other bits for encrypted files)",
       FS_FAT32,
       {WithByte(ShortEntry("A       TXT", ATTR_FILE, 12, 1), 12, 0x01),
        WithByte(ShortEntry("B       TXT", ATTR_FILE, 13, 1), 12, 0x20), good},
       {"A.TXT", "B.TXT", "GOOD.TXT"},
       0},
      {"long-name attribute with a type byte is a short entry",
       FS_FAT32,
       {WithByte(ShortEntry("ODD     TXT", ATTR_LFN, 12, 3), 12, 0x08)},
       {"odd.TXT"},
       0},
      {"a skipped entry drops its long name",
       FS_FAT32,
       Concat(longRun, {ShortEntry("LONGNA~1TXT", ATTR_FILE, 0, 0), good}),
       {"GOOD.TXT"},
       0},
      {"first byte 0 ends the folder",
       FS_FAT32,
       {good, WithByte(ShortEntry("ENDED   TXT", ATTR_FILE, 11, 5), 0, 0), after},
       {"GOOD.TXT"},
       1},
      {"attribute above 0x30 ends the folder",
       FS_FAT32,
       {good, ShortEntry("ODD     TXT", 0x31, 11, 5), after},
       {"GOOD.TXT"},
       1},
      {"attribute 0x18 ends the folder",
       FS_FAT32,
       {good, ShortEntry("ODD     TXT", 0x18, 11, 5), after},
       {"GOOD.TXT"},
       1},
      {"after a long-name run no end test applies",
       FS_FAT32,
       Concat(longRun, {ShortEntry("LONGNA~1TXT", 0x31, 12, 5), after}),
       {"Long name.txt", "AFTER.TXT"},
       0},
      {"after a long-name run 0x18 is skipped, not an end",
       FS_FAT32,
       Concat(longRun, {ShortEntry("LONGNA~1TXT", 0x18, 12, 5), after}),
       {"AFTER.TXT"},
       0},
      {"after a long-name run an attribute above 0x38 is skipped",
       FS_FAT32,
       Concat(longRun, {ShortEntry("LONGNA~1TXT", 0x39, 12, 5), after}),
       {"AFTER.TXT"},
       0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    UseGeometry(c.fsType);
    NODE* folder = AddFolder(40, NODE_FOLDER | NODE_LIVE);
    const std::vector<std::uint8_t> buffer = EntryBuffer(c.entries, c.result == 0 ? c.entries.size() * 32 : 512);
    EXPECT_EQ(ParseFatEntries(TestSession(), buffer, folder, WALK_VERIFY), c.result);
    EXPECT_EQ(ChildNames(folder), c.listed);
  }
}

TEST_F(FatScanTest, BufferEndingInsideALongNameRunGoesOnWithTheNextCluster) {
  UseGeometry(FS_FAT32);
  const std::vector<DirEntry> run = LongNameEntries(u"Name split across clusters.txt");
  const std::vector<std::uint8_t> buffer = EntryBuffer(Concat({ShortEntry("FIRST   TXT", ATTR_FILE, 10, 1)}, run), 0);
  EXPECT_EQ(ParseFatEntries(TestSession(), buffer, TestSession().tree.root, WALK_VERIFY), 0);
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "FIRST.TXT"}));

  // A trailing piece of an entry is no entry.
  std::vector<std::uint8_t> ragged = EntryBuffer({ShortEntry("FIRST   TXT", ATTR_FILE, 10, 1)}, 0);
  ragged.resize(ragged.size() + 16, 'A');
  UseGeometry(FS_FAT32);
  EXPECT_EQ(ParseFatEntries(TestSession(), ragged, TestSession().tree.root, WALK_VERIFY), 0);
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "FIRST.TXT"}));
}

TEST_F(FatScanTest, EverythingInADeletedFolderIsDeleted) {
  UseGeometry(FS_FAT32);
  NODE* deleted = AddFolder(20, NODE_FOLDER);
  NODE* live = AddFolder(21, NODE_FOLDER | NODE_LIVE);
  const std::vector<std::uint8_t> buffer =
      EntryBuffer({ShortEntry("FILE    TXT", ATTR_FILE, 30, 4), ShortEntry("SUB        ", ATTR_DIR, 31),
                   Deleted(ShortEntry("GONE    TXT", ATTR_FILE, 32, 4))});
  ParseFatEntries(TestSession(), buffer, deleted, WALK_VERIFY);
  ParseFatEntries(TestSession(), buffer, live, WALK_VERIFY);
  EXPECT_EQ(Child(deleted, u"FILE.TXT")->flags, 0);
  EXPECT_EQ(Child(deleted, u"SUB")->flags, NODE_FOLDER);
  EXPECT_EQ(Child(deleted, u"XONE.TXT")->flags, 0);
  EXPECT_EQ(Child(live, u"FILE.TXT")->flags, NODE_LIVE);
  EXPECT_EQ(Child(live, u"SUB")->flags, NODE_FOLDER | NODE_LIVE);
  EXPECT_EQ(Child(live, u"XONE.TXT")->flags, 0);
  EXPECT_EQ(Child(live, u"FILE.TXT")->parentId, 21U);
}

// ---------------------------------------------------------------------------------------------------
// Verify and merge modes

struct VerifyCase {
  const char* what;
  std::uint32_t own;
  std::uint32_t up;
  std::uint16_t dotDate;
  std::uint16_t dotDotDate;
  bool accepted;
};

TEST_F(FatScanTest, VerifyModeReadsOnlyAFolderWhoseClusterIsStillItsOwn) {
  // The folder: cluster 40, entry in the root (2), made on DATE_A.
  const std::vector<VerifyCase> cases = {
      {"own folder, parent given as 0", 40, 0, DATE_A, DATE_A, true},
      {"own folder, parent given as the root cluster", 40, 2, DATE_A, DATE_A, true},
      {"cluster now holds another folder", 41, 0, DATE_A, DATE_A, false},
      {"cluster belongs to a folder elsewhere", 40, 77, DATE_A, DATE_A, false},
      {"folder made again on another day", 40, 0, DATE_B, DATE_B, false},
      {"the date compared is that of \"..\"", 40, 0, DATE_B, DATE_A, true},
      {"not that of \".\"", 40, 0, DATE_A, DATE_B, false},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    UseGeometry(FS_FAT32);
    NODE* folder = AddFolder(40, NODE_FOLDER);
    const std::vector<std::uint8_t> buffer = EntryBuffer(
        {DotEntry(c.own, c.dotDate), DotDotEntry(c.up, c.dotDotDate), ShortEntry("INSIDE  TXT", ATTR_FILE, 50, 1)});
    const int result = ParseFatEntries(TestSession(), buffer, folder, WALK_VERIFY);
    EXPECT_EQ(result, 1);  // either rejected or ended by the free entry after INSIDE.TXT
    EXPECT_EQ(folder->firstChild != nullptr, c.accepted);
    const auto indexed = TestSession().tree.index.find(40);
    EXPECT_EQ(indexed != TestSession().tree.index.end() && indexed->second == folder, c.accepted);

    // Merge mode does not check: it only steps past the two entries.
    UseGeometry(FS_FAT32);
    folder = AddFolder(40, NODE_FOLDER);
    ParseFatEntries(TestSession(), buffer, folder, WALK_MERGE);
    EXPECT_EQ(ChildNames(folder), std::vector<std::string>{"INSIDE.TXT"});
  }
}

struct MergeCase {
  const char* what;
  DirEntry entry;
  std::string expectedName;
  std::uint8_t expectedFlags;
};

TEST_F(FatScanTest, MergeModeNamesSweptFoldersAndAddsFiles) {
  const std::vector<MergeCase> cases = {
      {"same creation day", ShortEntry("PHOTOS     ", ATTR_DIR, 9, 0, DATE_B, DATE_C), "PHOTOS", 3},
      {"entry made later than the swept folder", ShortEntry("PHOTOS     ", ATTR_DIR, 9, 0, DATE_C, DATE_C), "PHOTOS",
       3},
      {"entry older than the swept folder", ShortEntry("PHOTOS     ", ATTR_DIR, 9, 0, DATE_A, DATE_C), "#9", 2},
      {"deleted entry", Deleted(ShortEntry("PHOTOS     ", ATTR_DIR, 9, 0, DATE_B, DATE_C)), "XHOTOS", 2},
      {"entry for another cluster", ShortEntry("PHOTOS     ", ATTR_DIR, 8, 0, DATE_B, DATE_C), "#9", 2},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    UseGeometry(FS_FAT32);
    NODE* folder = AddFolder(5, NODE_FOLDER | NODE_LIVE);
    NODE* swept = TestSession().tree.NewNode();
    swept->id = 9;
    swept->parentId = 5;
    swept->flags = NODE_FOLDER;
    swept->createDate = DATE_B;
    TestSession().tree.SetName(*swept, NumberName(9));
    swept->parent = folder;
    folder->firstChild = swept;

    const std::vector<std::uint8_t> buffer = EntryBuffer(
        {DotEntry(5, DATE_A), DotDotEntry(0, DATE_A), c.entry, ShortEntry("NOTE    TXT", ATTR_FILE, 11, 3)});
    ParseFatEntries(TestSession(), buffer, folder, WALK_MERGE);
    // Folder entries never add nodes; files do.
    EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{c.expectedName, "NOTE.TXT"}));
    EXPECT_EQ(swept->flags, c.expectedFlags);
    EXPECT_EQ(swept->nameLength, c.expectedName.size());
    EXPECT_EQ(swept->accessDate, c.expectedName == "#9" ? 0 : DATE_C);
    EXPECT_EQ(swept->createDate, DATE_B);
  }
}

TEST_F(FatScanTest, MergeModeNeverTurnsAFileIntoAFolder) {
  UseGeometry(FS_FAT32);
  NODE* folder = AddFolder(5, NODE_FOLDER | NODE_LIVE);
  const std::vector<std::uint8_t> buffer =
      EntryBuffer({Deleted(ShortEntry("OLD     TXT", ATTR_FILE, 9, 300)), ShortEntry("NEWDIR     ", ATTR_DIR, 9)});
  ParseFatEntries(TestSession(), buffer, folder, WALK_MERGE);
  ASSERT_EQ(ChildNames(folder), std::vector<std::string>{"XLD.TXT"});
  EXPECT_EQ(folder->firstChild->flags, 0);
  EXPECT_EQ(folder->firstChild->size, 300U);
}

// ---------------------------------------------------------------------------------------------------
// Cluster chains

class FatChainTest : public FatScanTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(FatChainTest, ChainsFollowTheFirstFatAndEnd) {
  FatImageBuilder image(GetParam());
  const bool fat16 = GetParam() == FS_FAT16;
  const std::uint32_t last = image.ClusterCount();
  image.Chain({5, 6, 9});
  image.SetSecondFat(6, 7);  // only the first FAT counts
  image.SetFat(20, 20);      // self-reference
  image.Chain({30, 31, 32});
  image.SetFat(32, 30);  // loop through three clusters
  image.SetFat(40, last + 1);
  image.SetFat(41, last);
  image.SetFat(last, fat16 ? 0xFFF8 : 0x0FFFFFF8);
  image.SetFat(50, 0);  // free: a deleted file's first cluster
  image.SetFat(51, 1);
  image.SetFat(52, fat16 ? 0xFFF0 : 0x0FFFFFF0);
  image.SetFat(53, fat16 ? 0xFFF7 : 0x0FFFFFF7);  // bad cluster mark
  image.SetFat(54, fat16 ? 0xFFEF : 0x0FFFFFEF);  // past the volume
  image.Chain({250, 300, 700, 260});              // across FAT sectors and back
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(TestSession().volume.clusterCount, last);

  using Chain = ClusterChain;
  EXPECT_EQ(BuildClusterChain(TestSession(), 5), (Chain{5, 6, 9}));
  EXPECT_EQ(BuildClusterChain(TestSession(), 6), (Chain{6, 9}));
  EXPECT_EQ(BuildClusterChain(TestSession(), 20), (Chain{20}));
  EXPECT_EQ(BuildClusterChain(TestSession(), 40), (Chain{40}));
  EXPECT_EQ(BuildClusterChain(TestSession(), 41), (Chain{41, last}));
  for (std::uint32_t first : {50U, 51U, 52U, 53U, 54U})
    EXPECT_EQ(BuildClusterChain(TestSession(), first), (Chain{first}));
  EXPECT_EQ(BuildClusterChain(TestSession(), 250), (Chain{250, 300, 700, 260}));

  // A loop ends after as many clusters as the image holds (on FAT16 the count the boot sector gives
  // takes in the root folder's sectors too, a few clusters past the image's end).
  const std::uint64_t held =
      (std::filesystem::file_size(dir.path() / "fat.img") - image.ClusterOffset(2)) / image.ClusterBytes();
  const Chain loop = BuildClusterChain(TestSession(), 30);
  ASSERT_EQ(loop.size(), std::min<std::uint64_t>(last, held));
  for (std::size_t i = 0; i < loop.size(); ++i) ASSERT_EQ(loop[i], 30 + i % 3) << i;

  // No cluster: the FAT16 root, 0, and numbers outside the volume.
  for (std::uint32_t first : {0U, 1U, last + 1, 0xFFFFFFFFU})
    EXPECT_TRUE(BuildClusterChain(TestSession(), first).empty()) << first;
}

// A FAT loop with a huge sector claim: a boot sector that says 2^32 - 1 sectors makes four billion
// clusters; a chain that loops must still end after the clusters the image really holds, and a folder
// whose chain loops is read without listing its entries more than once.
TEST_P(FatChainTest, FatLoopWithAHugeSectorClaimEndsQuickly) {
  FatImageBuilder image(GetParam());
  const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF};
  image.WriteBytes(32, huge);
  if (GetParam() == FS_FAT16) image.Fill(19, 2, 0);  // the 16-bit count would win over the 32-bit one
  image.Chain({7, 8});
  image.SetFat(8, 7);
  image.WriteFolder(7, 0, DATE_A, std::vector<DirEntry>{ShortEntry("INNER   TXT", ATTR_FILE, 12, 10)});
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("LOOP       ", ATTR_DIR, 7, 0, DATE_A)});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_GT(TestSession().volume.clusterCount, 100'000'000U) << "the claim is taken as the boot sector gives it";

  const std::uint64_t held =
      (std::filesystem::file_size(dir.path() / "fat.img") - image.ClusterOffset(2)) / image.ClusterBytes();
  const ClusterChain loop = BuildClusterChain(TestSession(), 7);
  EXPECT_EQ(loop.size(), held);
  EXPECT_EQ(BuildClusterChain(TestSession(), 3).size(), 1U);

  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(ChildNames(At(u"LOOP")), std::vector<std::string>{"INNER.TXT"});
}

TEST_F(FatScanTest, UpperFourBitsOfAFat32EntryAreIgnored) {
  FatImageBuilder image(FS_FAT32);
  image.SetFat(5, 0xF0000006);
  image.SetFat(6, 0xFFFFFFFF);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(BuildClusterChain(TestSession(), 5), (ClusterChain{5, 6}));
}

TEST_P(FatChainTest, OneFatSectorReadServesAllItsEntries) {
  FatImageBuilder image(GetParam());
  image.Chain({10, 11, 12, 13, 14, 15, 16, 17});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  SetReadFaultInjector(RecordRead);
  EXPECT_EQ(BuildClusterChain(TestSession(), 10).size(), 8U);
  SetReadFaultInjector(nullptr);
  ASSERT_EQ(g_reads.size(), 1U);
  EXPECT_EQ(g_reads[0].first, image.FatOffset());
}

INSTANTIATE_TEST_SUITE_P(Fat, FatChainTest, ::testing::Values(FS_FAT16, FS_FAT32),
                         [](const auto& info) { return info.param == FS_FAT16 ? "FAT16" : "FAT32"; });

// ---------------------------------------------------------------------------------------------------
// The walk of a mounted volume

// Fills a folder's first cluster after `used` entries with deleted entries, so its parse goes on into
// the next cluster of its chain.
void FillCluster(FatImageBuilder& image, std::uint64_t clusterOffset, std::size_t used) {
  const DirEntry filler = Deleted(ShortEntry("FILLER  TXT", ATTR_FILE, 0, 0));
  for (std::size_t slot = used; slot < image.ClusterBytes() / 32; ++slot) {
    image.WriteBytes(clusterOffset + slot * 32, filler);
  }
}

// root: "Documents folder" (3, chain 3 -> 7), README.TXT, deleted OLD.TXT, deleted OLDDIR (5, whose
// cluster now belongs to Documents/NEWDIR), deleted TRASH (6, intact), EMPTY (8, no "." entries).
void BuildWalkImage(FatImageBuilder& image) {
  std::vector<DirEntry> root = LongNameEntries(u"Documents folder");
  root.push_back(ShortEntry("DOCUME~1   ", ATTR_DIR, 3, 0, DATE_A, DATE_A));
  root.push_back(ShortEntry("README  TXT", ATTR_FILE, 10, 100, DATE_A, DATE_B));
  root.push_back(Deleted(ShortEntry("OLD     TXT", ATTR_FILE, 11, 200, DATE_A, DATE_B)));
  root.push_back(Deleted(ShortEntry("OLDDIR     ", ATTR_DIR, 5, 0, DATE_C, DATE_C)));
  root.push_back(Deleted(ShortEntry("TRASH      ", ATTR_DIR, 6, 0, DATE_C, DATE_C)));
  root.push_back(ShortEntry("EMPTY      ", ATTR_DIR, 8, 0, DATE_C, DATE_C));
  image.WriteEntries(image.RootOffset(), root);

  const std::vector<DirEntry> documents = {ShortEntry("NOTES   TXT", ATTR_FILE, 12, 50, DATE_A, DATE_A),
                                           ShortEntry("NEWDIR     ", ATTR_DIR, 5, 0, DATE_B, DATE_B)};
  image.WriteFolder(3, 0, DATE_A, documents);
  FillCluster(image, image.ClusterOffset(3), 4);
  image.WriteEntries(image.ClusterOffset(7), std::vector<DirEntry>{ShortEntry("SECOND  TXT", ATTR_FILE, 13, 9)});
  image.Chain({3, 7});

  image.WriteFolder(5, 3, DATE_B, std::vector<DirEntry>{ShortEntry("A       BIN", ATTR_FILE, 14, 10)});
  image.Chain({5});
  image.WriteFolder(6, 0, DATE_C, std::vector<DirEntry>{ShortEntry("KEEP    TXT", ATTR_FILE, 15, 10)});
  image.Chain({6});
  image.Chain({8});
}

class FatWalkTest : public FatScanTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(FatWalkTest, LogicalDriveScanBuildsTheTree) {
  FatImageBuilder image(GetParam());
  BuildWalkImage(image);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  RecordingJobWindow window;
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 1);

  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "Documents folder", "README.TXT",
                                                                           "XLD.TXT", "XLDDIR", "XRASH", "EMPTY"}));
  EXPECT_EQ(ChildNames(At(u"Documents folder")), (std::vector<std::string>{"NOTES.TXT", "NEWDIR", "SECOND.TXT"}));
  EXPECT_EQ(ChildNames(At(u"Documents folder/NEWDIR")), std::vector<std::string>{"A.BIN"});
  EXPECT_EQ(At(u"Documents folder/NEWDIR")->flags, 3);
  EXPECT_EQ(At(u"README.TXT")->size, 100U);
  EXPECT_EQ(At(u"README.TXT")->accessDate, DATE_B);
  EXPECT_EQ(At(u"XLD.TXT")->flags, 0);
  // The deleted folder's cluster now belongs to NEWDIR: listed, but empty.
  EXPECT_EQ(At(u"XLDDIR")->flags, 2);
  EXPECT_EQ(At(u"XLDDIR")->firstChild, nullptr);
  // An intact deleted folder lists its files, as deleted.
  EXPECT_EQ(At(u"XRASH/KEEP.TXT")->flags, 0);
  EXPECT_EQ(At(u"EMPTY")->firstChild, nullptr);
  EXPECT_EQ(At(u"Lost")->firstChild, nullptr);
  EXPECT_TRUE(TestSession().tree.index.empty());

  EXPECT_EQ(TestSession().tree.filesFound, 6U);
  EXPECT_EQ(TestSession().tree.filesVisited, 6U);
  const std::vector<SentMessage> progress = window.Sent(UWM_JOB_PROGRESS);
  ASSERT_EQ(progress.size(), window.all.size());
  // One message per item met, all but the root; the first after the root's two files were counted.
  ASSERT_EQ(progress.size(), CountNodes(TestSession().tree.root));
  EXPECT_EQ(progress.front().wParam, 0U);
  EXPECT_EQ(progress.front().lParam, 2U);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].wParam, progress[i - 1].wParam);
    EXPECT_GE(progress[i].lParam, progress[i - 1].lParam);
    EXPECT_LE(progress[i].wParam, progress[i].lParam);
  }
}

TEST_P(FatWalkTest, StopEndsEachLevelAtItsNextTest) {
  // root: DIRA (3) and FILE1; DIRA: DIRB (4) and FILE2; DIRB: FILE3. Lists run in reverse disk order:
  // root FILE1, DIRA, Lost; DIRA FILE2, DIRB; DIRB FILE3.
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("DIRA       ", ATTR_DIR, 3, 0, DATE_A),
                                                               ShortEntry("FILE1      ", ATTR_FILE, 10, 1)});
  image.WriteFolder(3, 0, DATE_A,
                    std::vector<DirEntry>{ShortEntry("DIRB       ", ATTR_DIR, 4, 0, DATE_B),
                                          ShortEntry("FILE2      ", ATTR_FILE, 11, 1)});
  image.WriteFolder(4, 3, DATE_B, std::vector<DirEntry>{ShortEntry("FILE3      ", ATTR_FILE, 12, 1)});
  image.Chain({3});
  image.Chain({4});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));

  using Progress = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const auto run = [&](std::size_t stopAt) {
    RecordingJobWindow window;
    window.onSend = [&](const SentMessage&) {
      if (window.all.size() == stopAt) TestSession().job.runFlag = 0;
    };
    TestSession().tree.Start(TestSession().volume.fsType);
    TestSession().tree.filesFound = 0;
    TestSession().tree.filesVisited = 0;
    const int result = WalkFatFolder(TestSession(), TestSession().tree.root, &window, WALK_VERIFY);
    Progress sent;
    for (const SentMessage& m : window.all) {
      EXPECT_EQ(m.message, UWM_JOB_PROGRESS);
      sent.emplace_back(m.wParam, m.lParam);
    }
    TestSession().job.runFlag = 1;
    return std::make_pair(result, sent);
  };

  const auto [completed, all] = run(0);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(all, (Progress{{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}}));

  // Stop on the message for FILE2 (inside DIRA): DIRA ends there; the root goes on to its next child
  // (Lost), sends its message, tests the flag and ends too. DIRB is never read.
  const auto [stopped, partial] = run(3);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(partial, (Progress{{0, 1}, {1, 1}, {1, 2}, {1, 2}}));
  EXPECT_EQ(At(u"DIRA/DIRB")->firstChild, nullptr);
  EXPECT_EQ(TestSession().tree.filesVisited, 1U);

  // Stop on the message for FILE3, the last item of DIRB and (through DIRB) of DIRA: neither has a next
  // child to test; the root's next child, Lost, still gets its message. FILE3 is not counted.
  const auto [stoppedLast, lastPartial] = run(5);
  EXPECT_EQ(stoppedLast, 0);
  EXPECT_EQ(lastPartial, (Progress{{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3}}));
}

TEST_P(FatWalkTest, LongNameWhoseShortEntryOpensTheNextClusterKeepsItsName) {
  // A folder of two clusters: the long-name entries fill the end of the first, the short entry opens the
  // second, as a formatter leaves them when the run does not fit.
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("SPLIT      ", ATTR_DIR, 3, 0, DATE_A)});
  const std::vector<DirEntry> run = LongNameEntries(u"Name-split-across-two-clusters.txt");
  const std::size_t perCluster = image.ClusterBytes() / sizeof(DirEntry);
  std::vector<DirEntry> first;
  for (std::size_t i = 2; i + run.size() < perCluster; ++i) {
    first.push_back(ShortEntry("FILL" + std::to_string(1000 + i).substr(1) + " TXT", ATTR_FILE, 20, 1));
  }
  first.insert(first.end(), run.begin(), run.end());
  image.WriteFolder(3, 0, DATE_A, first);
  image.WriteEntries(image.ClusterOffset(4), std::vector<DirEntry>{ShortEntry("NAME-S~1TXT", ATTR_FILE, 21, 5)});
  image.Chain({3, 4});
  if (GetParam() == FS_FAT32) image.Chain({2});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);

  const NODE* split = At(u"SPLIT/Name-split-across-two-clusters.txt");
  ASSERT_NE(split, nullptr) << ::testing::PrintToString(ChildNames(At(u"SPLIT")));
  EXPECT_EQ(split->size, 5U);
  EXPECT_EQ(At(u"SPLIT/NAME-S~1.TXT"), nullptr);
}

TEST_P(FatWalkTest, WalkWithoutAWindowSendsNothing) {
  FatImageBuilder image(GetParam());
  BuildWalkImage(image);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_NE(At(u"Documents folder/NEWDIR/A.BIN"), nullptr);
}

TEST_P(FatWalkTest, EmptyVolumeHasOnlyLost) {
  FatImageBuilder image(GetParam());
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(ChildNames(TestSession().tree.root), std::vector<std::string>{"Lost"});
  EXPECT_EQ(At(u"Lost")->firstChild, nullptr);
}

TEST_P(FatWalkTest, RenamedFolderShowsItsContentUnderBothNames) {
  // A rename that needed new entries leaves the old entries deleted, pointing at the same cluster.
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(),
                     std::vector<DirEntry>{Deleted(ShortEntry("OLDNAME    ", ATTR_DIR, 3, 0, DATE_A)),
                                           ShortEntry("NEWNAME    ", ATTR_DIR, 3, 0, DATE_A)});
  image.WriteFolder(3, 0, DATE_A, std::vector<DirEntry>{ShortEntry("FILE    TXT", ATTR_FILE, 10, 1)});
  image.Chain({3});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  ASSERT_NE(At(u"NEWNAME/FILE.TXT"), nullptr);
  EXPECT_EQ(At(u"NEWNAME/FILE.TXT")->flags, 1);
  ASSERT_NE(At(u"XLDNAME/FILE.TXT"), nullptr);
  EXPECT_EQ(At(u"XLDNAME/FILE.TXT")->flags, 0);
}

TEST_P(FatWalkTest, RepeatedEntriesForOneFolderDoNotMultiplyTheTree) {
  // Every level holds two live entries for the next level's folder. Reading each copy would double the
  // tree at every level (2^16 folders at the bottom); the folder is listed once instead, under the
  // entry the walk reaches first (the later one on disk, as lists are built at the head).
  constexpr std::uint32_t depth = 16;
  FatImageBuilder image(GetParam());
  const auto twoEntries = [](std::uint32_t cluster) {
    return std::vector<DirEntry>{ShortEntry("COPY1      ", ATTR_DIR, cluster, 0, DATE_A),
                                 ShortEntry("COPY2      ", ATTR_DIR, cluster, 0, DATE_A)};
  };
  image.WriteEntries(image.RootOffset(), twoEntries(3));
  for (std::uint32_t level = 0; level < depth; ++level) {
    const std::uint32_t cluster = 3 + level;
    image.WriteFolder(cluster, level == 0 ? 0 : cluster - 1, DATE_A,
                      level + 1 < depth ? twoEntries(cluster + 1) : std::vector<DirEntry>{});
    image.Chain({cluster});
  }
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(CountNodes(TestSession().tree.root), 1 + depth);  // "Lost" and one folder per level
  EXPECT_EQ(Child(TestSession().tree.root, u"COPY1"), nullptr);
  const NODE* deepest = TestSession().tree.root;
  std::uint32_t levels = 0;
  while (const NODE* next = Child(deepest, u"COPY2")) {
    deepest = next;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
}

TEST_P(FatWalkTest, TenThousandNestedFoldersAreWalked) {
  constexpr std::uint32_t depth = 10'000;
  FatImageBuilder image(GetParam());
  if (image.ClusterCount() < depth + 3) GTEST_SKIP() << "volume too small";
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("D          ", ATTR_DIR, 3, 0, DATE_A)});
  for (std::uint32_t level = 0; level < depth; ++level) {
    const std::uint32_t cluster = 3 + level;
    std::vector<DirEntry> entries = {ShortEntry("F       TXT", ATTR_FILE, 2 + depth + 10, 1)};
    if (level + 1 < depth) entries.push_back(ShortEntry("D          ", ATTR_DIR, cluster + 1, 0, DATE_A));
    image.WriteFolder(cluster, level == 0 ? 0 : cluster - 1, DATE_A, entries);
    image.SetFat(cluster, GetParam() == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF);
  }
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  RecordingJobWindow window;
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 1);
  const NODE* node = Child(TestSession().tree.root, u"D");
  std::uint32_t levels = 0;
  while (node != nullptr) {
    ++levels;
    ASSERT_NE(Child(node, u"F.TXT"), nullptr) << levels;
    node = Child(node, u"D");
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(TestSession().tree.filesFound, depth);
  EXPECT_EQ(window.all.back().wParam, depth);
}

// A live folder whose ".." is wrong keeps its files, and so does everything around it.
TEST_P(FatWalkTest, AWrongDotDotDoesNotEmptyALiveFolder) {
  struct DotDotCase {
    const char* what;
    std::uint32_t dotDotCluster;  // 0: the root
    std::uint16_t dotDotDate;
  };
  const DotDotCase cases[] = {
      {"pointing at the folder itself", 5, DATE_A},
      {"pointing at another cluster", 9, DATE_A},
      {"with another date", 0, DATE_C},
  };
  for (const DotDotCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestSession().Reset();
    FatImageBuilder image(GetParam());
    image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("FILE1   TXT", ATTR_FILE, 3, 10),
                                                                 ShortEntry("SUB        ", ATTR_DIR, 5, 0, DATE_A)});
    std::vector<DirEntry> folder = {DotEntry(5, DATE_A), DotDotEntry(c.dotDotCluster, c.dotDotDate),
                                    ShortEntry("INNER   TXT", ATTR_FILE, 7, 20)};
    image.WriteEntries(image.ClusterOffset(5), folder);
    ASSERT_TRUE(image.SaveAndOpen(dir.path()));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
    EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "FILE1.TXT", "SUB"}));
    EXPECT_EQ(ChildNames(At(u"SUB")), std::vector<std::string>{"INNER.TXT"});
    EXPECT_EQ(At(u"Lost")->firstChild, nullptr);
  }
}

// A sub-folder entry leading back to an ancestor: that folder is listed once, where it was first
// reached, and nothing around the loop is lost.
TEST_P(FatWalkTest, AFolderReachedASecondTimeIsListedOnce) {
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("TOP     TXT", ATTR_FILE, 3, 10),
                                                               ShortEntry("A          ", ATTR_DIR, 5, 0, DATE_A)});
  image.WriteFolder(5, 0, DATE_A,
                    std::vector<DirEntry>{ShortEntry("INA     TXT", ATTR_FILE, 8, 10),
                                          ShortEntry("B          ", ATTR_DIR, 6, 0, DATE_A)});
  image.WriteFolder(6, 5, DATE_A,
                    std::vector<DirEntry>{ShortEntry("LOOP       ", ATTR_DIR, 5, 0, DATE_A),
                                          ShortEntry("INB     TXT", ATTR_FILE, 9, 10),
                                          ShortEntry("AGAIN      ", ATTR_DIR, 6, 0, DATE_A)});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "TOP.TXT", "A"}));
  EXPECT_EQ(ChildNames(At(u"A")), (std::vector<std::string>{"INA.TXT", "B"}));
  EXPECT_EQ(ChildNames(At(u"A/B")), std::vector<std::string>{"INB.TXT"});
  EXPECT_EQ(At(u"Lost")->firstChild, nullptr);
  EXPECT_EQ(CountNodes(TestSession().tree.root), 6U);  // Lost, TOP.TXT, A, INA.TXT, B, INB.TXT: nothing twice
}

// A deleted folder whose parent entry is gone is found by the cluster sweep on a mounted volume too, and
// placed under "Lost" (inside a placeholder for its parent) with its files and sub-folders.
TEST_P(FatWalkTest, OrphanFoldersGoUnderLostOnAMountedVolume) {
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("LIVE    TXT", ATTR_FILE, 3, 10)});
  // Folder 9 was in folder 12, whose own entry and cluster are gone; it holds a file and folder 10.
  image.WriteFolder(9, 12, DATE_B,
                    std::vector<DirEntry>{ShortEntry("ORPHAN  TXT", ATTR_FILE, 20, 30),
                                          ShortEntry("CHILD      ", ATTR_DIR, 10, 0, DATE_B)});
  image.WriteFolder(10, 9, DATE_B, std::vector<DirEntry>{Deleted(ShortEntry("DEEP    TXT", ATTR_FILE, 21, 40))});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "LIVE.TXT"}));
  EXPECT_EQ(ChildNames(At(u"Lost")), std::vector<std::string>{"#12"});
  EXPECT_EQ(ChildNames(At(u"Lost/#12")), std::vector<std::string>{"#9"});
  EXPECT_EQ(ChildNames(At(u"Lost/#12/#9")), (std::vector<std::string>{"CHILD", "ORPHAN.TXT"}));
  EXPECT_EQ(ChildNames(At(u"Lost/#12/#9/CHILD")), std::vector<std::string>{"XEEP.TXT"});
  EXPECT_EQ(At(u"Lost/#12/#9/ORPHAN.TXT")->flags, 0);
  EXPECT_EQ(At(u"Lost/#12/#9/ORPHAN.TXT")->size, 30U);
}

// On a mounted volume the sweep passes over the clusters of live chains: a live file whose bytes look like
// a folder's first cluster (at its start or inside it) adds no folder, while a chain that no live entry
// names (a lost folder fsck would turn into a file) and a free cluster are still looked at.
TEST_P(FatWalkTest, OrphanFoldersAreNotLookedForInsideLiveFiles) {
  FatImageBuilder image(GetParam());
  const auto clusterBytes = static_cast<std::uint64_t>(image.ClusterBytes());
  image.WriteEntries(image.RootOffset(),
                     std::vector<DirEntry>{ShortEntry("IMAGE   BIN", ATTR_FILE, 3, 3 * clusterBytes)});
  image.Chain({3, 4, 5});
  // The live file holds what reads as folder 3 (in folder 13) and folder 4 (in folder 12).
  image.WriteFolder(3, 13, DATE_B, std::vector<DirEntry>{ShortEntry("INFILE  TXT", ATTR_FILE, 30, 1)});
  image.WriteFolder(4, 12, DATE_B, std::vector<DirEntry>{ShortEntry("INFILE  TXT", ATTR_FILE, 31, 1)});
  // Folder 15, of two allocated clusters, in folder 14: no entry names it.
  image.Chain({15, 16});
  image.WriteFolder(15, 14, DATE_B, std::vector<DirEntry>{ShortEntry("KEPT    TXT", ATTR_FILE, 32, 1)});
  // Folder 20, deleted (its cluster free), in folder 21.
  image.WriteFolder(20, 21, DATE_B, std::vector<DirEntry>{ShortEntry("FREED   TXT", ATTR_FILE, 33, 1)});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "IMAGE.BIN"}));
  std::vector<std::string> lost = ChildNames(At(u"Lost"));
  std::sort(lost.begin(), lost.end());  // adoption keeps no order
  EXPECT_EQ(lost, (std::vector<std::string>{"#14", "#21"}));
  EXPECT_EQ(ChildNames(At(u"Lost/#14/#15")), std::vector<std::string>{"KEPT.TXT"});
  EXPECT_EQ(ChildNames(At(u"Lost/#21/#20")), std::vector<std::string>{"FREED.TXT"});
}

// Makes every all-zero block of `path` a hole, as a sparse copy of the image would have it; false when the
// file system keeps no holes.
bool PunchZeroBlocks(const std::filesystem::path& path) {
  constexpr std::size_t BLOCK = 4096;
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += BLOCK) {
    const std::size_t length = std::min(BLOCK, bytes.size() - at);
    if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length), [](std::uint8_t b) { return b == 0; })) {
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length));
    }
  }
  const bool holes = ::lseek(fd, 0, SEEK_HOLE) < static_cast<off_t>(bytes.size());
  ::close(fd);
  return holes;
}

std::vector<std::string> AllPaths() {
  const FoundItems found = ListFoundItems();
  std::vector<std::string> paths = found.lost;
  for (const auto& [path, node] : found.byPath) paths.push_back(path);
  return paths;
}

// The sweep passes over the holes of a sparse image unread; it finds the same folders as in the same
// image written whole, also a folder in the first cluster after a hole and one in the last cluster it
// sweeps.
TEST_P(FatWalkTest, TheSweepFindsInASparseImageWhatItFindsInTheWholeOne) {
  FatImageBuilder image(GetParam());
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("LIVE    TXT", ATTR_FILE, 3, 10)});
  // A FAT16 cluster count includes the fixed root's sectors: its last clusters lie past the image.
  std::uint32_t last = image.ClusterCount() - 1;
  while (image.ClusterOffset(last) + image.ClusterBytes() > image.ImageBytes()) --last;
  // The hole before it ends where its cluster starts.
  std::uint32_t middle = last / 2;
  while (image.ClusterOffset(middle) % 4096 != 0) ++middle;
  image.WriteFolder(middle, 12, DATE_B,
                    std::vector<DirEntry>{ShortEntry("ORPHAN  TXT", ATTR_FILE, 20, 30),
                                          ShortEntry("CHILD      ", ATTR_DIR, middle + 1, 0, DATE_B)});
  image.WriteFolder(middle + 1, middle, DATE_B,
                    std::vector<DirEntry>{Deleted(ShortEntry("DEEP    TXT", ATTR_FILE, 21, 40))});
  image.WriteFolder(last, 14, DATE_C, std::vector<DirEntry>{ShortEntry("END     TXT", ATTR_FILE, 22, 5)});
  const std::filesystem::path whole = image.Save(dir.path(), "whole.img");
  const std::filesystem::path sparse = image.Save(dir.path(), "sparse.img");
  if (!PunchZeroBlocks(sparse)) GTEST_SKIP() << "the file system keeps no holes";
  ASSERT_EQ(ReadFileBytes(sparse), ReadFileBytes(whole));

  std::vector<std::vector<std::string>> found;
  std::vector<std::size_t> steps;
  for (const std::filesystem::path& path : {whole, sparse}) {
    TestSession().Reset();
    ASSERT_TRUE(OpenImageVolume(path));
    RecordingJobWindow window;
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, &window), 1);
    found.push_back(AllPaths());
    steps.push_back(window.Sent(UWM_JOB_PROGRESS).size());
  }
  EXPECT_EQ(found[1], found[0]);
  EXPECT_EQ(steps[1], steps[0]);
  const std::string middleName = "#" + std::to_string(middle);
  EXPECT_NE(std::find(found[1].begin(), found[1].end(), "Lost/#12/" + middleName + "/CHILD/XEEP.TXT"), found[1].end());
  EXPECT_NE(std::find(found[1].begin(), found[1].end(), "Lost/#14/#" + std::to_string(last) + "/END.TXT"),
            found[1].end());
}

INSTANTIATE_TEST_SUITE_P(Fat, FatWalkTest, ::testing::Values(FS_FAT16, FS_FAT32),
                         [](const auto& info) { return info.param == FS_FAT16 ? "FAT16" : "FAT32"; });

// ---------------------------------------------------------------------------------------------------
// A lost volume: the sweep and the merge walk

// FAT32 whose root cluster is wiped. Cluster 3: a folder of the root with "Holiday photos" (4) and
// files; 10: a folder whose parent 9 is gone, with INNER (11); 5: "." names another cluster.
void BuildLostImage(FatImageBuilder& image) {
  image.Fill(image.RootOffset(), image.ClusterBytes(), 0);
  std::vector<DirEntry> photos = LongNameEntries(u"Holiday photos");
  photos.push_back(ShortEntry("HOLIDA~1   ", ATTR_DIR, 4, 0, DATE_B, DATE_C));
  photos.push_back(ShortEntry("IMG1    JPG", ATTR_FILE, 20, 1000, DATE_B, DATE_B));
  photos.push_back(Deleted(ShortEntry("IMG2    JPG", ATTR_FILE, 21, 2000, DATE_B, DATE_B)));
  image.WriteFolder(3, 0, DATE_A, photos);
  image.WriteFolder(4, 3, DATE_B, std::vector<DirEntry>{ShortEntry("BEACH   JPG", ATTR_FILE, 22, 3000)});
  image.WriteFolder(5, 3, DATE_B, std::vector<DirEntry>{ShortEntry("STALE   TXT", ATTR_FILE, 23, 1)});
  image.WriteEntries(image.ClusterOffset(5), std::vector<DirEntry>{DotEntry(6, DATE_B)});
  image.WriteFolder(10, 9, DATE_C,
                    std::vector<DirEntry>{ShortEntry("ORPHAN  TXT", ATTR_FILE, 24, 5),
                                          ShortEntry("INNER      ", ATTR_DIR, 11, 0, DATE_C, DATE_C)});
  image.WriteFolder(11, 10, DATE_C, std::vector<DirEntry>{ShortEntry("DEEP    TXT", ATTR_FILE, 25, 6)});
  for (std::uint32_t cluster : {3U, 4U, 5U, 10U, 11U}) image.Chain({cluster});
}

TEST_F(FatScanTest, LostVolumeFoldersAreFoundBySweepAndNamedByMerge) {
  FatImageBuilder image(FS_FAT32);
  BuildLostImage(image);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  RecordingJobWindow window;
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 1);

  // The root's entries are gone: its folder keeps the number name and the deleted state of the sweep.
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "#3"}));
  EXPECT_EQ(At(u"#3")->flags, 2);
  EXPECT_EQ(At(u"#3")->createDate, DATE_A);
  EXPECT_EQ(ChildNames(At(u"#3")), (std::vector<std::string>{"Holiday photos", "IMG1.JPG", "XMG2.JPG"}));
  // Its entries count as deleted: the folder holding them is a deleted folder as far as the scan knows.
  const NODE* holiday = At(u"#3/Holiday photos");
  EXPECT_EQ(holiday->flags, 2);
  EXPECT_EQ(holiday->id, 4U);
  EXPECT_EQ(holiday->accessDate, DATE_C);
  EXPECT_EQ(ChildNames(holiday), std::vector<std::string>{"BEACH.JPG"});
  EXPECT_EQ(At(u"#3/Holiday photos/BEACH.JPG")->flags, 0);
  EXPECT_EQ(At(u"#3/IMG1.JPG")->size, 1000U);

  // The parent of cluster 10 is no folder: a placeholder "#9" under "Lost" holds "#10".
  EXPECT_EQ(ChildNames(At(u"Lost")), std::vector<std::string>{"#9"});
  const NODE* placeholder = At(u"Lost/#9");
  EXPECT_EQ(placeholder->flags, 2);
  EXPECT_EQ(placeholder->parentId, LOST_FOLDER_ID);
  EXPECT_EQ(ChildNames(placeholder), std::vector<std::string>{"#10"});
  EXPECT_EQ(ChildNames(At(u"Lost/#9/#10")), (std::vector<std::string>{"INNER", "ORPHAN.TXT"}));
  EXPECT_EQ(ChildNames(At(u"Lost/#9/#10/INNER")), std::vector<std::string>{"DEEP.TXT"});
  EXPECT_EQ(At(u"Lost/#9/#10/INNER")->flags, 2);

  // Sweep progress: the cluster reached and clusterCount, from cluster 3 up to clusterCount - 1.
  const std::vector<SentMessage> progress = window.Sent(UWM_JOB_PROGRESS);
  const std::uint32_t clusters = TestSession().volume.clusterCount;
  ASSERT_GT(progress.size(), clusters - 3);
  for (std::uint32_t i = 0; i < clusters - 3; ++i) {
    ASSERT_EQ(progress[i].wParam, 3 + i);
    ASSERT_EQ(progress[i].lParam, clusters);
  }
  // Then the merge walk, counting files from zero.
  EXPECT_EQ(progress[clusters - 3].wParam, 0U);
  EXPECT_EQ(progress.back().lParam, 5U);
  EXPECT_EQ(TestSession().tree.filesVisited, 5U);
}

TEST_F(FatScanTest, Fat16SweepStartsAtCluster2) {
  FatImageBuilder image(FS_FAT16);
  image.WriteFolder(2, 0, DATE_A, std::vector<DirEntry>{});
  image.WriteFolder(7, 2, DATE_B, std::vector<DirEntry>{});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  TestSession().tree.Start(TestSession().volume.fsType);
  RecordingJobWindow window;
  EXPECT_EQ(SweepFatClusters(TestSession(), &window), 1);
  ASSERT_FALSE(window.all.empty());
  EXPECT_EQ(window.all.front().wParam, 2U);
  EXPECT_EQ(window.all.back().wParam, TestSession().volume.clusterCount - 1);
  EXPECT_EQ(window.all.size(), TestSession().volume.clusterCount - 2);
  ASSERT_NE(At(u"#2/#7"), nullptr);
  EXPECT_EQ(At(u"#2/#7")->createDate, DATE_B);
  EXPECT_EQ(At(u"#2/#7")->parentId, 2U);
}

TEST_F(FatScanTest, SweepPlaceholderTakesTheFolderFoundLater) {
  // Cluster 4 names parent 8, found only later in the sweep: the placeholder made for 8 becomes it.
  FatImageBuilder image(FS_FAT32);
  image.WriteFolder(4, 8, DATE_B, std::vector<DirEntry>{});
  image.WriteFolder(8, 0, DATE_A, std::vector<DirEntry>{});
  // A folder naming itself as parent, and one with an unknown parent.
  image.WriteFolder(12, 12, DATE_A, std::vector<DirEntry>{});
  image.WriteFolder(13, 0xFFFFFFFF, DATE_A, std::vector<DirEntry>{});
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  TestSession().tree.Start(TestSession().volume.fsType);
  EXPECT_EQ(SweepFatClusters(TestSession(), nullptr), 1);
  TestSession().tree.AdoptOrphans();
  EXPECT_EQ(ChildNames(TestSession().tree.root), (std::vector<std::string>{"Lost", "#8"}));
  EXPECT_EQ(At(u"#8")->createDate, DATE_A);
  EXPECT_EQ(At(u"#8")->parentId, 2U);
  EXPECT_EQ(ChildNames(At(u"#8")), std::vector<std::string>{"#4"});
  std::vector<std::string> lost = ChildNames(At(u"Lost"));
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(lost, (std::vector<std::string>{"#12", "#13"}));
}

TEST_F(FatScanTest, StopDuringTheSweepEndsIt) {
  FatImageBuilder image(FS_FAT32);
  BuildLostImage(image);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  RecordingJobWindow window;
  window.onSend = [&](const SentMessage& m) {
    if (m.wParam == 5) TestSession().job.runFlag = 0;
  };
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, &window), 0);
  // Clusters 3 to 5 were swept; the merge walk stopped at its first test.
  EXPECT_EQ(window.all.size(), 3U + 1U);
  ASSERT_NE(At(u"#3/#4"), nullptr);
  EXPECT_EQ(At(u"Lost")->firstChild, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Damaged numbers never become reads outside the volume

TEST_F(FatScanTest, DamagedClusterNumbersNeverReachARead) {
  FatImageBuilder image(FS_FAT32);
  const std::uint32_t last = image.ClusterCount();
  // Root chain leads past the volume; a folder's chain too; placeholders for clusters 1 and beyond.
  image.SetFat(2, last + 5);
  image.WriteEntries(image.RootOffset(), std::vector<DirEntry>{ShortEntry("A          ", ATTR_DIR, 3, 0, DATE_A),
                                                               ShortEntry("FAR        ", ATTR_DIR, last + 1, 0),
                                                               ShortEntry("ONE        ", ATTR_DIR, 1, 0)});
  image.WriteFolder(3, 0, DATE_A, std::vector<DirEntry>{});
  FillCluster(image, image.ClusterOffset(3), 2);
  image.SetFat(3, 0x0FFFFFEF);
  image.WriteFolder(6, 1, DATE_A, std::vector<DirEntry>{});
  image.WriteFolder(7, 0x00FFFFFF, DATE_A, std::vector<DirEntry>{});
  image.WriteFolder(8, last + 1, DATE_A, std::vector<DirEntry>{});
  const std::filesystem::path path = image.Save(dir.path());
  const std::uint64_t imageBytes = std::filesystem::file_size(path);

  for (int kind : {SCAN_LOGICAL_DRIVE, SCAN_LOST_PARTITION}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(OpenImageVolume(path));
    g_reads.clear();
    SetReadFaultInjector(RecordRead);
    EXPECT_EQ(ScanVolume(TestSession(), kind, nullptr), 1);
    SetReadFaultInjector(nullptr);
    ASSERT_FALSE(g_reads.empty());
    for (const auto& [offset, length] : g_reads) EXPECT_LE(offset + length, imageBytes) << offset;
  }
  ASSERT_NE(At(u"Lost/#1/#6"), nullptr);
  ASSERT_NE(At(u"Lost/#16777215/#7"), nullptr);
}

}  // namespace

}  // namespace vqu
