#include "platform/partitions.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace vqu {

namespace {

struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

struct FdCloser {
  explicit FdCloser(int descriptor) : fd(descriptor) {}
  int fd;
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  FdCloser(FdCloser&&) = delete;
  FdCloser& operator=(FdCloser&&) = delete;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

std::string TypeText(blkid_partition partition, const std::string& kind) {
  if (blkid_partition_is_extended(partition) != 0) return "extended";
  const char* text = blkid_partition_get_type_string(partition);
  if (text != nullptr && kind != "dos") return text;
  char code[8];
  std::snprintf(code, sizeof(code), "0x%02x", static_cast<unsigned>(blkid_partition_get_type(partition)) & 0xFFU);
  return code;
}

}  // namespace

namespace {

// Probes the table of the `size` bytes of `fd` from `offset` on with libblkid.
bool ProbeTable(int fd, std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize, PartitionTable& table,
                int& error) {
  table = {};
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                                       static_cast<blkid_loff_t>(size)) != 0) {
    error = errno != 0 ? errno : EIO;
    return false;
  }
  if (sectorSize != 0) blkid_probe_set_sectorsize(probe.get(), sectorSize);
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (list == nullptr) return true;
  blkid_parttable root = blkid_partlist_get_table(list);
  if (root == nullptr) return true;
  const char* kind = blkid_parttable_get_type(root);
  table.kind = kind != nullptr ? kind : "";
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition partition = blkid_partlist_get_partition(list, i);
    if (partition == nullptr) continue;
    const int number = blkid_partition_get_partno(partition);
    const blkid_loff_t start = blkid_partition_get_start(partition);
    const blkid_loff_t length = blkid_partition_get_size(partition);
    if (number <= 0 || start < 0 || length <= 0) continue;
    // A table is read off the disk: an entry whose bytes cannot even be counted lies on no disk.
    constexpr auto kMostUnits = static_cast<blkid_loff_t>(UINT64_MAX / PARTITION_UNIT / 2);
    if (start > kMostUnits || length > kMostUnits) continue;
    PartitionInfo info;
    info.index = static_cast<std::size_t>(number);
    info.startSector = static_cast<std::uint64_t>(start);
    info.sectors = static_cast<std::uint64_t>(length);
    info.extended = blkid_partition_is_extended(partition) != 0;
    info.type = TypeText(partition, table.kind);
    table.partitions.push_back(std::move(info));
  }
  return true;
}

// The bytes of a table that libblkid reads are few and near known places: the first and last MiB (MBR, GPT
// and its backup) and one boot record per logical partition, chained from the extended partition's start.
constexpr std::uint64_t kTableArea = std::uint64_t{1} << 20;
constexpr std::uint64_t kBootRecordBytes = 4096;
// More logical partitions than any tool makes: the end of a chain that loops.
constexpr int kMostLogicalPartitions = 256;

// A sparse copy of a source that holds only the stretches copied into it: what libblkid, which reads
// through a file descriptor, probes when the disk lies inside a container.
class SparseCopy {
 public:
  SparseCopy(const Source& source, int& error) : source_(source), fd_(memfd_create("vqu-table", MFD_CLOEXEC)) {
    if (fd_.fd < 0 || ftruncate(fd_.fd, static_cast<off_t>(source.Size())) != 0) error = errno != 0 ? errno : EIO;
  }
  bool Ready() const { return fd_.fd >= 0; }
  int Descriptor() const { return fd_.fd; }

  // Copies what the source delivers of [offset, offset + length); a stretch it cannot read stays zeros.
  void Copy(std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t size = source_.Size();
    if (offset >= size) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(length, size - offset)));
    const ReadResult got = source_.Read(offset, bytes);
    if (got.bytes != 0 && pwrite(fd_.fd, bytes.data(), got.bytes, static_cast<off_t>(offset)) < 0) return;
  }

 private:
  const Source& source_;
  FdCloser fd_;
};

// Copies the boot records of the logical partitions in `extended` into `copy`, following their chain with
// libblkid: each record reads as a table of its own whose extended entry points at the next.
void CopyLogicalChain(SparseCopy& copy, const Source& source, const PartitionInfo& extended) {
  const std::uint64_t size = source.Size();
  std::uint64_t record = extended.startSector;
  std::vector<std::uint64_t> seen;
  for (int step = 0; step < kMostLogicalPartitions; ++step) {
    if (record > size / PARTITION_UNIT || std::find(seen.begin(), seen.end(), record) != seen.end()) return;
    seen.push_back(record);
    const std::uint64_t at = record * PARTITION_UNIT;
    copy.Copy(at, kBootRecordBytes);
    PartitionTable links;
    int ignored = 0;
    if (!ProbeTable(copy.Descriptor(), at, size - at, source.SectorSize(), links, ignored)) return;
    const auto next = std::find_if(links.partitions.begin(), links.partitions.end(),
                                   [](const PartitionInfo& p) { return p.extended; });
    // A link counts from the extended partition's start, not from the record that holds it.
    if (next == links.partitions.end() || next->startSector > UINT64_MAX / 2 - extended.startSector) return;
    record = extended.startSector + next->startSector;
  }
}

bool ReadContainedTable(const Source& source, PartitionTable& table, int& error) {
  SparseCopy copy(source, error);
  if (!copy.Ready()) return false;
  const std::uint64_t size = source.Size();
  copy.Copy(0, kTableArea);
  if (size > kTableArea) copy.Copy(size - kTableArea, kTableArea);
  if (!ProbeTable(copy.Descriptor(), 0, size, source.SectorSize(), table, error)) return false;
  bool chained = false;
  for (const PartitionInfo& partition : table.partitions) {
    if (!partition.extended) continue;
    CopyLogicalChain(copy, source, partition);
    chained = true;
  }
  return !chained || ProbeTable(copy.Descriptor(), 0, size, source.SectorSize(), table, error);
}

}  // namespace

bool ReadPartitionTable(const std::string& path, PartitionTable& table, int& error) {
  table = {};
  error = 0;
  // Our own read-only descriptor: libblkid only reads through it.
  const FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    error = errno;
    return false;
  }
  return ProbeTable(file.fd, 0, 0, 0, table, error);
}

bool ReadPartitionTable(const Source& source, const std::string& path, PartitionTable& table, int& error) {
  table = {};
  error = 0;
  if (dynamic_cast<const FileSource*>(&source) != nullptr) return ReadPartitionTable(path, table, error);
  return ReadContainedTable(source, table, error);
}

std::shared_ptr<const Source> PartitionSource(std::shared_ptr<const Source> disk, const PartitionInfo& p) {
  // The window itself ends where the disk does.
  return std::make_shared<WindowSource>(std::move(disk), p.startSector * PARTITION_UNIT, p.sectors * PARTITION_UNIT);
}

const PartitionInfo* FindPartition(const PartitionTable& table, std::size_t index) {
  for (const PartitionInfo& partition : table.partitions) {
    if (partition.index == index) return &partition;
  }
  return nullptr;
}

std::string PartitionNumbers(const PartitionTable& table) {
  std::string text;
  for (const PartitionInfo& partition : table.partitions) {
    if (!text.empty()) text += ", ";
    text += std::to_string(partition.index);
  }
  return text;
}

}  // namespace vqu
