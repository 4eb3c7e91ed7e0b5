// The NTFS side of the content reader: the file's MFT record read again, its attribute list, resident
// data, plain runs and LZNT1-compressed units.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "engine/cluster_use.h"
#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/le.h"
#include "engine/lznt1.h"
#include "engine/mft_map.h"
#include "engine/ntfs_streams.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/error_codes.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// Larger compression units than this come from a damaged attribute (NTFS uses 16 clusters).
inline constexpr std::uint64_t MAX_COMPRESSION_UNIT_BYTES = std::uint64_t{4} * 1024 * 1024;

bool IsKnownAttributeType(std::uint32_t type) {
  return type >= mft::ATTR_STANDARD_INFORMATION && type <= mft::ATTR_LAST_KNOWN && type % 0x10 == 0;
}

// The attribute list, when it is the first attribute after the standard information.
std::optional<Attribute> AttributeListOf(RecordBytes record) {
  std::optional<Attribute> list;
  ForEachAttribute(record, [&](const Attribute& a) {
    if (a.type == mft::ATTR_STANDARD_INFORMATION) return true;
    if (a.type == mft::ATTR_ATTRIBUTE_LIST) list = a;
    return false;
  });
  return list;
}

// Keeps the list entries of `bytes` from its start up to the first entry of an unknown type.
void CollectFrom(std::span<const std::uint8_t> bytes, std::vector<ListEntry>& entries) {
  std::size_t offset = 0;
  while (true) {
    const std::optional<ListEntry> entry = ReadListEntry(bytes, offset);
    if (!entry || !IsKnownAttributeType(entry->type)) return;
    entries.push_back(*entry);
    // An entry too short to hold its own fields would never advance the walk.
    if (entry->length < LIST_ENTRY_MIN_SIZE) return;
    offset += entry->length;
  }
}

bool IsStream(RecordBytes record, const Attribute& a, std::u16string_view stream) {
  if (a.type != mft::ATTR_DATA) return false;
  return stream.empty() ? !a.HasName() : AttributeName(record, a) == stream;
}

bool NamesStream(const ListEntry& entry, std::u16string_view stream) {
  if (entry.type != mft::ATTR_DATA) return false;
  return stream.empty() ? !entry.HasName() : entry.name == stream;
}

// The first data attribute of a record that holds `stream` (unnamed: the file's own data), searched while
// the copy (when given) may go on.
std::optional<Attribute> DataAttribute(RecordBytes record, std::u16string_view stream, const CopyTarget* copy) {
  std::optional<Attribute> data;
  ForEachAttribute(record, [&](const Attribute& a) {
    if (copy != nullptr && !copy->GoesOn()) return false;
    if (!IsStream(record, a, stream)) return true;
    data = a;
    return false;
  });
  return data;
}

// Writes the file's bytes from copy.Written() on; those past the initialized size were never written
// and read as zeros.
void WriteData(CopyTarget& copy, std::span<const std::uint8_t> bytes, std::uint64_t initialized) {
  const std::uint64_t at = copy.Written();
  const std::uint64_t kept = at >= initialized ? 0 : std::min<std::uint64_t>(bytes.size(), initialized - at);
  copy.Write(bytes.first(static_cast<std::size_t>(kept)));
  if (kept < bytes.size()) copy.WriteZeros(bytes.size() - kept);
}

// Clusters of a run that lie on the volume, from `lcn` on, at most `wanted`.
std::uint64_t ClustersOnVolume(ScanSession& s, std::uint64_t lcn, std::uint64_t wanted) {
  const std::uint64_t sectorsPerCluster = s.volume.sectorsPerCluster;
  if (sectorsPerCluster == 0) return 0;
  if (s.volume.totalSectors != 0 && lcn >= s.volume.totalSectors / sectorsPerCluster) return 0;
  return SectorsOnVolume(s, ClusterSectorOnVolume(s, lcn), wanted * sectorsPerCluster) / sectorsPerCluster;
}

// Reads `clusters` clusters from `lcn` into `buffer` (see ReadVolume for `copy` and `unitBytes`);
// clusters past the volume read as zeros and are recorded as unread. False when the copy was stopped
// during a retry.
bool ReadClusters(ScanSession& s, std::span<std::uint8_t> buffer, std::uint64_t lcn, std::uint64_t clusters,
                  CopyTarget* copy, std::uint64_t unitBytes = 0) {
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  const std::uint64_t onVolume = ClustersOnVolume(s, lcn, clusters);
  const auto readBytes = static_cast<std::size_t>(onVolume * bytesPerCluster);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(readBytes), buffer.end(), 0);
  if (readBytes < buffer.size() && copy != nullptr) {
    if (unitBytes != 0) {
      copy->RecordUnread(copy->Written(), unitBytes, ENXIO);
    } else {
      copy->RecordUnread(copy->Written() + readBytes, buffer.size() - readBytes, ENXIO);
    }
  }
  if (onVolume == 0) return true;
  return ReadVolume(s, buffer.first(readBytes), ClusterSectorOnVolume(s, lcn), copy, unitBytes) || copy == nullptr ||
         copy->GoesOn();
}

// The copy of a compressed data attribute. The unit being gathered carries over from one extent of the
// attribute to the next: an extent may end inside a unit, whose hole then opens the next extent.
class CompressedCopy {
 public:
  CompressedCopy(ScanSession& session, CopyTarget& copy, unsigned exponent, std::uint64_t initialized)
      : s(session), copy_(copy), bytesPerCluster_(s.volume.bytesPerCluster), initialized_(initialized) {
    if (bytesPerCluster_ == 0 || exponent >= 32) return;
    unitClusters_ = std::uint64_t{1} << exponent;
    if (unitClusters_ * bytesPerCluster_ > MAX_COMPRESSION_UNIT_BYTES) return;
    raw_.resize(static_cast<std::size_t>(unitClusters_ * bytesPerCluster_));
    decompressed_.resize(raw_.size());
  }
  CompressedCopy(const CompressedCopy&) = delete;
  CompressedCopy& operator=(const CompressedCopy&) = delete;

  // Copies the runs of one extent.
  void Runs(const RunList& runs) {
    if (raw_.empty()) return;
    for (const Run& run : runs) {
      if (!run.IsSparse()) {
        if (!DataRun(run)) return;
        continue;
      }
      if (copy_.Remaining() == 0 || !copy_.GoesOn()) return;
      // A hole closes the unit gathered so far (its compressed clusters are followed by the hole)...
      const std::uint64_t closing = unitClusters_ - fill_ / bytesPerCluster_;
      CloseUnit();
      // ...and every whole unit beyond that it covers is a unit of zeros.
      const std::uint64_t beyond = run.clusters > closing ? run.clusters - closing : 0;
      if (!copy_.WriteZeros(std::min(copy_.Remaining(), beyond / unitClusters_ * raw_.size()))) return;
    }
    // Raw bytes still gathered when the runs end wait for the next extent; after the last one they
    // belong to no closed unit and are not written.
  }

 private:
  ScanSession& s;
  // False when the copy was stopped.
  bool DataRun(const Run& run) {
    for (std::uint64_t done = 0; done < run.clusters && copy_.GoesOn();) {
      if (copy_.Remaining() == 0) return true;
      const std::uint64_t needed = (raw_.size() - fill_) / bytesPerCluster_;
      const std::uint64_t count = std::min(needed, run.clusters - done);
      const auto read = std::span(raw_).subspan(fill_, static_cast<std::size_t>(count * bytesPerCluster_));
      // A unit wholly before the copy's start is gathered without its bytes: only its place counts.
      if (!UnitSkipped() && !ReadClusters(s, read, run.lcn + done, count, &copy_, raw_.size())) return false;
      done += count;
      fill_ += read.size();
      if (fill_ < raw_.size()) return true;
      // A unit of real clusters only is stored as it is.
      WriteData(
          copy_,
          std::span(raw_).first(static_cast<std::size_t>(std::min<std::uint64_t>(raw_.size(), copy_.Remaining()))),
          initialized_);
      fill_ = 0;
    }
    return true;
  }

  // Whether the unit being gathered lies wholly before the copy's start (its bytes are passed over, not
  // read or decompressed). A unit's bytes are written only when it closes, so the copy's mark is its start.
  bool UnitSkipped() const {
    return copy_.Written() <= copy_.StartAt() && copy_.StartAt() - copy_.Written() >= raw_.size();
  }

  // The gathered unit is decompressed when its chunk headers end inside it, taken as stored otherwise,
  // and written, never past the file's size.
  void CloseUnit() {
    if (UnitSkipped()) {
      fill_ = 0;
      copy_.Skips(std::min<std::uint64_t>(raw_.size(), copy_.Remaining()));
      return;
    }
    const auto raw = std::span<const std::uint8_t>(raw_);
    std::size_t position = 0;
    while (position < fill_) {
      const std::uint16_t header = le::U16(raw, position);
      const std::size_t sizeField = header & lznt1::HEADER_SIZE_MASK;
      if (header == 0 || sizeField == 3) {
        position += lznt1::HEADER_BYTES;
        break;
      }
      position += sizeField + 1 + lznt1::HEADER_BYTES;
    }
    std::fill(decompressed_.begin(), decompressed_.end(), 0);
    const bool compressed = position <= fill_;
    const std::size_t length = compressed ? DecompressUnit(raw.first(fill_), decompressed_) : fill_;
    const std::uint64_t remaining = copy_.Remaining();
    fill_ = 0;
    if (length >= remaining) {
      // The file's last unit, cut at the file's size.
      const auto source = compressed ? std::span<const std::uint8_t>(decompressed_) : raw;
      WriteData(copy_, source.first(static_cast<std::size_t>(remaining)), initialized_);
      return;
    }
    // A whole unit: the tail past the decompressed bytes is zeros.
    WriteData(copy_,
              std::span(decompressed_)
                  .first(static_cast<std::size_t>(std::min<std::uint64_t>(decompressed_.size(), remaining))),
              initialized_);
  }

  CopyTarget& copy_;
  const std::uint64_t bytesPerCluster_;
  const std::uint64_t initialized_;
  std::uint64_t unitClusters_ = 0;
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> decompressed_;
  std::size_t fill_ = 0;
};

// Writes zeros up to `offset` of the file: the bytes of a part no extent delivered, which are reported as
// unread, since the record that held them is damaged or gone.
void FillUpTo(CopyTarget& copy, std::uint64_t offset) {
  if (offset <= copy.Written()) return;
  copy.RecordUnread(copy.Written(), offset - copy.Written(), EUCLEAN);
  copy.WriteZeros(offset - copy.Written());
}

// What carries over from one extent of a data attribute to the next: the compressed unit gathered so far,
// and the initialized size, which only the first extent gives.
struct ExtentCopy {
  std::optional<CompressedCopy> compressed;
  std::uint64_t initialized = std::numeric_limits<std::uint64_t>::max();
};

// Copies the data attribute of `record` that holds the node's stream (for a file, its first unnamed one).
int CopyDataExtent(ScanSession& s, const NODE& node, CopyTarget& copy, RecordBytes record, ExtentCopy& extent) {
  const std::optional<Attribute> data = DataAttribute(record, StreamNameOf(node), &copy);
  // A walk cut short by the stop rule is a stopped copy, not a file without data.
  if (!data) return copy.GoesOn() ? 1 : s.job.runFlag.load();
  if (data->nonResident == 0) {
    const RecordBytes value = ResidentValue(record, *data);
    const std::uint64_t length = std::min<std::uint64_t>(value.size(), copy.Remaining());
    if (length != 0) copy.Write(value.first(static_cast<std::size_t>(length)));
    return 1;
  }
  if (data->startVcn == 0) extent.initialized = data->initializedSize;
  const RunList runs = AttributeRuns(record, *data);
  if (!data->IsCompressed() && !extent.compressed) {
    // An extent starts at its own place in the file, also after an extent that could not be read.
    const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
    if (bytesPerCluster != 0 && data->startVcn <= node.size / bytesPerCluster) {
      FillUpTo(copy, data->startVcn * bytesPerCluster);
    }
    return CopyRuns(s, copy, runs, extent.initialized);
  }
  if (!extent.compressed) extent.compressed.emplace(s, copy, data->compressionUnit, extent.initialized);
  extent.compressed->Runs(runs);
  return s.job.runFlag.load();
}

}  // namespace

std::vector<ListEntry> CollectListEntries(ScanSession& s, RecordBytes record, const Attribute& list) {
  std::vector<ListEntry> entries;
  if (list.nonResident == 0) {
    // The entries run from the value's start to the attribute's end.
    const std::size_t start = list.offset + list.valueOffset;
    const std::size_t end = std::min<std::size_t>(list.offset + list.length, record.size());
    if (list.valueOffset != 0 && start < end) CollectFrom(record.subspan(start, end - start), entries);
    return entries;
  }
  CollectFrom(ReadNonResidentList(s, AttributeRuns(record, list), list.dataSize), entries);
  return entries;
}

int CopyRuns(ScanSession& s, CopyTarget& copy, const RunList& runs, std::uint64_t initialized) {
  const std::uint64_t bytesPerCluster = s.volume.bytesPerCluster;
  if (bytesPerCluster == 0) return s.job.runFlag.load();
  // The buffer holds no more clusters than these runs and the rest of the file need: a file split into
  // thousands of small extents must not clear a full batch buffer for each of them.
  std::uint64_t runClusters = 0;
  for (const Run& run : runs) {
    if (!run.IsSparse()) runClusters += std::min<std::uint64_t>(run.clusters, CopyBatchClusters(s));
  }
  const std::uint64_t neededClusters = (copy.Remaining() + bytesPerCluster - 1) / bytesPerCluster;
  const std::uint64_t batch = std::min({std::uint64_t{CopyBatchClusters(s)}, runClusters, neededClusters});
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(batch * bytesPerCluster));
  for (const Run& run : runs) {
    if (copy.Remaining() == 0 || !copy.GoesOn()) break;
    if (run.IsSparse()) {
      // A hole is data: zeros for its whole length keep every later byte in its place.
      if (!copy.WriteZeros(std::min(copy.Remaining(), run.clusters * bytesPerCluster))) break;
      continue;
    }
    for (std::uint64_t done = 0; done < run.clusters;) {
      const std::uint64_t remaining = copy.Remaining();
      if (remaining == 0 || !copy.GoesOn()) return s.job.runFlag.load();
      const std::uint64_t needed = (remaining + bytesPerCluster - 1) / bytesPerCluster;
      const std::uint64_t count = std::min({batch, run.clusters - done, needed});
      const std::uint64_t length = std::min(count * bytesPerCluster, remaining);
      done += count;
      if (copy.Skips(length)) continue;
      // Clusters wholly past the initialized size are not read: the file holds zeros there.
      if (copy.Written() >= initialized) {
        if (!copy.WriteZeros(length)) return s.job.runFlag.load();
        continue;
      }
      const auto read = std::span(buffer).first(static_cast<std::size_t>(count * bytesPerCluster));
      if (!ReadClusters(s, read, run.lcn + done - count, count, &copy)) return s.job.runFlag.load();
      WriteData(copy, read.first(static_cast<std::size_t>(length)), initialized);
    }
  }
  return s.job.runFlag.load();
}

int CopyCompressedRuns(ScanSession& s, CopyTarget& copy, const RunList& runs, unsigned exponent,
                       std::uint64_t initialized) {
  CompressedCopy(s, copy, exponent, initialized).Runs(runs);
  return s.job.runFlag.load();
}

int CopyDataAttribute(ScanSession& s, const NODE& node, CopyTarget& copy, RecordBytes record) {
  ExtentCopy extent;
  return CopyDataExtent(s, node, copy, record, extent);
}

namespace {

// Hands `visit` each record that holds a part of the node's data: its base record, or, when that has an
// attribute list, the extension records the list names for the node's stream, in list order, while
// `goesOn` says so. Nothing when the base record cannot be read or checked; else whether an extension
// record could not be read (a damaged one costs only its own extent).
template <typename GoesOn, typename Visit>
std::optional<bool> ForEachDataRecord(ScanSession& s, const NODE& node, GoesOn&& goesOn, Visit&& visit) {
  std::vector<std::uint8_t> record;
  if (!ReadRecordAtSector(s, node.recordSector, record)) return std::nullopt;
  const std::optional<Attribute> list = AttributeListOf(record);
  if (!list) {
    visit(RecordBytes(record));
    return false;
  }
  const std::vector<ListEntry> entries = CollectListEntries(s, record, *list);
  bool damaged = false;
  std::vector<std::uint8_t> extension;
  const std::u16string stream = StreamNameOf(node);
  for (const ListEntry& entry : entries) {
    if (!goesOn()) break;
    // Only the entries of the node's own stream hold parts of its data.
    if (!NamesStream(entry, stream)) continue;
    if (!MftRecordSector(s, entry.fileReference)) continue;
    if (!ReadMftRecord(s, entry.fileReference, extension)) {
      damaged = true;
      continue;
    }
    visit(RecordBytes(extension));
  }
  return damaged;
}

}  // namespace

int CopyNtfsFile(ScanSession& s, const NODE& node, CopyTarget& copy) {
  ExtentCopy extent;
  int result = 1;
  const std::optional<bool> damaged = ForEachDataRecord(
      s, node, [&copy] { return copy.GoesOn(); },
      [&](RecordBytes record) { result = CopyDataExtent(s, node, copy, record, extent); });
  if (!damaged) return 0;
  // What no extent delivered is zeros, each extent having gone on at its own place.
  if (*damaged && copy.GoesOn()) FillUpTo(copy, node.size);
  return result;
}

namespace {

// Adds the clusters of `record`'s data attribute of `stream` to `tally`; false when the record has none.
bool TallyDataAttribute(const ClusterUse& use, RecordBytes record, std::u16string_view stream,
                        RecoverableTally& tally) {
  const std::optional<Attribute> data = DataAttribute(record, stream, nullptr);
  if (!data) return false;
  // Resident data lives in the record itself, which still is this file's.
  if (data->nonResident == 0) return true;
  for (const Run& run : AttributeRuns(record, *data)) {
    // A hole holds nothing on the disk that could have been overwritten.
    if (!run.IsSparse()) tally.Add(use, run.lcn, run.clusters);
  }
  return true;
}

}  // namespace

std::uint8_t BaseRecordRecoverable(const ClusterUse& use, RecordBytes record, std::u16string_view stream) {
  if (AttributeListOf(record)) return RECOVERABLE_UNKNOWN;
  RecoverableTally tally;
  return TallyDataAttribute(use, record, stream, tally) ? tally.Percent() : RECOVERABLE_UNKNOWN;
}

std::uint8_t NtfsRecoverable(ScanSession& s, const ClusterUse& use, const NODE& node) {
  RecoverableTally tally;
  bool located = false;
  const std::optional<bool> damaged = ForEachDataRecord(
      s, node, [] { return true; },
      [&](RecordBytes record) { located = TallyDataAttribute(use, record, StreamNameOf(node), tally) || located; });
  if (!damaged || !located) return RECOVERABLE_UNKNOWN;
  return tally.Percent();
}

bool NtfsPreviewable(ScanSession& s, const NODE& node) {
  std::vector<std::uint8_t> record;
  if (!ReadRecordAtSector(s, node.recordSector, record)) return false;
  const std::optional<Attribute> data = DataAttribute(record, StreamNameOf(node), nullptr);
  if (data && data->nonResident != 0 && data->IsCompressed()) {
    Boxes().Show(BoxOwner::None, TEXT_PREVIEW_NOT_AVAILABLE, CAPTION_COMPRESSED_DATA, BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  // With an attribute list the data may lie in extension records.
  return data || AttributeListOf(record);
}

}  // namespace vqu
