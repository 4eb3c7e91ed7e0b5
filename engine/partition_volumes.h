#pragma once
// The volumes in a partitioned disk's partitions: the table read through the session's source (a disk
// inside a container included), what file system each partition holds, and a partition chosen as the
// medium a session reads.

#include <string>
#include <vector>

#include "platform/partitions.h"

namespace vqu {

struct ScanSession;

// A disk's partition with the file system recognised inside it (empty: none, or an extended partition).
struct ListedPartition {
  PartitionInfo partition;
  std::string fileSystem;
};

// Reads the partition table of the source open in `s`. False with `error` set to the errno when it cannot.
bool ReadSessionTable(const ScanSession& s, PartitionTable& table, int& error);

// The table's partitions, each with the file system the session's drivers recognise at its start.
std::vector<ListedPartition> DescribePartitions(const ScanSession& s, const PartitionTable& table);

// True when the source's first sector is a boot sector one of the session's drivers reads: a volume
// without a partition table, whatever a table probe makes of it.
bool StartsWithVolume(const ScanSession& s);

// Makes partition `p` of the open disk the medium `s` reads; s.label still names the disk.
void SelectPartition(ScanSession& s, const PartitionInfo& p);

}  // namespace vqu
