// Drive and disk enumeration over a sysfs tree built in a temporary folder (laid out as the kernel lays
// out /sys), with real file-system images standing in for the device nodes, and over a real loop
// device where the test may create one.

#include "platform/drive_enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "platform/size_text.h"
#include "support/images.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// Missing parent folders are created first, so the attribute files of a device can be written in
// whatever order suits the caller. The text gets a trailing newline, as sysfs attributes have, so
// the code under test has to strip it from names and numbers.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A fake /sys and /dev. Devices are made under sys/devices/<where>/block/<disk>, linked from sys/block
// and sys/class/block as the kernel does.
class FakeMachine {
 public:
  // The folders are made up front because the later steps do not make them:
  // create_directory_symlink needs the folder of the link to exist, and copy_file needs the folder
  // it copies into.
  explicit FakeMachine(const fs::path& root) : sys_(root / "sys"), dev_(root / "dev") {
    fs::create_directories(sys_ / "block");
    fs::create_directories(sys_ / "class" / "block");
    fs::create_directories(dev_);
  }

  const fs::path& sys() const { return sys_; }
  const fs::path& dev() const { return dev_; }

  // A whole disk below `where` (a path under sys/devices). `subsystem` names the bus of the disk's
  // device ("scsi", "virtio"); empty for a virtual device without one.
  fs::path AddDisk(const std::string& where, const std::string& name, std::uint64_t sectors512, bool removable,
                   std::uint32_t logicalBlockSize, const std::string& subsystem = "", const std::string& vendor = "",
                   const std::string& model = "") {
    // Bus link, vendor and model belong to the device folder, not to the disk's own, so disks
    // added with the same `where` share them. The virtual disks can share "virtual" because they
    // pass none of these. A second disk with a subsystem there would throw when its "subsystem"
    // link is made again.
    const fs::path deviceDir = sys_ / "devices" / where;
    const fs::path dir = deviceDir / "block" / name;
    // The size attribute counts units of 512 bytes whatever the logical block size is. The NVMe
    // disk has 4096-byte blocks, yet its 1000215216 still stands for 1000215216 * 512 bytes.
    WriteText(dir / "size", std::to_string(sectors512));
    WriteText(dir / "removable", removable ? "1" : "0");
    WriteText(dir / "queue" / "logical_block_size", std::to_string(logicalBlockSize));
    WriteText(dir / "uevent", "MAJOR=8\nMINOR=0\nDEVNAME=" + name + "\nDEVTYPE=disk");
    if (!subsystem.empty()) {
      fs::create_directories(sys_ / "bus" / subsystem);
      // The disk's "device" link leads back up to the folder that holds vendor, model and the bus
      // link. Writing to dir / "device" / "type" therefore lands in the device folder, which is
      // how the memory card test adds its type.
      fs::create_directory_symlink(deviceDir, dir / "device");
      fs::create_directory_symlink(sys_ / "bus" / subsystem, deviceDir / "subsystem");
    }
    if (!vendor.empty()) WriteText(deviceDir / "vendor", vendor);
    if (!model.empty()) WriteText(deviceDir / "model", model);
    // A whole disk is linked from both places, while AddPartition links from sys/class/block
    // alone. A reader that walks sys/block thus meets whole disks only and one that walks
    // sys/class/block meets both.
    fs::create_directory_symlink(dir, sys_ / "block" / name);
    fs::create_directory_symlink(dir, sys_ / "class" / "block" / name);
    return dir;
  }

  // A partition lies inside the folder of its disk and has a size of its own, but no "removable"
  // and no "queue". Those have to be read from the disk above it: nvme0n1p1 is expected with the
  // 4096 bytes per sector of nvme0n1. The "partition" file is what sets it apart from a whole
  // disk.
  void AddPartition(const fs::path& disk, const std::string& name, std::uint64_t sectors512) {
    const fs::path dir = disk / name;
    WriteText(dir / "partition", "1");
    WriteText(dir / "size", std::to_string(sectors512));
    WriteText(dir / "uevent", "MAJOR=8\nMINOR=1\nDEVNAME=" + name + "\nDEVTYPE=partition");
    fs::create_directory_symlink(dir, sys_ / "class" / "block" / name);
  }

  // Puts an image where the device node would be.
  void SetMedium(const std::string& name, const fs::path& image) { fs::copy_file(image, dev_ / name); }

 private:
  fs::path sys_;
  fs::path dev_;
};

// The result points into the caller's vector and is null when no drive has that name. The vector
// must stay alive and unchanged while the pointer is used, so the tests keep the list in a local
// variable and never pass a temporary.
const LogicalDriveInfo* FindDrive(const std::vector<LogicalDriveInfo>& drives, const std::string& name) {
  const auto it = std::find_if(drives.begin(), drives.end(), [&](const auto& d) { return d.name == name; });
  return it == drives.end() ? nullptr : &*it;
}

// Disks are looked up by full device path, drives above by bare name. The pointer has the same
// lifetime rule.
const PhysicalDiskInfo* FindDisk(const std::vector<PhysicalDiskInfo>& disks, const std::string& device) {
  const auto it = std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d.devicePath == device; });
  return it == disks.end() ? nullptr : &*it;
}

// File-system images made with the real tools, each with a known label and (for FAT) volume id.
struct Images {
  fs::path fat16;
  fs::path fat32;
  fs::path ntfs;
  fs::path exfat;
  fs::path blank;
};

// The checks here are EXPECT and not ASSERT because a fatal assertion can only be used in a
// function that returns void. A failed tool is reported and the remaining images are still made.
Images MakeImages(const fs::path& dir) {
  // The paths are given by position, so their order must match the order of the fields in Images.
  Images images{dir / "fat16.img", dir / "fat32.img", dir / "ntfs.img", dir / "exfat.img", dir / "blank.img"};
  // With -C mkfs.fat makes the file itself and takes the size in units of 1024 bytes: 8192 gives 8
  // MiB, which is 16384 sectors of 512 bytes, the size the fake devices holding this image report.
  EXPECT_EQ(RunCommand("mkfs.fat -C -F 16 -s 1 -n STICK -i 1234ABCD " + images.fat16.string() + " 8192 >/dev/null"), 0);
  EXPECT_EQ(RunCommand("mkfs.fat -C -F 32 -s 1 -n PHOTOS -i 0BADF00D " + images.fat32.string() + " 40000 >/dev/null"),
            0);
  // mkntfs and mkfs.exfat format a file that already exists, so truncate sets its length first. -F
  // is needed because the target is a plain file and not a block device.
  EXPECT_EQ(RunCommand("truncate -s 8M " + images.ntfs.string() + " && mkntfs -F -Q -q -L Data " +
                       images.ntfs.string() + " >/dev/null 2>&1"),
            0);
  EXPECT_EQ(RunCommand("truncate -s 8M " + images.exfat.string() + " && mkfs.exfat -L CARD " + images.exfat.string() +
                       " >/dev/null"),
            0);
  // A file grown by truncate reads as zeros, so a probe can open and read it but finds no file
  // system in it.
  EXPECT_EQ(RunCommand("truncate -s 1M " + images.blank.string()), 0);
  return images;
}

class FakeSysfsTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
  // tool checks of their own. The images have to exist before SetMedium copies them.
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mkntfs") || !HaveTool("mkfs.exfat")) {
      GTEST_SKIP() << "mkfs.fat, mkntfs and mkfs.exfat are needed";
    }
    images_ = MakeImages(work_.path());
    const std::string ata = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    // Vendor and model are padded with spaces to 8 and 16 characters, as SCSI devices report them.
    // The disk test expects the padding gone and the vendor "ATA" left out of the model, while
    // "SanDisk" is kept for the stick.
    const fs::path sda = machine_.AddDisk(ata, "sda", 976773168, false, 512, "scsi", "ATA     ", "Samsung SSD 860 ");
    machine_.AddPartition(sda, "sda1", 81920);
    machine_.AddPartition(sda, "sda2", 16384);
    machine_.AddPartition(sda, "sda3", 2048);  // holds no file system
    machine_.AddPartition(sda, "sda4", 16384);
    // The medium of the whole disk is readable but blank, so sda is dropped for lack of a file
    // system and not because its probe failed.
    machine_.SetMedium("sda", images_.blank);
    machine_.SetMedium("sda1", images_.fat32);
    machine_.SetMedium("sda2", images_.ntfs);
    machine_.SetMedium("sda3", images_.blank);
    machine_.SetMedium("sda4", images_.exfat);

    // This disk sits on the "scsi" bus just as sda does, yet one is expected as USB and the other
    // as ATA. The subsystem link alone cannot tell them apart; the device path and the vendor text
    // differ.
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    machine_.AddDisk(usb, "sdb", 16384, true, 512, "scsi", "SanDisk ", "Cruzer Blade    ");
    machine_.SetMedium("sdb", images_.fat16);  // a stick formatted without a partition table

    // Like vda, nvme0n1 itself gets no medium, but it is not expected among the logical drives.
    // The difference is that it has a partition and vda has none.
    const fs::path nvme = machine_.AddDisk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", 1000215216,
                                           false, 4096, "nvme", "", "WDC PC SN730");
    machine_.AddPartition(nvme, "nvme0n1p1", 16384);
    machine_.SetMedium("nvme0n1p1", images_.fat16);

    // No device node: the probe fails as it does without the right to read the device.
    machine_.AddDisk("pci0000:00/0000:00:02.0/virtio1", "vda", 2097152, false, 512, "virtio");

    const fs::path loop0 = machine_.AddDisk("virtual", "loop0", 16384, false, 512);
    WriteText(loop0 / "loop" / "backing_file", "/srv/images/card.img");
    machine_.SetMedium("loop0", images_.fat16);
    machine_.AddDisk("virtual", "loop1", 0, false, 512);  // unused loop device
    machine_.AddDisk("virtual", "zram0", 8388608, false, 4096);
    machine_.AddDisk("virtual", "ram0", 8192, false, 512);
  }

  // Members are built in the order of declaration and destroyed in reverse. machine_ takes its
  // root from work_, so work_ must stay first.
  TempDir work_;
  FakeMachine machine_{work_.path() / "machine"};
  Images images_;
};

TEST(RemovableMediaTest, SticksAndCardsAreListedAsRemovableAndAnEmptyReaderIsNot) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mkntfs")) GTEST_SKIP() << "mkfs.fat and mkntfs are needed";
  TempDir work;
  const Images images = MakeImages(work.path());
  FakeMachine machine(work.path() / "machine");
  // A card in a built-in reader reports itself fixed; its type says it is an SD card.
  const std::string mmcHost = "pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa";
  // The disk is added with removable set to false, so the expected removable media type can come
  // only from the "type" file written next.
  const fs::path card = machine.AddDisk(mmcHost, "mmcblk0", 81920, false, 512, "mmc");
  WriteText(card / "device" / "type", "SD");
  machine.AddPartition(card, "mmcblk0p1", 81920);
  machine.SetMedium("mmcblk0p1", images.fat32);
  // Soldered eMMC storage is no removable medium.
  const fs::path emmc =
      machine.AddDisk("pci0000:00/0000:00:1a.0/mmc_host/mmc1/mmc1:0001", "mmcblk1", 16384, false, 512, "mmc");
  WriteText(emmc / "device" / "type", "MMC");
  machine.SetMedium("mmcblk1", images.fat16);
  // A stick with a partition table, and a USB card reader with no card in it.
  const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
  const fs::path stick = machine.AddDisk(usb, "sdb", 16384, true, 512, "scsi", "SanDisk ", "Cruzer Blade    ");
  machine.AddPartition(stick, "sdb1", 16384);
  machine.SetMedium("sdb1", images.fat16);
  // A reader without a card still shows up as a disk, with a size of 0. It is marked removable
  // like the stick, so it is the size that sets them apart.
  machine.AddDisk("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", 0, true, 512, "scsi",
                  "Generic ", "SD/MMC Reader   ");

  LinuxDriveSource source(machine.sys(), machine.dev());
  std::vector<std::pair<std::string, std::int32_t>> listed;
  for (const LogicalDriveInfo& drive : source.LogicalDrives()) {
    if (IsListedLogicalDrive(drive)) listed.emplace_back(drive.name, drive.mediaType);
  }
  // The whole vector is compared, so order and absence are tested too. mmcblk0 and sdb are missing
  // because their partitions carry the file systems, and sdc because it holds no medium. mmcblk1
  // has no partitions and is listed itself.
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"mmcblk0p1", DRIVE_MEDIA_REMOVABLE}, {"mmcblk1", DRIVE_MEDIA_FIXED}, {"sdb1", DRIVE_MEDIA_REMOVABLE}};
  EXPECT_EQ(listed, expected);
}

TEST_F(FakeSysfsTest, LogicalDrivesAreTheDevicesThatCarryAFileSystem) {
  LinuxDriveSource source(machine_.sys(), machine_.dev());
  const std::vector<LogicalDriveInfo> drives = source.LogicalDrives();

  std::vector<std::string> names;
  for (const LogicalDriveInfo& drive : drives) names.push_back(drive.name);
  // sda holds a partition table, sda3 nothing, loop1/zram0/ram0 are no media; vda cannot be probed and
  // is kept with what sysfs tells.
  EXPECT_EQ(names, (std::vector<std::string>{"loop0", "nvme0n1p1", "sda1", "sda2", "sda4", "sdb", "vda"}));

  struct Expected {
    std::string name;
    std::string fileSystem;
    std::int32_t mediaType;
    std::uint64_t size;
    std::uint32_t bytesPerSector;
    std::string label;
  };
  // Size and sector size are those of sysfs, not of the image. sda1 is expected with 81920 sectors
  // although its image has only 80000, and nvme0n1p1 with 4096 bytes per sector although its image
  // is the same one sdb holds with 512. FAT16 is named plain "FAT".
  const Expected expected[] = {
      {"sda1", "FAT32", DRIVE_MEDIA_FIXED, 81920ULL * 512, 512, "PHOTOS"},
      {"sda2", "NTFS", DRIVE_MEDIA_FIXED, 16384ULL * 512, 512, "Data"},
      // blkid says "exfat"; the list names it as the engine's driver does.
      {"sda4", "exFAT", DRIVE_MEDIA_FIXED, 16384ULL * 512, 512, "CARD"},
      {"sdb", "FAT", DRIVE_MEDIA_REMOVABLE, 16384ULL * 512, 512, "STICK"},
      {"nvme0n1p1", "FAT", DRIVE_MEDIA_FIXED, 16384ULL * 512, 4096, "STICK"},
      {"loop0", "FAT", DRIVE_MEDIA_FIXED, 16384ULL * 512, 512, "STICK"},
      {"vda", "", DRIVE_MEDIA_FIXED, 2097152ULL * 512, 512, ""},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const LogicalDriveInfo* drive = FindDrive(drives, e.name);
    // A missing drive ends the test here, before the null pointer is read. The lookups after the
    // loop rely on this and use their pointers unchecked.
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->fileSystem, e.fileSystem);
    EXPECT_EQ(drive->mediaType, e.mediaType);
    EXPECT_EQ(drive->size, e.size);
    EXPECT_EQ(drive->bytesPerSector, e.bytesPerSector);
    EXPECT_EQ(drive->label, e.label);
    EXPECT_EQ(drive->devicePath, (machine_.dev() / e.name).string());
  }
  // A FAT serial is shown as two groups of four hex digits, so the id 0BADF00D given to mkfs.fat
  // becomes 0BAD-F00D.
  EXPECT_EQ(FindDrive(drives, "sda1")->serialNumber, "0BAD-F00D");
  EXPECT_EQ(FindDrive(drives, "sdb")->serialNumber, "1234-ABCD");
  // mkntfs picks the serial itself, so only its length can be checked: 64 bits are 16 hex digits,
  // without a dash.
  EXPECT_EQ(FindDrive(drives, "sda2")->serialNumber.size(), 16U) << "an NTFS serial has 64 bits";
  EXPECT_EQ(FindDrive(drives, "vda")->serialNumber, "");
}

TEST_F(FakeSysfsTest, PhysicalDisksAreTheWholeDisksWithTheirBus) {
  LinuxDriveSource source(machine_.sys(), machine_.dev());
  const std::vector<PhysicalDiskInfo> disks = source.PhysicalDisks();
  ASSERT_EQ(disks.size(), 5U);  // no partitions, no unused loop, no RAM disks

  struct Expected {
    std::string device;
    std::string interfaceType;
    std::string model;
    std::uint64_t size;
    std::uint32_t bytesPerSector;
  };
  const std::string dev = machine_.dev().string();
  // vda has neither vendor nor model, so its name stands in for the model, and a loop device is
  // described by its backing file. nvme0n1 and vda have no file under dev, so a whole disk must be
  // listed without its medium being readable.
  const Expected expected[] = {
      {dev + "/sda", "ATA", "Samsung SSD 860", 976773168ULL * 512, 512},
      {dev + "/sdb", "USB", "SanDisk Cruzer Blade", 16384ULL * 512, 512},
      {dev + "/nvme0n1", "NVME", "WDC PC SN730", 1000215216ULL * 512, 4096},
      {dev + "/vda", "VIRTIO", "vda", 2097152ULL * 512, 512},
      {dev + "/loop0", "LOOP", "Loop device (/srv/images/card.img)", 16384ULL * 512, 512},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.device);
    const PhysicalDiskInfo* disk = FindDisk(disks, e.device);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->name, e.device);
    EXPECT_EQ(disk->interfaceType, e.interfaceType);
    EXPECT_EQ(disk->model, e.model);
    EXPECT_EQ(disk->size, e.size);
    EXPECT_EQ(disk->bytesPerSector, e.bytesPerSector);
    // Sectors are counted in the disk's own block size, not in the 512-byte units of sysfs. For
    // the NVMe disk that is 1000215216 * 512 / 4096 = 125026902.
    EXPECT_EQ(disk->totalSectors, e.size / e.bytesPerSector);
  }
}

TEST(DriveEnumerationTest, MissingSysfsGivesEmptyLists) {
  TempDir empty;
  // Neither folder exists. The lists must come back empty rather than an exception leaving the
  // call.
  LinuxDriveSource source(empty.path() / "no-sys", empty.path() / "no-dev");
  EXPECT_TRUE(source.LogicalDrives().empty());
  EXPECT_TRUE(source.PhysicalDisks().empty());
}

TEST(DriveEnumerationTest, ListingRulesKeepFixedRemovableAndUnknownMediaWithASize) {
  struct Case {
    std::int32_t mediaType;
    std::uint64_t size;
    bool listed;
  };
  // Both conditions must hold. Each of the three accepted media types fails with a size of 0, and
  // type 5, which is none of them, fails even with a size.
  const Case cases[] = {
      {DRIVE_MEDIA_FIXED, 1000, true},
      {DRIVE_MEDIA_UNKNOWN, 1000, true},
      {DRIVE_MEDIA_REMOVABLE, 1000, true},
      {DRIVE_MEDIA_FIXED, 0, false},
      {DRIVE_MEDIA_UNKNOWN, 0, false},
      {DRIVE_MEDIA_REMOVABLE, 0, false},
      {5, 1000, false},
  };
  for (const Case& c : cases) {
    LogicalDriveInfo drive;
    drive.mediaType = c.mediaType;
    drive.size = c.size;
    EXPECT_EQ(IsListedLogicalDrive(drive), c.listed) << "media " << c.mediaType << ", size " << c.size;
  }
  PhysicalDiskInfo disk;
  // A new record is not listed, and setting the size is enough to change that. No other field of a
  // physical disk has to be filled in.
  EXPECT_FALSE(IsListedPhysicalDisk(disk));
  disk.size = 512;
  EXPECT_TRUE(IsListedPhysicalDisk(disk));
}

TEST(DriveEnumerationTest, TheCurrentSourceCanBeReplacedAndRestored) {
  // The address is kept to show at the end that passing null brings back the very same source
  // object, not just an equal one.
  DriveSource* machine = &CurrentDriveSource();
  FixedDriveSource fixed;
  LogicalDriveInfo drive;
  drive.name = "sdz1";
  drive.size = 4096;
  fixed.logicalDrives.push_back(drive);
  SetDriveSource(&fixed);
  ASSERT_EQ(CurrentDriveSource().LogicalDrives().size(), 1U);
  EXPECT_EQ(CurrentDriveSource().LogicalDrives()[0].name, "sdz1");
  SetDriveSource(nullptr);
  EXPECT_EQ(&CurrentDriveSource(), machine);
}

TEST(SizeTextTest, GeneralAndDriveListRules) {
  struct Case {
    std::uint64_t bytes;
    const char* general;
    const char* driveList;
  };
  // The unit is chosen before rounding, so 1048575 bytes stay in KB and show as 1024.00 KB. The
  // drive list drops the fraction of a kilobyte: 5000 / 1024 = 4.88 becomes 4.00. From 1 MB on
  // both rules give the same text.
  const Case cases[] = {
      {0, "0.00 KB", "0.00 KB"},
      {1'000, "0.98 KB", "0.00 KB"},
      {5'000, "4.88 KB", "4.00 KB"},
      {1'048'575, "1024.00 KB", "1023.00 KB"},
      {1'048'576, "1.00 MB", "1.00 MB"},
      {1'073'741'823, "1024.00 MB", "1024.00 MB"},
      {1'073'741'824, "1.00 GB", "1.00 GB"},
      {500'107'862'016, "465.76 GB", "465.76 GB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeText(c.bytes), c.general) << c.bytes;
    EXPECT_EQ(WholeKilobyteSizeText(c.bytes), c.driveList) << c.bytes;
  }
}

// Detaches the loop device it was given when the test ends, whatever happens.
class LoopDevice {
 public:
  // losetup attaches the image to the first free loop device and prints its path. On failure the
  // path is left empty, which both the destructor and the test take to mean that nothing is
  // attached. The trailing newline has to go because the path is compared and used in a command
  // later.
  explicit LoopDevice(const fs::path& image) {
    int status = 0;
    device_ = CaptureCommand("losetup -f --show " + image.string() + " 2>/dev/null", &status);
    if (status != 0) device_.clear();
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
  }
  ~LoopDevice() {
    if (!device_.empty()) RunCommand("losetup -d " + device_);
  }
  // A copy would detach the same device a second time.
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

TEST(RealLoopDeviceTest, AnAttachedImageIsADiskAndADrive) {
  if (!HaveTool("mkfs.fat") || !HaveTool("losetup")) GTEST_SKIP() << "mkfs.fat and losetup are needed";
  TempDir work;
  const fs::path image = work.path() / "card.img";
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 1 -n CARD -i 5EC7C0DE " + image.string() + " 8192 >/dev/null"), 0);
  // Declared after the temporary folder, so it is destroyed first and the device lets go of the
  // image before the folder goes.
  LoopDevice loop(image);
  if (loop.device().empty()) GTEST_SKIP() << "cannot attach a loop device here (needs root)";

  // Without arguments the source reads the real machine, so the lists may hold other devices and
  // the test looks only for its own.
  LinuxDriveSource machine;
  const PhysicalDiskInfo* disk = nullptr;
  const std::vector<PhysicalDiskInfo> disks = machine.PhysicalDisks();
  disk = FindDisk(disks, loop.device());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->interfaceType, "LOOP");
  // 8192 units of 1024 bytes are 8388608 bytes, or 16384 sectors of 512.
  EXPECT_EQ(disk->size, 8192ULL * 1024);
  EXPECT_EQ(disk->bytesPerSector, 512U);
  EXPECT_EQ(disk->totalSectors, 16384U);
  EXPECT_NE(disk->model.find(image.string()), std::string::npos) << disk->model;

  const std::vector<LogicalDriveInfo> drives = machine.LogicalDrives();
  // Drives are looked up by bare name, so the folder is cut off the path losetup printed.
  const LogicalDriveInfo* drive = FindDrive(drives, fs::path(loop.device()).filename().string());
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->fileSystem, "FAT");
  EXPECT_EQ(drive->serialNumber, "5EC7-C0DE");
  EXPECT_EQ(drive->label, "CARD");
  EXPECT_EQ(drive->size, 8192ULL * 1024);
  EXPECT_TRUE(IsListedLogicalDrive(*drive));
}

}  // namespace

}  // namespace vqu
