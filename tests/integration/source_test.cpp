// Byte sources: a file read with pread and a window over another source, read alone and under a scan.

#include "platform/source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/session.h"
#include "platform/error_codes.h"
#include "support/found_tree.h"
#include "support/images.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::shared_ptr<const Source> OpenFile(const fs::path& path) {
  int error = -1;
  std::shared_ptr<const Source> source = FileSource::Open(path, error);
  EXPECT_EQ(error, 0) << path;
  return source;
}

class Sources : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(file_, bytes_); }
  TempDir dir_;
  fs::path file_ = dir_.path() / "medium.bin";
  std::vector<std::uint8_t> bytes_ = Pattern(10'000);
};

TEST_F(Sources, FileSourceDeliversTheFileAndSaysWhereItEnds) {
  const auto source = OpenFile(file_);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Size(), bytes_.size());
  EXPECT_EQ(source->SectorSize(), 0U);
  EXPECT_FALSE(source->IsBlockDevice());

  std::vector<std::uint8_t> out(4096);
  ReadResult result = source->Read(1000, out);
  EXPECT_TRUE(result.Whole());
  EXPECT_EQ(result.bytes, out.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes_.begin() + 1000));

  // Past the end: what there is, then the end of the medium named as such.
  result = source->Read(8000, out);
  EXPECT_EQ(result.bytes, 2000U);
  EXPECT_EQ(result.code, ERROR_SECTOR_NOT_FOUND);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2000, bytes_.begin() + 8000));
  EXPECT_EQ(source->Read(1ULL << 63, out).code, ERROR_SECTOR_NOT_FOUND);
}

TEST_F(Sources, WhatIsNoMediumIsRefusedWithItsReason) {
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = dir_.path() / "socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  struct Case {
    fs::path path;
    int error;
  };
  const Case cases[] = {{dir_.path(), EISDIR},
                        {fifo, ENOTBLK},
                        {socketPath, ENXIO},
                        {"/dev/null", ENOTBLK},
                        {dir_.path() / "none", ENOENT}};
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(FileSource::Open(c.path, error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  close(sock);
}

TEST_F(Sources, AWindowReadsItsStretchOfTheBaseAndEndsWhereItEnds) {
  const auto base = OpenFile(file_);
  struct Case {
    std::uint64_t windowOffset, windowLength, readOffset;
    std::size_t readSize;
    std::size_t delivered;
    std::uint32_t code;
  };
  const Case cases[] = {
      {512, 4096, 0, 4096, 4096, 0},                        // the whole window
      {512, 4096, 100, 1000, 1000, 0},                      // inside it
      {512, 4096, 4000, 512, 96, ERROR_SECTOR_NOT_FOUND},   // across its end, where the base goes on
      {512, 4096, 4096, 1, 0, ERROR_SECTOR_NOT_FOUND},      // at its end
      {9000, 4096, 0, 2000, 1000, ERROR_SECTOR_NOT_FOUND},  // a window longer than its base is cut to it
      {20000, 4096, 0, 16, 0, ERROR_SECTOR_NOT_FOUND},      // a window wholly past its base is empty
      {0, 10'000, 0, 0, 0, 0},                              // an empty read succeeds
  };
  for (const Case& c : cases) {
    const WindowSource window(base, c.windowOffset, c.windowLength);
    std::vector<std::uint8_t> out(c.readSize, 0xEE);
    const ReadResult result = window.Read(c.readOffset, out);
    EXPECT_EQ(result.bytes, c.delivered) << c.windowOffset << "+" << c.readOffset;
    EXPECT_EQ(result.code, c.code) << c.windowOffset << "+" << c.readOffset;
    const std::size_t from = static_cast<std::size_t>(c.windowOffset + c.readOffset);
    for (std::size_t i = 0; i < result.bytes; ++i) ASSERT_EQ(out[i], bytes_[from + i]) << i;
  }
  EXPECT_EQ(WindowSource(base, 9000, 4096).Size(), 1000U);
  EXPECT_EQ(WindowSource(base, 20000, 4096).Size(), 0U);
}

std::uint32_t FailEveryRead(std::uint64_t /*offset*/, std::size_t /*length*/) { return ERROR_CRC; }

// A sparse image says where its holes are, so that a reader may pass over bytes that are all zeros, and
// where its data ends, so that it need not ask again before then.
TEST_F(Sources, ASparseFileSaysWhereItsDataAndHolesLie) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  const fs::path sparse = dir_.path() / "sparse.bin";
  {
    std::vector<std::uint8_t> data = Pattern(4096);
    std::ofstream out(sparse, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(MIB));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  fs::resize_file(sparse, 3 * MIB);
  const auto file = OpenFile(sparse);
  if (file->DataFrom(0) == 0) GTEST_SKIP() << "the file system reports no holes";
  struct Case {
    std::uint64_t windowOffset, windowLength, from, data, hole;
  };
  const Case cases[] = {
      {0, 0, 0, MIB, 0},                         // a hole up to the data
      {0, 0, MIB + 100, MIB + 100, MIB + 4096},  // inside the data
      {0, 0, MIB + 4096, 3 * MIB, MIB + 4096},   // a hole to the end
      {0, 0, 5 * MIB, 5 * MIB, 5 * MIB},         // past the end nothing is known
      {MIB / 2, MIB, 0, MIB / 2, 0},             // a window: its own offsets
      {2 * MIB, MIB / 2, 100, MIB / 2, 100},     // a hole to the window's end
      {MIB, MIB, 0, 0, 4096},                    // a window that starts on data
  };
  for (const Case& c : cases) {
    if (c.windowLength == 0) {
      EXPECT_EQ(file->DataFrom(c.from), c.data) << c.from;
      EXPECT_EQ(file->HoleFrom(c.from), c.hole) << c.from;
    } else {
      const WindowSource window(file, c.windowOffset, c.windowLength);
      EXPECT_EQ(window.DataFrom(c.from), c.data) << c.windowOffset;
      EXPECT_EQ(window.HoleFrom(c.from), c.hole) << c.windowOffset;
    }
  }
  // Bytes are never assumed all zeros without a read while a test fails reads on purpose.
  SetReadFaultInjector(FailEveryRead);
  EXPECT_EQ(file->DataFrom(0), 0U);
  EXPECT_EQ(file->HoleFrom(MIB), UINT64_MAX);
  SetReadFaultInjector(nullptr);
}

// A volume inside a larger medium (as a partition lies in a disk) read through a window gives exactly what
// the volume's own image gives.
TEST_F(Sources, AVolumeReadThroughAWindowGivesWhatItsOwnImageGives) {
  for (const char* fixture : {"fat32", "ntfs", "fat16"}) {
    const fs::path image = UnpackFixture(fixture, dir_.path());
    ScanSession alone;
    ASSERT_TRUE(OpenImageVolume(alone, image)) << fixture;
    const FoundSnapshot expected = ScanAndReadAll(alone);
    ASSERT_GT(expected.size(), 3U) << fixture;

    // 1 MiB of other data before the volume and after it.
    const std::vector<std::uint8_t> volume = ReadFileBytes(image);
    std::vector<std::uint8_t> disk = Pattern(1 << 20);
    disk.insert(disk.end(), volume.begin(), volume.end());
    const std::vector<std::uint8_t> tail = Pattern(1 << 20);
    disk.insert(disk.end(), tail.begin(), tail.end());
    const fs::path diskPath = dir_.path() / "disk.img";
    WriteFileBytes(diskPath, disk);

    ScanSession windowed;
    ASSERT_TRUE(OpenSourceVolume(windowed, std::make_shared<WindowSource>(OpenFile(diskPath), 1 << 20, volume.size())))
        << fixture;
    EXPECT_EQ(ScanAndReadAll(windowed), expected) << fixture;
  }
}

}  // namespace

}  // namespace vqu
