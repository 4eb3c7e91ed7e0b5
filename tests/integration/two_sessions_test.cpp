// Two sources open at once in one process: each session scans and reads its own image on its own thread,
// and gets exactly what it gets alone; two save jobs write two sessions' files into two folders at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/node.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "support/found_tree.h"
#include "support/images.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

using Snapshot = FoundSnapshot;

// Scans `image` in a session of its own and copies every found file out of it.
Snapshot ScanAndRead(const fs::path& image) {
  ScanSession session;
  if (!OpenImageVolume(session, image)) return {};
  return ScanAndReadAll(session);
}

// Every path below `folder` with the SHA-256 of a file's bytes ("/" for a folder).
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = fs::relative(entry.path(), folder).string();
    contents[path] = entry.is_directory() ? "/" : Sha256Hex(ReadFileBytes(entry.path()));
  }
  return contents;
}

// Scans `image` in a session of its own, marks everything found and saves it into `destination` with a
// job of its own. The saved files, or nothing when the save did not complete.
std::map<std::string, std::string> ScanAndSave(const fs::path& image, const fs::path& destination) {
  ScanSession session;
  if (!OpenImageVolume(session, image) || ScanVolume(session, SCAN_LOGICAL_DRIVE, nullptr) != 1) return {};
  TreeBoxes boxes;
  FillFoundView(boxes, session.tree.root, VIEW_ALL);
  MarkFromTree(boxes, *session.tree.root, true);
  fs::create_directories(destination);
  SaveSettings settings;
  SetDestinationPath(settings, destination.string());
  SaveJob job(settings);
  if (RunSaveJob(session, job, boxes.totals, nullptr, SAVE_TARGET_FOLDER) != 1 || job.stats.endedByError != 0 ||
      job.stats.filesWritten != boxes.totals.selectedFiles) {
    return {};
  }
  return FolderContents(destination);
}

class TwoSessions : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path ntfs_ = UnpackFixture("ntfs", dir_.path());
  fs::path fat32_ = UnpackFixture("fat32", dir_.path());
  fs::path fat16_ = UnpackFixture("fat16", dir_.path());
};

TEST_F(TwoSessions, ImagesScannedAndReadOnTwoThreadsGiveWhatEachGivesAlone) {
  const Snapshot ntfsAlone = ScanAndRead(ntfs_);
  const Snapshot fat32Alone = ScanAndRead(fat32_);
  ASSERT_GT(ntfsAlone.size(), 10U);
  ASSERT_GT(fat32Alone.size(), 10U);

  for (int round = 0; round < 3; ++round) {
    Snapshot ntfsTogether;
    Snapshot fat32Together;
    std::thread first([&] { ntfsTogether = ScanAndRead(ntfs_); });
    std::thread second([&] { fat32Together = ScanAndRead(fat32_); });
    first.join();
    second.join();
    EXPECT_EQ(ntfsTogether, ntfsAlone) << "round " << round;
    EXPECT_EQ(fat32Together, fat32Alone) << "round " << round;
  }
}

TEST_F(TwoSessions, OneImageInTwoSessionsAtOnceGivesTheSameTwice) {
  const Snapshot alone = ScanAndRead(fat16_);
  ASSERT_GT(alone.size(), 5U);
  Snapshot a;
  Snapshot b;
  std::thread first([&] { a = ScanAndRead(fat16_); });
  std::thread second([&] { b = ScanAndRead(fat16_); });
  first.join();
  second.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

TEST_F(TwoSessions, TwoSavesOnTwoThreadsWriteWhatEachWritesAlone) {
  const auto ntfsAlone = ScanAndSave(ntfs_, dir_.path() / "ntfs alone");
  const auto fat32Alone = ScanAndSave(fat32_, dir_.path() / "fat32 alone");
  ASSERT_GT(ntfsAlone.size(), 10U);
  ASSERT_GT(fat32Alone.size(), 10U);

  for (int round = 0; round < 2; ++round) {
    const fs::path ntfsFolder = dir_.path() / ("ntfs " + std::to_string(round));
    const fs::path fat32Folder = dir_.path() / ("fat32 " + std::to_string(round));
    std::map<std::string, std::string> ntfsTogether;
    std::map<std::string, std::string> fat32Together;
    std::thread first([&] { ntfsTogether = ScanAndSave(ntfs_, ntfsFolder); });
    std::thread second([&] { fat32Together = ScanAndSave(fat32_, fat32Folder); });
    first.join();
    second.join();
    EXPECT_EQ(ntfsTogether, ntfsAlone) << "round " << round;
    EXPECT_EQ(fat32Together, fat32Alone) << "round " << round;
  }
}

std::size_t FilesBelow(const NODE* root) {
  std::size_t files = 0;
  WalkChain(root, [&files](const NODE& node) {
    files += node.IsFolder() ? 0 : 1;
    return WalkStep::Continue;
  });
  return files;
}

TEST_F(TwoSessions, StoppingOneSessionLeavesTheOtherRunning) {
  ScanSession stopped;
  ScanSession running;
  ASSERT_TRUE(OpenImageVolume(stopped, ntfs_));
  ASSERT_TRUE(OpenImageVolume(running, ntfs_));
  stopped.job.runFlag = 0;
  EXPECT_EQ(ScanVolume(stopped, SCAN_LOGICAL_DRIVE, nullptr), 0);
  EXPECT_EQ(ScanVolume(running, SCAN_LOGICAL_DRIVE, nullptr), 1);
  EXPECT_EQ(FilesBelow(stopped.tree.root), 0U);
  EXPECT_EQ(FilesBelow(running.tree.root), ScanAndRead(ntfs_).size());
}

}  // namespace

}  // namespace vqu
