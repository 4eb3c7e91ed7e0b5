#pragma once
// MFT records and run lists: the record check with its update-sequence fixups, run-list decoding, the
// MFT's own run list and the record-number-to-sector mapping.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/cluster_use.h"
#include "engine/mft_record.h"

namespace vqu {

// One extent of a non-resident attribute. A sparse run (no clusters on disk) has lcn 0 and keeps its
// length in `clusters`, so a hole can be written as zeros of the right size.
struct Run {
  std::uint32_t clusters = 0;
  std::uint64_t lcn = 0;

  bool IsSparse() const { return lcn == 0; }
  bool operator==(const Run&) const = default;
};
using RunList = std::vector<Run>;

struct ScanSession;

bool CheckMftRecord(std::span<std::uint8_t> record, std::uint32_t size, std::uint32_t bytesPerSector);

// Appends the runs of the mapping-pairs array at `offset`; decoding stops at the array's end marker,
// at a malformed header, or at the end of the buffer.
void DecodeRuns(RecordBytes record, std::size_t offset, RunList& runs);
// The runs of a non-resident attribute of a record.
RunList AttributeRuns(RecordBytes record, const Attribute& attribute);

// The sector of the record's first byte, when the MFT's runs map the whole record (see mft_map.h).
std::optional<std::uint64_t> MftRecordSector(ScanSession& s, std::uint32_t recordNumber);

// Reads the MFT record at `sector` (mftRecordSize bytes of g_volume) into `record` and checks it.
// May throw UserAbort on a fatal read error.
bool ReadCheckedRecord(ScanSession& s, std::uint64_t sector, std::vector<std::uint8_t>& record);

bool LoadMftRuns(ScanSession& s);
void ReleaseMftRuns(ScanSession& s);

// Attribute lists are bounded: larger ones are damaged metadata (the largest real ones hold a few
// hundred thousand entries of heavily fragmented files).
inline constexpr std::uint64_t MAX_ATTRIBUTE_LIST_BYTES = std::uint64_t{16} * 1024 * 1024;

// The bytes of a non-resident attribute list, up to its data size (at most MAX_ATTRIBUTE_LIST_BYTES), read
// as one stream so that an entry crossing a cluster boundary stays whole. A hole reads as zeros; a read
// stopped by the job ends the list there. May throw UserAbort.
std::vector<std::uint8_t> ReadNonResidentList(ScanSession& s, const RunList& runs, std::uint64_t dataSize);
std::uint64_t ClusterSectorOnVolume(ScanSession& s, std::uint64_t lcn);
// The volume's $Bitmap, read whole in large batches; empty when it cannot be found or read.
ClusterUse ReadNtfsClusterUse(ScanSession& s);

}  // namespace vqu
