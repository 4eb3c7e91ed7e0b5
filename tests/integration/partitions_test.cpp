// Whole-disk images with a partition table, made with sfdisk at test time: an MBR disk whose NTFS volume
// is a logical partition inside an extended one, and a GPT disk. `vqu partitions` lists what the table
// says and what lies inside; `--partition N` reads one volume exactly as its own image reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/vqu_run.h"

namespace vqu {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kAlign = 2048;
constexpr const char* kBasicData = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";

VquRun Vqu(const fs::path& dir, const std::string& arguments) { return RunVqu(dir, arguments); }

// `vqu cat SOURCE_ARGUMENTS 'PATH' >OUT`; the path is one without quotes or backslashes.
std::string CatCommand(const std::string& sourceArguments, const std::string& path, const fs::path& out) {
  std::string command = std::string(VQU_BINARY) + " cat ";
  command.append(sourceArguments).append(" '").append(path).append("' >'").append(out.string()).append("'");
  return command;
}

std::uint64_t AlignedSectors(const fs::path& image) {
  const std::uint64_t sectors = (fs::file_size(image) + 511) / 512;
  return (sectors + kAlign - 1) / kAlign * kAlign;
}

// One entry of a table the test writes, and what `vqu partitions --json` must say of it.
struct Entry {
  std::size_t index;
  std::uint64_t start;
  std::uint64_t sectors;
  std::string sfdiskType;
  std::string listedType;
  std::string fixture;  // the volume dd'ed into it; empty for an extended partition
  std::string fs;       // as listed; empty for none
};

struct Disk {
  std::string name;
  std::string label;  // sfdisk's "dos" or "gpt"
  std::vector<Entry> entries;
  fs::path image;
};

class PartitionedDisks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (const char* name : {"fat32", "ntfs"}) fixtures_[name] = UnpackFixture(name, dir_->path());
    const std::uint64_t fat = AlignedSectors(fixtures_["fat32"]);
    const std::uint64_t ntfs = AlignedSectors(fixtures_["ntfs"]);
    // MBR: FAT32 in primary 1; extended 2 holds logical 5 (NTFS), which starts past its EBR.
    const std::uint64_t extendedStart = kAlign + fat;
    disks_ = new std::vector<Disk>{
        {"mbr",
         "dos",
         {{1, kAlign, fat, "c", "0x0c", "fat32", "FAT32"},
          {2, extendedStart, ntfs + kAlign, "5", "extended", "", ""},
          {5, extendedStart + kAlign, ntfs, "7", "0x07", "ntfs", "NTFS"}},
         {}},
        {"gpt",
         "gpt",
         {{1, kAlign, fat, kBasicData, kBasicData, "fat32", "FAT32"},
          {2, kAlign + fat, ntfs, kBasicData, kBasicData, "ntfs", "NTFS"}},
         {}},
    };
    for (Disk& disk : *disks_) {
      disk.image = dir_->path() / (disk.name + ".img");
      std::uint64_t end = 0;
      std::ostringstream script;
      script << "label: " << disk.label << "\n";
      for (const Entry& e : disk.entries) {
        script << "start=" << e.start << ", size=" << e.sectors << ", type=" << e.sfdiskType << "\n";
        end = std::max(end, e.start + e.sectors);
      }
      // Room after the last partition for GPT's backup table.
      const fs::path scriptFile = dir_->path() / (disk.name + ".sfdisk");
      const std::string text = script.str();
      WriteFileBytes(scriptFile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      ASSERT_EQ(RunCommand("truncate -s " + std::to_string((end + kAlign) * 512) + " '" + disk.image.string() + "'"),
                0);
      ASSERT_EQ(RunCommand("sfdisk -q --no-reread --no-tell-kernel '" + disk.image.string() + "' <'" +
                           scriptFile.string() + "'"),
                0);
      for (const Entry& e : disk.entries) {
        if (e.fixture.empty()) continue;
        ASSERT_EQ(RunCommand("dd status=none conv=notrunc bs=512 seek=" + std::to_string(e.start) + " if='" +
                             fixtures_[e.fixture].string() + "' of='" + disk.image.string() + "'"),
                  0);
      }
    }
  }

  static void TearDownTestSuite() {
    delete disks_;
    delete dir_;
  }

  void SetUp() override {
    if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk (fdisk package) is missing";
  }

  static std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

  static TempDir* dir_;
  static std::map<std::string, fs::path> fixtures_;
  static std::vector<Disk>* disks_;
};

TempDir* PartitionedDisks::dir_ = nullptr;
std::map<std::string, fs::path> PartitionedDisks::fixtures_;
std::vector<Disk>* PartitionedDisks::disks_ = nullptr;

TEST_F(PartitionedDisks, ListsEachPartitionAsTheTableWasWritten) {
  for (const Disk& disk : *disks_) {
    SCOPED_TRACE(disk.name);
    std::string expected;
    for (const Entry& e : disk.entries) {
      expected += "{\"index\": " + std::to_string(e.index) + ", \"start_sector\": " + std::to_string(e.start) +
                  ", \"sectors\": " + std::to_string(e.sectors) + ", \"type\": \"" + e.listedType +
                  "\", \"fs\": " + (e.fs.empty() ? std::string("null") : "\"" + e.fs + "\"") + "}\n";
    }
    const VquRun run = Vqu(dir_->path(), "partitions --json " + Q(disk.image));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // util-linux's partx reads the same numbers, starts and lengths from the table.
    std::istringstream partx(CaptureCommand("partx -g -o NR,START,SECTORS " + Q(disk.image)));
    std::size_t number = 0;
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    std::size_t row = 0;
    while (partx >> number >> start >> sectors) {
      ASSERT_LT(row, disk.entries.size());
      EXPECT_EQ(number, disk.entries[row].index);
      EXPECT_EQ(start, disk.entries[row].start);
      // partx shows an extended partition as the kernel does, two sectors long.
      if (disk.entries[row].fixture.empty()) {
        ++row;
        continue;
      }
      EXPECT_EQ(sectors, disk.entries[row].sectors);
      ++row;
    }
    EXPECT_EQ(row, disk.entries.size());
  }
}

TEST_F(PartitionedDisks, EachVolumeScansAndReadsAsItsOwnImage) {
  for (const Disk& disk : *disks_) {
    for (const Entry& e : disk.entries) {
      if (e.fixture.empty()) continue;
      SCOPED_TRACE(disk.name + " partition " + std::to_string(e.index));
      const std::string partition = " --partition " + std::to_string(e.index);
      const VquRun own = Vqu(dir_->path(), "scan --json " + Q(fixtures_[e.fixture]));
      const VquRun inside = Vqu(dir_->path(), "scan --json " + Q(disk.image) + partition);
      ASSERT_EQ(own.status, 0) << own.err;
      EXPECT_EQ(inside.status, 0) << inside.err;
      EXPECT_FALSE(own.out.empty());
      EXPECT_EQ(inside.out, own.out);

      const VquRun info = Vqu(dir_->path(), "info " + Q(disk.image) + partition);
      EXPECT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find("File system:         " + e.fs), std::string::npos) << info.out;

      // A live and a deleted file with contents, named as the scan lists them and read both ways.
      int picked = 0;
      std::istringstream lines(own.out);
      std::string line;
      while (picked < 2 && std::getline(lines, line)) {
        const bool wanted = line.find(picked == 0 ? "\"deleted\": false" : "\"deleted\": true") != std::string::npos;
        if (!wanted || line.find("\"folder\": false") == std::string::npos ||
            line.find("\"size\": 0,") != std::string::npos) {
          continue;
        }
        const std::size_t from = line.find("\"path\": \"") + 9;
        const std::string path = line.substr(from, line.find('"', from) - from);
        if (path.find_first_of("\\'") != std::string::npos) continue;
        ++picked;
        SCOPED_TRACE(path);
        const fs::path a = dir_->path() / "own.out";
        const fs::path b = dir_->path() / "inside.out";
        const int ownStatus = RunCommand(CatCommand(Q(fixtures_[e.fixture]), path, a));
        const int insideStatus = RunCommand(CatCommand(Q(disk.image) + partition, path, b));
        EXPECT_EQ(insideStatus, ownStatus);
        EXPECT_GT(fs::file_size(a), 0U);
        EXPECT_EQ(FileSha256(b), FileSha256(a));
      }
      EXPECT_EQ(picked, 2);
    }
  }
}

TEST_F(PartitionedDisks, NamingNoVolumeEndsWithTheChoicesAndStatusTwo) {
  struct Case {
    std::string arguments;
    std::vector<std::string> says;
  };
  const fs::path mbr = (*disks_)[0].image;
  const fs::path gpt = (*disks_)[1].image;
  const Case cases[] = {
      // The whole disk is no volume: the partitions, and how to choose one.
      {"scan " + Q(mbr), {"--partition N", "FAT32", "NTFS", "extended"}},
      {"scan " + Q(gpt), {"--partition N", "FAT32", "NTFS"}},
      {"cat " + Q(gpt) + " --id 5", {"--partition N"}},
      {"info " + Q(mbr), {"--partition N"}},
      {"scan " + Q(mbr) + " --partition 3", {"no partition 3", "1, 2, 5"}},
      {"scan " + Q(gpt) + " --partition 0", {"no partition 0", "1, 2"}},
      {"recover " + Q(gpt) + " --partition 7 --to " + Q(dir_->path() / "out"), {"no partition 7", "1, 2"}},
      {"scan " + Q(mbr) + " --partition 2", {"extended partition", "(5)"}},
      // A volume without a table takes no partition number.
      {"scan " + Q(fixtures_["fat32"]) + " --partition 1", {"no partition table"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const VquRun run = Vqu(dir_->path(), c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    for (const std::string& text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir_->path() / "out"));
}

TEST_F(PartitionedDisks, AVolumeWithoutTableListsNoPartitionsAndScansAsBefore) {
  for (const char* name : {"fat32", "ntfs"}) {
    SCOPED_TRACE(name);
    const VquRun listed = Vqu(dir_->path(), "partitions --json " + Q(fixtures_[name]));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    const VquRun scanned = Vqu(dir_->path(), "scan --json " + Q(fixtures_[name]));
    EXPECT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_FALSE(scanned.out.empty());
  }
}

TEST_F(PartitionedDisks, RecoversFromAPartitionWhatItsOwnImageGives) {
  const Disk& disk = (*disks_)[0];
  const fs::path own = dir_->path() / "recovered-own";
  const fs::path inside = dir_->path() / "recovered-inside";
  ASSERT_EQ(RunCommand(std::string(VQU_BINARY) + " recover " + Q(fixtures_["ntfs"]) + " --deleted --to " + Q(own) +
                       " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(RunCommand(std::string(VQU_BINARY) + " recover " + Q(disk.image) + " --partition 5 --deleted --to " +
                       Q(inside) + " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(CaptureCommand("cd " + Q(inside) + " && find . -type f -exec sha256sum {} + | sort"),
            CaptureCommand("cd " + Q(own) + " && find . -type f -exec sha256sum {} + | sort"));
  EXPECT_FALSE(CaptureCommand("cd " + Q(own) + " && find . -type f").empty());
}

// The NTFS partition of the MBR disk attached to a loop device at its offset and mounted with ntfs-3g:
// a folder on it lies on the disk being recovered from, whichever of the disk's partitions is read.
TEST_F(PartitionedDisks, RefusesADestinationOnAnotherPartitionOfTheSameDisk) {
  const Disk& disk = (*disks_)[0];
  const Entry& ntfs = disk.entries[2];
  const fs::path mnt = dir_->path() / "mnt";
  fs::create_directories(mnt);
  int status = -1;
  std::string device = CaptureCommand("losetup -f --show -o " + std::to_string(ntfs.start * 512) + " --sizelimit " +
                                          std::to_string(ntfs.sectors * 512) + " " + Q(disk.image) + " 2>/dev/null",
                                      &status);
  if (status != 0 || device.empty()) GTEST_SKIP() << "no loop device";
  device.erase(device.find_last_not_of('\n') + 1);
  if (RunCommand("ntfs-3g '" + device + "' " + Q(mnt) + " 2>/dev/null") != 0) {
    RunCommand("losetup -d '" + device + "'");
    GTEST_SKIP() << "cannot mount with ntfs-3g";
  }
  for (const char* partition : {"5", "1"}) {
    SCOPED_TRACE(partition);
    const VquRun run = Vqu(dir_->path(), "recover " + Q(disk.image) + " --partition " + partition + " --to " +
                                             Q(mnt / "out") + " </dev/null");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("lies on the medium being recovered from"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(mnt / "out"));
  }
  RunCommand("umount " + Q(mnt));
  RunCommand("losetup -d '" + device + "'");
}

// A whole-disk image cut short inside its last partition (a copy that stopped early) reads as the
// volume's own image cut at the same place.
TEST_F(PartitionedDisks, APartitionCutShortReadsAsItsVolumeCutThere) {
  const Disk& disk = (*disks_)[0];
  const Entry& ntfs = disk.entries[2];
  const std::uint64_t kept = ntfs.sectors / 4 * 3;
  const fs::path cutDisk = dir_->path() / "cut-disk.img";
  const fs::path cutVolume = dir_->path() / "cut-volume.img";
  fs::copy_file(disk.image, cutDisk, fs::copy_options::overwrite_existing);
  fs::copy_file(fixtures_["ntfs"], cutVolume, fs::copy_options::overwrite_existing);
  fs::resize_file(cutDisk, (ntfs.start + kept) * 512);
  fs::resize_file(cutVolume, kept * 512);
  for (const char* command : {"info", "scan --json"}) {
    SCOPED_TRACE(command);
    const VquRun own = Vqu(dir_->path(), std::string(command) + " " + Q(cutVolume));
    const VquRun inside = Vqu(dir_->path(), std::string(command) + " " + Q(cutDisk) + " --partition 5");
    EXPECT_FALSE(own.out.empty());
    EXPECT_EQ(inside.status, own.status);
    EXPECT_EQ(inside.out, own.out);
  }
}

}  // namespace

}  // namespace vqu
