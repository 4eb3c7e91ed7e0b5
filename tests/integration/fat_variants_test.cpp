// FAT12, FAT16 and FAT32 volumes of many sizes and sector sizes, made by mkfs.fat and filled with
// mtools: each one opens, its variant and sector size are recognised, and the scan lists every
// non-empty file The Sleuth Kit lists, at the same path and in the same state, with the bytes icat
// gives, through the copy and the preview alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/boot_sector.h"
#include "engine/lost_search.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/sleuthkit.h"
#include "support/test_session.h"

namespace vqu {

namespace {

struct Variant {
  const char* name;
  const char* mkfs;  // mkfs.fat options
  const char* size;  // of the image, as truncate takes it
  unsigned bigFile;  // bytes of the fragmented file: enough to cross FAT sectors
  std::uint16_t sectorSize;
  const char* variant;
};

const Variant VARIANTS[] = {
    {"Fat12Floppy", "-F 12", "1440K", 400'000, 512, "FAT12"},
    {"Fat12Sector1024", "-F 12 -S 1024", "2M", 900'000, 1024, "FAT12"},
    {"Fat12Sector2048", "-F 12 -S 2048 -r 64", "4M", 1'500'000, 2048, "FAT12"},
    {"Fat12Sector4096", "-F 12 -S 4096", "8M", 2'000'000, 4096, "FAT12"},
    {"Fat16Under32MiB", "-F 16", "16M", 600'000, 512, "FAT16"},
    {"Fat16Sector2048Root128", "-F 16 -S 2048 -s 1 -r 128", "32M", 600'000, 2048, "FAT16"},
    {"Fat16Sector4096", "-F 16 -S 4096 -s 1", "64M", 600'000, 4096, "FAT16"},
    {"Fat32Sector512", "-F 32 -s 1", "40M", 600'000, 512, "FAT32"},
    {"Fat32Sector1024", "-F 32 -S 1024 -s 1", "80M", 600'000, 1024, "FAT32"},
    {"Fat32Sector4096", "-F 32 -S 4096 -s 1", "300M", 600'000, 4096, "FAT32"},
    // One copy of the FAT (cards, mkfs.fat -f 1), and more than two.
    {"Fat12OneFat", "-F 12 -f 1", "1440K", 400'000, 512, "FAT12"},
    {"Fat16OneFat", "-F 16 -f 1", "16M", 600'000, 512, "FAT16"},
    {"Fat32OneFat", "-F 32 -f 1 -s 1", "40M", 600'000, 512, "FAT32"},
    {"Fat16FourFats", "-F 16 -f 4", "16M", 600'000, 512, "FAT16"},
};

// Long and 8.3 names, a lower-case 8.3 name (case bits), folders, a zero-length file, a file whose
// chain jumps over a kept file (it fills a deleted file's hole first), and deleted files written last.
const char* const FILL_SCRIPT = R"(set -e
export MTOOLS_SKIP_CHECK=1
img=$1; work=$2; big=$3
cd "$work"
head -c 700 /dev/urandom > small.bin
head -c 5000 /dev/urandom > a.bin
head -c 9000 /dev/urandom > b.bin
head -c "$big" /dev/urandom > big.bin
: > empty.txt
mmd -i "$img" ::/Docs ::/Docs/Deep "::/Two Words"
mcopy -i "$img" small.bin "::/A long file name.txt"
mcopy -i "$img" small.bin ::/SHORT.TXT
mcopy -i "$img" a.bin ::/lower.txt
mcopy -i "$img" b.bin ::/Docs/MiXed.Bin
mcopy -i "$img" empty.txt ::/empty.txt
mcopy -i "$img" a.bin ::/Docs/hole.bin
mcopy -i "$img" b.bin ::/Docs/keep.bin
mdel -i "$img" ::/Docs/hole.bin
mcopy -i "$img" big.bin "::/Docs/Deep/Fragmented big.bin"
mcopy -i "$img" small.bin "::/Two Words/gone file.txt"
mcopy -i "$img" a.bin ::/DELME.TXT
mdel -i "$img" "::/Two Words/gone file.txt" ::/DELME.TXT
)";

// Makes a FAT image of `size` with mkfs.fat `options` and fills it with FILL_SCRIPT.
void MakeFilledImage(const std::filesystem::path& image, const std::filesystem::path& work, const std::string& options,
                     const std::string& size, unsigned bigFile) {
  const std::string quoted = "'" + image.string() + "'";
  ASSERT_EQ(RunCommand("truncate -s " + size + " " + quoted), 0);
  ASSERT_EQ(RunCommand("mkfs.fat " + options + " " + quoted + " >/dev/null"), 0);
  const std::filesystem::path script = work / "fill.sh";
  const std::string text = FILL_SCRIPT;
  WriteFileBytes(script, std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(
      RunCommand("bash '" + script.string() + "' " + quoted + " '" + work.string() + "' " + std::to_string(bigFile)),
      0);
}

bool HaveFatTools() { return HaveTool("mkfs.fat") && HaveTool("mcopy") && HaveTool("fls"); }

// Searches `disk` in this process as the physical-drive dialog does, read in sectors of `sectorSize`
// (0: as the disk describes itself, a file in 512-byte sectors).
void SearchDisk(const std::filesystem::path& disk, std::uint16_t sectorSize = 0) {
  TestSession().Reset();
  TestSession().job.runFlag = 1;
  TestSession().label = disk.string();
  ASSERT_TRUE(OpenVolume(TestSession()));
  const SourceDescription description = DescribeOpenSource(TestSession());
  TestSession().volume.bytesPerSector = sectorSize != 0 ? sectorSize : description.bytesPerSector;
  TestSession().volume.totalSectors = TestSession().SourceBytes() / TestSession().volume.bytesPerSector;
  ASSERT_EQ(SearchLostVolumes(TestSession(), nullptr, DRIVE_KIND_FIXED), 1);
}

// Lays `volume` into `disk` at `startSector` sectors of 512 bytes.
void PlaceVolume(const std::filesystem::path& volume, const std::filesystem::path& disk, std::uint64_t startSector) {
  ASSERT_EQ(RunCommand("dd if='" + volume.string() + "' of='" + disk.string() +
                       "' bs=512 seek=" + std::to_string(startSector) + " conv=notrunc status=none"),
            0);
}

// The scanned tree (TestSession().tree.root) against fls and icat on the volume `sectorOffset` sectors into `image`:
// every non-empty file at the same path, in the same state, with the same bytes through the copy and
// the preview; no file fls does not list; zero-length files left out.
void CompareWithSleuthKit(const std::filesystem::path& image, std::uint64_t sectorOffset,
                          const std::filesystem::path& work) {
  const FoundItems found = ListFoundItems();
  EXPECT_TRUE(found.lost.empty()) << found.lost.front();
  const std::vector<PeerFile> peer = SleuthKitFiles(image, sectorOffset);
  ASSERT_FALSE(peer.empty());
  std::set<std::string> peerPaths;
  bool sawEmpty = false;
  for (const PeerFile& file : peer) {
    SCOPED_TRACE(file.path);
    const std::string path = file.deleted ? ScanPathOfDeleted(file.path) : file.path;
    const auto node = found.byPath.find(path);
    if (file.size == 0) {
      // Zero-length files own no cluster and are not listed.
      sawEmpty = true;
      EXPECT_EQ(node, found.byPath.end());
      continue;
    }
    peerPaths.insert(path);
    ASSERT_NE(node, found.byPath.end()) << "not listed";
    EXPECT_FALSE(node->second->IsFolder());
    EXPECT_EQ(node->second->IsLive(), !file.deleted);
    EXPECT_EQ(node->second->size, file.size);
    const std::vector<std::uint8_t> copied = CopiedBytes(*node->second, work);
    EXPECT_EQ(copied.size(), file.size);
    EXPECT_TRUE(PreviewBytes(*node->second) == copied) << "preview differs from the copy";
    const std::vector<std::uint8_t> peerBytes = SleuthKitBytes(image, file, sectorOffset);
    // A deleted file whose clusters went to a later file: icat -r stops at the first cluster in use,
    // the scan reads its clusters as they now stand. Only what icat gives can be compared.
    if (file.deleted && peerBytes.size() < file.size) {
      EXPECT_EQ(file.path, "Docs/_ole.bin");
      EXPECT_TRUE(std::equal(peerBytes.begin(), peerBytes.end(), copied.begin()));
      continue;
    }
    EXPECT_TRUE(copied == peerBytes) << "copy differs from icat";
  }
  EXPECT_TRUE(sawEmpty) << "the zero-length file is missing from fls";
  for (const auto& [path, node] : found.byPath) {
    if (!node->IsFolder()) {
      EXPECT_TRUE(peerPaths.count(path)) << "listed but not by fls: " << path;
    }
  }
  // The lower-case 8.3 name is shown as Windows and Linux show it, and the deleted files are there.
  EXPECT_TRUE(found.byPath.count("lower.txt"));
  EXPECT_TRUE(found.byPath.count("Two Words/gone file.txt"));
  EXPECT_TRUE(found.byPath.count("XELME.TXT"));
}

class FatVariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (!HaveFatTools()) GTEST_SKIP() << "dosfstools, mtools or The Sleuth Kit missing";
    TestSession().job.runFlag = 1;
    image_ = dir_.path() / "volume.img";
    MakeFilledImage(image_, dir_.path(), GetParam().mkfs, GetParam().size, GetParam().bigFile);
  }
  void TearDown() override { TestSession().Reset(); }

  TempDir dir_;
  std::filesystem::path image_;
};

// One test per image, since making the image costs more than the checks.
TEST_P(FatVariantTest, OpensAndListsEveryNonEmptyFileTheSleuthKitListsWithItsBytes) {
  int status = 0;
  const std::string info = CaptureCommand(std::string(VQU_BINARY) + " info '" + image_.string() + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(info.find(std::string("File system:         ") + GetParam().variant + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Bytes per sector:    " + std::to_string(GetParam().sectorSize) + "\n"), std::string::npos);

  ASSERT_TRUE(OpenImageVolume(image_));
  EXPECT_EQ(VariantName(TestSession().volume), GetParam().variant);
  EXPECT_EQ(TestSession().volume.bytesPerSector, GetParam().sectorSize);
  ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr), 1);
  CompareWithSleuthKit(image_, 0, dir_.path());
}

INSTANTIATE_TEST_SUITE_P(MkfsFat, FatVariantTest, ::testing::ValuesIn(VARIANTS),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT12 floppy at an odd sector and a FAT16 volume under 32 MiB on a disk without a partition table:
// the search finds both, confirmed by their FATs, and each scans and reads back as The Sleuth Kit reads
// it at that offset.
TEST(FatLostVolumeTest, Fat12AndSmallFat16AreFoundAndReadLikeTheSleuthKitReadsThem) {
  if (!HaveFatTools()) GTEST_SKIP() << "dosfstools, mtools or The Sleuth Kit missing";
  TempDir dir;
  struct Placed {
    const char* options;
    const char* size;
    std::uint64_t startSector;
    const char* variant;
  };
  const Placed placed[] = {{"-F 12", "1440K", 63, "FAT12"}, {"-F 16", "16M", 4096, "FAT16"}};
  const std::filesystem::path disk = dir.path() / "disk.img";
  ASSERT_EQ(RunCommand("truncate -s 24M '" + disk.string() + "'"), 0);
  for (const Placed& p : placed) {
    const std::filesystem::path volume = dir.path() / "volume.img";
    std::filesystem::remove(volume);
    MakeFilledImage(volume, dir.path(), p.options, p.size, 300'000);
    PlaceVolume(volume, disk, p.startSector);
  }

  SearchDisk(disk);
  ASSERT_EQ(TestSession().lostVolumes.size(), std::size(placed));
  for (std::size_t i = 0; i < std::size(placed); ++i) {
    SCOPED_TRACE(placed[i].variant);
    EXPECT_EQ(TestSession().lostVolumes[i].startSector, placed[i].startSector);
    EXPECT_EQ(VariantName(TestSession().lostVolumes[i]), placed[i].variant);
    EXPECT_EQ(TestSession().lostVolumes[i].searchFlags, SEARCH_FOUND_FAT1 | SEARCH_FOUND_FAT2);
  }
  for (std::size_t i = 0; i < std::size(placed); ++i) {
    SCOPED_TRACE(placed[i].variant);
    ASSERT_TRUE(SelectLostVolume(TestSession(), i));
    ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
    CompareWithSleuthKit(disk, placed[i].startSector, dir.path());
  }
  TestSession().Reset();
}

// A partitioned disk whose partition table is gone, holding volumes formatted with other sector sizes
// than the disk's (2048, 1024 and 4096 bytes on a disk of 512, one of them starting inside its own
// sectors) and a volume with a single FAT; then the same kind of disk read in 4096-byte sectors (a 4Kn
// drive or enclosure) holding a volume of 512-byte sectors. Each is found at its sector of the disk, and
// read where The Sleuth Kit reads it at that offset: the same files with the same bytes.
TEST(FatLostVolumeTest, VolumesOfOtherSectorSizesThanTheDisksAreReadWhereTheyLie) {
  if (!HaveFatTools() || !HaveTool("sfdisk")) GTEST_SKIP() << "dosfstools, mtools, sfdisk or The Sleuth Kit missing";
  struct Placed {
    const char* options;
    const char* size;
    std::uint64_t startSector;  // in 512-byte sectors
    std::uint16_t bytesPerSector;
    const char* variant;
    std::uint8_t searchFlags;  // 0: the first FAT at least (the second may lie inside a disk sector)
  };
  struct Disk {
    const char* name;
    const char* size;
    std::uint16_t sectorSize;
    std::vector<Placed> placed;
  };
  const Disk disks[] = {
      {"disk of 512-byte sectors",
       "140M",
       512,
       {{"-F 16 -S 2048 -s 1 -r 128", "32M", 2048, 2048, "FAT16", SEARCH_FOUND_FAT1 | SEARCH_FOUND_FAT2},
        // mkfs.fat's FAT32 FAT is confirmed by nothing: the backup boot sector, 6 of its sectors on, is.
        {"-F 32 -S 1024 -s 1", "80M", 67584, 1024, "FAT32", SEARCH_FOUND_BACKUP},
        // Not on a multiple of its 4096-byte sectors.
        {"-F 12 -S 4096", "8M", 231427, 4096, "FAT12", SEARCH_FOUND_FAT1 | SEARCH_FOUND_FAT2},
        {"-F 16 -f 1", "16M", 247811, 512, "FAT16", SEARCH_FOUND_FAT1}}},
      {"disk of 4096-byte sectors", "24M", 4096, {{"-F 16 -R 8", "16M", 2048, 512, "FAT16", 0}}},
  };
  for (const Disk& d : disks) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::filesystem::path disk = dir.path() / "disk.img";
    ASSERT_EQ(RunCommand("truncate -s " + std::string(d.size) + " '" + disk.string() + "'"), 0);
    // Partitioned, then each partition formatted and filled, then the partition table lost.
    std::string table = "label: dos\n";
    std::vector<std::filesystem::path> volumes;
    for (const Placed& p : d.placed) {
      volumes.push_back(dir.path() / ("volume" + std::to_string(volumes.size()) + ".img"));
      MakeFilledImage(volumes.back(), dir.path(), p.options, p.size, 300'000);
      table += "start=" + std::to_string(p.startSector) +
               ", size=" + std::to_string(std::filesystem::file_size(volumes.back()) / 512) + ", type=b\n";
    }
    ASSERT_EQ(RunCommand("printf '" + table + "' | sfdisk -q '" + disk.string() + "' >/dev/null"), 0);
    for (std::size_t i = 0; i < d.placed.size(); ++i) PlaceVolume(volumes[i], disk, d.placed[i].startSector);
    ASSERT_EQ(RunCommand("dd if=/dev/zero of='" + disk.string() + "' bs=512 count=1 conv=notrunc status=none"), 0);

    SearchDisk(disk, d.sectorSize);
    ASSERT_EQ(TestSession().lostVolumes.size(), d.placed.size());
    for (std::size_t i = 0; i < d.placed.size(); ++i) {
      const Placed& p = d.placed[i];
      SCOPED_TRACE(p.options);
      EXPECT_EQ(TestSession().lostVolumes[i].startSector * d.sectorSize, p.startSector * 512);
      EXPECT_EQ(TestSession().lostVolumes[i].bytesPerSector, p.bytesPerSector);
      EXPECT_EQ(VariantName(TestSession().lostVolumes[i]), p.variant);
      if (p.searchFlags != 0) {
        EXPECT_EQ(TestSession().lostVolumes[i].searchFlags, p.searchFlags);
      } else {
        EXPECT_NE(TestSession().lostVolumes[i].searchFlags & SEARCH_FOUND_FAT1, 0);
      }
    }
    for (std::size_t i = 0; i < d.placed.size(); ++i) {
      SCOPED_TRACE(d.placed[i].options);
      ASSERT_TRUE(SelectLostVolume(TestSession(), i));
      ASSERT_EQ(ScanVolume(TestSession(), SCAN_LOST_PARTITION, nullptr), 1);
      CompareWithSleuthKit(disk, d.placed[i].startSector, dir.path());
    }
    TestSession().Reset();
  }
}

}  // namespace

}  // namespace vqu
