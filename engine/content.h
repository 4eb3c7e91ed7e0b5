#pragma once
// Reading a found file back: the copy into an open output file and the in-memory preview.

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/mft.h"
#include "engine/node.h"

namespace vqu {

inline constexpr std::uint64_t PREVIEW_LIMIT = 31'457'280;

inline constexpr const char* TEXT_PREVIEW_NOT_AVAILABLE = "Preview not available";
inline constexpr const char* CAPTION_COMPRESSED_DATA = "Compressed data";

class ByteSink;
class ClusterUse;
class CopyTarget;
struct ScanSession;

// How a copy runs beyond its output: a job's byte counter the copy adds to as it writes (read by other
// threads; may be null), whether it goes on after a stop (the browser opening a file after a stopped
// scan), who follows it write by write (may be empty), and the file's offset it starts at (a copy that
// takes up a file where an earlier one left it: the bytes before it are neither read, where the file
// system tells their place ahead, nor written, and the output's first byte is the file's byte there).
struct CopyOptions {
  std::atomic<std::uint64_t>* progress = nullptr;
  bool ignoresStop = false;
  CopyListener listener = {};
  std::uint64_t startAt = 0;
};

// Copies `node` to the open descriptor `output`, choosing by the file system of g_volume, and tells
// what was delivered (its bytesWritten counts the bytes passed over before options.startAt). Bytes that could not be
// read, and the bytes of the file's size past its last readable cluster, are written as zeros and listed in the
// outcome; a failed write ends the copy with its errno in the outcome. May throw UserAbort after a fatal read error.
CopyOutcome CopyFoundFile(ScanSession& s, const NODE& node, ByteSink& output, const CopyOptions& options = {});
CopyOutcome CopyFoundFile(ScanSession& s, const NODE& node, int output, const CopyOptions& options = {});

// The preview: the file's copy into s.previewData (files up to PREVIEW_LIMIT bytes), going on whatever
// the job does. s.previewLength ends where the file's clusters end when they end before its size;
// unreadable sectors within show as zeros. False when the file is too large, its driver refuses it or its
// metadata cannot be read. May throw UserAbort after a fatal read error.
bool LoadPreview(ScanSession& s, const NODE& node);
void ReleasePreview(ScanSession& s);

// The parts of the copies and previews, each usable on its own.

// The clusters of a file on a FAT-style volume (FAT or exFAT) and its size: the clusters of `chain` in
// order, or with an empty chain consecutive clusters from `firstCluster`.
struct ClusterExtent {
  std::uint32_t firstCluster = 0;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> chain;
};
// Copies the extent's bytes into `copy` (whose size is the extent's); bytes from `validBytes` on are
// zeros, not read. Throws WriteFailed when a write fails; may throw UserAbort after a fatal read error.
void CopyClusterExtent(ScanSession& s, const ClusterExtent& extent, CopyTarget& copy,
                       std::uint64_t validBytes = std::numeric_limits<std::uint64_t>::max());

// The share of the extent's clusters (as CopyClusterExtent reads them) that `use` shows free, in percent.
std::uint8_t ExtentRecoverable(ScanSession& s, const ClusterUse& use, const ClusterExtent& extent);
// The recoverable shares of deleted files, read as their copies read them.
std::uint8_t FatRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node);
std::uint8_t NtfsRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node);
// The same from a base record in hand, for its data stream `stream` (empty: the file's own data);
// RECOVERABLE_UNKNOWN when the record has an attribute list (its data may lie in other records) or no
// such stream.
std::uint8_t BaseRecordRecoverable(const ClusterUse& use, RecordBytes record, std::u16string_view stream);

// The FAT chain test: a chain of `clusters` clusters describes a file of `size` bytes.
bool FatChainFits(ScanSession& s, std::uint64_t clusters, std::uint64_t size);
// NTFS refuses to preview a compressed file, with the "Compressed data" box.
bool NtfsPreviewable(ScanSession& s, const NODE& node);

// The entries of an attribute list `list` of `record` (resident or not) that name known attribute
// types, in list order.
std::vector<ListEntry> CollectListEntries(ScanSession& s, RecordBytes record, const Attribute& list);
// The copies of one file system, into `copy` (whose size is the node's). The FAT copy returns 1; the NTFS
// copy 0 when the file's MFT record (or an extension record) cannot be read or checked. Both throw
// WriteFailed when a write fails, and may throw UserAbort after a fatal read error.
int CopyFatFile(ScanSession& s, const NODE& node, CopyTarget& copy);
int CopyNtfsFile(ScanSession& s, const NODE& node, CopyTarget& copy);
// Copies the data attribute of `record` that holds the node's data (its first unnamed one, or for a
// named stream the attribute of that name); 1 when there is none.
int CopyDataAttribute(ScanSession& s, const NODE& node, CopyTarget& copy, RecordBytes record);
// Copy `runs` of an uncompressed or a compressed (2^exponent clusters per unit) data attribute from
// copy.Written() on; bytes from `initialized` on are written as zeros. Both return the run flag.
int CopyRuns(ScanSession& s, CopyTarget& copy, const RunList& runs,
             std::uint64_t initialized = std::numeric_limits<std::uint64_t>::max());
int CopyCompressedRuns(ScanSession& s, CopyTarget& copy, const RunList& runs, unsigned exponent,
                       std::uint64_t initialized = std::numeric_limits<std::uint64_t>::max());

}  // namespace vqu
