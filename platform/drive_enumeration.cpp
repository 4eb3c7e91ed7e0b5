#include "platform/drive_enumeration.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

namespace vqu {

namespace fs = std::filesystem;

namespace {

// sysfs counts a block device's size in 512-byte units whatever its sector size.
constexpr std::uint64_t SYSFS_SIZE_UNIT = 512;
constexpr std::uint32_t DEFAULT_SECTOR_SIZE = 512;

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string Trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  return text;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::uint64_t ReadNumber(const fs::path& file) {
  const std::string text = Trimmed(ReadLine(file));
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "usb1", "ata3": a word followed by digits only.
bool IsNumbered(std::string_view component, std::string_view word) {
  if (!StartsWith(component, word) || component.size() == word.size()) return false;
  return std::all_of(component.begin() + static_cast<std::ptrdiff_t>(word.size()), component.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// One block device as sysfs shows it. `dir` is the resolved device directory; a partition's geometry
// and removable flag live in its disk's directory, the parent.
struct SysfsBlock {
  std::string name;
  fs::path dir;
  fs::path diskDir;
  bool partition = false;
};

std::optional<SysfsBlock> ResolveBlock(const fs::path& link) {
  std::error_code error;
  const fs::path dir = fs::canonical(link, error);
  if (error || !fs::is_directory(dir, error)) return std::nullopt;
  SysfsBlock block;
  block.name = link.filename().string();
  block.dir = dir;
  block.partition = fs::exists(dir / "partition", error);
  block.diskDir = block.partition ? dir.parent_path() : dir;
  return block;
}

std::vector<SysfsBlock> BlocksIn(const fs::path& folder) {
  std::vector<SysfsBlock> blocks;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (auto block = ResolveBlock(it->path())) blocks.push_back(std::move(*block));
  }
  std::sort(blocks.begin(), blocks.end(), [](const SysfsBlock& a, const SysfsBlock& b) { return a.name < b.name; });
  return blocks;
}

bool IsLoop(const SysfsBlock& block) { return StartsWith(fs::path(block.diskDir).filename().string(), "loop"); }

// Devices that never hold a user's data: RAM disks, compressed swap in RAM, unused loop devices and
// devices the kernel hides (the paths under a multipath disk).
bool IsIgnored(const SysfsBlock& block) {
  const std::string disk = block.diskDir.filename().string();
  if (StartsWith(disk, "ram") || StartsWith(disk, "zram")) return true;
  if (ReadNumber(block.dir / "hidden") != 0) return true;
  return IsLoop(block) && Trimmed(ReadLine(block.diskDir / "loop" / "backing_file")).empty();
}

// The removable flag, or an SD card: a card in a built-in reader reports itself fixed, yet it is the
// removable medium people most often bring. (Soldered eMMC storage says "MMC" and stays fixed.)
bool IsRemovableMedium(const SysfsBlock& block) {
  if (ReadNumber(block.diskDir / "removable") == 1) return true;
  return Trimmed(ReadLine(block.diskDir / "device" / "type")) == "SD";
}

bool HasPartitions(const SysfsBlock& disk) {
  std::error_code error;
  for (fs::directory_iterator it(disk.dir, error), end; !error && it != end; it.increment(error)) {
    if (fs::exists(it->path() / "partition", error)) return true;
  }
  return false;
}

std::uint32_t SectorSize(const SysfsBlock& block) {
  const std::uint64_t size = ReadNumber(block.diskDir / "queue" / "logical_block_size");
  return size == 0 || size > UINT32_MAX ? DEFAULT_SECTOR_SIZE : static_cast<std::uint32_t>(size);
}

std::uint64_t SizeInBytes(const SysfsBlock& block) { return ReadNumber(block.dir / "size") * SYSFS_SIZE_UNIT; }

// The node under /dev: uevent's DEVNAME, else the kernel name with "!" standing for "/" as sysfs writes it.
fs::path DevicePath(const fs::path& devRoot, const SysfsBlock& block) {
  std::ifstream uevent(block.dir / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (StartsWith(line, "DEVNAME=")) {
      const std::string name = line.substr(8);
      if (!name.empty() && name.find("..") == std::string::npos) return devRoot / name;
    }
  }
  std::string name = block.name;
  std::replace(name.begin(), name.end(), '!', '/');
  return devRoot / name;
}

struct ProbedFileSystem {
  bool probed = false;  // the device could be read; the fields below are what it holds
  std::string usage;
  std::string type;
  std::string version;
  std::string uuid;
  std::string label;
};

struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::string ProbeValue(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe, name, &value, nullptr) != 0 || value == nullptr) return {};
  return value;
}

// blkid opens the device read-only; without the right to read it the probe fails and nothing is known.
ProbedFileSystem Probe(const fs::path& device) {
  ProbedFileSystem result;
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe_from_filename(device.c_str()));
  if (!probe) return result;
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                     BLKID_SUBLKS_USAGE | BLKID_SUBLKS_VERSION);
  const int outcome = blkid_do_safeprobe(probe.get());
  if (outcome < 0 && outcome != -2) return result;  // -2: more than one signature, so none is trusted
  result.probed = true;
  if (outcome != 0) return result;
  result.usage = ProbeValue(probe.get(), "USAGE");
  result.type = ProbeValue(probe.get(), "TYPE");
  result.version = ProbeValue(probe.get(), "VERSION");
  result.uuid = ProbeValue(probe.get(), "UUID");
  result.label = ProbeValue(probe.get(), "LABEL");
  return result;
}

std::string FileSystemName(const ProbedFileSystem& probed) {
  if (probed.type == "vfat") return probed.version == "FAT32" ? "FAT32" : "FAT";
  // The name the engine's exFAT driver goes by, so the drive list and the driver table agree.
  if (probed.type == "exfat") return "exFAT";
  return UpperCase(probed.type);
}

// The bus a disk hangs on, from its place in the device tree: a USB hop anywhere above it wins (a USB
// stick is a SCSI disk behind a USB bridge), then ATA ports and NVMe controllers, then the subsystem of
// the disk's own device.
std::string InterfaceType(const fs::path& sysfsRoot, const SysfsBlock& disk) {
  if (IsLoop(disk)) return "LOOP";
  std::error_code error;
  const fs::path relative = disk.dir.lexically_relative(fs::canonical(sysfsRoot, error));
  bool ata = false;
  bool nvme = false;
  for (const fs::path& part : relative) {
    const std::string component = part.string();
    if (IsNumbered(component, "usb")) return "USB";
    ata = ata || IsNumbered(component, "ata");
    nvme = nvme || component == "nvme";
  }
  if (ata) return "ATA";
  if (nvme) return "NVME";
  const fs::path subsystem = fs::read_symlink(disk.dir / "device" / "subsystem", error);
  if (error) return {};
  return UpperCase(subsystem.filename().string());
}

std::string Model(const SysfsBlock& disk) {
  if (IsLoop(disk)) {
    const std::string backing = Trimmed(ReadLine(disk.dir / "loop" / "backing_file"));
    if (!backing.empty()) return "Loop device (" + backing + ")";
  }
  std::string vendor = Trimmed(ReadLine(disk.dir / "device" / "vendor"));
  const std::string model = Trimmed(ReadLine(disk.dir / "device" / "model"));
  // libata reports "ATA" as the vendor of every disk it drives; that names the bus, not the maker.
  if (vendor == "ATA" || StartsWith(vendor, "0x")) vendor.clear();
  std::string text = vendor.empty() ? model : model.empty() ? vendor : vendor + " " + model;
  return text.empty() ? disk.name : text;
}

LinuxDriveSource g_machineDrives;
std::atomic<DriveSource*> g_drives{&g_machineDrives};

}  // namespace

LinuxDriveSource::LinuxDriveSource(fs::path sysfsRoot, fs::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)) {}

std::vector<LogicalDriveInfo> LinuxDriveSource::LogicalDrives() {
  std::vector<LogicalDriveInfo> drives;
  for (const SysfsBlock& block : BlocksIn(sysfsRoot_ / "class" / "block")) {
    if (IsIgnored(block)) continue;
    // A disk with partitions holds a partition table; its volumes are listed as the partitions.
    if (!block.partition && HasPartitions(block)) continue;
    const fs::path device = DevicePath(devRoot_, block);
    const ProbedFileSystem probed = Probe(device);
    if (probed.probed && probed.usage != "filesystem") continue;
    LogicalDriveInfo drive;
    drive.name = block.name;
    drive.devicePath = device.string();
    drive.mediaType = IsRemovableMedium(block) ? DRIVE_MEDIA_REMOVABLE : DRIVE_MEDIA_FIXED;
    drive.size = SizeInBytes(block);
    drive.bytesPerSector = SectorSize(block);
    drive.fileSystem = FileSystemName(probed);
    drive.serialNumber = probed.uuid;
    drive.label = probed.label;
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::vector<PhysicalDiskInfo> LinuxDriveSource::PhysicalDisks() {
  std::vector<PhysicalDiskInfo> disks;
  for (const SysfsBlock& block : BlocksIn(sysfsRoot_ / "block")) {
    if (block.partition || IsIgnored(block)) continue;
    PhysicalDiskInfo disk;
    disk.devicePath = DevicePath(devRoot_, block).string();
    disk.name = disk.devicePath;
    disk.interfaceType = InterfaceType(sysfsRoot_, block);
    disk.model = Model(block);
    disk.size = SizeInBytes(block);
    disk.bytesPerSector = SectorSize(block);
    disk.totalSectors = disk.size / disk.bytesPerSector;
    disks.push_back(std::move(disk));
  }
  return disks;
}

DriveSource& CurrentDriveSource() { return *g_drives.load(); }

void SetDriveSource(DriveSource* source) { g_drives = source != nullptr ? source : &g_machineDrives; }

bool IsListedLogicalDrive(const LogicalDriveInfo& drive) {
  // Removable media are listed too: USB sticks and cards are what people most often recover from. A
  // reader without a card has no size.
  const bool media = drive.mediaType == DRIVE_MEDIA_FIXED || drive.mediaType == DRIVE_MEDIA_UNKNOWN ||
                     drive.mediaType == DRIVE_MEDIA_REMOVABLE;
  return media && drive.size != 0;
}

bool IsListedPhysicalDisk(const PhysicalDiskInfo& disk) { return disk.size != 0; }

}  // namespace vqu
