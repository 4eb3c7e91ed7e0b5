// exFAT volumes written through exfat-fuse (tools/make-fixtures.sh): the scan against the fixture's
// manifest and The Sleuth Kit's listing, every file read back, and the damage a set, a chain or a folder
// can carry, on copies of the fixture patched where the scan found the item.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dos_date.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/exfat/exfat_scan.h"
#include "engine/fat_scan.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// Gives a packed DOS date the same "2009-03-07" form that DayOf gives Unix seconds, so the two can
// be compared as strings. A value that DecodeDosDate rejects becomes "-", which no day from DayOf
// equals, so an item without a valid date fails the comparison.
std::string DateText(std::uint16_t dosDate) {
  const auto date = DecodeDosDate(dosDate);
  if (!date) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", date->year, date->month, date->day);
  return text;
}

// Uses gmtime_r, not localtime_r, so the day does not depend on the time zone of the machine
// running the test: 86400 gives "1970-01-02" everywhere.
std::string DayOf(std::int64_t seconds) {
  char text[16];
  const std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// What `fls -r -m` lists: each user item by path with its state, kind, size and creation day.
struct PeerItem {
  bool deleted = false;
  bool folder = false;
  std::uint64_t size = 0;
  std::string created;
};
// Runs fls in UTC and keys its items by path without the leading slash, the form the manifest and
// the scan use. Standard error is dropped, so a failed run shows up only as an empty map, which
// the caller must check. If a path is listed twice, the later line wins.
std::map<std::string, PeerItem> SleuthKitItems(const fs::path& image) {
  std::map<std::string, PeerItem> items;
  std::istringstream lines(CaptureCommand("TZ=UTC fls -r -m / " + ShellQuoted(image) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    // A body-file line has 11 fields separated by bars; those read here are f[1] the name, f[3]
    // the mode, f[6] the size and f[10] the creation time. A line of another shape is skipped,
    // which keeps the indexing below within range.
    if (f.size() != 11) continue;
    std::string path = f[1].substr(1);
    PeerItem item;
    // The suffix is state, not name. It must come off before the path is tested against the
    // virtual names and used as a key, or a deleted item would never match the scan's path.
    if (const std::string suffix = " (deleted)"; path.ends_with(suffix)) {
      path.resize(path.size() - suffix.size());
      item.deleted = true;
    }
    // The label, the bitmap and up-case table, and The Sleuth Kit's own virtual files.
    if (path.starts_with("$") || path.ends_with("(Volume Label Entry)")) continue;
    item.folder = f[3][0] == 'd';
    item.size = std::stoull(f[6]);
    item.created = DayOf(std::stoll(f[10]));
    items[path] = item;
  }
  return items;
}

// Scans one intact fixture before each test and keeps the result next to the fixture's manifest.
// items_ holds plain pointers to found nodes and owns none of them, so it is of use only until the
// session is reset.
class ExfatListingTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    image_ = UnpackFixture(GetParam(), dir_.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // opened volume and a finished scan.
    ASSERT_TRUE(OpenImageVolume(image_));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
    FoundItems found = ListFoundItems();
    items_ = std::move(found.byPath);
    lost_ = std::move(found.lost);
    manifest_ = LoadManifest(GetParam());
  }
  void TearDown() override { TestSession().Reset(); }

  TempDir dir_;
  fs::path image_;
  std::map<std::string, const NODE*> items_;
  std::vector<std::string> lost_;
  std::vector<ManifestItem> manifest_;
};

// Compares in both directions: each manifest item must be found with its properties, then each
// found item must be in the manifest. The first loop alone would miss invented items, the second
// alone would miss lost ones.
TEST_P(ExfatListingTest, ListsExactlyTheItemsWrittenWithTheirKindStateAndSize) {
  ASSERT_FALSE(manifest_.empty());
  std::set<std::string> expected;
  for (const ManifestItem& item : manifest_) {
    SCOPED_TRACE(item.path);
    expected.insert(item.path);
    const auto found = items_.find(item.path);
    ASSERT_NE(found, items_.end()) << "not listed";
    EXPECT_EQ(found->second->IsFolder(), item.folder);
    EXPECT_EQ(found->second->IsLive(), !item.deleted);
    EXPECT_FALSE(found->second->IsDamaged());
    if (!item.folder) {
      EXPECT_EQ(found->second->size, item.size);
    }
  }
  // The reverse check works on paths only, since the loop above has already compared the
  // properties of every expected item.
  for (const auto& [path, node] : items_) EXPECT_TRUE(expected.count(path)) << "unexpected item " << path;
  EXPECT_TRUE(lost_.empty()) << "first item under Lost: " << (lost_.empty() ? "" : lost_.front());
}

// A deleted file that was kept in a FAT chain: exfat-fuse clears the chain with the file, so the file
// reads as consecutive clusters from its first one, as a deleted file without a chain does.
const char* const CHAIN_CLEARED[] = {"Fragmented/deleted-chain.bin"};

bool ChainCleared(const std::string& path) {
  return std::find(std::begin(CHAIN_CLEARED), std::end(CHAIN_CLEARED), path) != std::end(CHAIN_CLEARED);
}

// `size` bytes of the image from the first byte of cluster `cluster` on.
std::vector<std::uint8_t> ConsecutiveBytes(const fs::path& image, std::uint32_t cluster, std::uint64_t size) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(image);
  const std::uint64_t at = FatClusterSector(TestSession().volume, cluster) * TestSession().volume.bytesPerSector;
  // A range past the end of the image gives an empty vector instead of reading out of bounds. The
  // caller then hashes no bytes, which cannot match the copy of a file that has content.
  if (at + size > bytes.size()) return {};
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

// Hashes are compared with the manifest's, except for files in CHAIN_CLEARED. Their clusters can
// no longer be followed, so the expected hash is computed from the raw image, starting at node.id,
// which is the file's first cluster.
TEST_P(ExfatListingTest, EveryFileCopiesAndPreviewsAsWritten) {
  std::size_t compared = 0;
  for (const ManifestItem& item : manifest_) {
    if (item.folder) continue;
    SCOPED_TRACE(item.path);
    const auto found = items_.find(item.path);
    ASSERT_NE(found, items_.end());
    const NODE& node = *found->second;
    const std::string expected =
        ChainCleared(item.path) ? Sha256Hex(ConsecutiveBytes(image_, node.id, node.size)) : item.sha256;
    // Guards the exception itself: if the consecutive bytes equalled the written ones, the file
    // would not be fragmented and the special case would prove nothing.
    if (ChainCleared(item.path)) {
      EXPECT_NE(expected, item.sha256) << "the fixture's file is fragmented";
    }
    EXPECT_EQ(Sha256Hex(CopiedBytes(node, dir_.path())), expected);
    if (item.size != 0) {
      EXPECT_EQ(Sha256Hex(PreviewBytes(node)), expected);
    }
    ++compared;
  }
  // Without this, a manifest holding only folders would let the test pass with no file compared.
  EXPECT_GT(compared, 0U);
}

// Looks up every item fls lists among the scan's items. An item only the scan found is caught by
// the count at the end, not by the loop.
TEST_P(ExfatListingTest, SleuthKitListsTheSameItemsInTheSameStateSizeAndCreationDay) {
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit (fls) is not installed";
  const std::map<std::string, PeerItem> peer = SleuthKitItems(image_);
  ASSERT_FALSE(peer.empty());
  for (const auto& [path, item] : peer) {
    SCOPED_TRACE(path);
    const auto found = items_.find(path);
    ASSERT_NE(found, items_.end()) << "not listed";
    const NODE& node = *found->second;
    EXPECT_EQ(node.IsFolder(), item.folder);
    EXPECT_EQ(node.IsLive(), !item.deleted);
    if (!item.folder) {
      EXPECT_EQ(node.size, item.size);
    }
    // exfat-fuse writes UTC, as the clock of the machine that made the fixture.
    EXPECT_EQ(DateText(node.createDate), item.created);
  }
  // Both maps have unique paths and each peer path was found above, so equal sizes mean the two
  // sets of paths are the same.
  EXPECT_EQ(peer.size(), items_.size());
}

TEST_P(ExfatListingTest, VquNamesTheFileSystemAndCatsAFileAsIcatDoes) {
  const std::string info = CaptureCommand(ShellQuoted(VQU_BINARY) + " info " + ShellQuoted(image_));
  EXPECT_NE(info.find("File system:         exFAT"), std::string::npos) << info;
  EXPECT_NE(info.find("Backup boot sector:  12\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Root folder:         cluster " + std::to_string(TestSession().volume.rootCluster) + "\n"),
            std::string::npos)
      << info;
  EXPECT_NE(TestSession().volume.bitmapCluster, 0U);
  // The size limit picks a file that spans many clusters where they are small: with 4 KiB
  // clusters, more than 100000 bytes takes at least 25 of them.
  const auto file = std::find_if(manifest_.begin(), manifest_.end(),
                                 [](const ManifestItem& item) { return !item.folder && item.size > 100000; });
  ASSERT_NE(file, manifest_.end());
  const fs::path out = dir_.path() / "cat.out";
  ASSERT_EQ(RunCommand(ShellQuoted(VQU_BINARY) + " cat " + ShellQuoted(image_) + " '" + file->path + "' > " +
                       ShellQuoted(out)),
            0);
  EXPECT_EQ(FileSha256(out), file->sha256);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "exfat-128k"
// becomes "exfat_128k".
INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatListingTest, ::testing::Values("exfat", "exfat-128k"), [](const auto& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// Copies of the 4 KiB-cluster fixture, patched at places the scan of the original found.
class ExfatDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    image_ = UnpackFixture("exfat", dir_.path());
    // This copy in memory is what the tests patch. Patches add up: a second Patch call in one test
    // still carries the changes of the first.
    bytes_ = ReadFileBytes(image_);
    Rescan();
    for (const ManifestItem& item : LoadManifest("exfat")) manifest_.emplace(item.path, item);
  }
  void TearDown() override { TestSession().Reset(); }

  // Resets the session before opening the image again and rebuilds items_ from the new scan. A
  // reference got from Item before a rescan must not be used after it, which is why the tests copy
  // ids, sizes and offsets out first.
  void Rescan() {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    ASSERT_TRUE(OpenImageVolume(image_));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
    items_ = ListFoundItems().byPath;
  }
  // A function returning a reference cannot use ASSERT_NE, which returns void. The expectation
  // records the missing path, and the exception ends the test before anything is dereferenced.
  const NODE& Item(const std::string& path) {
    const auto found = items_.find(path);
    EXPECT_NE(found, items_.end()) << path;
    if (found == items_.end()) throw std::runtime_error("no item " + path);
    return *found->second;
  }
  // Writes the patched bytes and scans them.
  void Patch() {
    WriteFileBytes(image_, bytes_);
    Rescan();
  }
  // Byte position of a cluster in bytes_. The image starts with the volume, so no partition offset
  // is added, and the factor 512 holds only for a fixture with 512-byte sectors.
  std::size_t ClusterOffset(std::uint32_t cluster) const {
    return static_cast<std::size_t>(FatClusterSector(TestSession().volume, cluster) * 512);
  }
  // Writes the low byte first, as exFAT stores its numbers: 5000 is 0x1388 and becomes the bytes
  // 88 13 00 00. The caller must pass an offset with four bytes left in bytes_.
  void PutU32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  TempDir dir_;
  fs::path image_;
  std::vector<std::uint8_t> bytes_;
  std::map<std::string, const NODE*> items_;
  std::map<std::string, ManifestItem> manifest_;
};

TEST_F(ExfatDamageTest, AVolumeWhoseBootSectorIsGoneOpensFromItsBackupRegion) {
  // Taken before Patch, which replaces items_ with the result of the new scan.
  const std::size_t before = items_.size();
  std::fill_n(bytes_.begin(), 512, 0);
  Patch();
  EXPECT_EQ(TestSession().volume.fsType, FS_EXFAT);
  EXPECT_EQ(TestSession().volume.backupBootSector, 12U);
  EXPECT_EQ(items_.size(), before);
  EXPECT_EQ(Sha256Hex(CopiedBytes(Item("big.bin"), dir_.path())), manifest_.at("big.bin").sha256);
}

TEST_F(ExfatDamageTest, BytesPastTheValidDataLengthReadAsZeros) {
  // Despite its name, recordSector serves here as a byte offset: it indexes bytes_ directly and
  // points at the item's stream entry.
  const std::size_t stream = static_cast<std::size_t>(Item("big.bin").recordSector);
  const std::vector<std::uint8_t> original = CopiedBytes(Item("big.bin"), dir_.path());
  ASSERT_EQ(original.size(), 300000U);
  // The set's checksum covers the length: it is rewritten, as a writer that extends a file does.
  PutU32(stream + exdir::VALID_DATA_LENGTH, 5000);
  // The file entry stands directly before the stream entry and begins the set, so the checksum has
  // to start there.
  const std::size_t file = stream - exdir::ENTRY_SIZE;
  // The count covers only the entries after the file entry, hence the added one: a count of 2
  // means 3 entries of 32 bytes, 96 bytes in all.
  const std::size_t setBytes = (bytes_[file + exdir::SECONDARY_COUNT] + 1U) * exdir::ENTRY_SIZE;
  // The old checksum is still inside the span at this point. That does no harm, because the exFAT
  // set checksum leaves out its own two bytes.
  const std::uint16_t checksum = ExfatSetChecksum(std::span(bytes_).subspan(file, setBytes));
  bytes_[file + exdir::SET_CHECKSUM] = static_cast<std::uint8_t>(checksum);
  bytes_[file + exdir::SET_CHECKSUM + 1] = static_cast<std::uint8_t>(checksum >> 8);
  Patch();
  // Shows that the rewritten checksum was accepted, so the zeros checked below come from the
  // shorter valid length and not from the handling of a damaged set.
  EXPECT_FALSE(Item("big.bin").IsDamaged());
  const std::vector<std::uint8_t> copied = CopiedBytes(Item("big.bin"), dir_.path());
  ASSERT_EQ(copied.size(), 300000U);
  EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + 5000, original.begin()));
  EXPECT_TRUE(std::all_of(copied.begin() + 5000, copied.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(PreviewBytes(Item("big.bin")), copied);
}

TEST_F(ExfatDamageTest, ASetFailingItsChecksumIsListedFlaggedDamaged) {
  // One entry past the stream entry is the first name entry, and NAME leads to its first
  // character. Names are UTF-16 with the low byte first, so changing one byte turns "readme.txt"
  // into "Readme.txt".
  const std::size_t name = static_cast<std::size_t>(Item("readme.txt").recordSector) + exdir::ENTRY_SIZE + exdir::NAME;
  // The checksum is deliberately left as it was. The name hash is taken over the upper-case name
  // and still fits, so the checksum is the only thing that fails.
  bytes_[name] = 'R';
  Patch();
  const NODE& damaged = Item("Readme.txt");
  EXPECT_TRUE(damaged.IsDamaged());
  EXPECT_TRUE(damaged.IsLive());
  EXPECT_EQ(Sha256Hex(CopiedBytes(damaged, dir_.path())), manifest_.at("readme.txt").sha256);
  const std::string listing = CaptureCommand(ShellQuoted(VQU_BINARY) + " scan --json " + ShellQuoted(image_));
  // Counting the flagged lines shows that the damage stays with the one patched set and does not
  // spread to its neighbours in the listing.
  std::size_t flagged = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"damaged\": true") == std::string::npos) continue;
    ++flagged;
    EXPECT_NE(line.find("\"path\": \"Readme.txt\""), std::string::npos) << line;
  }
  EXPECT_EQ(flagged, 1U) << listing;
}

// The clusters of a file interleave.py wrote with `seed`, in order, found by the line each one starts
// with.
std::vector<std::uint32_t> InterleavedClusters(const std::vector<std::uint8_t>& image, unsigned seed,
                                               std::size_t count) {
  // For each position in the file, searches the whole volume for the cluster that starts with that
  // position's line. A position that is not found is left out, so the caller must compare the
  // length of the result with `count` before relying on the order.
  std::vector<std::uint32_t> clusters;
  for (std::size_t n = 0; n < count; ++n) {
    char line[40];
    // For seed 322 and position 0 this gives "seed 322 cluster 000000" and a newline, 24
    // characters, well within the buffer.
    std::snprintf(line, sizeof line, "seed %u cluster %06zu\n", seed, n);
    const std::string_view wanted(line);
    // Cluster numbers start at 2, so the last valid one is clusterCount + 1.
    for (std::uint32_t cluster = 2; cluster < TestSession().volume.clusterCount + 2; ++cluster) {
      const std::size_t at = static_cast<std::size_t>(FatClusterSector(TestSession().volume, cluster) * 512);
      if (at + wanted.size() <= image.size() &&
          std::equal(wanted.begin(), wanted.end(), image.begin() + static_cast<std::ptrdiff_t>(at))) {
        clusters.push_back(cluster);
        break;
      }
    }
  }
  return clusters;
}

// Patches twice: first the chain alone, which must be followed, then one allocated cluster in it,
// which must make the copy fall back to consecutive clusters.
TEST_F(ExfatDamageTest, ADeletedChainIsFollowedOnlyWhileNoneOfItsClustersIsInUse) {
  const std::string path = "Fragmented/deleted-chain.bin";
  const std::uint32_t first = Item(path).id;
  const std::uint64_t size = Item(path).size;
  // Windows leaves a deleted file's FAT entries as they were: the chain is written back.
  const std::vector<std::uint32_t> chain = InterleavedClusters(bytes_, 322, 12);
  ASSERT_EQ(chain.size(), 12U);
  ASSERT_EQ(chain.front(), first);
  // In an unfragmented file, both ways of reading would give the same bytes, and the two halves of
  // this test could not be told apart.
  ASSERT_NE(chain[1], chain[0] + 1) << "the fixture's file is fragmented";
  const std::size_t fat = static_cast<std::size_t>(TestSession().volume.fatStart * 512);
  // Each 4-byte FAT entry holds the number of the next cluster, and the last one holds the end
  // mark 0xFFFFFFFF. The entry of cluster 10 lies 40 bytes into the FAT.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    PutU32(fat + chain[i] * 4U, i + 1 < chain.size() ? chain[i + 1] : 0xFFFFFFFF);
  }
  Patch();
  EXPECT_EQ(Sha256Hex(CopiedBytes(Item(path), dir_.path())), manifest_.at(path).sha256) << "the intact chain";
  // A later file took the chain's last cluster: its bit is set in the allocation bitmap.
  const std::size_t bitmap = ClusterOffset(TestSession().volume.bitmapCluster);
  // Bit 0 of the bitmap's first byte stands for cluster 2. Cluster 13, for example, is bit 11
  // counted from there, so byte 1, bit 3. The OR keeps the bits of the other seven clusters.
  bytes_[bitmap + (chain.back() - 2) / 8] |= static_cast<std::uint8_t>(1U << ((chain.back() - 2) % 8));
  Patch();
  const std::vector<std::uint8_t> copied = CopiedBytes(Item(path), dir_.path());
  const std::vector<std::uint8_t> consecutive(
      bytes_.begin() + static_cast<std::ptrdiff_t>(ClusterOffset(first)),
      bytes_.begin() + static_cast<std::ptrdiff_t>(ClusterOffset(first) + size));
  EXPECT_EQ(copied, consecutive) << "read as consecutive clusters from the first one";
}

TEST_F(ExfatDamageTest, AFolderNamingItsParentsClusterIsReadOnce) {
  // Pointing "a/b" at the first cluster of "a" makes a loop: reading "b" as a folder would list
  // the contents of "a" again, "b" included, without end.
  const std::uint32_t parent = Item("a").id;
  const std::size_t stream = static_cast<std::size_t>(Item("a/b").recordSector);
  PutU32(stream + exdir::FIRST_CLUSTER, parent);
  Patch();
  EXPECT_TRUE(Item("a/b").IsDamaged()) << "the first cluster is under the set's checksum";
  EXPECT_EQ(Item("a/b").firstChild, nullptr);
  // This path would appear if the parent's cluster were read a second time as the contents of "b".
  EXPECT_EQ(items_.count("a/b/b"), 0U);
  EXPECT_EQ(items_.count("a/b/c"), 0U);
  EXPECT_EQ(items_.count("Documents/report 2009.txt"), 1U) << "the rest of the volume is still listed";
}

TEST_F(ExfatDamageTest, AFolderNoEntryLeadsToAnyMoreIsListedUnderLostByTheLostPartitionScan) {
  const NODE& folder = Item("Old Folder");
  // Copied out because `folder` refers to a node of the scan that Patch discards. The number is
  // needed afterwards, as an orphaned folder is listed by its first cluster.
  const std::uint32_t cluster = folder.id;
  // The folder's file entry becomes an entry of another kind: the root no longer leads to it.
  bytes_[static_cast<std::size_t>(folder.recordSector) - exdir::ENTRY_SIZE] = 0x01;
  Patch();
  EXPECT_EQ(items_.count("Old Folder"), 0U);
  EXPECT_TRUE(ListFoundItems().lost.empty()) << "a mounted volume's scan does not sweep";
  // The lost-partition scan of the same volume sweeps its clusters.
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
  const std::vector<std::string> lost = ListFoundItems().lost;
  const std::string orphan = "Lost/#" + std::to_string(cluster);
  for (const std::string& path : {orphan, orphan + "/note.txt", orphan + "/data.bin", orphan + "/Inner/deep.txt"}) {
    EXPECT_NE(std::find(lost.begin(), lost.end(), path), lost.end()) << path;
  }
  // The five are the folder itself, note.txt, data.bin, Inner and Inner/deep.txt.
  EXPECT_EQ(lost.size(), 5U) << "the folder and its four items";
  const NODE* lostFolder = LostFolderBelow(TestSession().tree.root);
  ASSERT_NE(lostFolder, nullptr);
  ASSERT_NE(lostFolder->firstChild, nullptr);
  const NODE* note = nullptr;
  // The folder is the only one directly under Lost, so the first child is the right one, and its
  // items are linked through `next`.
  for (const NODE* child = lostFolder->firstChild->firstChild; child != nullptr; child = child->next) {
    if (child->name == std::u16string_view(u"note.txt")) note = child;
  }
  ASSERT_NE(note, nullptr);
  // The file was never deleted, but it is listed as not live because only the sweep reached it.
  // Its contents must still come back whole.
  EXPECT_FALSE(note->IsLive());
  EXPECT_EQ(Sha256Hex(CopiedBytes(*note, dir_.path())), manifest_.at("Old Folder/note.txt").sha256);
}

// The fixture inside a disk whose partition table is gone: one megabyte before it, some after.
class ExfatLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    const std::vector<std::uint8_t> volume = ReadFileBytes(UnpackFixture("exfat", dir_.path()));
    disk_.assign(START * 512, 0);
    disk_.insert(disk_.end(), volume.begin(), volume.end());
    disk_.resize(disk_.size() + 64 * 512, 0);
  }
  void TearDown() override { TestSession().Reset(); }

  // Writes disk_ as it stands and searches the image as a whole disk, so a test changes disk_
  // first and then calls this. The sector size and count are set by hand after opening and before
  // the search, which is given the disk and not a volume on it.
  void Search() {
    const fs::path image = dir_.path() / "disk.img";
    WriteFileBytes(image, disk_);
    TestSession().label = image.string();
    ASSERT_TRUE(OpenVolume(TestSession()));
    TestSession().volume.bytesPerSector = 512;
    TestSession().volume.totalSectors = disk_.size() / 512;
    EXPECT_EQ(SearchLostVolumes(TestSession(), nullptr, DRIVE_KIND_FIXED), 1);
  }

  // 2048 sectors of 512 bytes are 1048576 bytes, the megabyte of zeros in front of the volume.
  static constexpr std::uint64_t START = 2048;
  TempDir dir_;
  RecordingMessageBoxes boxes_;
  std::vector<std::uint8_t> disk_;
};

TEST_F(ExfatLostTest, AVolumeWhoseRootIsGoneListsItsFoldersUnderLost) {
  Search();
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
  const VOLUME volume = TestSession().volume;
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
  const auto before = ListFoundItems().byPath;
  ASSERT_TRUE(before.count("Documents"));
  // The cluster number is kept because the session is reset before the second search, while the
  // folder's name under Lost is built from it.
  const std::uint32_t documents = before.at("Documents")->id;
  // The root folder's cluster is overwritten (the volume counts its sectors from its own start).
  const std::uint64_t root = (START + FatClusterSector(volume, volume.rootCluster)) * 512;
  // Only the root's first cluster is cleared. The boot regions are untouched, so the second search
  // can still find the volume and the scan has to reach the folders without the root.
  std::fill_n(disk_.begin() + static_cast<std::ptrdiff_t>(root), volume.bytesPerCluster, 0);
  TestSession().Reset();
  TestSession().job.runFlag = 1;
  Search();
  ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
  ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
  const FoundItems after = ListFoundItems();
  EXPECT_EQ(after.byPath.count("Documents"), 0U);
  const std::string orphan = "Lost/#" + std::to_string(documents);
  for (const std::string& path : {orphan + "/report 2009.txt", orphan + "/small.txt", orphan + "/old draft.txt"}) {
    EXPECT_NE(std::find(after.lost.begin(), after.lost.end(), path), after.lost.end()) << path;
  }
}

TEST_F(ExfatLostTest, FindsTheVolumeByItsBootRegionsAndScansIt) {
  struct Case {
    const char* what;
    bool zeroMainRegion;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"both boot regions", false, SEARCH_FOUND_BACKUP | SEARCH_FOUND_FAT1 | SEARCH_FOUND_CHECKSUM},
      {"the backup region alone", true, SEARCH_FOUND_BACKUP | SEARCH_FOUND_FAT1 | SEARCH_FOUND_CHECKSUM},
  };
  // Each case starts again from this copy, so the cleared boot region of one case cannot carry
  // over into another.
  const std::vector<std::uint8_t> intact = disk_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_ = intact;
    // The main boot region takes 12 sectors and the backup follows at sector 12, so clearing
    // exactly 12 leaves the backup complete.
    if (c.zeroMainRegion) std::fill_n(disk_.begin() + START * 512, 12 * 512, 0);
    TestSession().Reset();
    TestSession().job.runFlag = 1;
    Search();
    ASSERT_EQ(TestSession().lostVolumes.size(), 1U);
    const VOLUME& found = TestSession().lostVolumes[0];
    EXPECT_EQ(found.fsType, FS_EXFAT);
    // The start must be the same even when only the backup was found, which lies 12 sectors
    // further on; reporting the backup's own position would shift every cluster of the volume.
    EXPECT_EQ(found.startSector, START);
    // Counted from the start of the disk, 2048 + 12 = 2060, unlike the plain 12 of a volume opened
    // from its own image.
    EXPECT_EQ(found.backupBootSector, START + 12);
    EXPECT_EQ(found.searchFlags, c.flags);
    ASSERT_TRUE(SelectLostVolume(TestSession(), 0));
    EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
    const auto items = ListFoundItems().byPath;
    const auto report = items.find("Documents/report 2009.txt");
    ASSERT_NE(report, items.end());
    const std::vector<ManifestItem> manifest = LoadManifest("exfat");
    const auto written = std::find_if(manifest.begin(), manifest.end(), [](const ManifestItem& item) {
      return item.path == "Documents/report 2009.txt";
    });
    ASSERT_NE(written, manifest.end());
    EXPECT_EQ(Sha256Hex(CopiedBytes(*report->second, dir_.path())), written->sha256);
  }
  // The image on disk is the one from the last case, so the command has to find the volume from
  // its backup region alone.
  const std::string listing =
      CaptureCommand(ShellQuoted(VQU_BINARY) + " search-lost " + ShellQuoted(dir_.path() / "disk.img") + " 2>&1");
  EXPECT_NE(listing.find("exFAT"), std::string::npos) << listing;
}

}  // namespace

}  // namespace vqu
