// A file system is one driver and one table entry: a toy read-only file system, known only here, is
// recognised, described, scanned, copied, previewed and searched for on a disk by the engine once a
// session's table names it.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/file_system.h"
#include "engine/le.h"
#include "engine/lost_finder.h"
#include "engine/lost_search.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "support/images.h"

namespace vqu {

namespace {

// Sector 0: "TOYFS   " at offset 3, bytes per sector at 11, the sector count at 32. Sector 1: entries of
// 32 bytes (a name of up to 20 characters, the first sector, the size, 1 when live) up to an empty name.
// Sector 2: a copy of sector 0.
constexpr std::uint8_t FS_TOY = 0x70;
constexpr std::size_t kSector = 512;
// One table sector holds 512 / 32 = 16 entries, which is the most files a toy volume can have.
constexpr std::size_t kEntry = 32;
constexpr std::uint32_t kRootId = 1;

// The first sector counts from the start of the volume and the content lies in one run from there.
// The tests must space their files themselves: "old.bin" has 1503 bytes and so fills sectors 6 to
// 8.
struct ToyFile {
  std::string name;
  std::uint32_t firstSector;
  std::string content;
  bool live;
};

// The length is tested first, so that a short buffer is never compared. The signature ends at byte
// 10, well within the 16 bytes asked for.
std::uint8_t ProbeToy(std::span<const std::uint8_t> boot) {
  return boot.size() >= 16 && std::memcmp(boot.data() + 3, "TOYFS   ", 8) == 0 ? FS_TOY : FS_NONE;
}

bool ReadsToy(std::uint8_t fsType) { return fsType == FS_TOY; }

constexpr std::uint64_t kToyBackupSector = 2;
// The copy has a fixed place, so both arguments are ignored. The number counts from the start of
// the volume, and ToyLostFinder adds the start sector to it.
std::optional<std::uint64_t> ToyBackupBootSector(std::uint8_t, std::uint64_t) { return kToyBackupSector; }

// Start sector and bytes per sector are not set here, so a caller with a fresh record fills them
// in itself, as ToyLostFinder does. The boot data must reach past the count at bytes 32 to 35. A
// volume of one sector or none is refused, as it would have no room for the file table.
bool FillToy(std::span<const std::uint8_t> boot, VOLUME& volume) {
  volume.fsType = FS_TOY;
  volume.sectorsPerCluster = 1;
  volume.totalSectors = le::U32(boot, 32);
  return volume.totalSectors > 1;
}

bool OpenToy(ScanSession&) { return true; }

std::uint32_t ToyRootId(const VOLUME&) { return kRootId; }

// The whole table is one sector, so one read is enough. The loop ends at an empty name or, when
// all 16 entries are used, at the end of the sector.
void ScanToy(ScanSession& s, int, JobWindow*) {
  std::vector<std::uint8_t> table(kSector);
  ReadSectors(s, table, 1);
  for (std::size_t at = 0; at + kEntry <= table.size() && table[at] != 0; at += kEntry) {
    NODE* node = s.tree.NewNode();
    const auto name = std::span(table).subspan(at, 20);
    // A name shorter than 20 characters ends at its first zero byte, and one of exactly 20 has no
    // zero and is taken whole. Each byte becomes one UTF-16 unit, which is right for ASCII names.
    std::u16string text(name.begin(), std::find(name.begin(), name.end(), 0));
    s.tree.SetName(*node, text);
    // Ids follow the place in the table: the entry at byte 32 gets 2 + 32 / 32 = 3. They start at
    // 2 and so never collide with the root's id 1.
    node->id = static_cast<std::uint32_t>(2 + at / kEntry);
    node->parentId = kRootId;
    node->recordSector = le::U32(table, at + 20);
    node->size = le::U32(table, at + 24);
    // An entry that is not live still becomes a node. That is what lets the first test find and
    // copy the deleted "old.bin".
    node->flags = table[at + 28] == 1 ? NODE_LIVE : 0;
    s.tree.FindOrAdd(node);
    s.tree.Attach(node);
  }
}

std::vector<std::uint8_t> ToyBytes(ScanSession& s, const NODE& node) {
  // Reads cover whole sectors, so the buffer is rounded up and cut back afterwards. For 1503 bytes
  // it is (1503 + 511) / 512 = 3 sectors, 1536 bytes, then 1503 again. A size of 0 gives an empty
  // buffer.
  std::vector<std::uint8_t> bytes((node.size + kSector - 1) / kSector * kSector);
  ReadSectors(s, bytes, node.recordSector);
  bytes.resize(static_cast<std::size_t>(node.size));
  return bytes;
}

int CopyToy(ScanSession& s, const NODE& node, CopyTarget& copy) {
  copy.Write(ToyBytes(s, node));
  return 1;
}

// A toy boot sector on a disk is a volume; its copy two sectors on confirms it.
class ToyLostFinder final : public LostFinder {
 public:
  // Only a reference is kept, so the search must outlive the finder. Its session's list of lost
  // volumes is where Test puts its results.
  explicit ToyLostFinder(LostSearch& search) : search_(search) {}
  bool Test(std::span<const std::uint8_t> sector, std::uint64_t number) override {
    if (ProbeToy(sector) != FS_TOY) return false;
    // A copy looks just like a boot sector, so it is first matched against the volumes already
    // listed. With one listed at sector 100, a hit at 102 confirms it instead of adding a second
    // volume. This works because the boot sector comes before its copy on the disk.
    for (VOLUME& listed : search_.s.lostVolumes) {
      if (listed.fsType == FS_TOY && listed.startSector + kToyBackupSector == number) {
        listed.searchFlags |= SEARCH_FOUND_BACKUP;
        return true;
      }
    }
    // A new hit is added before anything confirms it. Being added here is not the last word: the
    // search test expects a lone boot sector to be missing from the finished list.
    VOLUME record;
    record.bytesPerSector = search_.diskSectorSize;
    FillToy(sector, record);
    record.startSector = number;
    search_.s.lostVolumes.push_back(record);
    return true;
  }

 private:
  LostSearch& search_;
};

// Designated initialisers must follow the order in which FileSystemDriver declares its fields. A
// serialBits of 16 makes the serial four hex digits wide.
constexpr FileSystemDriver TOY_DRIVER{
    .name = "TOYFS",
    .probe = ProbeToy,
    .reads = ReadsToy,
    .backupBootSector = ToyBackupBootSector,
    .fill = FillToy,
    .open = OpenToy,
    .rootId = ToyRootId,
    .scan = ScanToy,
    .copy = CopyToy,
    .serialBits = 16,
    .lostFinder = [](LostSearch& search) -> std::unique_ptr<LostFinder> {
      return std::make_unique<ToyLostFinder>(search);
    },
};

// The low byte goes first: 512, which is 0x0200, is stored with width 2 as 00 02. Bits above the
// width are dropped.
void PutLe(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Nothing is checked here, so the caller must keep to the layout: at most 16 files, names of up to
// 20 bytes, and contents between sector 3 and the end of the 64 sectors. The image starts as
// zeros, which pads the names and ends the table.
std::filesystem::path MakeToyImage(const std::filesystem::path& dir, const std::vector<ToyFile>& files) {
  std::vector<std::uint8_t> image(64 * kSector);
  std::memcpy(image.data() + 3, "TOYFS   ", 8);
  PutLe(image, 11, kSector, 2);
  PutLe(image, 32, static_cast<std::uint32_t>(image.size() / kSector), 4);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t at = kSector + i * kEntry;
    std::memcpy(image.data() + at, files[i].name.data(), files[i].name.size());
    PutLe(image, at + 20, files[i].firstSector, 4);
    PutLe(image, at + 24, static_cast<std::uint32_t>(files[i].content.size()), 4);
    image[at + 28] = files[i].live ? 1 : 0;
    std::memcpy(image.data() + files[i].firstSector * kSector, files[i].content.data(), files[i].content.size());
  }
  // The copy is taken once the boot sector is complete. It overwrites whatever lies in sector 2,
  // so no file may start there.
  std::copy_n(image.begin(), kSector, image.begin() + kToyBackupSector * kSector);
  std::filesystem::path path = dir / "toy.img";
  WriteFileBytes(path, image);
  return path;
}

// The copy goes to a file in memory, so nothing is left on disk. pread reads from offset 0
// wherever writing left the file position, and the text is as long as the outcome says was
// written.
std::string CopiedText(ScanSession& s, const NODE& node) {
  const int output = memfd_create("copy", MFD_CLOEXEC);
  const CopyOutcome outcome = CopyFoundFile(s, node, output);
  std::string text(static_cast<std::size_t>(outcome.bytesWritten), '\0');
  EXPECT_EQ(pread(output, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(output);
  EXPECT_TRUE(outcome.Whole());
  return text;
}

TEST(DriverTable, AToyFileSystemIsReadThroughItsTableEntryAlone) {
  TempDir dir;
  const std::vector<ToyFile> files{{"notes.txt", 4, "a few notes\n", true},
                                   {"old.bin", 6, std::string(1500, 'x') + "end", false}};
  const std::filesystem::path image = MakeToyImage(dir.path(), files);

  // The session refers to this array and does not copy it, as the comparison with &drivers[2]
  // below shows. The array is therefore declared before the session and outlives it.
  const std::array<FileSystemDriver, 3> drivers{FAT_DRIVER, NTFS_DRIVER, TOY_DRIVER};
  ScanSession s;
  s.drivers = drivers;
  ASSERT_TRUE(OpenImageVolume(s, image));
  EXPECT_EQ(DescribeOpenSource(s).fileSystem, "TOYFS");
  EXPECT_EQ(DriverOf(s), &drivers[2]);
  ASSERT_EQ(ScanVolume(s, SCAN_LOGICAL_DRIVE, nullptr), 1);

  std::vector<const NODE*> found;
  WalkChain(static_cast<const NODE*>(s.tree.root->firstChild), [&found](const NODE& node) {
    if (!node.IsFolder()) found.push_back(&node);
    return WalkStep::Continue;
  });
  ASSERT_EQ(found.size(), files.size());
  for (const ToyFile& file : files) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const NODE* n) {
      return n->name == std::u16string(file.name.begin(), file.name.end());
    });
    ASSERT_NE(it, found.end()) << file.name;
    EXPECT_EQ((*it)->IsLive(), file.live);
    EXPECT_EQ(CopiedText(s, **it), file.content);
    ASSERT_TRUE(LoadPreview(s, **it));
    // Only the first previewLength bytes belong to this file, so the comparison stops there and
    // not at the end of the buffer.
    EXPECT_EQ(std::string(s.previewData.begin(), s.previewData.begin() + static_cast<std::ptrdiff_t>(s.previewLength)),
              file.content);
  }
}

// With its boot sector gone, the toy volume is named and opened by the copy its driver says it keeps.
TEST(DriverTable, AVolumeWhoseBootSectorIsGoneIsReadFromItsDriversCopy) {
  TempDir dir;
  const std::filesystem::path image = MakeToyImage(dir.path(), {{"kept.txt", 4, "still here", true}});
  std::vector<std::uint8_t> bytes = ReadFileBytes(image);
  // Only sector 0 is wiped. The file table, the copy in sector 2 and the contents remain, so the
  // volume can be read in full once the copy is found.
  std::fill_n(bytes.begin(), kSector, 0);
  WriteFileBytes(image, bytes);

  const std::array<FileSystemDriver, 3> drivers{FAT_DRIVER, NTFS_DRIVER, TOY_DRIVER};
  ScanSession s;
  s.drivers = drivers;
  ASSERT_TRUE(OpenImageVolume(s, image));
  EXPECT_EQ(DescribeOpenSource(s).fileSystem, "TOYFS");
  EXPECT_EQ(s.volume.backupBootSector, kToyBackupSector);
  ASSERT_EQ(ScanVolume(s, SCAN_LOGICAL_DRIVE, nullptr), 1);
  ASSERT_NE(s.tree.root->firstChild, nullptr);
  EXPECT_EQ(s.tree.root->firstChild->name, u"kept.txt");
}

// On a disk whose partition table is gone, the search lists the toy volume (confirmed by its copy) beside
// a FAT32 one, and the toy volume chosen from the list is scanned and read.
TEST(DriverTable, TheSearchForLostVolumesFindsAToyVolumeByItsDriver) {
  TempDir dir;
  const std::filesystem::path fat = dir.path() / "fat.img";
  ASSERT_EQ(RunCommand("mkfs.fat -F 32 -C " + ShellQuoted(fat.string()) + " 40000 >/dev/null"), 0);
  const std::vector<std::uint8_t> fatBytes = ReadFileBytes(fat);
  const std::vector<std::uint8_t> toyBytes =
      ReadFileBytes(MakeToyImage(dir.path(), {{"lost.txt", 4, "found again", true}}));
  // A lone toy sector without its copy lies in the gap: not a volume.
  std::vector<std::uint8_t> disk(2048 * kSector + fatBytes.size());
  std::copy(toyBytes.begin(), toyBytes.end(), disk.begin() + 100 * kSector);
  std::copy_n(toyBytes.begin(), kSector, disk.begin() + 1000 * kSector);
  std::copy(fatBytes.begin(), fatBytes.end(), disk.begin() + 2048 * kSector);
  const std::filesystem::path path = dir.path() / "disk.img";
  WriteFileBytes(path, disk);

  const std::array<FileSystemDriver, 3> drivers{FAT_DRIVER, NTFS_DRIVER, TOY_DRIVER};
  ScanSession s;
  s.drivers = drivers;
  s.label = path.string();
  ASSERT_TRUE(OpenVolume(s));
  // Sector 0 of this disk is blank and describes nothing, so the test sets the geometry for the
  // search by hand.
  s.volume.bytesPerSector = kSector;
  s.volume.totalSectors = disk.size() / kSector;
  ASSERT_EQ(SearchLostVolumes(s, nullptr, DRIVE_KIND_FIXED), 1);
  // Two and not three: the toy sector at 1000 has no copy at 1002 to confirm it.
  ASSERT_EQ(s.lostVolumes.size(), 2U);
  EXPECT_EQ(s.lostVolumes[0].fsType, FS_TOY);
  EXPECT_EQ(s.lostVolumes[0].startSector, 100U);
  EXPECT_EQ(s.lostVolumes[1].fsType, FS_FAT32);
  EXPECT_EQ(s.lostVolumes[1].startSector, 2048U);

  // Once the volume is chosen, sectors count from its start. The file's first sector 4 is then
  // sector 104 of the disk.
  ASSERT_TRUE(SelectLostVolume(s, 0));
  ASSERT_EQ(ScanVolume(s, SCAN_LOST_PARTITION, nullptr), 1);
  ASSERT_NE(s.tree.root->firstChild, nullptr);
  EXPECT_EQ(s.tree.root->firstChild->name, u"lost.txt");
  EXPECT_EQ(CopiedText(s, *s.tree.root->firstChild), "found again");
}

// A volume's serial is shown as wide as its driver keeps it, whatever the boot sector's field held.
TEST(DriverTable, SerialsAreAsWideAsTheirDriverKeepsThem) {
  const std::array<FileSystemDriver, 4> drivers{FAT_DRIVER, NTFS_DRIVER, EXFAT_DRIVER, TOY_DRIVER};
  struct Row {
    std::uint8_t fsType;
    std::string hex;
  };
  // The serial is cut to its low bits: 16 bits of 0123456789ABCDEF leave CDEF, 32 leave 89ABCDEF,
  // and NTFS keeps all 64. FS_NONE matches no driver in the table and is shown with 32 bits.
  for (const Row& row : {Row{FS_TOY, "CDEF"}, Row{FS_NTFS, "0123456789ABCDEF"}, Row{FS_FAT32, "89ABCDEF"},
                         Row{FS_EXFAT, "89ABCDEF"}, Row{FS_NONE, "89ABCDEF"}}) {
    VOLUME volume;
    volume.fsType = row.fsType;
    volume.serialNumber = 0x0123456789ABCDEFULL;
    EXPECT_EQ(SerialHex(SerialOf(drivers, volume)), row.hex) << int{row.fsType};
  }
}

TEST(DriverTable, ASessionWithoutTheEntryDoesNotRecogniseTheVolume) {
  TempDir dir;
  const std::filesystem::path image = MakeToyImage(dir.path(), {{"a.txt", 4, "a", true}});
  // The driver table is left as the session comes, without the toy entry. The image is a valid toy
  // volume, so the missing entry is the only reason for the refusal.
  ScanSession s;
  EXPECT_FALSE(OpenImageVolume(s, image));
  EXPECT_EQ(DescribeOpenSource(s).fileSystem, "");
  EXPECT_EQ(DriverOf(s), nullptr);
}

}  // namespace

}  // namespace vqu
