#include "platform/partitions.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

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

bool ReadPartitionTable(const std::string& path, PartitionTable& table, int& error) {
  table = {};
  error = 0;
  // Our own read-only descriptor: libblkid only reads through it.
  const FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    error = errno;
    return false;
  }
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), file.fd, 0, 0) != 0) {
    error = errno != 0 ? errno : EIO;
    return false;
  }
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
    const blkid_loff_t size = blkid_partition_get_size(partition);
    if (number <= 0 || start < 0 || size <= 0) continue;
    // A table is read off the disk: an entry whose bytes cannot even be counted lies on no disk.
    constexpr auto kMostUnits = static_cast<blkid_loff_t>(UINT64_MAX / PARTITION_UNIT / 2);
    if (start > kMostUnits || size > kMostUnits) continue;
    PartitionInfo info;
    info.index = static_cast<std::size_t>(number);
    info.startSector = static_cast<std::uint64_t>(start);
    info.sectors = static_cast<std::uint64_t>(size);
    info.extended = blkid_partition_is_extended(partition) != 0;
    info.type = TypeText(partition, table.kind);
    table.partitions.push_back(std::move(info));
  }
  return true;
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
