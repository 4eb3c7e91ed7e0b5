// The NTFS side of the content reader: the file's MFT record read again, its attribute list, resident
// data, plain runs and LZNT1-compressed units.

#include <algorithm>
#include <optional>

#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/le.h"
#include "engine/lznt1.h"
#include "engine/mft_map.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/ports.h"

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

// The first unnamed data attribute of a record, searched while the copy may go on.
std::optional<Attribute> UnnamedDataAttribute(RecordBytes record, bool testStopRule) {
  std::optional<Attribute> data;
  ForEachAttribute(record, [&](const Attribute& a) {
    if (testStopRule && !CopyGoesOn()) return false;
    if (a.type != mft::ATTR_DATA || a.HasName()) return true;
    data = a;
    return false;
  });
  return data;
}

// Clusters of a run that lie on the volume, from `lcn` on, at most `wanted`.
std::uint64_t ClustersOnVolume(std::uint64_t lcn, std::uint64_t wanted) {
  const std::uint64_t sectorsPerCluster = g_volume.sectorsPerCluster;
  if (sectorsPerCluster == 0) return 0;
  if (g_volume.totalSectors != 0 && lcn >= g_volume.totalSectors / sectorsPerCluster) return 0;
  return SectorsOnVolume(ClusterSectorOnVolume(lcn), wanted * sectorsPerCluster) / sectorsPerCluster;
}

// Reads `clusters` clusters from `lcn` into `buffer`; clusters past the volume read as zeros. False when
// the copy was stopped during a retry.
bool ReadClusters(std::span<std::uint8_t> buffer, std::uint64_t lcn, std::uint64_t clusters) {
  const std::uint64_t bytesPerCluster = g_volume.bytesPerCluster;
  const std::uint64_t onVolume = ClustersOnVolume(lcn, clusters);
  const auto readBytes = static_cast<std::size_t>(onVolume * bytesPerCluster);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(readBytes), buffer.end(), 0);
  if (onVolume == 0) return true;
  return ReadVolume(buffer.first(readBytes), ClusterSectorOnVolume(lcn)) || CopyGoesOn();
}

// The copy of a compressed data attribute. The unit being gathered carries over from one extent of the
// attribute to the next: an extent may end inside a unit, whose hole then opens the next extent.
class CompressedCopy {
 public:
  CompressedCopy(const NODE& node, int output, unsigned exponent)
      : node_(node), output_(output), bytesPerCluster_(g_volume.bytesPerCluster) {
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
      if (RemainingBytes(node_.size) == 0 || !CopyGoesOn()) return;
      // A hole closes the unit gathered so far (its compressed clusters are followed by the hole)...
      const std::uint64_t closing = unitClusters_ - fill_ / bytesPerCluster_;
      CloseUnit();
      // ...and every whole unit beyond that it covers is a unit of zeros.
      const std::uint64_t beyond = run.clusters > closing ? run.clusters - closing : 0;
      if (!WriteZeros(output_, std::min(RemainingBytes(node_.size), beyond / unitClusters_ * raw_.size()))) return;
    }
    // Raw bytes still gathered when the runs end wait for the next extent; after the last one they
    // belong to no closed unit and are not written.
  }

 private:
  // False when the copy was stopped.
  bool DataRun(const Run& run) {
    for (std::uint64_t done = 0; done < run.clusters && CopyGoesOn();) {
      if (RemainingBytes(node_.size) == 0) return true;
      const std::uint64_t needed = (raw_.size() - fill_) / bytesPerCluster_;
      const std::uint64_t count = std::min(needed, run.clusters - done);
      const auto read = std::span(raw_).subspan(fill_, static_cast<std::size_t>(count * bytesPerCluster_));
      if (!ReadClusters(read, run.lcn + done, count)) return false;
      done += count;
      fill_ += read.size();
      if (fill_ < raw_.size()) return true;
      // A unit of real clusters only is stored as it is.
      WriteOutput(output_, std::span(raw_).first(static_cast<std::size_t>(
                               std::min<std::uint64_t>(raw_.size(), RemainingBytes(node_.size)))));
      fill_ = 0;
    }
    return true;
  }

  // The gathered unit is decompressed when its chunk headers end inside it, taken as stored otherwise,
  // and written, never past the file's size.
  void CloseUnit() {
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
    const std::uint64_t remaining = RemainingBytes(node_.size);
    fill_ = 0;
    if (length >= remaining) {
      // The file's last unit, cut at the file's size.
      const auto source = compressed ? std::span<const std::uint8_t>(decompressed_) : raw;
      WriteOutput(output_, source.first(static_cast<std::size_t>(remaining)));
      return;
    }
    // A whole unit: the tail past the decompressed bytes is zeros.
    WriteOutput(output_,
                std::span(decompressed_)
                    .first(static_cast<std::size_t>(std::min<std::uint64_t>(decompressed_.size(), remaining))));
  }

  const NODE& node_;
  const int output_;
  const std::uint64_t bytesPerCluster_;
  std::uint64_t unitClusters_ = 0;
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> decompressed_;
  std::size_t fill_ = 0;
};

// Copies the first unnamed data attribute of `record`; a compressed one goes on in `compressed`, which
// carries the unit gathered so far from the previous extent.
int CopyDataExtent(const NODE& node, int output, RecordBytes record, std::optional<CompressedCopy>& compressed) {
  const std::optional<Attribute> data = UnnamedDataAttribute(record, true);
  // A walk cut short by the stop rule is a stopped copy, not a file without data.
  if (!data) return CopyGoesOn() ? 1 : g_runFlag.load();
  if (data->nonResident == 0) {
    const RecordBytes value = ResidentValue(record, *data);
    const std::uint64_t length = std::min<std::uint64_t>(value.size(), RemainingBytes(node.size));
    if (length != 0) WriteOutput(output, value.first(static_cast<std::size_t>(length)));
    return 1;
  }
  const RunList runs = AttributeRuns(record, *data);
  if (!data->IsCompressed() && !compressed) return CopyRuns(node, output, runs);
  if (!compressed) compressed.emplace(node, output, data->compressionUnit);
  compressed->Runs(runs);
  return g_runFlag.load();
}

}  // namespace

std::vector<ListEntry> CollectListEntries(RecordBytes record, const Attribute& list) {
  std::vector<ListEntry> entries;
  if (list.nonResident == 0) {
    // The entries run from the value's start to the attribute's end.
    const std::size_t start = list.offset + list.valueOffset;
    const std::size_t end = std::min<std::size_t>(list.offset + list.length, record.size());
    if (list.valueOffset != 0 && start < end) CollectFrom(record.subspan(start, end - start), entries);
    return entries;
  }
  CollectFrom(ReadNonResidentList(AttributeRuns(record, list), list.dataSize), entries);
  return entries;
}

int CopyRuns(const NODE& node, int output, const RunList& runs) {
  const std::uint64_t bytesPerCluster = g_volume.bytesPerCluster;
  if (bytesPerCluster == 0) return g_runFlag.load();
  // The buffer holds no more clusters than these runs and the rest of the file need: a file split into
  // thousands of small extents must not clear a full batch buffer for each of them.
  std::uint64_t runClusters = 0;
  for (const Run& run : runs) {
    if (!run.IsSparse()) runClusters += std::min<std::uint64_t>(run.clusters, CopyBatchClusters());
  }
  const std::uint64_t neededClusters = (RemainingBytes(node.size) + bytesPerCluster - 1) / bytesPerCluster;
  const std::uint64_t batch = std::min({std::uint64_t{CopyBatchClusters()}, runClusters, neededClusters});
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(batch * bytesPerCluster));
  for (const Run& run : runs) {
    if (RemainingBytes(node.size) == 0 || !CopyGoesOn()) break;
    if (run.IsSparse()) {
      // A hole is data: zeros for its whole length keep every later byte in its place.
      if (!WriteZeros(output, std::min(RemainingBytes(node.size), run.clusters * bytesPerCluster))) break;
      continue;
    }
    for (std::uint64_t done = 0; done < run.clusters;) {
      const std::uint64_t remaining = RemainingBytes(node.size);
      if (remaining == 0 || !CopyGoesOn()) return g_runFlag.load();
      const std::uint64_t needed = (remaining + bytesPerCluster - 1) / bytesPerCluster;
      const std::uint64_t count = std::min({batch, run.clusters - done, needed});
      const auto read = std::span(buffer).first(static_cast<std::size_t>(count * bytesPerCluster));
      if (!ReadClusters(read, run.lcn + done, count)) return g_runFlag.load();
      WriteOutput(output, read.first(static_cast<std::size_t>(std::min<std::uint64_t>(read.size(), remaining))));
      done += count;
    }
  }
  return g_runFlag.load();
}

int CopyCompressedRuns(const NODE& node, int output, const RunList& runs, unsigned exponent) {
  CompressedCopy(node, output, exponent).Runs(runs);
  return g_runFlag.load();
}

int CopyDataAttribute(const NODE& node, int output, RecordBytes record) {
  std::optional<CompressedCopy> compressed;
  return CopyDataExtent(node, output, record, compressed);
}

int CopyNtfsFile(const NODE& node, int output) {
  std::vector<std::uint8_t> record;
  if (!ReadRecordAtSector(node.recordSector, record)) return 0;
  const std::optional<Attribute> list = AttributeListOf(record);
  if (!list) return CopyDataAttribute(node, output, record);
  const std::vector<ListEntry> entries = CollectListEntries(record, *list);
  int result = 1;
  std::vector<std::uint8_t> extension;
  std::optional<CompressedCopy> compressed;
  for (const ListEntry& entry : entries) {
    if (!CopyGoesOn()) break;
    // Entries of named streams hold no part of the file's data.
    if (entry.type != mft::ATTR_DATA || entry.HasName()) continue;
    if (!MftRecordSector(entry.fileReference)) continue;
    if (!ReadMftRecord(entry.fileReference, extension)) return 0;
    result = CopyDataExtent(node, output, extension, compressed);
  }
  return result;
}

bool PreviewNtfsFile(const NODE& node) {
  std::vector<std::uint8_t> record;
  if (!ReadRecordAtSector(node.recordSector, record)) return false;
  std::optional<Attribute> data;
  ForEachAttribute(record, [&](const Attribute& a) {
    if (a.type != mft::ATTR_DATA) return true;
    data = a;
    return false;
  });
  if (!data) return false;
  const std::uint64_t capacity = std::min<std::uint64_t>(node.size, g_previewData.size());
  if (data->nonResident == 0) {
    if (data->HasName()) return false;
    const RecordBytes value = ResidentValue(record, *data);
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(value.size(), capacity - g_previewLength));
    std::copy_n(value.begin(), length, g_previewData.begin() + static_cast<std::ptrdiff_t>(g_previewLength));
    g_previewLength += length;
    return true;
  }
  if (data->IsCompressed()) {
    Boxes().Show(BoxOwner::None, TEXT_PREVIEW_NOT_AVAILABLE, CAPTION_COMPRESSED_DATA, BoxIcon::Warning, BoxButtons::Ok);
    return false;
  }
  const std::uint64_t bytesPerCluster = g_volume.bytesPerCluster;
  if (bytesPerCluster == 0) return false;
  for (const Run& run : AttributeRuns(record, *data)) {
    if (g_previewLength >= capacity) break;
    if (run.IsSparse()) {
      // The buffer is cleared: a hole only moves the fill position.
      g_previewLength += std::min(capacity - g_previewLength, run.clusters * bytesPerCluster);
      continue;
    }
    for (std::uint64_t done = 0; done < run.clusters && g_previewLength < capacity;) {
      const std::uint64_t left = capacity - g_previewLength;
      const std::uint64_t count = std::min(
          {std::uint64_t{CopyBatchClusters()}, run.clusters - done, (left + bytesPerCluster - 1) / bytesPerCluster});
      const std::size_t length = static_cast<std::size_t>(count * bytesPerCluster);
      if (!le::Fits(g_previewData, g_previewLength, length)) return true;
      ReadClusters(std::span(g_previewData).subspan(static_cast<std::size_t>(g_previewLength), length), run.lcn + done,
                   count);
      g_previewLength += std::min(left, count * bytesPerCluster);
      done += count;
    }
  }
  return true;
}
