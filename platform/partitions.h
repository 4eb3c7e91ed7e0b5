#pragma once
// The partition table of a whole disk or disk image, read by libblkid: where each partition lies and what
// the table says it is. Which file system a partition holds is the engine's to say.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/source.h"

namespace vqu {

// Partition tables count in 512-byte units whatever the medium's sector size.
inline constexpr std::uint64_t PARTITION_UNIT = 512;

struct PartitionInfo {
  // The number Linux gives the partition (sdb1, sdb5): MBR primaries 1 to 4, logical partitions from 5.
  std::size_t index = 0;
  std::uint64_t startSector = 0;
  std::uint64_t sectors = 0;
  // "0x0c" for an MBR entry, the type GUID for a GPT entry, "extended" for an MBR extended partition.
  std::string type;
  // An MBR extended partition: only a container of logical partitions, no volume of its own.
  bool extended = false;
};

struct PartitionTable {
  // "dos", "gpt" (libblkid's names), or empty when the medium has no partition table.
  std::string kind;
  std::vector<PartitionInfo> partitions;
};

// Reads the partition table of `path`, opened read-only. False with `error` set to the errno when the
// path cannot be opened or probed; a medium without a table is no error.
bool ReadPartitionTable(const std::string& path, PartitionTable& table, int& error);
// Reads the partition table of `source`, opened from `path`: a disk inside a container is read through the
// container.
bool ReadPartitionTable(const Source& source, const std::string& path, PartitionTable& table, int& error);

// Partition `p` of `disk` as a medium of its own. One that runs past the end of the disk (an image cut
// short) ends where the disk does, as the volume's own image cut there would.
std::shared_ptr<const Source> PartitionSource(std::shared_ptr<const Source> disk, const PartitionInfo& p);

// The partition numbered `index`, or null.
const PartitionInfo* FindPartition(const PartitionTable& table, std::size_t index);

// The table's partition numbers, "1, 2, 5".
std::string PartitionNumbers(const PartitionTable& table);

}  // namespace vqu
