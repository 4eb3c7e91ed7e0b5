// A medium that fails while it is read, end to end over the fixture images. Sectors that return EIO
// (bad sectors) read as zeros: the scan goes on without a message, a folder whose cluster is bad is
// listed empty, and a copied file keeps its size with zeros where the bad sector was. A device that
// vanishes in the middle of a job (its reads fail with ENODEV, or EBADF once its descriptor is gone)
// ends the job with the system's text in an "Error" box: a scan keeps what it found, a copy stops, and
// a save ends as after any other fatal error.
//
// The faults come from the raw device's test seam (SetReadFaultInjector), which fails reads with the
// code the errno maps to; where the kernel offers device-mapper and the test runs as root, the last
// test reads a real dm-error target instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/fat_scan.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"
#include "platform/source.h"
#include "platform/utf.h"
#include "support/images.h"
#include "support/recorders.h"
#include "support/save_support.h"
#include "support/test_session.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSector = 512;

// Bad sectors (512-byte units from the start of the image) and, from a number of reads on, a vanished
// device. Reads are counted so a test can see the faults were met.
std::set<std::uint64_t> g_badSectors;
std::atomic<std::uint64_t> g_reads{0};
std::atomic<std::uint64_t> g_badReads{0};
std::atomic<std::uint64_t> g_vanishAfterReads{UINT64_MAX};

std::uint32_t InjectFaults(std::uint64_t byteOffset, std::size_t length) {
  if (++g_reads > g_vanishAfterReads.load()) return ErrorCodeFromErrno(ENODEV);
  const auto first = g_badSectors.lower_bound(byteOffset / kSector);
  if (first != g_badSectors.end() && *first * kSector < byteOffset + length) {
    ++g_badReads;
    return ErrorCodeFromErrno(EIO);
  }
  return 0;
}

// Every file of the tree by its path ("/" between names).
std::map<std::string, NODE*> FilesByPath() {
  std::map<std::string, NODE*> files;
  std::vector<std::pair<NODE*, std::string>> pending = {{TestSession().tree.root, ""}};
  while (!pending.empty()) {
    auto [folder, path] = pending.back();
    pending.pop_back();
    for (NODE* child = folder->firstChild; child != nullptr; child = child->next) {
      const std::string childPath =
          path.empty() ? ToUtf8(child->name.ToU16()) : path + "/" + ToUtf8(child->name.ToU16());
      if (child->IsFolder()) {
        pending.emplace_back(child, childPath);
      } else {
        files.emplace(childPath, child);
      }
    }
  }
  return files;
}

std::set<std::string> Paths(const std::map<std::string, NODE*>& files) {
  std::set<std::string> paths;
  for (const auto& [path, node] : files) paths.insert(path);
  return paths;
}

class ReadErrors : public testing::Test {
 protected:
  void SetUp() override {
    TestSession().job.runFlag = 1;
    g_badSectors.clear();
    g_reads = 0;
    g_badReads = 0;
    g_vanishAfterReads = UINT64_MAX;
  }
  void TearDown() override {
    SetReadFaultInjector(nullptr);
    TestSession().job.runFlag = 1;
    TestSession().Reset();
  }

  // Opens and scans the fixture without faults; returns its files' paths and bytes.
  std::map<std::string, Bytes> ScanClean(const std::string& fixture) {
    image = UnpackFixture(fixture, dir.path());
    EXPECT_TRUE(OpenImageVolume(image));
    EXPECT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
    std::map<std::string, Bytes> contents;
    for (const auto& [path, node] : FilesByPath()) contents[path] = Copy(*node);
    return contents;
  }

  // Scans again with the injector in place (the clean scan's nodes are released).
  int ScanWithFaults(JobWindow* window = nullptr) {
    EXPECT_TRUE(OpenImageVolume(image));
    SetReadFaultInjector(InjectFaults);
    return ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, window);
  }

  // The bytes CopyFoundFile writes for `node`.
  Bytes Copy(const NODE& node, CopyOutcome* result = nullptr) {
    const fs::path path = dir.path() / ("copy" + std::to_string(copies++));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const CopyOutcome copied = CopyFoundFile(TestSession(), node, fd);
    close(fd);
    if (result != nullptr) *result = copied;
    return ReadFileBytes(path);
  }

  // The first sector of `node`'s data on an NTFS volume (its first data run).
  static std::uint64_t FirstNtfsDataSector(const NODE& node) {
    std::vector<std::uint8_t> record;
    EXPECT_TRUE(ReadCheckedRecord(TestSession(), node.recordSector, record));
    std::uint64_t sector = 0;
    ForEachAttribute(record, [&](const Attribute& a) {
      if (a.type != mft::ATTR_DATA || a.HasName() || a.nonResident == 0) return true;
      const RunList runs = AttributeRuns(record, a);
      if (!runs.empty()) sector = ClusterSectorOnVolume(TestSession(), runs.front().lcn);
      return false;
    });
    return sector;
  }

  RecordingMessageBoxes boxes;
  TempDir dir;
  fs::path image;
  int copies = 0;
};

TEST_F(ReadErrors, BadSectorsOfAFatVolumeReadAsZerosAndTheScanAndCopiesGoOn) {
  const std::map<std::string, Bytes> clean = ScanClean("fat32");
  const std::map<std::string, NODE*> cleanFiles = FilesByPath();
  // A bad sector in a file (its first cluster: one sector on this volume) and one in the first
  // cluster of a folder, whose "." and ".." entries are then gone.
  const std::uint32_t fileId = cleanFiles.at("Documents/Annual Report 2009.txt")->id;
  const NODE* alpha = cleanFiles.at("Documents/Projects/Alpha/DATA.BIN")->parent;
  g_badSectors = {FatClusterSector(TestSession().volume, fileId), FatClusterSector(TestSession().volume, alpha->id)};

  ASSERT_EQ(ScanWithFaults(), 1);
  EXPECT_TRUE(boxes.Shown().empty()) << boxes.Shown().front().text;
  EXPECT_GT(g_badReads.load(), 0U);
  const std::map<std::string, NODE*> files = FilesByPath();
  std::set<std::string> expected = Paths(cleanFiles);
  expected.erase("Documents/Projects/Alpha/DATA.BIN");
  expected.erase("Documents/Projects/Alpha/Design Notes.txt");
  EXPECT_EQ(Paths(files), expected);

  for (const auto& [path, node] : files) {
    Bytes want = clean.at(path);
    CopyOutcome outcome;
    const Bytes got = Copy(*node, &outcome);
    // The zeros in place of the bad sector are reported with their place in the file.
    if (node->id == fileId) {
      std::fill(want.begin(), want.begin() + kSector, 0);
      EXPECT_EQ(outcome.unread, (std::vector<UnreadRange>{{0, kSector, EIO}})) << path;
    } else {
      EXPECT_TRUE(outcome.Whole()) << path;
    }
    EXPECT_EQ(got, want) << path;
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ReadErrors, BadSectorsOfAnNtfsVolumeCostARecordOrTheirBytesOnly) {
  const std::map<std::string, Bytes> clean = ScanClean("ntfs");
  const std::map<std::string, NODE*> cleanFiles = FilesByPath();
  NODE* lostRecord = cleanFiles.at("Documents/Projects/Alpha/plan.txt");
  NODE* badData = cleanFiles.at("Documents/report 2009.txt");
  const NODE lostCopy = *lostRecord;
  const std::uint64_t dataSector = FirstNtfsDataSector(*badData);
  ASSERT_NE(dataSector, 0U);
  g_badSectors = {lostRecord->recordSector, dataSector};

  ASSERT_EQ(ScanWithFaults(), 1);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_GT(g_badReads.load(), 0U);
  const std::map<std::string, NODE*> files = FilesByPath();
  std::set<std::string> expected = Paths(cleanFiles);
  expected.erase("Documents/Projects/Alpha/plan.txt");
  EXPECT_EQ(Paths(files), expected);

  for (const auto& [path, node] : files) {
    Bytes want = clean.at(path);
    CopyOutcome outcome;
    const Bytes got = Copy(*node, &outcome);
    if (path == "Documents/report 2009.txt") {
      std::fill(want.begin(), want.begin() + kSector, 0);
      EXPECT_EQ(outcome.unread, (std::vector<UnreadRange>{{0, kSector, EIO}})) << path;
    } else {
      EXPECT_TRUE(outcome.Whole()) << path;
    }
    EXPECT_EQ(got, want) << path;
  }
  // The file whose record became unreadable after the scan: its copy fails without a message.
  CopyOutcome result;
  EXPECT_TRUE(Copy(lostCopy, &result).empty());
  EXPECT_TRUE(result.metadataUnreadable);
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ReadErrors, DeviceThatVanishesDuringAScanEndsItWithTheSystemsText) {
  ScanClean("fat32");
  const std::size_t cleanFiles = FilesByPath().size();
  // The descriptor goes away after the fifth progress message: every later read fails with EBADF.
  RecordingJobWindow window;
  window.onSend = [&](const SentMessage&) {
    if (window.all.size() == 5) TestSession().source.reset();
  };
  EXPECT_EQ(ScanWithFaults(&window), 1);  // reported as completed, with what was found
  const std::vector<ShownBox> shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].text, SystemErrorText(ErrorCodeFromErrno(EBADF)));
  EXPECT_LT(FilesByPath().size(), cleanFiles);
  ASSERT_NE(TestSession().tree.root, nullptr);
}

TEST_F(ReadErrors, DeviceThatVanishesDuringACopyStopsItWithTheSystemsText) {
  ScanClean("ntfs");
  NODE* node = FilesByPath().at("Documents/report 2009.txt");
  SetReadFaultInjector(InjectFaults);
  g_reads = 0;
  g_vanishAfterReads = 1;  // the record is read, then the device is gone
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_THROW(CopyFoundFile(TestSession(), *node, fd), UserAbort);
  close(fd);
  const std::vector<ShownBox> shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].text, SystemErrorText(ErrorCodeFromErrno(ENODEV)));
}

TEST_F(ReadErrors, DeviceThatVanishesDuringASaveEndsTheJobKeepingWhatWasWritten) {
  ScanClean("fat32");
  SelectionTotals selection;
  MarkAllFound(selection);
  const fs::path destination = dir.path() / "saved";
  fs::create_directory(destination);
  SaveSettings settings;
  SaveJob job(settings);
  SetDestinationPath(settings, destination.string());
  SetReadFaultInjector(InjectFaults);
  g_reads = 0;
  g_vanishAfterReads = 6;
  EXPECT_EQ(RunSaveJob(TestSession(), job, selection, nullptr, SAVE_TARGET_FOLDER), 1);
  EXPECT_EQ(job.stats.endedByError.load(), 1);
  const std::vector<ShownBox> shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].text, SystemErrorText(ErrorCodeFromErrno(ENODEV)));
  EXPECT_FALSE(ListTree(destination).empty());
}

// A real device with a failing range, where the kernel has device-mapper and the test runs as root:
// the image on a loop device, a dm table that maps one sector of a file's data to the error target.
TEST(ReadErrorsOnADevice, DmErrorSectorsReadAsZerosThroughVqu) {
  if (getuid() != 0 || !HaveTool("dmsetup") || !HaveTool("losetup") ||
      RunCommand("dmsetup targets 2>/dev/null | grep -q '^error'") != 0) {
    GTEST_SKIP() << "needs root and device-mapper with the error target";
  }
  TempDir dir;
  const fs::path image = UnpackFixture("fat32", dir.path());
  ASSERT_TRUE(OpenImageVolume(image));
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  const std::map<std::string, NODE*> files = FilesByPath();
  NODE* file = files.at("Documents/Annual Report 2009.txt");
  const std::uint64_t bad = FatClusterSector(TestSession().volume, file->id);
  const std::uint32_t id = file->id;
  const std::uint64_t sectors = TestSession().volume.totalSectors;
  TestSession().Reset();

  const std::string loop = CaptureCommand("losetup -f --show -r " + image.string());
  ASSERT_FALSE(loop.empty());
  const std::string device = loop.substr(0, loop.find('\n'));
  const std::string name = "vqu-read-errors-" + std::to_string(getpid());
  const std::string table = "0 " + std::to_string(bad) + " linear " + device + " 0\n" + std::to_string(bad) +
                            " 1 error\n" + std::to_string(bad + 1) + " " + std::to_string(sectors - bad - 1) +
                            " linear " + device + " " + std::to_string(bad + 1) + "\n";
  const int created = RunCommand("printf '" + table + "' | dmsetup create -r " + name + " && dmsetup mknodes " + name);
  if (created == 0) {
    int status = -1;
    const std::string bytes = CaptureCommand(
        std::string(VQU_BINARY) + " cat /dev/mapper/" + name + " --id " + std::to_string(id) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(bytes.size(), 9000U);
    EXPECT_EQ(bytes.substr(0, kSector), std::string(kSector, '\0'));
    RunCommand("dmsetup remove " + name);
  }
  RunCommand("losetup -d " + device);
  ASSERT_EQ(created, 0);
}

}  // namespace

}  // namespace vqu
