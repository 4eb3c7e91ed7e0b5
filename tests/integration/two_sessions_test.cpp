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
#include "support/images.h"

namespace {

namespace fs = std::filesystem;

struct FoundFile {
  std::uint64_t size = 0;
  bool live = false;
  std::uint64_t bytesWritten = 0;
  std::size_t unreadRanges = 0;
  std::string sha256;
  bool operator==(const FoundFile&) const = default;
};
using Snapshot = std::map<std::string, FoundFile>;

// Scans `image` in a session of its own and copies every found file out of it.
Snapshot ScanAndRead(const fs::path& image) {
  Snapshot snapshot;
  ScanSession session;
  if (!OpenImageVolume(session, image)) return snapshot;
  ScanVolume(session, SCAN_LOGICAL_DRIVE, nullptr);
  if (session.tree.root == nullptr) return snapshot;
  std::vector<const NODE*> files;
  WalkChain(static_cast<const NODE*>(session.tree.root->firstChild), [&files](const NODE& node) {
    if (!node.IsFolder()) files.push_back(&node);
    return WalkStep::Continue;
  });
  for (const NODE* node : files) {
    const int output = memfd_create("found-file", MFD_CLOEXEC);
    if (output < 0) return {};
    const CopyOutcome outcome = CopyFoundFile(session, *node, output);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(outcome.bytesWritten));
    const ssize_t got = pread(output, bytes.data(), bytes.size(), 0);
    close(output);
    if (got != static_cast<ssize_t>(bytes.size())) return {};
    const std::string path = NodePath(*node) + (node->IsLive() ? "" : " (deleted)") + " #" + std::to_string(node->id);
    snapshot[path] = {node->size, node->IsLive(), outcome.bytesWritten, outcome.unread.size(), Sha256Hex(bytes)};
  }
  return snapshot;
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
