// The mount's file cache against a FAT image built in the test: a read is answered as soon as the copy
// has written its bytes, never with the zeros of bytes the copy could not read, and a copy whose last
// handle closes ends there and lets its memory go.

#include "output/file_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/node.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/source.h"
#include "support/fat_builder.h"
#include "support/images.h"
#include "support/test_session.h"

namespace vqu {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kInode = 7;
constexpr std::uint32_t kFirstCluster = 100;
// 4 MiB in 512-byte clusters: four of the copy's 1 MiB writes.
constexpr std::uint32_t kClusters = 8192;

// Memory files of the cache's copies this process holds open.
int OpenCopies() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.find("memfd:vqu-file") != std::string::npos) ++count;
  }
  return count;
}

// Bytes of memory the cache's copies hold now.
std::uint64_t BytesHeld() {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    struct stat info {};
    if (target.find("memfd:vqu-file") != std::string::npos && ::stat(entry.path().c_str(), &info) == 0) {
      bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
  }
  return bytes;
}

// What the copy thread reports, and a gate that holds the copy after a write until the test opens it.
class CopyWatch {
 public:
  // Holds the copy after each write from `holdFrom` bytes on.
  void HoldFrom(std::uint64_t written) {
    const std::lock_guard lock(mutex_);
    holdFrom_ = written;
  }
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      holdFrom_ = UINT64_MAX;
    }
    changed_.notify_all();
  }
  // Waits until the copy is held or has ended; the bytes written then.
  std::uint64_t WaitHeldOrEnded() {
    std::unique_lock lock(mutex_);
    // The bound only keeps a broken cache from hanging the suite.
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_ || ended_; });
    return written_;
  }
  bool WaitEnded() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return ended_; });
  }
  bool Ended() {
    const std::lock_guard lock(mutex_);
    return ended_;
  }
  std::uint64_t Written() {
    const std::lock_guard lock(mutex_);
    return written_;
  }

  FileCache::Observer Observer() {
    return [this](std::uint64_t, std::uint64_t written, bool ended) {
      std::unique_lock lock(mutex_);
      written_ = written;
      ended_ = ended;
      held_ = !ended && written >= holdFrom_;
      changed_.notify_all();
      // A test that never opens the gate fails on what it sees, not by hanging.
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended || written < holdFrom_; });
      held_ = false;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t holdFrom_ = UINT64_MAX;
  std::uint64_t written_ = 0;
  bool held_ = false;
  bool ended_ = false;
};

class FileCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(3);
    data_.resize(static_cast<std::size_t>(kClusters) * image_.ClusterBytes());
    for (auto& b : data_) b = static_cast<std::uint8_t>(random());
    image_.WriteBytes(image_.ClusterOffset(kFirstCluster), data_);
    ASSERT_TRUE(image_.SaveAndOpen(dir_.path()));
    // A deleted file: its clusters are read one after the other from the first.
    file_.id = kFirstCluster;
    file_.size = data_.size();
    file_.flags = 0;
  }
  void TearDown() override {
    SetReadFaultInjector(nullptr);
    TestSession().job.runFlag = 1;
  }

  // Locate and read: the bytes, or -errno.
  struct Read {
    ssize_t result = 0;
    Bytes bytes;
  };
  Read ReadAt(FileCache& cache, std::uint64_t offset, std::size_t size) {
    Read read;
    read.bytes.resize(size);
    read.result = cache.Read(kInode, file_, read.bytes, offset);
    read.bytes.resize(read.result > 0 ? static_cast<std::size_t>(read.result) : 0);
    return read;
  }
  Bytes Expected(std::uint64_t offset, std::size_t size) const {
    const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(size, data_.size() - offset))};
  }

  TempDir dir_;
  FatImageBuilder image_{FS_FAT32};
  Bytes data_;
  NODE file_;
  std::mutex sessionMutex_;
  CopyWatch watch_;
};

// A read near the start is answered from the first write on, while the copy is held there; closing the
// last handle then ends the copy early and lets its memory file go; the next open copies afresh.
TEST_F(FileCacheTest, ReadIsAnsweredMidCopyAndTheLastCloseEndsTheCopy) {
  FileCache cache(TestSession(), sessionMutex_, watch_.Observer());
  watch_.HoldFrom(1);
  cache.Open(kInode);
  const Read first = ReadAt(cache, 1000, 4096);
  EXPECT_EQ(first.result, 4096);
  EXPECT_EQ(first.bytes, Expected(1000, 4096));
  const std::uint64_t held = watch_.WaitHeldOrEnded();
  EXPECT_FALSE(watch_.Ended()) << "the read waited for the whole copy";
  EXPECT_LT(held, data_.size());

  cache.Release(kInode);
  watch_.Open();
  ASSERT_TRUE(watch_.WaitEnded());
  EXPECT_EQ(watch_.Written(), held) << "the copy went on after its last handle closed";
  EXPECT_EQ(OpenCopies(), 0);

  cache.Open(kInode);
  const std::uint64_t last = data_.size() - 100;
  const Read again = ReadAt(cache, last, 4096);
  EXPECT_EQ(again.result, 100);
  EXPECT_EQ(again.bytes, Expected(last, 4096));
  EXPECT_EQ(OpenCopies(), 1);
  cache.Release(kInode);
}

// An unreadable sector in the second write: reads that touch it fail with EIO while the copy is held
// right after that write (its range is known before its zeros are), reads around it get their bytes.
TEST_F(FileCacheTest, ReadsTouchingAnUnreadSectorFailWithEio) {
  static std::uint64_t bad;
  const std::uint64_t badInFile = (std::uint64_t{1} << 20) + std::uint64_t{5} * FatImageBuilder::SECTOR;
  bad = FatClusterSector(TestSession().volume, kFirstCluster) * TestSession().volume.bytesPerSector + badInFile;
  SetReadFaultInjector([](std::uint64_t offset, std::size_t length) -> std::uint32_t {
    return offset <= bad && bad < offset + length ? ERROR_CRC : 0;
  });
  FileCache cache(TestSession(), sessionMutex_, watch_.Observer());
  watch_.HoldFrom(std::uint64_t{2} << 20);
  cache.Open(kInode);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    bool fails;
  } cases[] = {
      {0, 65536, false},          {badInFile - 512, 512, false},  {badInFile - 100, 200, true},
      {badInFile + 511, 1, true}, {badInFile + 512, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const Read read = ReadAt(cache, c.offset, c.size);
    if (c.fails) {
      EXPECT_EQ(read.result, -EIO);
    } else {
      EXPECT_EQ(read.bytes, Expected(c.offset, c.size));
    }
  }
  EXPECT_FALSE(watch_.Ended());
  watch_.Open();
  cache.Release(kInode);
}

// A copy stopped halfway: what it wrote is read, what lies past it fails with EIO, and no reader is left
// waiting for bytes that never come.
TEST_F(FileCacheTest, ReadsPastWhereAFailedCopyEndedFail) {
  static std::uint64_t stopAt;
  stopAt = FatClusterSector(TestSession().volume, kFirstCluster) * TestSession().volume.bytesPerSector +
           (std::uint64_t{1} << 20);
  SetReadFaultInjector([](std::uint64_t offset, std::size_t) -> std::uint32_t {
    if (offset >= stopAt) TestSession().job.runFlag = 0;
    return 0;
  });
  FileCache cache(TestSession(), sessionMutex_);
  cache.Open(kInode);
  const Read past = ReadAt(cache, data_.size() - 10, 10);
  EXPECT_EQ(past.result, -EIO);
  const Read start = ReadAt(cache, 0, 4096);
  EXPECT_EQ(start.bytes, Expected(0, 4096));
  EXPECT_EQ(ReadAt(cache, data_.size() + 5, 10).result, 0);
  cache.Release(kInode);
}

// A small window over the 4 MiB file: the copy pauses a little past the furthest read, the window
// slides behind a reader that goes on, and a read outside it starts the copy over there.
class FileCacheWindowTest : public FileCacheTest {
 protected:
  static constexpr std::uint64_t kWindow = std::uint64_t{1} << 20;
  static constexpr FileCacheLimits kLimits{kWindow, kWindow / 4, 2 * kWindow};
};

// Reading the file in order: right bytes, and never more than the window held, counted after each write
// of the copy (the copy writes 1 MiB at a time).
TEST_F(FileCacheWindowTest, ReadingInOrderHoldsNoMoreThanTheWindow) {
  // Told on the copy thread, read on this one.
  std::atomic<std::uint64_t> mostHeld{0};
  FileCache cache(
      TestSession(), sessionMutex_,
      [&](std::uint64_t, std::uint64_t, bool) { mostHeld = std::max(mostHeld.load(), BytesHeld()); }, kLimits);
  cache.Open(kInode);
  for (std::uint64_t offset = 0; offset < data_.size(); offset += 65536) {
    const Read read = ReadAt(cache, offset, 65536);
    ASSERT_EQ(read.bytes, Expected(offset, 65536)) << offset;
  }
  cache.Release(kInode);
  EXPECT_GT(mostHeld, 0U);
  EXPECT_LE(mostHeld, kWindow);
}

// A read of the file's first bytes copies them and a little more, not the whole file.
TEST_F(FileCacheWindowTest, CopyPausesALittlePastTheFurthestRead) {
  FileCache cache(TestSession(), sessionMutex_, watch_.Observer(), kLimits);
  cache.Open(kInode);
  EXPECT_EQ(ReadAt(cache, 0, 4096).bytes, Expected(0, 4096));
  ASSERT_TRUE(watch_.WaitEnded());
  EXPECT_LT(watch_.Written(), data_.size()) << "the copy ran on to the file's end";
  // Taken up again by the next read past it.
  EXPECT_EQ(ReadAt(cache, data_.size() - 4096, 4096).bytes, Expected(data_.size() - 4096, 4096));
  cache.Release(kInode);
}

// Reads that jump: to the end (far past the copy), back to the start (behind the window), and onto an
// unreadable sector from either side. Each gets its bytes, or EIO where the sector lies, also after the
// copy started over.
TEST_F(FileCacheWindowTest, ReadsOutsideTheWindowStartTheCopyOverThere) {
  static std::uint64_t bad;
  const std::uint64_t badInFile = std::uint64_t{3} * kWindow + std::uint64_t{7} * FatImageBuilder::SECTOR;
  bad = FatClusterSector(TestSession().volume, kFirstCluster) * TestSession().volume.bytesPerSector + badInFile;
  SetReadFaultInjector([](std::uint64_t offset, std::size_t length) -> std::uint32_t {
    return offset <= bad && bad < offset + length ? ERROR_CRC : 0;
  });
  std::atomic<std::uint64_t> firstMark{0};
  FileCache cache(
      TestSession(), sessionMutex_,
      [&](std::uint64_t, std::uint64_t written, bool) {
        if (firstMark == 0) firstMark = written;
      },
      kLimits);
  cache.Open(kInode);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    bool fails;
  } reads[] = {
      {data_.size() - 5000, 4096, false}, {10, 4096, false},           {badInFile - 10, 100, true},
      {badInFile + 512, 4096, false},     {kWindow / 2, 65536, false}, {badInFile, 1, true},
      {badInFile - 512, 512, false},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.offset);
    const Read read = ReadAt(cache, r.offset, r.size);
    if (r.fails) {
      EXPECT_EQ(read.result, -EIO);
    } else {
      EXPECT_EQ(read.bytes, Expected(r.offset, r.size));
    }
  }
  cache.Release(kInode);
  EXPECT_GT(firstMark, data_.size() - 5000) << "the first read waited for the copy of the bytes before it";
}

// Four readers at random offsets of one file through a window a quarter of its size: the copy starts over
// again and again, and every read gets the file's bytes.
TEST_F(FileCacheWindowTest, RandomReadersOnOneFileAllGetTheirBytes) {
  std::vector<int> wrong(4, 0);
  {
    FileCache cache(TestSession(), sessionMutex_, {}, kLimits);
    cache.Open(kInode);
    std::vector<std::thread> readers;
    readers.reserve(wrong.size());
    for (int reader = 0; reader < 4; ++reader) {
      readers.emplace_back([&, reader] {
        std::mt19937_64 random(static_cast<std::uint64_t>(reader));
        for (int i = 0; i < 40; ++i) {
          const std::uint64_t offset = random() % data_.size();
          const std::size_t size = 1 + random() % 131072;
          if (ReadAt(cache, offset, size).bytes != Expected(offset, size)) ++wrong[static_cast<std::size_t>(reader)];
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
    cache.Release(kInode);
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(OpenCopies(), 0) << "a memory file outlived the cache";
}

}  // namespace

}  // namespace vqu
