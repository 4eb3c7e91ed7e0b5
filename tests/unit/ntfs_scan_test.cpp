// The MFT sweep: which records become items, with which names, sizes, dates and places in the tree.

#include "engine/ntfs_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/dos_date.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "output/safe_name.h"
#include "platform/job_messages.h"
#include "platform/utf.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/mft_builder.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

using namespace ntfs_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The two dates differ so that a swap would show. The tests expect the first argument of
// StandardInformation in createDate and the second, the modification date, in accessDate.
const std::uint64_t kCreated = FileTimeOf(2020, 1, 2);
const std::uint64_t kModified = FileTimeOf(2021, 3, 4);

// Byte i is (i * 13 + 1) modulo 256, so the content starts 1, 14, 27. A shorter content is a
// prefix of a longer one, and the pattern repeats after 256 bytes. Streams that must be told apart
// within one test therefore need different sizes.
Bytes Content(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}

// The record number 40 matters to the cases below: those that use 40 as a parent or in an index
// root refer to the record itself. Passing 0 for the flags gives the record of a deleted file.
RecordBuilder File(std::uint16_t flags = IN_USE) {
  RecordBuilder r(40);
  r.Flags(flags).StandardInformation(kCreated, kModified);
  return r;
}

// Sets the directory flag but adds no index root, so each case appends the one it wants to test.
RecordBuilder Folder(std::uint16_t flags = IN_USE | DIRECTORY) { return File(flags); }

// The cases fill these fields by position, so their order must not change. A case with result 0
// stops after nodeName, because the test compares the later fields for accepted records alone. In
// flags, 1 stands for live and 2 for folder, so a live folder is 3.
struct ParseCase {
  std::string name;
  RecordBuilder record;
  int result;
  std::u16string nodeName;
  std::uint32_t parentId = 0;
  std::uint64_t size = 0;
  std::uint8_t flags = 1;
  std::uint32_t id = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Each case goes through CheckMftRecord and ParseMftRecord directly, without a volume or a tree,
// so whatever the sweep itself adds, such as numbered names and header ids, does not appear here.
class ParseMftRecordTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMftRecordTest, FillsTheNode) {
  const ParseCase& c = GetParam();
  Bytes record = c.record.Build();
  // The check comes before the parse, as parsing expects a record that has passed it. The sizes
  // are a 1024-byte record made of 512-byte sectors.
  ASSERT_TRUE(CheckMftRecord(record, 1024, 512));
  NODE node;
  EXPECT_EQ(ParseMftRecord(TestSession(), record, node), c.result);
  // Name and length are compared for rejected records too. A rejected record may still leave its
  // name in the node, as FileWithIndexRoot does with "odd", while the root folder leaves it empty.
  EXPECT_EQ(ToUtf8(node.name.ToU16()), ToUtf8(c.nodeName));
  EXPECT_EQ(node.nameLength, c.nodeName.size());
  // The remaining fields have a defined value for accepted records alone, so nothing is asserted
  // about them when the result is 0.
  if (c.result == 1) {
    EXPECT_EQ(node.parentId, c.parentId);
    EXPECT_EQ(node.size, c.size);
    EXPECT_EQ(node.flags, c.flags);
    EXPECT_EQ(node.id, c.id);
    EXPECT_EQ(node.createDate, MakeDosDate(2020, 1, 2));
    EXPECT_EQ(node.accessDate, MakeDosDate(2021, 3, 4));
  }
}

// Overwrites the name length, which NTFS keeps in byte 64 of a file name value, counted in UTF-16
// units. The name starts at byte 66, so "short" ends at 66 + 5 * 2 = 76. A claim of 5 just fits,
// while a claim of 200 would need 466 bytes and must be refused rather than read past the value.
AttributePlan NameWithLength(std::uint8_t claimed) {
  Bytes value = FileNameValue(FileReference(5), u"short");
  value[64] = claimed;
  return {.type = mft::ATTR_FILE_NAME, .value = value};
}

// Builds a directory index root whose type and extra bytes can be varied. With type 0x30 and no
// extra bytes, an entry naming parent 40 would supply the folder id. The two cases built here
// spoil the size or the type and expect the folder to be accepted with id 0.
AttributePlan IndexRootOf(std::uint32_t type, std::optional<std::uint64_t> entryParent, std::uint32_t extra = 0) {
  return {.type = mft::ATTR_INDEX_ROOT, .name = u"$I30", .value = IndexRootValue(type, entryParent, extra)};
}

// Accepted files need no unnamed data: without it the size is 0 and the result is still 1, and
// dropping such files is left to the sweep. For files an index root means rejection, for folders
// unnamed data does. With both a DOS and a Win32 name, the Win32 one is taken whichever comes
// first. Ids stay 0 unless a matching index root entry gives one: IndexRoot(40) yields 40, and a
// plain IndexRoot() yields 0.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseMftRecordTest,
    testing::Values(
        ParseCase{"LiveFile", File().FileName(5, u"a.txt").ResidentData(Content(10)), 1, u"a.txt", 5, 10, 1},
        ParseCase{"DeletedFile", File(0).FileName(9, u"gone.txt").ResidentData(Content(3)), 1, u"gone.txt", 9, 3, 0},
        ParseCase{"NonResidentData", File().FileName(5, u"big").NonResidentData({{10, 300}}, 40000), 1, u"big", 5,
                  40000, 1},
        ParseCase{"NamedStreamOnly", File().FileName(5, u"ads").ResidentData(Content(8), u"stream"), 1, u"ads", 5, 0,
                  1},
        ParseCase{"NamedStreamThenData",
                  File().FileName(5, u"two").ResidentData(Content(8), u"s").ResidentData(Content(20)), 1, u"two", 5, 20,
                  1},
        ParseCase{"NoData", File().FileName(5, u"nodata"), 1, u"nodata", 5, 0, 1},
        ParseCase{"EmptyData", File().FileName(5, u"empty").ResidentData({}), 1, u"empty", 5, 0, 1},
        ParseCase{
            "DosThenWin32",
            File().FileName(5, u"LONGFI~1.TXT", NAMESPACE_DOS).FileName(5, u"long file.txt").ResidentData(Content(1)),
            1, u"long file.txt", 5, 1, 1},
        ParseCase{
            "Win32ThenDos",
            File().FileName(5, u"long file.txt").FileName(5, u"LONGFI~1.TXT", NAMESPACE_DOS).ResidentData(Content(1)),
            1, u"long file.txt", 5, 1, 1},
        ParseCase{"OnlyShortName", File().FileName(7, u"SHORT.TXT", NAMESPACE_WIN32_AND_DOS).ResidentData(Content(2)),
                  1, u"SHORT.TXT", 7, 2, 1},
        ParseCase{"PosixName", File().FileName(7, u"Case", NAMESPACE_POSIX).ResidentData(Content(2)), 1, u"Case", 7, 2,
                  1},
        // A name only in the DOS namespace is passed over: the sweep numbers the item instead.
        ParseCase{"DosNamespaceOnly", File().FileName(7, u"SHORT.TXT", NAMESPACE_DOS).ResidentData(Content(2)), 1, u"",
                  0, 2, 1},
        ParseCase{"NameLongerThanItsValue", File().Add(NameWithLength(200)).ResidentData(Content(2)), 1, u"", 0, 2, 1},
        ParseCase{"NameFillingItsValue", File().Add(NameWithLength(5)).ResidentData(Content(2)), 1, u"short", 5, 2, 1},
        ParseCase{"ParentZero", File().FileName(0, u"orphan").ResidentData(Content(4)), 1, u"orphan", 0, 4, 1},
        ParseCase{"OwnNumberAsParentOfAFile", File().FileName(40, u"self").ResidentData(Content(4)), 1, u"self", 40, 4,
                  1},
        ParseCase{"DollarNameListed", File().FileName(5, u"$other").ResidentData(Content(4)), 1, u"$other", 5, 4, 1},
        ParseCase{"SystemNameCaseMatters", File().FileName(5, u"$mft").ResidentData(Content(4)), 1, u"$mft", 5, 4, 1},
        ParseCase{"FileWithIndexRoot", File().FileName(5, u"odd").IndexRoot(), 0, u"odd"},
        ParseCase{"LiveFolder", Folder().FileName(5, u"dir").IndexRoot(), 1, u"dir", 5, 0, 3},
        ParseCase{"DeletedFolder", Folder(DIRECTORY).FileName(5, u"old").IndexRoot(), 1, u"old", 5, 0, 2},
        ParseCase{"FolderIdFromIndexRoot", Folder().FileName(5, u"dir").IndexRoot(40), 1, u"dir", 5, 0, 3, 40},
        ParseCase{"FolderIndexSizesDiffer", Folder().FileName(5, u"dir").Add(IndexRootOf(0x30, FileReference(40), 8)),
                  1, u"dir", 5, 0, 3, 0},
        ParseCase{"FolderIndexOfOtherType", Folder().FileName(5, u"dir").Add(IndexRootOf(0, FileReference(40))), 1,
                  u"dir", 5, 0, 3, 0},
        ParseCase{"FolderWithUnnamedData", Folder().FileName(5, u"dir").ResidentData(Content(4)).IndexRoot(), 0,
                  u"dir"},
        ParseCase{"FolderWithNamedData", Folder().FileName(5, u"dir").ResidentData(Content(4), u"s").IndexRoot(), 1,
                  u"dir", 5, 0, 3},
        ParseCase{"RootFolder", Folder().FileName(5, u".").IndexRoot(5), 0, u""},
        // A folder whose index names it as its own parent is the root, whatever its name.
        ParseCase{"FolderOwnParent", Folder().FileName(40, u"loop").IndexRoot(40), 0, u""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The name alone decides here: the records carry number 40, not the low numbers system files have
// on a volume.
TEST(ParseMftRecord, SystemFilesAreNotListed) {
  for (const std::u16string name : {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u".", u"$Bitmap",
                                    u"$Boot", u"$BadClus", u"$Secure", u"$UpCase"}) {
    Bytes record = File().FileName(5, name).ResidentData(Content(4)).Build();
    ASSERT_TRUE(CheckMftRecord(record, 1024, 512));
    NODE node;
    EXPECT_EQ(ParseMftRecord(TestSession(), record, node), 0) << ToUtf8(name);
    // Unlike FileWithIndexRoot, a system name is not left behind in the node.
    EXPECT_TRUE(node.name.empty()) << ToUtf8(name);
  }
  // Near misses of the list above: the match is on the whole name, so "$MFT2", "$" and ".." are
  // ordinary items, and a leading dollar sign is not enough to hide a file. $Extend is accepted as
  // well.
  for (const std::u16string name : {u"$Extend", u"$Quota", u"$", u"$MFT2", u"..", u"MFT"}) {
    Bytes record = File().FileName(5, name).ResidentData(Content(4)).Build();
    ASSERT_TRUE(CheckMftRecord(record, 1024, 512));
    NODE node;
    EXPECT_EQ(ParseMftRecord(TestSession(), record, node), 1) << ToUtf8(name);
  }
}

// A tree of paths ("docs/a.txt") to nodes; fails the test when a node is reached twice or a link is wrong.
std::map<std::string, const NODE*> Listing() {
  // The root itself gets no entry, and its name is not part of the paths. A sweep is compared
  // through this map, so every test that uses it also checks the parent links.
  std::map<std::string, const NODE*> items;
  std::set<const NODE*> seen;
  struct Pending {
    const NODE* folder;
    std::string path;
  };
  std::vector<Pending> pending = {{TestSession().tree.root, ""}};
  while (!pending.empty()) {
    // This must be a copy, because pop_back destroys the element and the push_back further down
    // may move the vector's storage.
    const Pending current = pending.back();
    pending.pop_back();
    for (const NODE* child = current.folder->firstChild; child != nullptr; child = child->next) {
      // A sibling or child chain that runs back on itself would keep this walk going forever, so
      // the first repeated node ends it and the partial map is returned.
      if (!seen.insert(child).second) {
        ADD_FAILURE() << "reached twice: " << ToUtf8(child->name.ToU16());
        return items;
      }
      EXPECT_EQ(child->parent, current.folder) << ToUtf8(child->name.ToU16());
      // A slash inside a name is not escaped. The stream "a/b" of listed.txt therefore appears as
      // "d/listed.txt:a/b", which is one item and not a folder with a child.
      const std::string path = (current.path.empty() ? "" : current.path + "/") + ToUtf8(child->name.ToU16());
      // If two siblings share a name, the map keeps the first, and the failure recorded here is
      // what reveals the second.
      EXPECT_TRUE(items.emplace(path, child).second) << "two items at " << path;
      pending.push_back({child, path});
    }
  }
  return items;
}

// Comparing sets leaves out the order of siblings, so a test does not depend on the order in which
// the sweep links children.
std::set<std::string> Paths(const std::map<std::string, const NODE*>& items) {
  std::set<std::string> paths;
  for (const auto& [path, node] : items) paths.insert(path);
  return paths;
}

// Writes a built volume to an image in a temporary folder, opens it in the session shared by the
// tests and scans it. As that session outlives each test, its state is reset on both sides of a
// test.
class SweepTest : public testing::Test {
 protected:
  // A run flag of 1 lets the job run. It is set after the reset so that the reset cannot undo it.
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  // A test may leave the flag at 0, as the stop test does, and the next user of the shared session
  // would then have its job stopped. This runs before the members are destroyed, so the session is
  // reset while the temporary folder still exists.
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  // Returns the result of ScanVolume: 1 for a finished sweep, 0 for a stopped one. The -1 for an
  // unopened volume matches neither, so the caller's own expectation fails as well. The window may
  // be null.
  int Scan(NtfsVolumeBuilder& builder, JobWindow* window) {
    const auto path = dir_.path() / "volume.img";
    builder.WriteImage(path);
    if (!OpenImageVolume(path)) {
      ADD_FAILURE() << "volume not recognised";
      return -1;
    }
    // OpenImageVolume has to succeed first, since the scan works on the volume it leaves in the
    // session.
    return ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, window);
  }
  int Scan(NtfsVolumeBuilder& builder) { return Scan(builder, &window_); }

  // The bytes the content reader gives for `node`.
  Bytes CopyOf(const NODE& node) { return CopiedBytes(node, dir_.path()); }

  TempDir dir_;
  RecordingJobWindow window_;
  RecordingMessageBoxes boxes_;
};

TEST_F(SweepTest, ListsLiveAndDeletedItemsAndLeavesOutTheRest) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  // Entry i belongs to record i + 1. The null entry stands at index 4, that is record 5, which
  // AddRootFolder has already filled.
  const char16_t* systemNames[] = {u"$MFTMirr", u"$LogFile", u"$Volume",  u"$AttrDef", nullptr,
                                   u"$Bitmap",  u"$Boot",    u"$BadClus", u"$Secure",  u"$UpCase"};
  for (std::uint32_t record = 1; record <= 10; ++record) {
    // Record 5 is skipped, both to keep the root folder and because its entry in the table is
    // null.
    if (record != mft::ROOT_RECORD) v.AddFile(record, 5, systemNames[record - 1], Content(100));
  }
  v.AddFolder(11, 5, u"$Extend");
  v.AddFolder(64, 5, u"docs");
  const Bytes big = Content(10000);
  v.AddFile(65, 64, u"a.txt", big);
  // The last argument replaces the record flags. With 0 the file is no longer in use, and the
  // sweep is expected to list it without NODE_LIVE.
  v.AddFile(66, 64, u"gone.bin", Content(77), 0);
  // ParseMftRecord accepts files with empty or no data, but the sweep does not list them. Neither
  // this file nor "nodata" in record 68 appears among the expected paths.
  v.AddFile(67, 64, u"empty", {});
  v.PutRecord(v.NewRecord(68).StandardInformation(v.created, v.modified).FileName(64, u"nodata"));
  v.PutRecord(v.NewRecord(69)
                  .StandardInformation(v.created, v.modified)
                  .FileName(64, u"adsonly")
                  .ResidentData(Content(9), u"stream"));
  v.AddFile(70, 5, u"$other", Content(5));
  // With DIRECTORY but without IN_USE this is a deleted folder. It must still serve as the parent
  // of record 72.
  v.AddFolder(71, 5, u"olddir", DIRECTORY);
  v.AddFile(72, 71, u"old.txt", Content(300), 0);
  // An extension record with a name and data of its own is not an item.
  v.PutRecord(v.NewRecord(73).BaseRecord(FileReference(65)).FileName(64, u"ext").ResidentData(Content(5)));
  // A torn record is not read (its data reaches into the torn sector, which is then examined).
  v.PutRecord(v.NewRecord(74).StandardInformation(1, 1).FileName(64, u"torn.txt").ResidentData(Content(700)));
  v.Finish();
  // Bytes 510 and 511 end the record's first 512-byte sector, where NTFS keeps the check value it
  // compares with the record header. One flipped bit makes them disagree, so the record counts as
  // torn. The change is made after Finish, on the finished image.
  v.Image()[*v.RecordOffset(74) + 510] ^= 1;

  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  // A file whose only data is a named stream is not an item, but its stream is.
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "$Extend", "docs", "docs/a.txt", "docs/gone.bin", "$other",
                                                 "olddir", "olddir/old.txt", "docs/adsonly:stream"}));
  ASSERT_TRUE(items.count("docs/a.txt"));
  const NODE& a = *items.at("docs/a.txt");
  EXPECT_EQ(a.size, big.size());
  EXPECT_EQ(a.flags, NODE_LIVE);
  EXPECT_EQ(a.id, 65U);
  EXPECT_EQ(a.parentId, 64U);
  // The sector is the record's byte offset in the image divided by the sector size, here 512.
  EXPECT_EQ(a.recordSector, *v.RecordOffset(65) / 512);
  EXPECT_EQ(a.createDate, MakeDosDate(2019, 7, 14));
  EXPECT_EQ(a.accessDate, MakeDosDate(2023, 2, 9));
  EXPECT_EQ(items.at("docs/gone.bin")->flags, 0);
  EXPECT_EQ(items.at("docs/gone.bin")->size, 77U);
  EXPECT_EQ(items.at("docs")->flags, NODE_LIVE | NODE_FOLDER);
  // Folders keep no record sector, in contrast to files and their streams.
  EXPECT_EQ(items.at("docs")->recordSector, 0U);
  EXPECT_EQ(items.at("olddir")->flags, NODE_FOLDER);
  EXPECT_EQ(items.at("olddir/old.txt")->flags, 0);
  // "Lost" is present after each sweep, even when nothing was put into it.
  EXPECT_EQ(items.at("Lost")->firstChild, nullptr);
}

// Records in the NTFS 3.1 layout carry their own number in the header, which makes the index
// root's entry unnecessary for finding the folder id.
TEST_F(SweepTest, FolderIdOfNtfs31RecordsIsTheHeaderNumber) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  // The index root's first entry names 99, the header says 40: the header wins.
  v.PutRecord(v.NewRecord(40).Flags(IN_USE | DIRECTORY).StandardInformation(1, 1).FileName(5, u"dir").IndexRoot(99));
  // The parent is 40, so this file lands in "dir" just when the header number became the folder's
  // id. With 99 it would end under a placeholder below "Lost".
  v.AddFile(41, 40, u"inside", Content(3));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "dir", "dir/inside"}));
  EXPECT_EQ(items.at("dir")->id, 40U);
}

// The NTFS 3.0 layout has no record number in the header. The id then comes from the parent named
// by the first index entry, and without such an entry from the record's position in the MFT.
TEST_F(SweepTest, FolderIdOfNtfs30RecordsComesFromTheIndexOrTheRecordIndex) {
  NtfsVolumeBuilder v({.recordLayout = RecordLayout::Ntfs30});
  v.AddRootFolder();
  v.AddFolder(40, 5, u"plain");  // no index entry: the record index
  v.AddFile(41, 40, u"a", Content(3));
  v.PutRecord(
      v.NewRecord(42).Flags(IN_USE | DIRECTORY).StandardInformation(1, 1).FileName(5, u"indexed").IndexRoot(50));
  v.AddFile(43, 50, u"b", Content(3));  // under the id the index gives
  // Record 42 is the folder "indexed", but its id is 50. The parent 42 is therefore unknown, and
  // the file goes to the placeholder "#42".
  v.AddFile(44, 42, u"c", Content(3));  // the record index names no folder here
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items),
            (std::set<std::string>{"Lost", "plain", "plain/a", "indexed", "indexed/b", "Lost/#42", "Lost/#42/c"}));
  EXPECT_EQ(items.at("plain")->id, 40U);
  EXPECT_EQ(items.at("indexed")->id, 50U);
}

// Ids must be unique in the tree, because children are attached by them. A later folder claiming
// an id already taken, including that of the root or of "Lost", is dropped and changes nothing in
// the first one.
TEST_F(SweepTest, FolderRecordsWithTheIdOfAKnownFolderKeepTheFirst) {
  NtfsVolumeBuilder v({.recordLayout = RecordLayout::Ntfs30});
  v.AddRootFolder();
  // The last argument goes into the index root and becomes the folder's id, independently of the
  // record number, which is what lets two records claim the same one.
  const auto folder = [&](std::uint32_t record, std::uint32_t parent, std::u16string_view name, std::uint32_t id) {
    v.PutRecord(
        v.NewRecord(record).Flags(IN_USE | DIRECTORY).StandardInformation(1, 1).FileName(parent, name).IndexRoot(id));
  };
  folder(40, 5, u"first", 50);
  folder(41, 42, u"second", 50);  // the same id again, under another parent
  // Id 5 is the root's. The record is dropped, and the root must keep its own name, as checked at
  // the end.
  folder(43, 5, u"claims root", 5);
  folder(44, 5, u"index names 0", 0);  // 0 is no id: the record index stands
  // An NTFS 3.1 record whose header calls it record 0, the id of "Lost".
  RecordBuilder zero(0, RecordLayout::Ntfs31);
  zero.Flags(IN_USE | DIRECTORY).StandardInformation(1, 1).FileName(5, u"claims lost").IndexRoot();
  // The position is given explicitly, since the header says 0 and the record would otherwise
  // belong in place 0.
  v.PutRecord(46, zero.Build());
  v.AddFolder(42, 5, u"other");
  // The child shows which folder owns id 50: it must appear under "first".
  v.AddFile(45, 50, u"child", Content(3));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "first", "first/child", "other", "index names 0"}));
  EXPECT_EQ(ToUtf8(TestSession().tree.root->name.ToU16()), ".");
  EXPECT_EQ(items.at("index names 0")->id, 44U);
}

// When a record has an attribute list, name and data may lie in other records. The item still
// belongs to the base record, which supplies its dates and its sector, while the extension records
// produce no items of their own.
TEST_F(SweepTest, NameAndSizeFromExtensionRecords) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFolder(20, 5, u"d");
  // Resident list: the name lives in record 31, the data in the base record 30.
  v.PutRecord(
      v.NewRecord(30)
          .StandardInformation(kCreated, kModified)
          .ResidentAttributeList({{.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = FileReference(30)},
                                  {.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(31)},
                                  {.type = mft::ATTR_DATA, .fileReference = FileReference(30), .attributeId = 2}})
          .ResidentData(Content(50)));
  // The base reference to record 30 keeps this record from becoming an item. Its name is reached
  // through the list alone.
  v.PutRecord(v.NewRecord(31).BaseRecord(FileReference(30)).FileName(20, u"resident list name.txt"));
  // Non-resident list: name in record 33, data in record 34.
  const Bytes list =
      AttributeListValue({{.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = FileReference(32)},
                          {.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(33)},
                          {.type = mft::ATTR_DATA, .fileReference = FileReference(34), .name = u"side"},
                          {.type = mft::ATTR_DATA, .fileReference = FileReference(34), .attributeId = 1}});
  // The list is stored in clusters outside the record, so the sweep must read it from the volume
  // before it can follow the entries to records 33 and 34.
  v.PutRecord(v.NewRecord(32)
                  .StandardInformation(kCreated, kModified)
                  .NonResidentAttributeList(v.WriteData(list), list.size()));
  // The DOS name comes first, so taking the first file name found in the record would give the
  // wrong name.
  v.PutRecord(v.NewRecord(33)
                  .BaseRecord(FileReference(32))
                  .FileName(20, u"SHORT~1.TXT", NAMESPACE_DOS)
                  .FileName(20, u"listed elsewhere.txt"));
  // The record holds just an unnamed data attribute. The list's earlier entry for a stream "side"
  // has nothing to match here, and no such stream is expected among the items.
  v.PutRecord(v.NewRecord(34).BaseRecord(FileReference(32)).NonResidentData(v.WriteData(Content(5000)), 5000));
  // A list whose name entry names a record outside the MFT: no item.
  v.PutRecord(v.NewRecord(35)
                  .StandardInformation(kCreated, kModified)
                  .ResidentAttributeList({{.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(900000)},
                                          {.type = mft::ATTR_DATA, .fileReference = FileReference(35)}}));
  // A list naming its own record: the name and the data are found there.
  v.PutRecord(v.NewRecord(36)
                  .StandardInformation(kCreated, kModified)
                  .ResidentAttributeList({{.type = mft::ATTR_ATTRIBUTE_LIST, .fileReference = FileReference(36)},
                                          {.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(36)},
                                          {.type = mft::ATTR_DATA, .fileReference = FileReference(36)}})
                  .FileName(20, u"self listed")
                  .ResidentData(Content(12)));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "d", "d/resident list name.txt", "d/listed elsewhere.txt",
                                                 "d/self listed"}));
  EXPECT_EQ(items.at("d/resident list name.txt")->size, 50U);
  // Record 30 is the base record; the name came from record 31, whose sector must not be used.
  EXPECT_EQ(items.at("d/resident list name.txt")->recordSector, *v.RecordOffset(30) / 512);
  EXPECT_EQ(items.at("d/resident list name.txt")->accessDate, MakeDosDate(2021, 3, 4));
  EXPECT_EQ(items.at("d/listed elsewhere.txt")->size, 5000U);
  EXPECT_EQ(items.at("d/listed elsewhere.txt")->recordSector, *v.RecordOffset(32) / 512);
  EXPECT_EQ(items.at("d/self listed")->size, 12U);
}

TEST_F(SweepTest, FoldersWithAttributeListsAreListed) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  // The list names the folder's own file name (in the base record) and an index root elsewhere.
  v.PutRecord(v.NewRecord(50)
                  .Flags(IN_USE | DIRECTORY)
                  .StandardInformation(kCreated, kModified)
                  .ResidentAttributeList({{.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = FileReference(50)},
                                          {.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(50)},
                                          {.type = mft::ATTR_INDEX_ROOT, .fileReference = FileReference(51)}})
                  .FileName(5, u"listed folder"));
  // The directory flag is set here too, but the base reference to record 50 means it adds no
  // second folder.
  v.PutRecord(v.NewRecord(51).BaseRecord(FileReference(50)).Flags(IN_USE | DIRECTORY).IndexRoot());
  // Its name only in an extension record, reached through a non-resident list.
  const Bytes list = AttributeListValue({{.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(54)}});
  // This folder has no index root, neither here nor through its list, and is deleted. The
  // directory flag is enough to make it a folder with children.
  v.PutRecord(v.NewRecord(53)
                  .Flags(DIRECTORY)
                  .StandardInformation(kCreated, kModified)
                  .NonResidentAttributeList(v.WriteData(list), list.size()));
  v.PutRecord(v.NewRecord(54).BaseRecord(FileReference(53)).FileName(50, u"deleted inner"));
  v.AddFile(55, 50, u"child", Content(9));
  // A file in a deleted folder inside a live one: its path checks that the ids 50 and 53 both link
  // up although neither folder is described by one record alone.
  v.AddFile(56, 53, u"grandchild", Content(9), 0);
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items),
            (std::set<std::string>{"Lost", "listed folder", "listed folder/child", "listed folder/deleted inner",
                                   "listed folder/deleted inner/grandchild"}));
  EXPECT_EQ(items.at("listed folder")->flags, NODE_LIVE | NODE_FOLDER);
  EXPECT_EQ(items.at("listed folder/deleted inner")->flags, NODE_FOLDER);
}

// Records are read in MFT order, so a child can come before its folder. Parent 60 is unknown when
// record 20 is read: a placeholder is made for it, and record 21 joins the same one. Record 60
// then gives that node its name, dates and parent 61, itself still unknown, and record 61
// completes the chain. At the end nothing may remain under "Lost".
TEST_F(SweepTest, PlaceholderTakesTheFolderMetLater) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFile(20, 60, u"file.txt", Content(10));
  v.AddFile(21, 60, u"second.txt", Content(10));
  v.AddFolder(60, 61, u"late");
  v.AddFolder(61, 5, u"outer", DIRECTORY);
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items),
            (std::set<std::string>{"Lost", "outer", "outer/late", "outer/late/file.txt", "outer/late/second.txt"}));
  const NODE& late = *items.at("outer/late");
  // The placeholder had neither the live flag nor the real name, so these checks show that the
  // folder's own record replaced its values while its children stayed attached.
  EXPECT_EQ(late.flags, NODE_LIVE | NODE_FOLDER);
  EXPECT_EQ(late.id, 60U);
  EXPECT_EQ(late.parentId, 61U);
  EXPECT_EQ(late.nameLength, 4);
  EXPECT_EQ(late.accessDate, MakeDosDate(2023, 2, 9));
  EXPECT_EQ(items.at("outer")->flags, NODE_FOLDER);
}

// Parent 0 means no parent and leads straight to "Lost". A parent that no folder record ever
// claims, here 77, becomes a placeholder folder "#77" below it.
TEST_F(SweepTest, OrphansGoUnderLost) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFile(20, 0, u"orphan.txt", Content(10));
  v.AddFile(21, 77, u"lonely.txt", Content(10));
  v.AddFolder(22, 0, u"orphan dir");
  v.AddFile(23, 22, u"kept.txt", Content(10));
  // A file named only in the DOS namespace gets its number as its name and no parent.
  v.PutRecord(v.NewRecord(24).StandardInformation(1, 1).FileName(5, u"DOS", NAMESPACE_DOS).ResidentData(Content(3)));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  // "#24" stands directly under "Lost", although its DOS name gives parent 5: passing over the
  // name passes over its parent as well.
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "Lost/orphan.txt", "Lost/#77", "Lost/#77/lonely.txt",
                                                 "Lost/orphan dir", "Lost/orphan dir/kept.txt", "Lost/#24"}));
  const NODE& placeholder = *items.at("Lost/#77");
  // A placeholder is not marked live, because no folder record vouches for it.
  EXPECT_EQ(placeholder.flags, NODE_FOLDER);
  EXPECT_EQ(placeholder.id, 77U);
  EXPECT_EQ(placeholder.parentId, LOST_FOLDER_ID);
  // For a numbered item nameLength is not the length of the text: "#24" has three characters, and
  // 10 is expected.
  EXPECT_EQ(items.at("Lost/#24")->nameLength, 10);
}

// Damaged parents can form a ring. Record 40 makes a placeholder for 41 and goes below it; when
// record 41 then names 40 as parent, moving it there would close the ring, so B stays under "Lost"
// with A inside. In the same way R, first a placeholder for P's parent, stays on top of P and Q.
TEST_F(SweepTest, ParentCyclesNeverLoop) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFolder(40, 41, u"A");
  v.AddFolder(41, 40, u"B");
  v.AddFolder(42, 42, u"self");
  v.AddFolder(50, 52, u"P");
  v.AddFolder(51, 50, u"Q");
  v.AddFolder(52, 51, u"R");
  v.AddFile(60, 40, u"inA", Content(5));
  v.AddFile(61, 42, u"inSelf", Content(5));
  v.AddFile(62, 52, u"inR", Content(5));
  v.AddFile(63, 63, u"ownParent", Content(5));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  std::multiset<std::string> names;
  // The multiset counts the nodes by name whatever their place in the tree, so an item lost or
  // listed twice by breaking a ring would show.
  for (const auto& [path, node] : items) names.insert(ToUtf8(node->name.ToU16()));
  EXPECT_EQ(names, (std::multiset<std::string>{"Lost", "A", "B", "self", "P", "Q", "R", "inA", "inSelf", "inR",
                                               "ownParent", "#63"}));
  // Each cycle hangs below "Lost" at one place.
  EXPECT_TRUE(items.count("Lost/B/A/inA"));
  EXPECT_TRUE(items.count("Lost/R/P/Q"));
  EXPECT_TRUE(items.count("Lost/R/inR"));
  EXPECT_TRUE(items.count("Lost/self/inSelf"));
  // No folder has the number 63, so the file that names itself as parent gets a placeholder folder
  // of that number and lies inside it.
  EXPECT_TRUE(items.count("Lost/#63/ownParent"));
}

// The batches cover records 0 to 63, 64 to 127, 128 to 191 and 192 to 255, with one file or folder
// of interest in each.
TEST_F(SweepTest, StopEndsTheSweepAfterTheCurrentBatch) {
  NtfsVolumeBuilder v;  // 256 records, batches of 64
  v.AddRootFolder();
  v.AddFile(20, 150, u"first batch.txt", Content(5));
  v.AddFile(100, 5, u"second batch.txt", Content(5));
  v.AddFolder(150, 5, u"third batch");
  v.AddFile(200, 5, u"fourth batch.txt", Content(5));
  // Clears the run flag from within the first message, while the sweep is in its first batch. That
  // batch is still finished, which is why record 20 is listed.
  window_.onSend = [](const SentMessage&) { TestSession().job.runFlag = 0; };
  EXPECT_EQ(Scan(v), 0);
  EXPECT_EQ(window_.Sent(UWM_JOB_PROGRESS).size(), 1U);
  const auto items = Listing();
  // Folder 150 belongs to the third batch and is not read, so its placeholder stays under "Lost"
  // with the file inside. A stopped sweep leaves a usable tree.
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "Lost/#150", "Lost/#150/first batch.txt"}));
}

// Each message carries the first record of a batch and the total number of records.
TEST_F(SweepTest, ReportsProgressPerBatchAndSkipsSparseRuns) {
  // A run is a length in clusters and a start cluster, and a start of 0 marks a hole. Four records
  // fit in a cluster, so the runs cover records 0 to 63, 64 to 127 and 128 to 255.
  NtfsVolumeBuilder v({.mftRuns = {{16, 16}, {16, 0}, {32, 300}}});
  v.AddRootFolder();
  v.AddFile(130, 5, u"after the hole", Content(5));
  v.AddFile(255, 5, u"last", Content(5));
  EXPECT_EQ(Scan(v), 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  for (const SentMessage& m : window_.Sent(UWM_JOB_PROGRESS)) progress.emplace_back(m.wParam, m.lParam);
  // No message starts at 64, since the hole is not read. Its records still count, both in the
  // total of 256 and in the numbering of those after it.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 256}, {128, 256}, {192, 256}}));
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "after the hole", "last"}));
  // Record 130 is the third record of the run at cluster 300. Forgetting to count the hole would
  // give it another number and another sector.
  EXPECT_EQ(items.at("after the hole")->recordSector, *v.RecordOffset(130) / 512);
  EXPECT_EQ(items.at("last")->recordSector, *v.RecordOffset(255) / 512);
}

TEST_F(SweepTest, RunsWithoutAWindowAndStopsAtTheVolumeEnd) {
  // The second run claims a million clusters; only those inside the volume are read.
  NtfsVolumeBuilder v({.mftRuns = {{16, 16}, {1'000'000, 900}}});
  v.AddRootFolder();
  v.AddFile(70, 5, u"inside", Content(5));
  // Without a window there is nobody to report to, and the sweep must still finish.
  EXPECT_EQ(Scan(v, nullptr), 1);
  EXPECT_EQ(Paths(Listing()), (std::set<std::string>{"Lost", "inside"}));
}

// Sector, cluster and record are all 4096 bytes here, so code that assumes 512-byte sectors would
// misplace or reject the records.
TEST_F(SweepTest, VolumeWithLargeSectors) {
  NtfsVolumeBuilder v({.bytesPerSector = 4096,
                       .sectorsPerCluster = 1,
                       .mftRecordSize = 4096,
                       .totalSectors = 1024,
                       .mftRuns = {{32, 16}, {32, 100}}});
  v.AddRootFolder();
  v.AddFolder(40, 5, u"d");
  v.AddFile(41, 40, u"f", Content(5000));
  EXPECT_EQ(Scan(v), 1);
  EXPECT_EQ(TestSession().volume.bytesPerSector, 4096);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "d", "d/f"}));
  EXPECT_EQ(items.at("d/f")->size, 5000U);
  // Sectors are counted in the volume's own size. Record 41 is the tenth of the second run, at
  // cluster 100 + 41 - 32 = 109, and with one sector per cluster that is sector 109.
  EXPECT_EQ(items.at("d/f")->recordSector, *v.RecordOffset(41) / 4096);
}

// Named data streams are items "file:stream" beside their file: from the base record (resident or not),
// from extension records through the attribute list, of deleted files and of folders; empty ones are not
// listed, a name listed twice is one item, and each reads back its own bytes.
TEST_F(SweepTest, NamedStreamsAreItemsBesideTheirFile) {
  NtfsVolumeBuilder v;
  v.AddRootFolder();
  v.AddFolder(40, 5, u"d");
  const Bytes big = Content(9000);
  // The contents have different sizes, so reading the wrong stream would fail the comparison of
  // bytes at the end. The stream "empty" must not be listed.
  v.PutRecord(v.NewRecord(41)
                  .StandardInformation(kCreated, kModified)
                  .FileName(40, u"file.txt")
                  .ResidentData(Content(30))
                  .ResidentData(Content(12), u"small")
                  .NonResidentData(v.WriteData(big), big.size(), u"big")
                  .ResidentData({}, u"empty"));
  // The stream of a deleted file takes over the missing live flag.
  v.PutRecord(v.NewRecord(42)
                  .Flags(0)
                  .StandardInformation(kCreated, kModified)
                  .FileName(40, u"gone.txt")
                  .ResidentData(Content(7))
                  .ResidentData(Content(5), u"old"));
  // Named data does not stop a record from being a folder, whereas unnamed data does. Its stream
  // is a plain item beside the folder, not a child of it.
  v.PutRecord(v.NewRecord(43)
                  .Flags(IN_USE | DIRECTORY)
                  .StandardInformation(kCreated, kModified)
                  .FileName(40, u"folder")
                  .IndexRoot()
                  .ResidentData(Content(20), u"notes"));
  // Streams in extension record 45, one of them non-resident, and one name listed twice.
  const Bytes far = Content(5000);
  // Entries name a stream by record, attribute id and name. The last two entries are identical and
  // must give a single item "far".
  v.PutRecord(v.NewRecord(44)
                  .StandardInformation(kCreated, kModified)
                  .ResidentAttributeList(
                      {{.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(44)},
                       {.type = mft::ATTR_DATA, .fileReference = FileReference(44)},
                       {.type = mft::ATTR_DATA, .fileReference = FileReference(45), .attributeId = 0, .name = u"a/b"},
                       {.type = mft::ATTR_DATA, .fileReference = FileReference(45), .attributeId = 1, .name = u"far"},
                       {.type = mft::ATTR_DATA, .fileReference = FileReference(45), .attributeId = 1, .name = u"far"}})
                  .FileName(40, u"listed.txt")
                  .ResidentData(Content(3)));
  // The ids 0 and 1 have to agree with the attributeId values in the list of record 44.
  v.PutRecord(v.NewRecord(45)
                  .BaseRecord(FileReference(44))
                  .Add({.type = mft::ATTR_DATA, .name = u"a/b", .id = 0, .value = Content(6)})
                  .Add({.type = mft::ATTR_DATA,
                        .name = u"far",
                        .id = 1,
                        .nonResident = true,
                        .runs = v.WriteData(far),
                        .dataSize = far.size()}));
  EXPECT_EQ(Scan(v), 1);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "d", "d/file.txt", "d/file.txt:small", "d/file.txt:big",
                                                 "d/gone.txt", "d/gone.txt:old", "d/folder", "d/folder:notes",
                                                 "d/listed.txt", "d/listed.txt:a/b", "d/listed.txt:far"}));
  const NODE& stream = *items.at("d/file.txt:big");
  EXPECT_EQ(stream.size, big.size());
  EXPECT_EQ(stream.flags, NODE_LIVE);
  // A stream shares the record number, the dates and the sector of its file, so the name is what
  // distinguishes the items when their contents are read.
  EXPECT_EQ(stream.id, 41U);
  EXPECT_EQ(stream.accessDate, MakeDosDate(2021, 3, 4));
  EXPECT_EQ(stream.recordSector, items.at("d/file.txt")->recordSector);
  EXPECT_EQ(items.at("d/gone.txt:old")->flags, 0);
  EXPECT_EQ(items.at("d/folder:notes")->flags, NODE_LIVE);
  EXPECT_FALSE(items.at("d/folder:notes")->IsFolder());
  // Each reads back its own bytes; the file its own data.
  EXPECT_EQ(CopyOf(stream), big);
  EXPECT_EQ(CopyOf(*items.at("d/file.txt:small")), Content(12));
  EXPECT_EQ(CopyOf(*items.at("d/file.txt")), Content(30));
  EXPECT_EQ(CopyOf(*items.at("d/listed.txt:far")), far);
  EXPECT_EQ(CopyOf(*items.at("d/listed.txt:a/b")), Content(6));
  EXPECT_EQ(CopyOf(*items.at("d/listed.txt")), Content(3));
  EXPECT_EQ(CopyOf(*items.at("d/folder:notes")), Content(20));
  ASSERT_TRUE(LoadPreview(TestSession(), *items.at("d/listed.txt:far")));
  // Compares as many bytes as the stream has; the preview buffer may be longer than that.
  EXPECT_EQ(Bytes(TestSession().previewData.begin(),
                  TestSession().previewData.begin() + static_cast<std::ptrdiff_t>(far.size())),
            far);
  ReleasePreview(TestSession());
  // A stream's name from the disk is outside input for a path: the save's rule makes it one component.
  EXPECT_EQ(SafeItemName(items.at("d/listed.txt:a/b")->name.ToU16()), "listed.txt:a_b");
}

// Clusters of 512 bytes and records of 1024: each run of one cluster holds half a record, and a record
// runs on into the next run. Records 24 to 27 lie in such pieces, on clusters far apart.
TEST_F(SweepTest, RecordsStraddlingRunsAreReadWholeAndTheNextRunStaysInStep) {
  // A record takes two clusters. The first 48 hold records 0 to 23; record 24 lies on clusters 200
  // and 300, record 25 on 202 and 302, record 26 on 400 and 401, and record 27 on 402 and 500. If
  // half a record were dropped at the end of a run, the following records would be read half a
  // record off.
  NtfsVolumeBuilder v(
      {.sectorsPerCluster = 1, .mftRuns = {{48, 64}, {1, 200}, {1, 300}, {1, 202}, {1, 302}, {3, 400}, {1, 500}}});
  v.AddRootFolder();
  const Bytes big = Content(3000);
  v.AddFile(20, 5, u"in the first run.txt", Content(10));
  v.AddFile(24, 5, u"two runs.txt", Content(11));
  v.AddFile(25, 5, u"two more runs.txt", big);
  v.AddFile(26, 5, u"deleted.txt", Content(13), 0);
  v.AddFile(27, 5, u"last.txt", Content(14));
  // Confirms that the builder really split record 27, without which the test would prove nothing
  // about it.
  ASSERT_EQ(v.RecordPieces(27).size(), 2U);
  EXPECT_EQ(Scan(v), 1);
  // The runs add up to 56 clusters, and at two clusters a record that makes 28 records, numbered 0
  // to 27.
  EXPECT_EQ(TestSession().mftRecordTotal, 28U);
  const auto items = Listing();
  EXPECT_EQ(Paths(items), (std::set<std::string>{"Lost", "in the first run.txt", "two runs.txt", "two more runs.txt",
                                                 "deleted.txt", "last.txt"}));
  ASSERT_TRUE(items.count("two more runs.txt"));
  const NODE& straddling = *items.at("two more runs.txt");
  EXPECT_EQ(straddling.size, big.size());
  EXPECT_EQ(straddling.id, 25U);
  // The sector is that of the record's first piece, cluster 202, and not of the second at 302.
  EXPECT_EQ(straddling.recordSector, 202U);
  EXPECT_EQ(items.at("deleted.txt")->flags, 0);
  // The content reader reads the record from both of its pieces too.
  EXPECT_EQ(CopyOf(straddling), big);
  // The first piece of record 27 is the third cluster of the run at 400. Number 28 is one past the
  // last record and has no sector.
  EXPECT_EQ(MftRecordSector(TestSession(), 27), 402U);
  EXPECT_EQ(MftRecordSector(TestSession(), 28), std::nullopt);
}

// Damaged run lists of the MFT that name one region twice: each record is read once, at its first place.
TEST_F(SweepTest, RunListRepeatingARegionListsEachRecordOnce) {
  // In the last case record 40 lies on cluster 16 + 10 = 26. The third run starts at cluster 24
  // and so meets it again, as it does record 60 on cluster 31. Without the check against repeated
  // regions both would be met a second time under higher numbers.
  struct Case {
    const char* name;
    RunList runs;
  } const cases[] = {
      {"the whole MFT twice", {{64, 16}, {64, 16}}},
      {"overlapping halves", {{48, 16}, {48, 32}}},
      {"a region again after another", {{32, 16}, {32, 300}, {16, 24}, {16, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NtfsVolumeBuilder v({.mftRuns = c.runs});
    v.AddRootFolder();
    v.AddFolder(40, 5, u"d");
    v.AddFile(41, 40, u"a.txt", Content(20));
    v.AddFile(60, 5, u"b.txt", Content(30), 0);
    EXPECT_EQ(Scan(v), 1);
    EXPECT_EQ(Paths(Listing()), (std::set<std::string>{"Lost", "d", "d/a.txt", "b.txt"}));
    // The fixture resets the session around the whole test, not between the rounds of this loop,
    // so each case has to do it for the next.
    TestSession().Reset();
  }
}

// A run list claiming four thousand million clusters far past the volume's end: the count of records is
// what the volume can hold, and the sweep reads only what lies on it.
TEST_F(SweepTest, RecordCountIsCappedByTheVolume) {
  NtfsVolumeBuilder v;
  // Besides the run far beyond the end, the last run starts at cluster 16 again, where the real
  // MFT lies, so its records must not be listed twice either.
  const RunList claimed = {{64, 16}, {0xFFFFFFFF, 2000}, {0xFFFFFFFF, 16}};
  // Takes the place of the MFT's own record, from which the sweep learns the run list. The data
  // size agrees with the inflated claim, so it offers no hint of the true length.
  v.PutRecord(
      v.NewRecord(0)
          .StandardInformation(1, 1)
          .FileName(5, u"$MFT")
          .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = claimed, .dataSize = 0xFFFFFFFFULL * 4096}));
  v.AddRootFolder();
  v.AddFile(70, 5, u"inside", Content(5));
  EXPECT_EQ(Scan(v), 1);
  // A record of 1024 bytes takes two sectors of 512, so half the number of sectors is the most
  // records the volume could hold.
  EXPECT_LE(TestSession().mftRecordTotal, v.layout().totalSectors / 2);
  EXPECT_EQ(Paths(Listing()), (std::set<std::string>{"Lost", "inside"}));
}

// SweepMft is called directly, without ScanVolume, so the test starts the tree and releases its
// index itself. With an empty volume description the sweep must return 0 before it sends any
// message.
TEST_F(SweepTest, NoGeometryNoSweep) {
  TestSession().volume = VOLUME{};
  TestSession().tree.Start(mft::ROOT_RECORD);
  EXPECT_EQ(SweepMft(TestSession(), &window_), 0);
  EXPECT_TRUE(window_.all.empty());
  TestSession().tree.ReleaseIndex();
}

}  // namespace

}  // namespace vqu
