// Found trees of extreme shape: folders nested 10,000 deep and a folder of 1,000,000 entries, built in
// memory and as real FAT32 volumes. Scanning, releasing, marking, finding and saving them must work
// without recursion (a walk that recursed per level would overflow the stack at this depth) and
// without work that grows with the square of the tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/dos_date.h"
#include "engine/find_rules.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "output/job_settings.h"
#include "output/safe_name.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "support/fat_builder.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDepth = 10'000;
constexpr std::uint32_t kWidth = 1'000'000;
const std::uint16_t kDate = MakeDosDate(2020, 2, 2);
constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;

// A node made the way the scans make them: inserted at the head of its folder's list.
NODE* Insert(NODE* folder, std::u16string_view name, std::uint8_t flags, std::uint32_t id, std::uint64_t size = 0) {
  NODE* node = TestSession().tree.NewNode();
  TestSession().tree.SetName(*node, name);
  node->flags = flags;
  node->id = id;
  node->size = size;
  node->parentId = folder->id;
  node->parent = folder;
  node->next = folder->firstChild;
  folder->firstChild = node;
  return node;
}

std::size_t Depth(const NODE* node) {
  std::size_t depth = 0;
  for (const NODE* up = node->parent; up != nullptr; up = up->parent) ++depth;
  return depth;
}

struct Shape {
  std::size_t files = 0;
  std::size_t folders = 0;
  std::size_t deepest = 0;
  const NODE* deepestNode = nullptr;
};
Shape Measure() {
  Shape shape;
  // Depth by a walk of its own, so measuring stays linear.
  std::vector<std::pair<const NODE*, std::size_t>> pending = {{TestSession().tree.root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > shape.deepest) {
      shape.deepest = depth;
      shape.deepestNode = node;
    }
    if (depth > 0) (node->IsFolder() ? shape.folders : shape.files) += 1;
    for (const NODE* child = node->firstChild; child != nullptr; child = child->next) {
      pending.emplace_back(child, depth + 1);
    }
  }
  return shape;
}

// Folders nested `depth` deep below the root, a file "TARGET.TXT" in the deepest, every tenth folder
// deleted. Returns the deepest folder.
NODE* BuildDeepTree(std::uint32_t depth) {
  TestSession().tree.Start(2);
  NODE* folder = TestSession().tree.root;
  for (std::uint32_t level = 1; level <= depth; ++level) {
    const bool deleted = level % 10 == 0;
    folder =
        Insert(folder, u"DEEPNAME", static_cast<std::uint8_t>(NODE_FOLDER | (deleted ? 0 : NODE_LIVE)), 100 + level);
  }
  Insert(folder, u"TARGET.TXT", 0, 1, 0);
  TestSession().tree.ReleaseIndex();
  return folder;
}

// A folder "BIG" below the root with `width` files, every second one deleted; the last one made (the
// head of the list) is "LAST.TXT".
NODE* BuildWideTree(std::uint32_t width) {
  TestSession().tree.Start(2);
  NODE* big = Insert(TestSession().tree.root, u"BIG", NODE_FOLDER | NODE_LIVE, 3);
  for (std::uint32_t i = 0; i + 1 < width; ++i) {
    std::string name = "F";
    name += std::to_string(i);
    name += ".TXT";
    Insert(big, std::u16string(name.begin(), name.end()), i % 2 == 0 ? NODE_LIVE : 0, 10 + i, 1);
  }
  Insert(big, u"LAST.TXT", 0, 5, 1);
  TestSession().tree.ReleaseIndex();
  return big;
}

class HugeTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    TestSession().Reset();
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  FindSession find;
  SaveSettings settings;
  SaveJob job{settings};

  // Marks everything below the root as the browser's tree toggle on the root does.
  static void MarkAll(TreeBoxes& tree) {
    FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
    MarkFromTree(tree, *TestSession().tree.root, true);
  }

  RecordingMessageBoxes boxes;
  TempDir dir;
};

TEST_F(HugeTrees, DeepTreeInMemoryIsMarkedFoundAndReleased) {
  NODE* deepest = BuildDeepTree(kDepth);
  TreeBoxes tree;
  MarkAll(tree);
  EXPECT_EQ(tree.totals.selectedFiles, 1U);
  EXPECT_EQ(tree.totals.selectedFolders, kDepth + 2);  // with the root and "Lost"
  EXPECT_EQ(TreeBox(tree, *deepest), BOX_TICKED);

  // The deleted-only view: every tenth folder is deleted, and so is the file, so every folder above it
  // is shown.
  MarkDeletedView(TestSession().tree.root);
  EXPECT_EQ(TestSession().tree.root->inDeletedView, 1);
  EXPECT_EQ(deepest->inDeletedView, 1);

  // Unticking the deepest folder from the tree walks back up all 10,000 levels.
  ToggleFromTree(tree, *deepest);
  EXPECT_EQ(tree.totals.selectedFiles, 0U);
  EXPECT_EQ(TreeBox(tree, *TestSession().tree.root), BOX_PARTLY);
  ToggleFromList(tree, *deepest->firstChild, deepest);
  EXPECT_EQ(tree.totals.selectedFiles, 1U);

  find.criteria.pattern = u"TARGET.TXT";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound(), deepest->firstChild);
  EXPECT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::NotFound);

  TestSession().tree.Release();
  EXPECT_EQ(TestSession().tree.root, nullptr);
}

TEST_F(HugeTrees, WideFolderInMemoryIsMarkedAndFound) {
  NODE* big = BuildWideTree(kWidth);
  TreeBoxes tree;
  MarkAll(tree);
  EXPECT_EQ(tree.totals.selectedFiles, kWidth);
  EXPECT_EQ(tree.totals.selectedBytes, kWidth);
  // One file unticked from the list of a folder of a million.
  EXPECT_EQ(ToggleFromList(tree, *big->firstChild, big), BOX_PARTLY);
  EXPECT_EQ(tree.totals.selectedFiles, kWidth - 1);

  FillFoundView(tree, TestSession().tree.root, VIEW_DELETED);
  EXPECT_EQ(tree.totals.foundFiles, kWidth / 2);
  find.criteria.pattern = u"F99999?.TXT";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  ASSERT_EQ(find.Next(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.Found().size(), 2U);
}

TEST_F(HugeTrees, DeepTreeIsSavedDownToThePathLimitAndSkippedBelow) {
  // Folders only (and one empty file at the bottom): the save creates every folder whose path fits
  // and skips the first one that does not, with everything below it, without a message.
  BuildDeepTree(kDepth);
  TestSession().volume.fsType = FS_FAT32;
  TreeBoxes tree;
  MarkAll(tree);
  const fs::path destination = dir.path() / "saved";
  fs::create_directory(destination);
  SetDestinationPath(settings, destination.string());
  EXPECT_EQ(RunSaveJob(TestSession(), job, tree.totals, nullptr, SAVE_TARGET_FOLDER), 1);
  EXPECT_EQ(job.stats.endedByError.load(), 0);
  EXPECT_TRUE(boxes.Shown().empty());
  // Each level adds "/DEEPNAME": the last folder that fits ends at OUTPUT_PATH_MAX at most.
  const std::size_t levels = (OUTPUT_PATH_MAX - destination.string().size()) / 9;
  EXPECT_EQ(job.stats.foldersCreated.load(), levels + 1);  // and the empty "Lost"
  EXPECT_EQ(job.stats.itemsSkipped.load(), 1U);
  std::size_t onDisk = 0;
  std::string path = destination.string();
  std::error_code tooLong;
  while (fs::is_directory(path + "/DEEPNAME", tooLong)) {
    path += "/DEEPNAME";
    ++onDisk;
  }
  EXPECT_EQ(onDisk, levels);
  // The temporary folder's own clean-up goes by paths, which are too long here.
  DeleteFolderTree(destination.string());
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(HugeTrees, WideFolderIsSavedWithItsMarkedFilesOnly) {
  // A thousand of the million files are marked: the save passes over the rest in one walk.
  NODE* big = BuildWideTree(kWidth);
  TestSession().volume.fsType = FS_FAT32;
  TreeBoxes tree;
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  std::size_t marked = 0;
  for (NODE* file = big->firstChild; file != nullptr; file = file->next) {
    if (file->id % 1000 != 0) continue;
    file->size = 0;  // nothing to read: there is no volume behind this tree
    file->checked = 1;
    ++marked;
  }
  big->checked = 1;
  TestSession().tree.root->checked = 1;
  RecountSelection(tree.totals, TestSession().tree.root);
  ASSERT_EQ(tree.totals.selectedFiles, marked);
  const fs::path destination = dir.path() / "saved";
  fs::create_directory(destination);
  SetDestinationPath(settings, destination.string());
  EXPECT_EQ(RunSaveJob(TestSession(), job, tree.totals, nullptr, SAVE_TARGET_FOLDER), 1);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(job.stats.filesWritten.load(), marked);
  std::size_t onDisk = 0;
  for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(destination / "BIG")) ++onDisk;
  EXPECT_EQ(onDisk, marked);
}

class HugeFatVolumes : public HugeTrees {};

TEST_F(HugeFatVolumes, FolderChainTenThousandDeepIsScannedBothWays) {
  // Cluster 100 + k holds folder level k + 1: "." and "..", then the entry of the next level.
  FatImageBuilder image(FS_FAT32);
  ASSERT_GT(image.ClusterCount(), 100 + kDepth);
  image.WriteEntries(image.ClusterOffset(2),
                     std::vector<DirEntry>{ShortEntry("DEEPNAME   ", ATTR_DIR, 100, 0, kDate, kDate)});
  image.SetFat(2, kEndOfChain);
  for (std::uint32_t k = 0; k < kDepth; ++k) {
    const std::uint32_t cluster = 100 + k;
    std::vector<DirEntry> entries;
    if (k + 1 < kDepth) {
      entries.push_back(ShortEntry("DEEPNAME   ", ATTR_DIR, cluster + 1, 0, kDate, kDate));
    } else {
      entries.push_back(ShortEntry("TARGET  TXT", ATTR_FILE, 50, 10, kDate, kDate));
    }
    image.WriteFolder(cluster, k == 0 ? 0 : cluster - 1, kDate, entries);
    image.SetFat(cluster, kEndOfChain);
  }
  ASSERT_TRUE(image.SaveAndOpen(dir.path()));

  for (const int kind : {SCAN_LOGICAL_DRIVE, SCAN_LOST_PARTITION}) {
    SCOPED_TRACE(kind == SCAN_LOGICAL_DRIVE ? "verify walk" : "cluster sweep and merge walk");
    ASSERT_EQ(ScanVolume(TestSession(), kind, nullptr), 1);
    const Shape shape = Measure();
    EXPECT_EQ(shape.folders, kDepth + 1);  // and "Lost"
    EXPECT_EQ(shape.files, 1U);
    EXPECT_EQ(shape.deepest, kDepth + 1);
    ASSERT_NE(shape.deepestNode, nullptr);
    EXPECT_EQ(shape.deepestNode->name, u"TARGET.TXT");
    EXPECT_EQ(Depth(shape.deepestNode), kDepth + 1);

    TreeBoxes tree;
    MarkAll(tree);
    EXPECT_EQ(tree.totals.selectedFiles, 1U);
    find.criteria.pattern = u"TARGET.TXT";
    ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
    EXPECT_EQ(find.LastFound(), shape.deepestNode);
  }
}

TEST_F(HugeFatVolumes, FolderOfAMillionEntriesIsScannedMarkedAndFound) {
  // A FAT32 volume from mkfs.fat with 4 KiB clusters; the folder "BIG" (cluster 3) is a chain of
  // clusters holding "." and ".." and a million file entries.
  const fs::path path = dir.path() / "wide.img";
  ASSERT_EQ(RunCommand("truncate -s 80M " + path.string()), 0);
  ASSERT_EQ(RunCommand("mkfs.fat -F 32 -s 8 " + path.string() + " >/dev/null"), 0);
  std::vector<std::uint8_t> boot(512);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, boot.data(), boot.size(), 0), 512);
  VOLUME v;
  v.bytesPerSector = 512;
  ASSERT_TRUE(FillVolumeFromBootSector(boot, v));
  ASSERT_EQ(v.fsType, FS_FAT32);
  const std::uint64_t clusterBytes = 512ULL * v.sectorsPerCluster;
  const auto clusterOffset = [&](std::uint32_t c) { return (v.dataStart + (c - 2ULL) * v.sectorsPerCluster) * 512; };

  std::vector<std::uint8_t> folder;
  const auto append = [&](const DirEntry& e) { folder.insert(folder.end(), e.begin(), e.end()); };
  append(DotEntry(3, kDate));
  append(DotDotEntry(0, kDate));
  for (std::uint32_t i = 0; i < kWidth; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%07uTXT", i);
    append(ShortEntry(name, ATTR_FILE, 3 + 1 + static_cast<std::uint32_t>(folder.size() / clusterBytes) % 1000, 1,
                      kDate, kDate));
  }
  const std::uint32_t clusters = static_cast<std::uint32_t>((folder.size() + clusterBytes - 1) / clusterBytes);
  ASSERT_LT(clusters + 3, v.clusterCount);
  folder.resize(clusters * clusterBytes, 0);
  ASSERT_EQ(pwrite(fd, folder.data(), folder.size(), static_cast<off_t>(clusterOffset(3))),
            static_cast<ssize_t>(folder.size()));
  const DirEntry big = ShortEntry("BIG        ", ATTR_DIR, 3, 0, kDate, kDate);
  ASSERT_EQ(pwrite(fd, big.data(), big.size(), static_cast<off_t>(clusterOffset(2))), 32);
  // The chain 3 -> 4 -> ... in the first FAT (entry 2, the root, is set by mkfs.fat).
  std::vector<std::uint32_t> fat(clusters);
  for (std::uint32_t i = 0; i < clusters; ++i) fat[i] = i + 1 < clusters ? 3 + i + 1 : kEndOfChain;
  const std::size_t fatBytes = fat.size() * 4;
  ASSERT_EQ(pwrite(fd, fat.data(), fatBytes, static_cast<off_t>(v.fatStart * 512 + 3 * 4)),
            static_cast<ssize_t>(fatBytes));
  close(fd);

  ASSERT_TRUE(OpenImageVolume(path));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  const Shape shape = Measure();
  EXPECT_EQ(shape.files, kWidth);
  NODE* bigNode = TestSession().tree.root->firstChild;
  while (bigNode != nullptr && bigNode->name != u"BIG") bigNode = bigNode->next;
  ASSERT_NE(bigNode, nullptr);

  TreeBoxes tree;
  FillFoundView(tree, TestSession().tree.root, VIEW_ALL);
  MarkFromTree(tree, *bigNode, true);
  EXPECT_EQ(tree.totals.selectedFiles, kWidth);
  find.criteria.pattern = u"F0999999.TXT";
  ASSERT_EQ(find.First(TestSession().tree.root, VIEW_ALL), FindOutcome::Found);
  EXPECT_EQ(find.LastFound()->parent, bigNode);
}

}  // namespace

}  // namespace vqu
