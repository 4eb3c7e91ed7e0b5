// Two sources open at once in one process: each session scans and reads its own image on its own thread,
// and gets exactly what it gets alone.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/content.h"
#include "engine/node.h"
#include "engine/node_path.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "support/found_tree.h"
#include "support/images.h"

namespace {

namespace fs = std::filesystem;

using Snapshot = FoundSnapshot;

// Scans `image` in a session of its own and copies every found file out of it.
Snapshot ScanAndRead(const fs::path& image) {
  ScanSession session;
  if (!OpenImageVolume(session, image)) return {};
  return ScanAndReadAll(session);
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
