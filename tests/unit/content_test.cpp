#include "engine/content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "engine/content_io.h"
#include "engine/fat_scan.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/source.h"
#include "support/fat_builder.h"
#include "support/images.h"
#include "support/lznt1_compressor.h"
#include "support/mft_builder.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

namespace {

using Bytes = std::vector<std::uint8_t>;
using ntfs_test::NtfsVolumeBuilder;

// Bytes whose value depends on their position and on `seed`, so a byte out of place shows.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Compressible text: few letters, so LZNT1 finds many references.
Bytes Text(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>('a' + random() % 4);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

// The stop hook for the fault injector: the first read at or past `g_stopAt` clears the run flag.
std::atomic<std::uint64_t> g_stopAt{UINT64_MAX};
std::uint32_t StopAtOffset(std::uint64_t byteOffset, std::size_t) {
  if (byteOffset >= g_stopAt.load()) {
    TestSession().job.runFlag = 0;
    g_stopAt = UINT64_MAX;
  }
  return 0;
}

// Bytes the copies read from the medium, counted by the fault injector.
std::atomic<std::uint64_t> g_bytesRead{0};
std::uint32_t CountRead(std::uint64_t, std::size_t length) {
  g_bytesRead += length;
  return 0;
}

Bytes Suffix(const Bytes& bytes, std::uint64_t from) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from, bytes.size())), bytes.end());
}

class ContentTest : public testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    ReleasePreview(TestSession());
  }
  void TearDown() override {
    SetReadFaultInjector(nullptr);
    g_stopAt = UINT64_MAX;
    TestSession().job.runFlag = 1;
    ReleasePreview(TestSession());
    TestSession().Reset();
  }

  // Copies `node` into a new file with `options` and returns its bytes; `result` receives the copy's
  // result.
  Bytes Copy(const NODE& node, CopyOutcome* result = nullptr) {
    const std::filesystem::path path = dir.path() / ("out" + std::to_string(outputs++));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const CopyOutcome copied = CopyFoundFile(TestSession(), node, fd, options);
    ::close(fd);
    if (result != nullptr) *result = copied;
    return ReadFileBytes(path);
  }

  // Copies the whole file `node` from each of `starts`, expecting the bytes of `whole` from there on, and
  // returns the bytes each copy read from the medium.
  std::vector<std::uint64_t> CopiesFrom(const NODE& node, const Bytes& whole,
                                        std::initializer_list<std::uint64_t> starts) {
    SetReadFaultInjector(CountRead);
    std::vector<std::uint64_t> reads;
    for (const std::uint64_t start : starts) {
      SCOPED_TRACE(start);
      options.startAt = start;
      g_bytesRead = 0;
      CopyOutcome result;
      EXPECT_EQ(Copy(node, &result), Suffix(whole, start));
      reads.push_back(g_bytesRead);
      EXPECT_TRUE(result.Whole());
      EXPECT_EQ(result.bytesWritten, whole.size());
    }
    options.startAt = 0;
    SetReadFaultInjector(nullptr);
    return reads;
  }

  // Follows the copies through the listener from here on: each write's mark and the unread ranges known
  // then.
  struct Report {
    std::uint64_t written = 0;
    std::vector<UnreadRange> unread;
  };
  void Follow() {
    reports.clear();
    options.listener = [this](std::uint64_t written, std::span<const UnreadRange> unread) {
      reports.push_back({written, {unread.begin(), unread.end()}});
      return true;
    };
  }
  // Each unread byte of the finished copy that lay below a report's mark was among that report's ranges:
  // a reader that takes the bytes below the mark outside the ranges never takes an unread byte's zeros.
  void ExpectReportsCover(const CopyOutcome& finished) {
    ASSERT_FALSE(reports.empty());
    std::uint64_t previous = 0;
    for (const Report& report : reports) {
      EXPECT_GT(report.written, previous);
      previous = report.written;
      for (const UnreadRange& range : finished.unread) {
        const std::uint64_t end = std::min(range.offset + range.length, report.written);
        for (std::uint64_t at = range.offset; at < end;) {
          const auto known = std::find_if(report.unread.begin(), report.unread.end(), [at](const UnreadRange& r) {
            return r.offset <= at && at < r.offset + r.length;
          });
          ASSERT_NE(known, report.unread.end()) << "byte " << at << " unread but not reported at " << report.written;
          at = known->offset + known->length;
        }
      }
    }
    EXPECT_EQ(reports.back().written, finished.bytesWritten);
    reports.clear();
  }

  CopyOptions options;
  std::vector<Report> reports;
  RecordingMessageBoxes boxes;
  TempDir dir;
  int outputs = 0;
};

// ---------------------------------------------------------------------------------------------------
// FAT

class FatContentTest : public ContentTest {
 protected:
  explicit FatContentTest(std::uint8_t fsType = FS_FAT32) : image(fsType) {}

  std::size_t ClusterBytes() const { return image.ClusterBytes(); }

  // Puts the clusters' bytes, cluster by cluster, and returns them.
  Bytes Place(std::initializer_list<std::uint32_t> clusters, std::uint32_t seed) {
    Bytes all;
    for (std::uint32_t c : clusters) {
      const Bytes bytes = Pattern(ClusterBytes(), seed + c);
      image.WriteBytes(image.ClusterOffset(c), bytes);
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
  }
  Bytes PlaceRange(std::uint32_t first, std::uint32_t count, std::uint32_t seed) {
    Bytes bytes = Pattern(count * ClusterBytes(), seed);
    image.WriteBytes(image.ClusterOffset(first), bytes);
    return bytes;
  }

  void Open() { ASSERT_TRUE(image.SaveAndOpen(dir.path())); }

  static NODE File(std::uint32_t firstCluster, std::uint64_t size, bool live = true) {
    NODE node;
    node.id = firstCluster;
    node.size = size;
    node.flags = live ? NODE_LIVE : 0;
    return node;
  }

  FatImageBuilder image;
};

TEST_F(FatContentTest, LiveFileFollowsItsFragmentedChain) {
  image.Chain({10, 11, 12, 40, 41, 7});
  const Bytes chain = Place({10, 11, 12, 40, 41, 7}, 1);
  PlaceRange(13, 27, 99);  // what a contiguous read would wrongly take
  Open();
  const std::uint64_t size = 5 * ClusterBytes() + 100;
  EXPECT_EQ(Copy(File(10, size)), Prefix(chain, size));
}

// A file size of `clusters` clusters plus `extraBytes` (which may be negative).
struct ChainCase {
  std::int64_t clusters;
  std::int64_t extraBytes;
  bool chainUsed;
};

class FatChainRule : public FatContentTest, public testing::WithParamInterface<ChainCase> {};

// A chain of 3 clusters describes files of 2 to 3 clusters exactly; any other size is read as
// consecutive clusters from the first.
TEST_P(FatChainRule, ChainOrContiguous) {
  const ChainCase c = GetParam();
  image.Chain({20, 30, 40});
  const Bytes chain = Place({20, 30, 40}, 1);
  const Bytes contiguous = Concat({Place({20}, 1), PlaceRange(21, 5, 2)});
  Open();
  const auto size = static_cast<std::uint64_t>(c.clusters * static_cast<std::int64_t>(ClusterBytes()) + c.extraBytes);
  EXPECT_EQ(FatChainFits(TestSession(), 3, size), c.chainUsed);
  const Bytes out = Copy(File(20, size));
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(out, Prefix(c.chainUsed ? chain : contiguous, size));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatChainRule,
                         testing::Values(ChainCase{2, 0, true},     // (n - 1) clusters: the lower bound
                                         ChainCase{2, -1, false},   // one byte less
                                         ChainCase{2, 1, true},     //
                                         ChainCase{3, 0, true},     // n clusters: the upper bound
                                         ChainCase{3, 1, false},    // one byte more
                                         ChainCase{5, 17, false},   // a live file whose chain is short
                                         ChainCase{1, 5, false}));  // a chain longer than the file

TEST_F(FatContentTest, DeletedFileIsReadAsContiguousClustersOfExactlyItsSize) {
  // The deleted file's FAT entries are free: its chain is its first cluster alone.
  const Bytes data = PlaceRange(50, 6, 3);
  Open();
  ASSERT_EQ(BuildClusterChain(TestSession(), 50).size(), 1U);
  const std::uint64_t size = 5 * ClusterBytes() + 123;
  EXPECT_EQ(Copy(File(50, size, false)), Prefix(data, size));
}

TEST_F(FatContentTest, LongChainIsCopiedAcrossSeveralBatches) {
  // 2100 clusters: more than one batch, with a break in the middle of the chain.
  std::vector<std::uint32_t> clusters;
  for (std::uint32_t c = 100; c < 1100; ++c) clusters.push_back(c);
  for (std::uint32_t c = 3000; c < 4100; ++c) clusters.push_back(c);
  for (std::size_t i = 0; i + 1 < clusters.size(); ++i) image.SetFat(clusters[i], clusters[i + 1]);
  image.SetFat(clusters.back(), 0x0FFFFFFF);
  const Bytes first = PlaceRange(100, 1000, 4);
  const Bytes second = PlaceRange(3000, 1100, 5);
  Open();
  const std::uint64_t size = 2100 * ClusterBytes() - 7;
  const Bytes whole = Prefix(Concat({first, second}), size);
  EXPECT_EQ(Copy(File(100, size)), whole);
  // From inside the file: the rest of it, without reading a stretch of clusters wholly before the start.
  const std::uint64_t batch = std::uint64_t{CopyBatchClusters(TestSession())} * ClusterBytes();
  const std::vector<std::uint64_t> reads =
      CopiesFrom(File(100, size), whole, {0, 1, ClusterBytes() + 3, 1000 * ClusterBytes(), batch, size - 1, size});
  const std::uint64_t firstStretch = 1000 * ClusterBytes();
  EXPECT_LE(reads[5] + firstStretch, reads[0]) << "a copy of the last byte read the file's first stretch";
  EXPECT_LE(reads[6] + firstStretch, reads[0]);
}

TEST_F(FatContentTest, FirstClusterOutsideTheDataAreaGivesNothing) {
  Open();
  for (const std::uint32_t cluster : {0U, 1U, TestSession().volume.clusterCount + 2, 0xFFFFFFF0U}) {
    CopyOutcome result;
    // Nothing of the file can be read: it keeps its size in zeros, all of them reported.
    EXPECT_EQ(Copy(File(cluster, 4096, false), &result), Zeros(4096)) << cluster;
    EXPECT_FALSE(result.metadataUnreadable);
    EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{0, 4096, ENXIO}}));
  }
}

TEST_F(FatContentTest, ContiguousReadEndsAtTheLastCluster) {
  const std::uint32_t last = image.ClusterCount() + 1;
  const Bytes tail = PlaceRange(last - 1, 2, 6);
  Open();
  CopyOutcome result;
  Follow();
  // The clusters past the data area are no part of the medium: zeros, reported.
  EXPECT_EQ(Copy(File(last - 1, 10 * ClusterBytes(), false), &result), Concat({tail, Zeros(8 * ClusterBytes())}));
  EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{tail.size(), 8 * ClusterBytes(), ENXIO}}));
  EXPECT_EQ(result.bytesWritten, 10 * ClusterBytes());
  ExpectReportsCover(result);
}

TEST_F(FatContentTest, StopRuleEndsTheCopyUnlessTheBrowserExtracts) {
  const Bytes data = PlaceRange(200, 4000, 7);
  Open();
  const NODE file = File(200, data.size(), false);
  TestSession().job.runFlag = 0;
  EXPECT_TRUE(Copy(file).empty());
  options.ignoresStop = true;
  EXPECT_EQ(Copy(file), data);
}

TEST_F(FatContentTest, StopDuringTheCopyLeavesAPrefix) {
  const Bytes data = PlaceRange(200, 4000, 7);
  Open();
  // The first batch's read clears the run flag: that batch is written, nothing after it.
  g_stopAt = FatClusterSector(TestSession().volume, 200) * TestSession().volume.bytesPerSector;
  SetReadFaultInjector(StopAtOffset);
  const Bytes out = Copy(File(200, data.size(), false));
  EXPECT_GT(out.size(), 0U);
  EXPECT_LT(out.size(), data.size());
  EXPECT_EQ(out, Prefix(data, out.size()));
}

TEST_F(FatContentTest, UnreadableSectorsComeOutAsZeros) {
  Bytes data = PlaceRange(300, 8, 8);
  Open();
  static std::uint64_t bad;
  bad = FatClusterSector(TestSession().volume, 303) * TestSession().volume.bytesPerSector;
  SetReadFaultInjector([](std::uint64_t offset, std::size_t length) -> std::uint32_t {
    return offset <= bad && bad < offset + length ? ERROR_CRC : 0;
  });
  std::fill_n(data.begin() + 3 * static_cast<std::ptrdiff_t>(ClusterBytes()), ClusterBytes(), 0);
  Follow();
  CopyOutcome result;
  EXPECT_EQ(Copy(File(300, data.size(), false), &result), data);
  ExpectReportsCover(result);
}

// A listener that says no ends the copy where it stands, as a failed write does.
TEST_F(FatContentTest, ListenerEndsTheCopyAsAFailedWrite) {
  const Bytes data = PlaceRange(200, 4000, 7);
  Open();
  std::uint64_t heard = 0;
  options.listener = [&heard](std::uint64_t written, std::span<const UnreadRange>) {
    heard = written;
    return false;
  };
  CopyOutcome result;
  const Bytes out = Copy(File(200, data.size(), false), &result);
  EXPECT_EQ(result.writeError, ECANCELED);
  EXPECT_FALSE(result.Whole());
  EXPECT_GT(heard, 0U);
  EXPECT_LT(heard, data.size());
  EXPECT_EQ(result.bytesWritten, heard);
  EXPECT_EQ(out, Prefix(data, heard));
}

class Fat16ContentTest : public FatContentTest {
 protected:
  Fat16ContentTest() : FatContentTest(FS_FAT16) {}
};

TEST_F(Fat16ContentTest, DeletedFileIsReadPastTheFixedRoot) {
  const Bytes data = PlaceRange(2, 3, 9);
  Open();
  EXPECT_EQ(Copy(File(2, data.size() - 5, false)), Prefix(data, data.size() - 5));
}

// ---------------------------------------------------------------------------------------------------
// Output failures

// A failed write ends the copy with the system's error in its outcome. The engine shows nothing: the job
// that ran the copy says what it cost (with the file's name).
class OutputFailureTest : public FatContentTest {
 protected:
  void ExpectWriteError(int fd, int error) {
    const Bytes data = PlaceRange(2000, 8, 10);
    image.Chain({2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007});
    Open();
    const CopyOutcome outcome = CopyFoundFile(TestSession(), File(2000, data.size()), fd);
    EXPECT_EQ(outcome.writeError, error);
    EXPECT_EQ(outcome.bytesWritten, 0U);
    EXPECT_FALSE(outcome.Whole());
    EXPECT_TRUE(boxes.Shown().empty());
  }
};

TEST_F(OutputFailureTest, FullDiskEndsTheCopyWithItsError) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ExpectWriteError(fd, ENOSPC);
  ::close(fd);
}

TEST_F(OutputFailureTest, VanishedReaderEndsTheCopyWithItsError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  ExpectWriteError(fds[1], EPIPE);
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
}

// ---------------------------------------------------------------------------------------------------
// NTFS

class NtfsContentTest : public ContentTest {
 protected:
  NtfsContentTest() { volume.AddRootFolder(); }

  std::size_t ClusterBytes() const { return volume.BytesPerCluster(); }

  // A run of `data`'s clusters, written after a one-cluster gap so that runs are not adjacent.
  RunList Data(const Bytes& data) {
    volume.AllocateClusters(1);
    return volume.WriteData(data);
  }

  // One compression unit of 16 clusters holding `content` (64 KiB at most): compressed clusters followed
  // by a hole, or 16 clusters stored as they are when compression gains no cluster.
  RunList Unit(const Bytes& content) {
    const std::size_t unitBytes = 16 * ClusterBytes();
    Bytes compressed = lznt1_test::CompressUnit(content);
    const std::size_t clusters = (compressed.size() + ClusterBytes() - 1) / ClusterBytes();
    if (clusters >= 16) {
      Bytes stored = content;
      stored.resize(unitBytes, 0);
      return Data(stored);
    }
    compressed.resize(clusters * ClusterBytes(), 0);
    RunList runs = Data(compressed);
    runs.push_back({static_cast<std::uint32_t>(16 - clusters), 0});
    return runs;
  }

  static void Append(RunList& to, const RunList& more) { to.insert(to.end(), more.begin(), more.end()); }

  NODE PutFile(std::uint32_t number, const RunList& runs, std::uint64_t size, std::uint16_t flags = 0) {
    volume.PutRecord(volume.NewRecord(number)
                         .StandardInformation(volume.created, volume.modified)
                         .FileName(mft::ROOT_RECORD, u"f.bin")
                         .NonResidentData(runs, size, {}, flags));
    return NodeFor(number, size);
  }

  NODE NodeFor(std::uint32_t number, std::uint64_t size) {
    NODE node;
    node.id = number;
    node.size = size;
    node.flags = NODE_LIVE;
    node.recordSector = *volume.RecordOffset(number) / volume.layout().bytesPerSector;
    return node;
  }

  void Open() {
    const std::filesystem::path path = dir.path() / "ntfs.img";
    volume.WriteImage(path);
    ASSERT_TRUE(OpenImageVolume(path));
    ASSERT_EQ(TestSession().volume.fsType, FS_NTFS);
  }

  NtfsVolumeBuilder volume;
};

TEST_F(NtfsContentTest, ResidentFileIsWrittenFromItsRecord) {
  const Bytes data = Pattern(200, 1);
  volume.AddFile(64, mft::ROOT_RECORD, u"small.txt", data);
  Open();
  EXPECT_EQ(Copy(NodeFor(64, data.size())), data);
}

TEST_F(NtfsContentTest, FragmentedRunsAreCutAtTheSize) {
  const Bytes a = Pattern(3 * ClusterBytes(), 1);
  const Bytes b = Pattern(2 * ClusterBytes(), 2);
  const Bytes c = Pattern(ClusterBytes(), 3);
  RunList runs = Data(a);
  Append(runs, Data(b));
  Append(runs, Data(c));
  const std::uint64_t size = 5 * ClusterBytes() + 10;
  const NODE node = PutFile(64, runs, size);
  Open();
  CopyOutcome result;
  EXPECT_EQ(Copy(node, &result), Prefix(Concat({a, b, c}), size));
  EXPECT_TRUE(result.Whole());
}

TEST_F(NtfsContentTest, SparseRunsAreWrittenAsZerosOfTheirFullLength) {
  const Bytes a = Pattern(2 * ClusterBytes(), 1);
  const Bytes b = Pattern(ClusterBytes(), 2);
  RunList runs = Data(a);
  runs.push_back({3, 0});
  Append(runs, Data(b));
  runs.push_back({10, 0});
  const std::uint64_t size = 15 * ClusterBytes() - 100;
  const NODE node = PutFile(64, runs, size, ntfs_test::ATTR_FLAG_SPARSE);
  Open();
  const Bytes out = Copy(node);
  EXPECT_EQ(out.size(), size);
  const Bytes expected = Prefix(Concat({a, Zeros(3 * ClusterBytes()), b, Zeros(10 * ClusterBytes())}), size);
  EXPECT_EQ(out, expected);
  CopiesFrom(node, expected, {ClusterBytes(), 3 * ClusterBytes() + 1, 5 * ClusterBytes(), 7 * ClusterBytes(), size});
}

TEST_F(NtfsContentTest, RunsOutsideTheVolumeReadAsZerosAndNeverPassTheSize) {
  const Bytes a = Pattern(ClusterBytes(), 1);
  RunList runs = Data(a);
  runs.push_back({4, 1'000'000});   // past the 1024 clusters of the volume
  runs.push_back({0xFFFFFFF0, 2});  // a huge run: bounded by the size
  const std::uint64_t size = 7 * ClusterBytes() + 5;
  const NODE node = PutFile(64, runs, size);
  Open();
  Follow();
  CopyOutcome result;
  const Bytes out = Copy(node, &result);
  ASSERT_EQ(out.size(), size);
  EXPECT_EQ(Prefix(out, 5 * ClusterBytes()), Concat({a, Zeros(4 * ClusterBytes())}));
  ExpectReportsCover(result);
}

// The units of one compressed file, each a case of the unit rules, with the bytes they stand for.
TEST_F(NtfsContentTest, CompressedUnitsComeBackByteForByte) {
  const std::size_t unitBytes = 16 * ClusterBytes();
  const Bytes stored = Pattern(unitBytes, 1);     // gains nothing: 16 real clusters
  const Bytes compressible = Text(unitBytes, 2);  // clusters + a hole
  const Bytes zeroChunkInside = Concat({Text(8192, 3), Zeros(4096), Text(unitBytes - 12288, 4)});
  const Bytes beforeHoles = Text(unitBytes, 5);  // its hole covers two more units
  const Bytes last = Text(unitBytes, 6);         // cut by the size
  RunList runs = Unit(stored);
  Append(runs, Unit(compressible));
  Append(runs, Unit(zeroChunkInside));
  Append(runs, Unit(beforeHoles));
  ASSERT_TRUE(runs.back().IsSparse());
  runs.back().clusters += 32;
  Append(runs, Unit(last));
  const Bytes expected =
      Concat({stored, compressible, zeroChunkInside, beforeHoles, Zeros(2 * unitBytes), Prefix(last, 10000)});
  const NODE node = PutFile(64, runs, expected.size(), ntfs_test::ATTR_FLAG_COMPRESSED);
  Open();
  CopyOutcome result;
  const Bytes out = Copy(node, &result);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(result.Whole());
  // From inside a unit, from a unit's start, from inside the holes, from the last unit: units wholly
  // before the start are neither read nor decompressed.
  const std::vector<std::uint64_t> reads = CopiesFrom(
      node, expected,
      {1, unitBytes, 2 * unitBytes + 4097, 4 * unitBytes, 5 * unitBytes + 3, 6 * unitBytes, expected.size() - 1});
  EXPECT_LT(reads.back(), reads.front() / 3) << "a copy of the last unit read the units before it";
}

TEST_F(NtfsContentTest, CompressedFileEndingInAStoredPartialUnitIsCutAtTheSize) {
  // An incompressible tail of five clusters is kept as it is, followed by the hole that ends the unit.
  const Bytes tail = Pattern(5 * ClusterBytes(), 7);
  RunList runs = Data(tail);
  runs.push_back({11, 0});
  const std::uint64_t size = 4 * ClusterBytes() + 3000;
  const NODE node = PutFile(64, runs, size, ntfs_test::ATTR_FLAG_COMPRESSED);
  Open();
  EXPECT_EQ(Copy(node), Prefix(tail, size));
}

TEST_F(NtfsContentTest, CompressedHoleAtTheEndStopsAtTheSize) {
  const std::size_t unitBytes = 16 * ClusterBytes();
  const Bytes first = Text(unitBytes, 8);
  RunList runs = Unit(first);
  runs.back().clusters += 16 * 100;  // a hole of 100 more units, of which the file uses part of one
  const std::uint64_t size = unitBytes + 5000;
  const NODE node = PutFile(64, runs, size, ntfs_test::ATTR_FLAG_COMPRESSED);
  Open();
  EXPECT_EQ(Copy(node), Concat({first, Zeros(5000)}));
}

TEST_F(NtfsContentTest, CompressedBytesLeftWhenTheRunsEndAreNotWritten) {
  const Bytes compressed = lznt1_test::CompressUnit(Text(16 * ClusterBytes(), 9));
  const RunList runs = Data(Concat({compressed, Zeros(ClusterBytes() - compressed.size() % ClusterBytes())}));
  const NODE node = PutFile(64, runs, 16 * ClusterBytes(), ntfs_test::ATTR_FLAG_COMPRESSED);
  Open();
  // They belong to no closed unit: the file is zeros, and says so.
  CopyOutcome result;
  EXPECT_EQ(Copy(node, &result), Zeros(16 * ClusterBytes()));
  EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{0, 16 * ClusterBytes(), ENXIO}}));
}

TEST_F(NtfsContentTest, AttributeListJoinsTheExtentsOfTheUnnamedStream) {
  const Bytes a = Pattern(2 * ClusterBytes(), 1);
  const Bytes b = Pattern(3 * ClusterBytes() - 50, 2);
  const RunList runsA = Data(a);
  const RunList runsB = Data(b);
  // Extension records 70 and 71 hold the two extents; 72 holds only a named stream.
  volume.PutRecord(
      volume.NewRecord(70).BaseRecord(ntfs_test::FileReference(64)).NonResidentData(runsA, a.size() + b.size()));
  volume.PutRecord(
      volume.NewRecord(71)
          .BaseRecord(ntfs_test::FileReference(64))
          .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = runsB, .startVcn = 2, .dataSize = 0}));
  volume.PutRecord(volume.NewRecord(72).BaseRecord(ntfs_test::FileReference(64)).ResidentData(Pattern(40, 3), u"ads"));
  // The base record holds a named stream of its own too: its entry must not copy the base record's
  // unnamed data again.
  const std::vector<ntfs_test::ListEntryPlan> entries = {
      {.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = ntfs_test::FileReference(64)},
      {.type = mft::ATTR_FILE_NAME, .fileReference = ntfs_test::FileReference(64), .attributeId = 2},
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(70)},
      {.type = mft::ATTR_DATA, .startVcn = 2, .fileReference = ntfs_test::FileReference(71)},
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(900'000)},  // outside the MFT
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(64), .name = u"zone"},
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(72), .name = u"ads"},
  };
  volume.PutRecord(volume.NewRecord(64)
                       .StandardInformation(volume.created, volume.modified)
                       .ResidentAttributeList(entries)
                       .FileName(mft::ROOT_RECORD, u"joined.bin")
                       .ResidentData(Pattern(30, 4), u"zone"));
  Open();
  const Bytes expected = Concat({a, b});
  CopyOutcome result;
  EXPECT_EQ(Copy(NodeFor(64, expected.size()), &result), expected);
  EXPECT_TRUE(result.Whole());
  // Each extent keeps its place also when the copy starts in or past it.
  CopiesFrom(NodeFor(64, expected.size()), expected, {1, 2 * ClusterBytes(), 3 * ClusterBytes() + 7, expected.size()});
}

TEST_F(NtfsContentTest, CompressedUnitSplitBetweenTwoExtentsIsKept) {
  // Windows and ntfs-3g end an extent where its record is full, often inside a compression unit: the
  // unit's clusters close one extent and its hole opens the next.
  const std::size_t unitBytes = 16 * ClusterBytes();
  const Bytes first = Text(unitBytes, 1);
  const Bytes split = Text(unitBytes, 2);
  const Bytes last = Concat({Text(unitBytes / 2, 3), Pattern(unitBytes / 2, 4)});
  RunList extentA = Unit(first);
  const RunList splitUnit = Unit(split);
  ASSERT_EQ(splitUnit.size(), 2U);
  extentA.push_back(splitUnit[0]);
  RunList extentB = {splitUnit[1]};
  Append(extentB, Unit(last));
  const std::uint64_t startB = 16 + splitUnit[0].clusters;
  const Bytes expected = Concat({first, split, last});
  volume.PutRecord(volume.NewRecord(70)
                       .BaseRecord(ntfs_test::FileReference(64))
                       .Add({.type = mft::ATTR_DATA,
                             .flags = ntfs_test::ATTR_FLAG_COMPRESSED,
                             .nonResident = true,
                             .runs = extentA,
                             .dataSize = expected.size(),
                             .compressionUnit = 4}));
  // Only the first extent tells the unit size.
  volume.PutRecord(volume.NewRecord(71)
                       .BaseRecord(ntfs_test::FileReference(64))
                       .Add({.type = mft::ATTR_DATA,
                             .flags = ntfs_test::ATTR_FLAG_COMPRESSED,
                             .nonResident = true,
                             .runs = extentB,
                             .startVcn = startB}));
  volume.PutRecord(
      volume.NewRecord(64)
          .StandardInformation(volume.created, volume.modified)
          .ResidentAttributeList(
              {{.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(70)},
               {.type = mft::ATTR_DATA, .startVcn = startB, .fileReference = ntfs_test::FileReference(71)}})
          .FileName(mft::ROOT_RECORD, u"split.bin"));
  Open();
  EXPECT_EQ(Copy(NodeFor(64, expected.size())), expected);
}

TEST_F(NtfsContentTest, ResidentDataWithAListAndANamedStreamIsWrittenOnce) {
  const Bytes data = Pattern(100, 1);
  const std::vector<ntfs_test::ListEntryPlan> entries = {
      {.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = ntfs_test::FileReference(64)},
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(64)},
      {.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(64), .name = u"zone"},
  };
  volume.PutRecord(volume.NewRecord(64)
                       .StandardInformation(volume.created, volume.modified)
                       .ResidentAttributeList(entries)
                       .FileName(mft::ROOT_RECORD, u"twice.bin")
                       .ResidentData(data)
                       .ResidentData(Pattern(20, 2), u"zone"));
  Open();
  EXPECT_EQ(Copy(NodeFor(64, data.size())), data);
}

TEST_F(NtfsContentTest, UnreadableRecordsGiveZero) {
  const Bytes a = Pattern(ClusterBytes(), 1);
  volume.PutRecord(volume.NewRecord(70).BaseRecord(ntfs_test::FileReference(64)).NonResidentData(Data(a), a.size()));
  volume.PutRecord(volume.NewRecord(64)
                       .StandardInformation(volume.created, volume.modified)
                       .ResidentAttributeList({{.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(71)}})
                       .FileName(mft::ROOT_RECORD, u"broken.bin"));
  Open();
  // Record 71 was never written: its extension cannot be checked, and the part it held is zeros, reported.
  CopyOutcome result;
  EXPECT_EQ(Copy(NodeFor(64, a.size()), &result), Bytes(a.size(), 0));
  EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{0, a.size(), EUCLEAN}}));
  EXPECT_FALSE(result.Whole());
  // A base record that is not a record at all.
  NODE garbage = NodeFor(64, a.size());
  garbage.recordSector = 0;
  result = {};
  EXPECT_TRUE(Copy(garbage, &result).empty());
  EXPECT_TRUE(result.metadataUnreadable);
}

// Three extents in records 70, 71 and 72; 71 is torn. The file keeps its size and the other extents their
// places: only the torn extent's clusters are zeros.
TEST_F(NtfsContentTest, DamagedExtensionRecordCostsOnlyItsOwnExtent) {
  const Bytes a = Pattern(2 * ClusterBytes(), 1);
  const Bytes b = Pattern(3 * ClusterBytes(), 2);
  const Bytes c = Pattern(2 * ClusterBytes() - 100, 3);
  const std::uint64_t size = a.size() + b.size() + c.size();
  volume.PutRecord(volume.NewRecord(70).BaseRecord(ntfs_test::FileReference(64)).NonResidentData(Data(a), size));
  volume.PutRecord(volume.NewRecord(71)
                       .BaseRecord(ntfs_test::FileReference(64))
                       .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = Data(b), .startVcn = 2}));
  volume.PutRecord(volume.NewRecord(72)
                       .BaseRecord(ntfs_test::FileReference(64))
                       .Add({.type = mft::ATTR_DATA, .nonResident = true, .runs = Data(c), .startVcn = 5}));
  volume.PutRecord(volume.NewRecord(64)
                       .StandardInformation(volume.created, volume.modified)
                       .ResidentAttributeList(
                           {{.type = mft::ATTR_DATA, .fileReference = ntfs_test::FileReference(70)},
                            {.type = mft::ATTR_DATA, .startVcn = 2, .fileReference = ntfs_test::FileReference(71)},
                            {.type = mft::ATTR_DATA, .startVcn = 5, .fileReference = ntfs_test::FileReference(72)}})
                       .FileName(mft::ROOT_RECORD, u"torn.bin"));
  volume.Finish();
  volume.Image()[*volume.RecordOffset(71)] = 'X';  // no longer a record
  Open();
  CopyOutcome result;
  Follow();
  EXPECT_EQ(Copy(NodeFor(64, size), &result), Concat({a, Bytes(b.size(), 0), c}));
  EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{a.size(), b.size(), EUCLEAN}}));
  ExpectReportsCover(result);
  // Torn last extent: the file still has its size.
  volume.Image()[*volume.RecordOffset(71)] = 'F';
  volume.Image()[*volume.RecordOffset(72)] = 'X';
  Open();
  result = {};
  EXPECT_EQ(Copy(NodeFor(64, size), &result), Concat({a, b, Bytes(c.size(), 0)}));
  EXPECT_EQ(result.unread, (std::vector<UnreadRange>{{a.size() + b.size(), c.size(), EUCLEAN}}));
  EXPECT_EQ(result.bytesWritten, size);
}

// Bytes past the initialized size were never written: they read as zeros whatever the clusters hold, in
// the copy and in the preview, and clusters wholly past it are not read.
TEST_F(NtfsContentTest, BytesPastTheInitializedSizeReadAsZeros) {
  const Bytes stale = Pattern(4 * ClusterBytes(), 9);
  const std::uint64_t initialized = ClusterBytes() + 123;
  volume.PutRecord(volume.NewRecord(64)
                       .StandardInformation(volume.created, volume.modified)
                       .FileName(mft::ROOT_RECORD, u"uninitialized.bin")
                       .Add({.type = mft::ATTR_DATA,
                             .nonResident = true,
                             .runs = Data(stale),
                             .dataSize = stale.size(),
                             .initializedSize = initialized}));
  Open();
  Bytes expected = stale;
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(initialized), expected.end(), 0);
  const NODE node = NodeFor(64, stale.size());
  EXPECT_EQ(Copy(node), expected);
  ASSERT_TRUE(LoadPreview(TestSession(), node));
  EXPECT_EQ(Bytes(TestSession().previewData.begin(),
                  TestSession().previewData.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  ReleasePreview(TestSession());
}

TEST_F(NtfsContentTest, StopRuleAndPreviewExtraction) {
  const Bytes data = Pattern(300 * ClusterBytes(), 1);
  const RunList runs = Data(data);
  const NODE node = PutFile(64, runs, data.size());
  Open();
  TestSession().job.runFlag = 0;
  CopyOutcome result;
  EXPECT_TRUE(Copy(node, &result).empty());
  EXPECT_TRUE(result.stopped);
  options.ignoresStop = true;
  EXPECT_EQ(Copy(node), data);
  options.ignoresStop = false;
  TestSession().job.runFlag = 1;
  // The first read of the data (after the record's) clears the run flag.
  g_stopAt = runs[0].lcn * ClusterBytes();
  SetReadFaultInjector(StopAtOffset);
  const Bytes stopped = Copy(node, &result);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.Whole());
  EXPECT_GT(stopped.size(), 0U);
  EXPECT_LT(stopped.size(), data.size());
  EXPECT_EQ(stopped, Prefix(data, stopped.size()));
}

// Reads a pipe on a thread and checks the stream as it goes, so gigabytes need no disk.
class StreamCheck {
 public:
  StreamCheck() {
    EXPECT_EQ(::pipe(fds_), 0);
    // A larger pipe takes the gigabytes in fewer round trips.
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    reader_ = std::thread([this] {
      static const Bytes kZeroBlock(1 << 20, 0);
      Bytes buffer(1 << 20);
      ssize_t got = 0;
      while ((got = ::read(fds_[0], buffer.data(), buffer.size())) > 0) {
        const auto length = static_cast<std::size_t>(got);
        const std::size_t keep = std::min(kKeep - head.size(), length);
        head.insert(head.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep));
        if (std::memcmp(buffer.data(), kZeroBlock.data(), length) != 0) {
          nonZero += static_cast<std::uint64_t>(
              std::count_if(buffer.begin(), buffer.begin() + got, [](std::uint8_t v) { return v != 0; }));
        }
        tail.insert(tail.end(), buffer.begin(), buffer.begin() + got);
        if (tail.size() > kKeep) tail.erase(tail.begin(), tail.end() - kKeep);
        total += length;
      }
    });
  }
  int fd() const { return fds_[1]; }
  void Finish() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }

  static constexpr std::size_t kKeep = 8192;
  Bytes head;
  Bytes tail;
  std::uint64_t total = 0;
  std::uint64_t nonZero = 0;

 private:
  int fds_[2] = {-1, -1};
  std::thread reader_;
};

TEST_F(NtfsContentTest, SparseFileOfMoreThanFourGibibytes) {
  const Bytes a = Pattern(ClusterBytes(), 1);
  const Bytes b = Pattern(ClusterBytes(), 2);
  RunList runs = Data(a);
  const std::uint32_t holeClusters = (1U << 20) + 3;  // 4 GiB and three clusters of 4 KiB
  runs.push_back({holeClusters, 0});
  Append(runs, Data(b));
  const std::uint64_t size = (2ULL + holeClusters) * ClusterBytes() - 1;
  const NODE node = PutFile(64, runs, size, ntfs_test::ATTR_FLAG_SPARSE);
  Open();
  EXPECT_FALSE(LoadPreview(TestSession(), node));
  StreamCheck stream;
  const CopyOutcome outcome = CopyFoundFile(TestSession(), node, stream.fd());
  EXPECT_TRUE(outcome.Whole());
  stream.Finish();
  EXPECT_EQ(stream.total, size);
  EXPECT_EQ(outcome.bytesWritten, size);
  EXPECT_EQ(Prefix(stream.head, a.size()), a);
  const Bytes expectedTail = Concat({Zeros(StreamCheck::kKeep - b.size() + 1), Prefix(b, b.size() - 1)});
  EXPECT_EQ(stream.tail, expectedTail);
  std::uint64_t patternNonZero = 0;
  for (const Bytes* part : {&a, &b})
    patternNonZero += std::count_if(part->begin(), part->end(), [](auto v) { return v != 0; });
  EXPECT_EQ(stream.nonZero, patternNonZero - (b.back() != 0 ? 1 : 0));
}

// ---------------------------------------------------------------------------------------------------
// Preview

TEST_F(NtfsContentTest, PreviewOfRunsKeepsHolesInPlace) {
  const Bytes a = Pattern(2 * ClusterBytes(), 1);
  const Bytes b = Pattern(ClusterBytes(), 2);
  RunList runs = Data(a);
  runs.push_back({2, 0});
  Append(runs, Data(b));
  const std::uint64_t size = 5 * ClusterBytes() - 9;
  const NODE node = PutFile(64, runs, size, ntfs_test::ATTR_FLAG_SPARSE);
  Open();
  ASSERT_TRUE(LoadPreview(TestSession(), node));
  EXPECT_EQ(TestSession().previewLength, size);
  EXPECT_EQ(TestSession().previewData.size(), ClusterBytes() * (size / ClusterBytes() + 1) + 1);
  EXPECT_EQ(Prefix(TestSession().previewData, size), Prefix(Concat({a, Zeros(2 * ClusterBytes()), b}), size));
  ReleasePreview(TestSession());
  EXPECT_TRUE(TestSession().previewData.empty());
  EXPECT_EQ(TestSession().previewLength, 0U);
}

TEST_F(NtfsContentTest, PreviewOfResidentData) {
  const Bytes data = Pattern(77, 3);
  volume.AddFile(64, mft::ROOT_RECORD, u"small.txt", data);
  Open();
  ASSERT_TRUE(LoadPreview(TestSession(), NodeFor(64, data.size())));
  EXPECT_EQ(TestSession().previewLength, data.size());
  EXPECT_EQ(Prefix(TestSession().previewData, data.size()), data);
}

TEST_F(NtfsContentTest, CompressedFileHasNoPreview) {
  const NODE node =
      PutFile(64, Unit(Text(16 * ClusterBytes(), 1)), 16 * ClusterBytes(), ntfs_test::ATTR_FLAG_COMPRESSED);
  Open();
  EXPECT_FALSE(LoadPreview(TestSession(), node));
  EXPECT_TRUE(TestSession().previewData.empty());
  const std::vector<ShownBox> shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].text, "Preview not available");
  EXPECT_EQ(shown[0].caption, "Compressed data");
  EXPECT_EQ(shown[0].icon, BoxIcon::Warning);
  EXPECT_EQ(shown[0].owner, BoxOwner::None);
}

class FatPreviewTest : public Fat16ContentTest {};

TEST_F(FatPreviewTest, ThirtyMebibytesArePreviewedAndOneByteMoreIsNot) {
  // A deleted file from cluster 2 onward: 15,360 clusters of 2 KiB.
  const Bytes head = Pattern(ClusterBytes(), 1);
  const Bytes end = Pattern(ClusterBytes(), 2);
  image.WriteBytes(image.ClusterOffset(2), head);
  image.WriteBytes(image.ClusterOffset(2 + 15'359), end);
  Open();
  ASSERT_EQ(PREVIEW_LIMIT, 15'360U * ClusterBytes());
  ASSERT_TRUE(LoadPreview(TestSession(), File(2, PREVIEW_LIMIT, false)));
  EXPECT_EQ(TestSession().previewLength, PREVIEW_LIMIT);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), TestSession().previewData.begin()));
  EXPECT_TRUE(std::equal(end.begin(), end.end(), TestSession().previewData.begin() + PREVIEW_LIMIT - ClusterBytes()));
  EXPECT_FALSE(LoadPreview(TestSession(), File(2, PREVIEW_LIMIT + 1, false)));
  EXPECT_TRUE(TestSession().previewData.empty());
  EXPECT_EQ(TestSession().previewLength, 0U);
}

TEST_F(FatContentTest, PreviewFollowsTheChainAndStopsAtTheSize) {
  image.Chain({10, 30, 11});
  const Bytes chain = Place({10, 30, 11}, 4);
  Open();
  const std::uint64_t size = 3 * ClusterBytes() - 1;
  ASSERT_TRUE(LoadPreview(TestSession(), File(10, size)));
  EXPECT_EQ(TestSession().previewLength, size);
  EXPECT_EQ(Prefix(TestSession().previewData, size), Prefix(chain, size));
  EXPECT_EQ(TestSession().previewData[size], 0);
}

}  // namespace

}  // namespace vqu
