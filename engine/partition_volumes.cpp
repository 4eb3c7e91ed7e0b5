/*
 * Reads a disk's partition table through the session's source, names the file system in each
 * partition, and can narrow the session to one of them. All of it starts from s.source, so the
 * table is read before SelectPartition replaces that source.
 */
#include "engine/partition_volumes.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/file_system.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/source.h"

namespace vqu {

bool ReadSessionTable(const ScanSession& s, PartitionTable& table, int& error) {
  if (!s.source) {
    table = {};
    error = EBADF;
    return false;
  }
  return ReadPartitionTable(*s.source, SourcePath(s.label), table, error);
}

std::vector<ListedPartition> DescribePartitions(const ScanSession& s, const PartitionTable& table) {
  std::vector<ListedPartition> listed;
  for (const PartitionInfo& partition : table.partitions) {
    ListedPartition entry{partition, {}};
    if (!partition.extended && s.source) {
      // A temporary session probes the partition through its own window, so `s` keeps its source
      // and volume.
      ScanSession inside;
      inside.drivers = s.drivers;
      inside.source = PartitionSource(s.source, partition);
      entry.fileSystem = DescribeOpenSource(inside).fileSystem;
    }
    listed.push_back(std::move(entry));
  }
  return listed;
}

bool StartsWithVolume(const ScanSession& s) {
  if (!s.source) return false;
  std::vector<std::uint8_t> boot(BOOT_SECTOR_SIZE);
  if (!s.source->Read(0, boot).Whole()) return false;
  return ProbeBootSector(s.drivers, boot).driver != nullptr;
}

// The window is cut from the current source, so a second call would select inside the first
// partition, not on the disk.
void SelectPartition(ScanSession& s, const PartitionInfo& p) { s.source = PartitionSource(s.source, p); }

}  // namespace vqu
