// Disk-image containers made at test time from the fixtures, with qemu-img (QCOW2, VHD, VHDX, VMDK) and
// ewfacquire (an E01 split set): each reads byte for byte as the raw image it was made from, a partitioned
// disk inside one lists and scans as the raw disk does, and a broken container is refused with its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session.h"
#include "platform/container_source.h"
#include "platform/error_codes.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/vqu_run.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

VquRun Vqu(const fs::path& dir, const std::string& arguments) { return RunVqu(dir, arguments); }

// One way of packing a raw image, and the file a reader opens.
struct Packing {
  std::string name;
  ContainerFormat format;
};

const Packing kPackings[] = {
    {"qcow2", ContainerFormat::Qcow}, {"vpc", ContainerFormat::Vhd}, {"vhdx", ContainerFormat::Vhd},
    {"vmdk", ContainerFormat::Vmdk},  {"E01", ContainerFormat::Ewf},
};

// Packs `raw` as `packing` next to it; returns the file to open (the first segment of an E01 set). The E01
// set is uncompressed and cut into 20 MiB segments, so that a 64 MiB image spans four of them.
fs::path Pack(const fs::path& raw, const std::string& packing) {
  const fs::path base = raw.parent_path() / (raw.stem().string() + "-" + packing);
  if (packing == "E01") {
    EXPECT_EQ(RunCommand("ewfacquire -u -q -c none -S 20971520 -t " + Q(base) + " " + Q(raw) + " >/dev/null"), 0);
    return base.string() + ".E01";
  }
  const fs::path out = base.string() + "." + packing;
  // qemu rounds a VHD up to a whole disk geometry unless told to keep the size.
  const std::string options = packing == "vpc" ? " -o force_size=on" : "";
  EXPECT_EQ(RunCommand("qemu-img convert -f raw -O " + packing + options + " " + Q(raw) + " " + Q(out)), 0);
  return out;
}

class Containers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("qemu-img") || !HaveTool("ewfacquire") || !HaveTool("sfdisk")) return;
    dir_ = std::make_unique<TempDir>();
    for (const char* name : {"fat32", "ntfs", "fat16"}) fixtures_[name] = UnpackFixture(name, dir_->path());
    MakeMbrDisk();
    for (const Packing& p : kPackings) {
      packed_[{"fat32", p.name}] = Pack(fixtures_["fat32"], p.name);
      packed_[{"disk", p.name}] = Pack(disk_, p.name);
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "qemu-img (qemu-utils), ewfacquire (ewf-tools) or sfdisk is missing";
  }

  // An MBR disk: FAT32 in primary 1, and an extended partition 2 holding NTFS in logical 5 and FAT16 in
  // logical 6, so that reading it needs the chain of boot records inside the extended partition.
  static void MakeMbrDisk() {
    disk_ = dir_->path() / "disk.img";
    ASSERT_TRUE(MakeDiskImage(disk_, 400 << 20, "label: dos\n2048,131072,c\n,,5\n,131072,7\n,81920,6\n",
                              {{fixtures_["fat32"], 2048}, {fixtures_["ntfs"], 135168}, {fixtures_["fat16"], 268288}}));
  }

  static std::unique_ptr<TempDir> dir_;
  static std::map<std::string, fs::path> fixtures_;
  static fs::path disk_;
  static std::map<std::pair<std::string, std::string>, fs::path> packed_;
};

std::unique_ptr<TempDir> Containers::dir_;
std::map<std::string, fs::path> Containers::fixtures_;
fs::path Containers::disk_;
std::map<std::pair<std::string, std::string>, fs::path> Containers::packed_;

TEST_F(Containers, EachIsRecognisedByItsContentAndReadsAsTheRawImage) {
  const std::vector<std::uint8_t> raw = ReadFileBytes(fixtures_["fat32"]);
  for (const Packing& p : kPackings) {
    SCOPED_TRACE(p.name);
    const fs::path file = packed_[{"fat32", p.name}];
    // The name says nothing: a container renamed to .img is still one.
    const fs::path renamed = dir_->path() / ("renamed-" + p.name + ".img");
    fs::copy_file(file, renamed, fs::copy_options::overwrite_existing);
    EXPECT_EQ(DetectContainer(file.string()), p.format);
    EXPECT_EQ(DetectContainer(fixtures_["fat32"].string()), ContainerFormat::None);

    int error = -1;
    std::string problem;
    const std::shared_ptr<const Source> source = OpenMedium(file.string(), error, problem);
    ASSERT_NE(source, nullptr) << problem;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(source->Size(), raw.size());
    // Odd-sized reads at odd offsets cross the containers' clusters, grains, blocks and chunks.
    constexpr std::size_t kStep = 3 * 65536 + 1536;
    std::vector<std::uint8_t> got(kStep);
    for (std::size_t at = 512; at < raw.size(); at += kStep) {
      const std::size_t length = std::min(kStep, raw.size() - at);
      const ReadResult read = source->Read(at, std::span(got).first(length));
      ASSERT_TRUE(read.Whole()) << "at " << at;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(length),
                             raw.begin() + static_cast<std::ptrdiff_t>(at)))
          << "at " << at;
    }
    // Past the end is past the end, as on a device.
    EXPECT_EQ(source->Read(raw.size(), std::span(got).first(512)).code, ERROR_SECTOR_NOT_FOUND);
    const ReadResult across = source->Read(raw.size() - 512, std::span(got).first(1024));
    EXPECT_EQ(across.bytes, 512U);
    EXPECT_EQ(across.code, ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(DetectContainer(renamed.string()), p.format);
    if (p.format != ContainerFormat::Ewf) {
      EXPECT_NE(OpenMedium(renamed.string(), error, problem), nullptr) << problem;
    } else {
      // The first segment of a split set, renamed, no longer finds the rest by name.
      EXPECT_EQ(OpenMedium(renamed.string(), error, problem), nullptr);
      EXPECT_NE(problem.find(": this EWF (E01) set is incomplete"), std::string::npos) << problem;
    }
  }
}

TEST_F(Containers, AVolumeInsideScansAndCopiesAsItsRawImage) {
  ScanSession rawSession;
  ASSERT_TRUE(OpenImageVolume(rawSession, fixtures_["fat32"]));
  const FoundSnapshot expected = ScanAndReadAll(rawSession);
  ASSERT_FALSE(expected.empty());
  for (const Packing& p : kPackings) {
    SCOPED_TRACE(p.name);
    ScanSession session;
    ASSERT_TRUE(OpenImageVolume(session, packed_[{"fat32", p.name}]));
    EXPECT_EQ(ScanAndReadAll(session), expected);
  }
}

TEST_F(Containers, APartitionedDiskInsideListsAndScansAsTheRawDisk) {
  const VquRun rawList = Vqu(dir_->path(), "partitions --json " + Q(disk_));
  ASSERT_EQ(rawList.status, 0) << rawList.err;
  // The logical partitions are there, found through the boot records the raw disk chains.
  ASSERT_NE(rawList.out.find("\"index\": 6"), std::string::npos) << rawList.out;
  std::map<int, std::string> rawScans;
  for (const int partition : {1, 5, 6}) {
    const VquRun scan =
        Vqu(dir_->path(), "scan --deleted --json " + Q(disk_) + " --partition " + std::to_string(partition));
    ASSERT_EQ(scan.status, 0) << scan.err;
    rawScans[partition] = scan.out;
  }
  for (const Packing& p : kPackings) {
    SCOPED_TRACE(p.name);
    const fs::path file = packed_[{"disk", p.name}];
    const VquRun list = Vqu(dir_->path(), "partitions --json " + Q(file));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, rawList.out);
    for (const auto& [partition, expected] : rawScans) {
      const VquRun scan =
          Vqu(dir_->path(), "scan --deleted --json " + Q(file) + " --partition " + std::to_string(partition));
      EXPECT_EQ(scan.status, 0) << scan.err;
      EXPECT_EQ(scan.out, expected) << "partition " << partition;
    }
  }
}

TEST_F(Containers, ABrokenContainerIsRefusedWithItsName) {
  const fs::path e01 = packed_[{"fat32", "E01"}];
  const std::string stem = e01.stem().string();
  struct Case {
    std::string name;
    std::vector<std::string> segments;  // the segment files kept in the case's folder
    std::string says;
  };
  const Case sets[] = {
      {"middle", {".E01", ".E02", ".E04"}, stem + ".E03 of this EWF (E01) set is missing"},
      {"last", {".E01", ".E02", ".E03"}, stem + ".E04 of this EWF (E01) set is missing"},
  };
  for (const Case& c : sets) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_->path() / ("set-" + c.name);
    fs::create_directories(folder);
    for (const std::string& suffix : c.segments)
      fs::copy_file(dir_->path() / (stem + suffix), folder / (stem + suffix));
    const VquRun run = Vqu(dir_->path(), "info " + Q(folder / (stem + ".E01")));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find((folder / (stem + ".E01")).string() + ": the segment file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }

  // A header overwritten, a VHDX cut short, and a QCOW2 that holds only changes to a backing image.
  const fs::path damaged = dir_->path() / "damaged.qcow2";
  fs::copy_file(packed_[{"fat32", "qcow2"}], damaged);
  ASSERT_EQ(RunCommand("printf 'garbagegarbage' | dd status=none conv=notrunc bs=1 seek=100 of=" + Q(damaged)), 0);
  const fs::path cut = dir_->path() / "cut.vhdx";
  ASSERT_EQ(RunCommand("head -c 300000 " + Q(packed_[{"fat32", "vhdx"}]) + " >" + Q(cut)), 0);
  const fs::path child = dir_->path() / "child.qcow2";
  ASSERT_EQ(RunCommand("qemu-img create -q -f qcow2 -F qcow2 -b " + Q(packed_[{"fat32", "qcow2"}]) + " " + Q(child)),
            0);
  const std::pair<fs::path, std::string> files[] = {
      {damaged, "this QCOW container is damaged (unsupported file header size"},
      {cut, "this VHD container is damaged ("},
      {child, "this QCOW container cannot be read on its own: it holds only the changes to a backing image"},
  };
  for (const auto& [file, says] : files) {
    SCOPED_TRACE(file.filename().string());
    const VquRun run = Vqu(dir_->path(), "scan " + Q(file));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(file.string() + ": " + says), std::string::npos) << run.err;
  }
}

TEST_F(Containers, AChunkThatFailsItsChecksumIsUnreadableNotZeros) {
  const fs::path e01 = packed_[{"fat32", "E01"}];
  const fs::path folder = dir_->path() / "checksum";
  fs::create_directories(folder);
  for (const char* suffix : {".E01", ".E02", ".E03", ".E04"}) {
    const fs::path from = e01.parent_path() / (e01.stem().string() + suffix);
    fs::copy_file(from, folder / from.filename());
  }
  // Overwrite data in the middle of the second segment: somewhere past 20 MiB of the image.
  const fs::path second = folder / (e01.stem().string() + ".E02");
  ASSERT_EQ(RunCommand("head -c 4096 /dev/urandom | dd status=none conv=notrunc bs=4096 seek=2048 of=" + Q(second)), 0);

  int error = 0;
  std::string problem;
  const std::shared_ptr<const Source> source = OpenMedium((folder / e01.filename()).string(), error, problem);
  ASSERT_NE(source, nullptr) << problem;
  const std::vector<std::uint8_t> raw = ReadFileBytes(fixtures_["fat32"]);
  constexpr std::size_t kBlock = 32768;
  std::vector<std::uint8_t> got(kBlock);
  std::size_t unreadable = 0;
  for (std::size_t at = 0; at < raw.size(); at += kBlock) {
    const ReadResult read = source->Read(at, got);
    if (!read.Whole()) {
      EXPECT_EQ(read.code, ERROR_CRC) << "at " << at;
      ++unreadable;
      // Read again, and sector by sector as the engine retries: still unreadable, never zeros.
      EXPECT_EQ(source->Read(at, got).code, ERROR_CRC);
      for (std::size_t sector = 0; sector < kBlock; sector += 512) {
        EXPECT_EQ(source->Read(at + sector, std::span(got).first(512)).code, ERROR_CRC) << "at " << at + sector;
      }
      continue;
    }
    // Every block the container delivers is the image's own: nothing damaged comes back as data.
    ASSERT_TRUE(std::equal(got.begin(), got.end(), raw.begin() + static_cast<std::ptrdiff_t>(at))) << "at " << at;
  }
  EXPECT_GE(unreadable, 1U);
  EXPECT_LE(unreadable, 2U);
}

}  // namespace

}  // namespace vqu
