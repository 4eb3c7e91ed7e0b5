// The found tree mounted in a private folder for the desktop's tools: it shows what the scan found, it
// ends with its object even while a reader still holds a file of it open, and it goes with a process
// that dies without ending it.

#include "output/private_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/node.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "output/selection.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/mounts.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

class PrivateMountTest : public ::testing::Test {
 protected:
  void Scan(const std::string& fixture) {
    ASSERT_TRUE(OpenImageVolume(session_, UnpackFixture(fixture, dir_.path())));
    ASSERT_EQ(ScanVolume(session_, SCAN_LOGICAL_DRIVE, nullptr), 1);
    WalkChain(session_.tree.root, [this](const NODE& node) {
      nodes_.emplace(node.id, &node);
      files_ += node.IsFolder() ? 0 : 1;
      return WalkStep::Continue;
    });
  }

  // The copies of support/found_tree.h read through the tests' session.
  PrivateMountTest() { UseTestSession(&session_); }
  ~PrivateMountTest() override { UseTestSession(nullptr); }

  // The bytes of the found file `id` (ids of items found twice, such as a file and its stray entry, are
  // told apart by their bytes).
  bool HasFileWithBytes(std::uint32_t id, const std::vector<std::uint8_t>& bytes) {
    const auto [first, last] = nodes_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (!it->second->IsFolder() && CopiedBytes(*it->second, dir_.path()) == bytes) return true;
    }
    return false;
  }

  TempDir dir_;
  ScanSession session_;
  // Every item by its id, the root included.
  std::multimap<std::uint32_t, const NODE*> nodes_;
  std::size_t files_ = 0;
};

TEST_F(PrivateMountTest, ShowsEveryFoundFileWithItsBytesUntilItEnds) {
  for (const char* fixture : {"ntfs", "fat32", "exfat"}) {
    SCOPED_TRACE(fixture);
    nodes_.clear();
    files_ = 0;
    Scan(fixture);
    std::string error;
    std::unique_ptr<PrivateMount> mount = PrivateMount::Open(session_, false, error);
    ASSERT_TRUE(mount) << error;
    const fs::path folder = mount->Folder();
    EXPECT_EQ(MountTypeAt(folder), "fuse.vqu");
    std::size_t filesShown = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++filesShown;
      const auto id = static_cast<std::uint32_t>(std::stoul(XattrOf(entry.path(), "user.vqu.id")));
      EXPECT_TRUE(HasFileWithBytes(id, ReadFileBytes(entry.path()))) << entry.path();
    }
    EXPECT_EQ(filesShown, files_);
    mount.reset();
    EXPECT_EQ(MountTypeAt(folder), "");
    EXPECT_FALSE(fs::exists(folder));
    session_.Reset();
  }
}

TEST_F(PrivateMountTest, GivesTheMountedPathOfEachShownFolder) {
  Scan("ntfs");
  std::string error;
  const std::unique_ptr<PrivateMount> mount = PrivateMount::Open(session_, false, error);
  ASSERT_TRUE(mount) << error;
  EXPECT_EQ(mount->PathOf(*session_.tree.root), mount->Folder());
  std::size_t folders = 0;
  for (const auto& [id, node] : nodes_) {
    if (!node->IsFolder() || node == session_.tree.root) continue;
    ++folders;
    const fs::path path = mount->PathOf(*node);
    ASSERT_NE(path.string(), mount->Folder()) << id;
    EXPECT_EQ(XattrOf(path, "user.vqu.id"), std::to_string(id)) << path;
    std::size_t children = 0;
    for (const NODE* child = node->firstChild; child != nullptr; child = child->next) ++children;
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator())), children)
        << path;
  }
  EXPECT_GT(folders, 0U);
}

TEST_F(PrivateMountTest, ADeletedOnlyMountShowsDeletedFilesAndTheFoldersAboveThem) {
  Scan("ntfs");
  MarkDeletedView(session_.tree.root);
  std::string error;
  const std::unique_ptr<PrivateMount> mount = PrivateMount::Open(session_, true, error);
  ASSERT_TRUE(mount) << error;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mount->Folder())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(XattrOf(entry.path(), "user.vqu.deleted"), "1") << entry.path();
  }
  EXPECT_GT(files, 0U);
}

TEST_F(PrivateMountTest, EndsWhileAReaderStillHoldsAFileOpen) {
  Scan("ntfs");
  std::string error;
  std::unique_ptr<PrivateMount> mount = PrivateMount::Open(session_, false, error);
  ASSERT_TRUE(mount) << error;
  const fs::path folder = mount->Folder();
  fs::path file;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.file_size() > 0) file = entry.path();
  }
  ASSERT_FALSE(file.empty());
  const int open = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  char byte = 0;
  EXPECT_EQ(::read(open, &byte, 1), 1);
  // Ending must not wait for the reader to let go (a file manager may keep a folder open for ever).
  mount.reset();
  EXPECT_EQ(MountTypeAt(folder), "");
  EXPECT_FALSE(fs::exists(folder));
  ::close(open);
}

TEST_F(PrivateMountTest, GoesWithAProcessThatDiesWithoutEndingIt) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ScanSession session;
    std::string error;
    if (OpenImageVolume(session, UnpackFixture("fat32", dir_.path())) &&
        ScanVolume(session, SCAN_LOGICAL_DRIVE, nullptr) == 1) {
      if (const std::unique_ptr<PrivateMount> mount = PrivateMount::Open(session, false, error)) {
        const std::string& folder = mount->Folder();
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], folder.data(), folder.size());
        ::close(pipeEnds[1]);
        // A crash: nothing of this process gets to clean up.
        ::kill(::getpid(), SIGKILL);
      }
    }
    ::_exit(1);
  }
  ::close(pipeEnds[1]);
  std::string folder;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) folder.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not mount";
  ASSERT_FALSE(folder.empty());
  // fusermount3 notices the death and unmounts; the bound only keeps a broken build from hanging.
  for (int i = 0; i < 1000 && !MountTypeAt(folder).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(MountTypeAt(folder), "");
  // Only the empty folder is left; nobody could remove it.
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove(folder);
}

}  // namespace

}  // namespace vqu
