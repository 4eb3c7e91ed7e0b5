// The FAT walk on metadata no formatter writes: chains cross-linked into one another or looping, runs of
// long-name entries far longer than a name, and a FAT16 root of 4096-byte sectors that is full. Each
// case must give a tree no larger than the volume's entries, with every entry listed once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/dos_date.h"
#include "engine/fat_scan.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "platform/source.h"
#include "support/fat_builder.h"
#include "support/images.h"
#include "support/test_session.h"

namespace vqu {

namespace {

const std::uint16_t DATE = MakeDosDate(2022, 5, 17);
constexpr std::size_t ENTRIES_PER_CLUSTER = 16;  // 512-byte clusters of the FAT32 builder
constexpr std::uint32_t EOC = 0x0FFFFFFF;

std::string Name83(const char* base, unsigned number) {
  char text[12];
  std::snprintf(text, sizeof text, "%s%05u", base, number % 100000);
  std::string name(text);
  name.resize(8, ' ');
  return name + "TXT";
}

// Files and folders below `folder`, by whether they are folders.
struct Counts {
  std::size_t files = 0;
  std::size_t folders = 0;
};
Counts CountBelow(NODE* folder) {
  Counts counts;
  WalkChain(folder->firstChild, [&](NODE& node) {
    (node.IsFolder() ? counts.folders : counts.files) += 1;
    return WalkStep::Continue;
  });
  return counts;
}

// A cluster of 16 file entries, numbered from `first`, each naming its own data cluster.
std::vector<DirEntry> FileEntries(unsigned first, std::size_t count) {
  std::vector<DirEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back(ShortEntry(Name83("F", first + i), ATTR_FILE, 15000 + (first + i) % 4000, 100, DATE, DATE));
  }
  return entries;
}

class FatDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    TestSession().Reset();
  }
  void TearDown() override { TestSession().Reset(); }

  // Root (cluster 2, one cluster) holding `folders` live folder entries for clusters 100, 101, ...
  void RootWithFolders(FatImageBuilder& image, std::uint32_t folders) {
    std::vector<DirEntry> entries;
    for (std::uint32_t i = 0; i < folders; ++i)
      entries.push_back(ShortEntry(Name83("D", i), ATTR_DIR, 100 + i, 0, DATE, DATE));
    std::uint32_t cluster = 2;
    std::vector<std::uint32_t> rootChain;
    for (std::size_t at = 0; at < entries.size(); at += ENTRIES_PER_CLUSTER, ++cluster) {
      const std::size_t count = std::min(ENTRIES_PER_CLUSTER, entries.size() - at);
      image.WriteEntries(image.ClusterOffset(cluster), std::span(entries).subspan(at, count));
      rootChain.push_back(cluster);
    }
    for (std::size_t i = 0; i + 1 < rootChain.size(); ++i) image.SetFat(rootChain[i], rootChain[i + 1]);
    image.SetFat(rootChain.back(), EOC);
  }

  TempDir dir;
};

TEST_F(FatDamageTest, CrossLinkedFolderChainsListTheSharedClustersOnce) {
  // Forty folders whose chains all run into one tail of 100 clusters of file entries: the tail's
  // entries are one folder's, listed once, not once per folder cross-linked into it.
  constexpr std::uint32_t kFolders = 40;
  constexpr std::uint32_t kTail = 100;
  constexpr std::uint32_t kTailStart = 1000;
  FatImageBuilder image(FS_FAT32);
  RootWithFolders(image, kFolders);
  for (std::uint32_t i = 0; i < kFolders; ++i) {
    image.WriteFolder(100 + i, 0, DATE, FileEntries(100'000 + 14 * i, 14));
    image.SetFat(100 + i, kTailStart);
  }
  for (std::uint32_t t = 0; t < kTail; ++t) {
    const std::vector<DirEntry> entries = FileEntries(t * ENTRIES_PER_CLUSTER, ENTRIES_PER_CLUSTER);
    image.WriteEntries(image.ClusterOffset(kTailStart + t), entries);
    image.SetFat(kTailStart + t, t + 1 < kTail ? kTailStart + t + 1 : EOC);
  }
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);

  const Counts counts = CountBelow(TestSession().tree.root);
  EXPECT_EQ(counts.folders, kFolders + 1);  // and "Lost"
  // Each folder's own 14 entries, and the tail's entries once.
  EXPECT_EQ(counts.files, kFolders * 14 + kTail * ENTRIES_PER_CLUSTER);
}

TEST_F(FatDamageTest, LoopingFolderChainListsEachClusterOnce) {
  // Cluster 100 -> 101 -> 102 -> 100: only the cluster count would end the loop, after reading the
  // same three clusters thousands of times.
  FatImageBuilder image(FS_FAT32);
  RootWithFolders(image, 1);
  image.WriteFolder(100, 0, DATE, FileEntries(0, 14));
  image.WriteEntries(image.ClusterOffset(101), FileEntries(14, ENTRIES_PER_CLUSTER));
  image.WriteEntries(image.ClusterOffset(102), FileEntries(30, ENTRIES_PER_CLUSTER));
  image.SetFat(100, 101);
  image.SetFat(101, 102);
  image.SetFat(102, 100);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(CountBelow(TestSession().tree.root).files, 14 + 2 * ENTRIES_PER_CLUSTER);

  // The chain itself still runs to the cluster count, as a chain of the content reader does.
  EXPECT_EQ(BuildClusterChain(TestSession(), 100).size(), TestSession().volume.clusterCount);
}

TEST_F(FatDamageTest, LoopingChainOfALostVolumeIsReadOnceByTheMergeWalk) {
  FatImageBuilder image(FS_FAT32);
  RootWithFolders(image, 1);
  image.WriteFolder(100, 0, DATE, FileEntries(0, 14));
  image.WriteEntries(image.ClusterOffset(101), FileEntries(14, ENTRIES_PER_CLUSTER));
  image.SetFat(100, 101);
  image.SetFat(101, 100);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
  EXPECT_EQ(CountBelow(TestSession().tree.root).files, 14 + ENTRIES_PER_CLUSTER);
}

// Reads the sweep makes; past `g_readLimit` of them the job is stopped, so a sweep that would run on
// for billions of clusters ends the test instead of hanging it.
std::atomic<std::uint64_t> g_sweepReads{0};
std::uint64_t g_readLimit = 0;
std::uint32_t CountRead(std::uint64_t, std::size_t) {
  if (++g_sweepReads > g_readLimit) TestSession().job.runFlag = 0;
  return 0;
}

TEST_F(FatDamageTest, LostPartitionSweepEndsAtTheMediumsEnd) {
  // The boot sector claims two billion sectors on a 10 MiB image: the sweep reads the clusters that
  // start on the medium, not two billion.
  FatImageBuilder image(FS_FAT32);
  RootWithFolders(image, 1);
  image.WriteFolder(100, 0, DATE, FileEntries(0, 3));
  image.SetFat(100, EOC);
  const std::uint8_t claimed[] = {0xFF, 0xFF, 0xFF, 0x7F};
  image.WriteBytes(32, claimed);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_GT(TestSession().volume.clusterCount, 1'000'000'000U);
  const std::uint64_t mediumSectors = TestSession().SourceBytes() / TestSession().volume.bytesPerSector;
  g_sweepReads = 0;
  g_readLimit = 2 * mediumSectors;
  SetReadFaultInjector(CountRead);
  EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
  SetReadFaultInjector(nullptr);
  EXPECT_LE(g_sweepReads.load(), mediumSectors);
  EXPECT_EQ(CountBelow(TestSession().tree.root).files, 3U);
}

TEST_F(FatDamageTest, EndlessLongNameRunKeepsTheNameStartOnly) {
  // A folder of 300 clusters of long-name entries before one short entry: no name is that long. The
  // pieces nearest the short entry (the start of a name) are kept, at most 20 of them.
  constexpr std::uint32_t kClusters = 300;
  FatImageBuilder image(FS_FAT32);
  RootWithFolders(image, 1);
  std::vector<std::u16string> pieces;  // in disk order
  std::vector<DirEntry> all;
  for (std::uint32_t i = 0; i < kClusters * ENTRIES_PER_CLUSTER - 3; ++i) {
    std::u16string piece = u"piece";
    const std::string digits = std::to_string(100000 + i);
    piece.append(digits.begin(), digits.end());
    piece.resize(13, u'_');
    pieces.push_back(piece);
    all.push_back(LongNameEntry(static_cast<std::uint8_t>(1 + i % 200), piece));
  }
  all.push_back(ShortEntry("LONG    TXT", ATTR_FILE, 9000, 10, DATE, DATE));
  // Cluster 100: "." and ".." and the first 14 entries; then 16 per cluster.
  image.WriteFolder(100, 0, DATE, std::span(all).first(14));
  std::uint32_t cluster = 100;
  for (std::size_t at = 14; at < all.size(); at += ENTRIES_PER_CLUSTER) {
    image.SetFat(cluster, cluster + 1);
    ++cluster;
    image.WriteEntries(image.ClusterOffset(cluster),
                       std::span(all).subspan(at, std::min(ENTRIES_PER_CLUSTER, all.size() - at)));
  }
  image.SetFat(cluster, EOC);
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);

  const NODE* folder = TestSession().tree.root->firstChild;
  while (folder != nullptr && folder->name != u"D00000.TXT") folder = folder->next;
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(folder->firstChild, nullptr);
  const NODE* file = folder->firstChild;
  std::u16string expected;
  for (std::size_t i = pieces.size(); i-- > pieces.size() - 20;) expected += pieces[i];
  ASSERT_EQ(file->name.size(), 260U);
  EXPECT_EQ(file->name, expected);
  EXPECT_EQ(file->nameLength, static_cast<std::uint8_t>(260));
}

TEST_F(FatDamageTest, FullFat16RootOf4096ByteSectorsEndsAtItsLastSector) {
  // The root's 512 entries fill 4 sectors of 4096 bytes; the bytes after them are cluster 2, whose
  // content must not be read as more root entries.
  const std::filesystem::path path = dir.path() / "fat16-4k.img";
  // The least a FAT16 boot sector may count: its 32-bit sector count needs a non-zero high half.
  ASSERT_EQ(RunCommand("truncate -s " + std::to_string(65600ULL * 4096) + " " + path.string()), 0);
  ASSERT_EQ(RunCommand("mkfs.fat -F 16 -S 4096 -s 2 " + path.string() + " >/dev/null"), 0);
  std::vector<std::uint8_t> boot(4096);
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::pread(in, boot.data(), boot.size(), 0), 4096);
  ::close(in);
  VOLUME geometry;
  geometry.bytesPerSector = 4096;
  ASSERT_TRUE(FillVolumeFromBootSector(boot, geometry));
  ASSERT_EQ(geometry.fsType, FS_FAT16);

  std::vector<std::uint8_t> root;
  for (unsigned i = 0; i < 512; ++i) {
    const DirEntry entry = ShortEntry(Name83("R", i), ATTR_FILE, 3 + i, 10, DATE, DATE);
    root.insert(root.end(), entry.begin(), entry.end());
  }
  const DirEntry stray = ShortEntry("INDATA  TXT", ATTR_FILE, 700, 10, DATE, DATE);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::uint64_t rootOffset = geometry.dataStart * 4096;
  ASSERT_EQ(::pwrite(fd, root.data(), root.size(), static_cast<off_t>(rootOffset)), static_cast<ssize_t>(root.size()));
  ASSERT_EQ(::pwrite(fd, stray.data(), stray.size(), static_cast<off_t>(rootOffset + root.size())), 32);
  ::close(fd);

  ASSERT_TRUE(OpenImageVolume(path));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  const Counts counts = CountBelow(TestSession().tree.root);
  EXPECT_EQ(counts.files, 512U);
  for (const NODE* child = TestSession().tree.root->firstChild; child != nullptr; child = child->next) {
    EXPECT_NE(child->name, u"INDATA.TXT");
  }
}

}  // namespace

}  // namespace vqu
