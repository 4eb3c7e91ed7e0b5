/*
 * Turns raw MFT records into checked ones, decodes their run lists and gathers the runs of the MFT
 * itself into the session. ReadCheckedRecord reads a record and passes it to CheckMftRecord, which
 * repairs it in place before its attributes are walked. LoadMftRuns must come before lookups by
 * record number: it fills s.mftRuns and s.mftRecordTotal, from which MftMap later finds a record's
 * sector. ReadNtfsClusterUse depends on that, since it finds the volume's bitmap by its record
 * number. Most failures return false or an empty result, while an abort by the user may pass
 * through the readers as an exception.
 */
#include "engine/mft.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "engine/le.h"
#include "engine/mft_map.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"

namespace vqu {

namespace {

// Attribute types are multiples of 0x10, so a value such as 0x85 marks a damaged record even
// though it lies within the range.
bool IsKnownAttributeType(std::uint32_t type) {
  return type >= mft::ATTR_STANDARD_INFORMATION && type <= mft::ATTR_LAST_KNOWN && type % 0x10 == 0;
}

// The first attribute follows the update-sequence array, padded to 8 bytes. Three entries take 6
// bytes and are padded to 8; behind the NTFS 3.0 offset the padded size is 2 less, so the same
// array counts 6.
std::size_t ExpectedFirstAttribute(std::uint16_t usaOffset, std::uint16_t usaCount) {
  std::size_t arrayBytes = std::size_t{2} * usaCount;
  if (arrayBytes % 8 != 0) {
    arrayBytes = (arrayBytes + 7) / 8 * 8;
    if (usaOffset == mft::USA_OFFSET_NTFS30) arrayBytes -= 2;
  }
  return usaOffset + arrayBytes;
}

// NTFS protects its records in strides of 512 bytes whatever the sector size: a 4096-byte record of a
// volume with 4096-byte sectors carries nine update-sequence entries, not two.
constexpr std::uint32_t MAX_FIXUP_STRIDE = 512;

std::uint32_t FixupStride(std::uint32_t bytesPerSector) { return std::min(bytesPerSector, MAX_FIXUP_STRIDE); }

// The array's first entry is the sequence number that was written over the last two bytes of each
// protected stride; entry i holds the bytes that stride i had there. A mismatch means the stride
// was not written together with the rest. A record must pass here once: after the real bytes are
// back, a second pass would normally find no sequence number and fail.
bool ApplyFixups(std::span<std::uint8_t> record, const MftHeader& h, std::uint32_t stride) {
  const std::uint16_t sequence = le::U16(record, h.usaOffset);
  // Only strides that lie wholly within bytesInUse are checked and restored. With 600 bytes in use
  // and a stride of 512, the first is handled and the second is left as read.
  for (std::uint32_t i = 1; static_cast<std::uint64_t>(i) * stride <= h.bytesInUse && i < h.usaCount; ++i) {
    const std::size_t end = static_cast<std::size_t>(i) * stride;
    const std::size_t entry = h.usaOffset + 2U * i;
    if (end > record.size() || !le::Fits(record, entry, 2)) return false;
    if (le::U16(record, end - 2) != sequence) return false;
    record[end - 2] = record[entry];
    record[end - 1] = record[entry + 1];
  }
  return true;
}

// Walks the attributes as the check requires; returns whether the walk ended past the first attribute.
bool AttributesWellFormed(std::span<const std::uint8_t> record, const MftHeader& h) {
  // `last` remembers the start of the latest attribute accepted, so the end of the walk can tell
  // whether there was more than one.
  std::size_t offset = h.firstAttribute;
  std::size_t last = offset;
  while (offset < h.bytesInUse) {
    // Four bytes are enough for the end mark, which has no header behind it; the 24 bytes of a
    // full header are asked for after that test.
    if (!le::Fits(record, offset, 4)) return false;
    const std::uint32_t type = le::U32(record, offset);
    if (type == mft::ATTR_END) return offset != h.firstAttribute;
    if (!IsKnownAttributeType(type) || !le::Fits(record, offset, 24)) return false;
    const std::uint32_t length = le::U32(record, offset + 4);
    const std::uint8_t nonResident = le::U8(record, offset + 8);
    // A zero length would keep the walk on the same attribute for ever.
    if (length == 0 || length % 8 != 0) return false;
    if (type == mft::ATTR_STANDARD_INFORMATION && nonResident != 0) return false;
    if (nonResident == 0) {
      // A resident value, given by its offset at 20 and its length at 16, has to end inside the
      // attribute. The sum is made in 64 bits so that a huge length cannot wrap past the test.
      if (static_cast<std::uint64_t>(le::U16(record, offset + 20)) + le::U32(record, offset + 16) > length)
        return false;
    } else if (nonResident == 1) {
      // The offset of the run list is at 32, beyond the 24 bytes checked so far, hence the new
      // bounds test.
      if (!le::Fits(record, offset, 34) || le::U16(record, offset + 32) > length) return false;
    } else {
      return false;
    }
    last = offset;
    // An attribute that reaches the end of the used bytes closes the walk without an end mark. The
    // record then passes if this was not its first attribute.
    if (static_cast<std::uint64_t>(offset) + length >= h.bytesInUse) break;
    offset += length;
  }
  return last != h.firstAttribute;
}

std::uint64_t MftStartSector(ScanSession& s) { return s.volume.mftCluster * s.volume.sectorsPerCluster; }

// Records in a piece of the MFT's data attribute, from its VCN range.
// Saturates: a damaged VCN range cannot wrap the count to a small number.
std::uint64_t RecordsInVcnRange(ScanSession& s, std::uint64_t startVcn, std::uint64_t lastVcn) {
  // The last VCN is inclusive, so a range that ends before it starts is empty or damaged and
  // counts no records.
  if (lastVcn < startVcn || s.volume.sectorsPerMftRecord == 0) return 0;
  const std::uint64_t clusters = lastVcn - startVcn;
  const std::uint64_t sectorsPerCluster = std::max<std::uint64_t>(s.volume.sectorsPerCluster, 1);
  // The test leaves room for the + 1 below, so neither the addition nor the product can wrap.
  if (clusters >= std::numeric_limits<std::uint64_t>::max() / sectorsPerCluster) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // VCNs 0 to 63 with 8 sectors per cluster and 2 sectors per record give 64 * 8 / 2 = 256
  // records.
  return (clusters + 1) * s.volume.sectorsPerCluster / s.volume.sectorsPerMftRecord;
}

// The records the volume can hold at all: no MFT claims more.
std::uint64_t VolumeRecordCapacity(ScanSession& s) {
  // Without a known size there is no bound, and the caller's minimum leaves its count unchanged.
  if (s.volume.totalSectors == 0 || s.volume.sectorsPerMftRecord == 0) return std::numeric_limits<std::uint64_t>::max();
  return s.volume.totalSectors / s.volume.sectorsPerMftRecord;
}

// Names one piece of the data attribute: the record that holds it and the attribute's id within
// that record.
struct DataEntry {
  std::uint32_t type;
  std::uint32_t fileReference;
  std::uint16_t attributeId;
};

// Collects the data entries of one stretch of an attribute list.
void CollectDataEntries(std::span<const std::uint8_t> bytes, std::vector<DataEntry>& entries) {
  std::size_t offset = 0;
  while (true) {
    const std::optional<ListEntry> entry = ReadListEntry(bytes, offset);
    // The entries of an attribute list are sorted by type, so nothing of use follows the first
    // type above the data attribute.
    if (!entry || entry->type > mft::ATTR_DATA) return;
    if (entry->type == mft::ATTR_DATA) entries.push_back({entry->type, entry->fileReference, entry->attributeId});
    // A length below the minimum would stall the walk or step into the middle of an entry. The
    // entry itself has already been taken.
    if (entry->length < LIST_ENTRY_MIN_SIZE) return;
    offset += entry->length;
  }
}

// Pieces must be appended in stream order: MftMap derives a run's VCN by adding up the lengths of
// the runs before it.
void AppendPiece(ScanSession& s, RecordBytes record, const Attribute& data, std::uint64_t startVcn) {
  const std::uint64_t records = RecordsInVcnRange(s, startVcn, data.lastVcn);
  // Adds no more than the room left below the maximum, so the total saturates like the count it
  // receives.
  s.mftRecordTotal += std::min(records, std::numeric_limits<std::uint64_t>::max() - s.mftRecordTotal);
  const RunList runs = AttributeRuns(record, data);
  s.mftRuns.insert(s.mftRuns.end(), runs.begin(), runs.end());
}

// Handles an MFT whose data attribute is spread over several records. The list is read first, then
// each distinct data entry is looked up in its own record and its runs are appended in list order.
void LoadFromAttributeList(ScanSession& s, RecordBytes base, const Attribute& list) {
  std::vector<DataEntry> entries;
  if (list.nonResident == 0) {
    CollectDataEntries(ResidentValue(base, list), entries);
  } else {
    CollectDataEntries(ReadNonResidentList(s, AttributeRuns(base, list), list.dataSize), entries);
  }
  std::vector<std::uint8_t> record;
  // A list naming one attribute twice is damage: its runs are taken once, or a short list could make the
  // run list grow without bound.
  std::set<std::pair<std::uint32_t, std::uint16_t>> taken;
  for (const DataEntry& entry : entries) {
    if (!taken.emplace(entry.fileReference, entry.attributeId).second) continue;
    // Extension records of the MFT are taken to lie in its first run.
    const std::uint64_t sector =
        MftStartSector(s) + static_cast<std::uint64_t>(entry.fileReference) * s.volume.sectorsPerMftRecord;
    // A record that cannot be read or fails the check is passed over; the other entries are still
    // tried.
    if (!ReadCheckedRecord(s, sector, record)) continue;
    // The callback returns true to go on to the next attribute and false to stop. Type and id
    // together pick the piece, because one record may hold several data attributes.
    ForEachAttribute(record, [&](const Attribute& a) {
      if (a.type != entry.type || a.id != entry.attributeId) return true;
      if (a.nonResident == 1) AppendPiece(s, record, a, a.startVcn);
      return false;
    });
  }
}

// Handles an MFT described by its base record alone. The first two attributes are skipped, then
// those of types 1 to 0x7F; the next one settles the matter, adding its runs if it is non-resident
// data and nothing otherwise.
void LoadFromBaseRecord(ScanSession& s, RecordBytes base) {
  int index = 0;
  ForEachAttribute(base, [&](const Attribute& a) {
    if (index++ < 2) return true;
    if (a.type >= 1 && a.type <= 0x7F) return true;
    if (a.type == mft::ATTR_DATA && a.nonResident == 1) AppendPiece(s, base, a, 0);
    return false;
  });
}

}  // namespace

// Changes the record: on success the strides in use hold their real bytes, and on failure some may
// already have been restored, so a refused buffer should not be used.
bool CheckMftRecord(std::span<std::uint8_t> record, std::uint32_t size, std::uint32_t bytesPerSector) {
  if (bytesPerSector == 0 || size == 0 || record.size() < size || size < 48) return false;
  const std::uint32_t stride = FixupStride(bytesPerSector);
  // From here the bounds tests measure against the record's own size, even if the caller's buffer
  // is larger.
  record = record.first(size);
  const MftHeader h = ReadMftHeader(record);
  if (h.signature != mft::SIGNATURE_FILE) return false;
  if (h.usaOffset != mft::USA_OFFSET_NTFS30 && h.usaOffset != mft::USA_OFFSET_NTFS31) return false;
  // One entry for the sequence number and one for each stride: a 1024-byte record with 512-byte
  // strides needs 3.
  if (h.usaCount == 0 || h.usaCount - 1U != size / stride) return false;
  if (h.firstAttribute % 8 != 0 || h.firstAttribute != ExpectedFirstAttribute(h.usaOffset, h.usaCount)) return false;
  if (h.bytesInUse > h.bytesAllocated || h.bytesAllocated != size || h.bytesInUse % 8 != 0 ||
      h.bytesAllocated % 8 != 0) {
    return false;
  }
  // Fixups come before the attribute walk, since an attribute that crosses the end of a stride
  // would otherwise be read with the sequence number in place of its own bytes.
  if (!ApplyFixups(record, h, stride)) return false;
  return AttributesWellFormed(record, h);
}

// Each pair starts with a byte whose low half is the size of the length field and whose high half
// is the size of the offset field. The bytes 21 18 34 56 (hex) give 0x18 clusters at LCN 0x5634;
// 11 10 F0 after them gives 0x10 clusters 16 lower, at 0x5624.
void DecodeRuns(RecordBytes record, std::size_t offset, RunList& runs) {
  std::int64_t lcn = 0;
  while (offset < record.size()) {
    const std::uint8_t header = record[offset];
    const unsigned lengthSize = header & 0x0F;
    const unsigned offsetSize = header >> 4;
    // A zero byte is the end mark. Fields wider than 4 bytes count as damage; the runs decoded
    // before it stay in the list.
    if (header == 0 || lengthSize > 4 || header >= 0x50) return;
    if (!le::Fits(record, offset + 1, lengthSize + offsetSize)) return;
    const auto allOnes = [&](std::size_t from, unsigned width) {
      return width != 0 && std::all_of(record.begin() + static_cast<std::ptrdiff_t>(from),
                                       record.begin() + static_cast<std::ptrdiff_t>(from + width),
                                       [](std::uint8_t b) { return b == 0xFF; });
    };
    if (allOnes(offset + 1, lengthSize) || allOnes(offset + 1 + lengthSize, offsetSize)) return;
    Run run;
    run.clusters = static_cast<std::uint32_t>(le::UN(record, offset + 1, lengthSize));
    // Without an offset field the run is a hole. Its lcn stays 0 and the running LCN is not
    // touched, so the next offset counts from the last run that had clusters.
    if (offsetSize != 0) {
      std::uint64_t delta = le::UN(record, offset + 1 + lengthSize, offsetSize);
      // Offsets are signed: if the top bit of the field is set, the bits above it are filled with
      // ones. F0 becomes -16.
      if (offsetSize < 8 && (delta >> (offsetSize * 8 - 1)) != 0) delta |= ~0ULL << (offsetSize * 8);
      lcn += static_cast<std::int64_t>(delta);
      run.lcn = static_cast<std::uint64_t>(lcn);
    }
    runs.push_back(run);
    offset += 1 + lengthSize + offsetSize;
  }
}

RunList AttributeRuns(RecordBytes record, const Attribute& attribute) {
  RunList runs;
  if (attribute.nonResident == 1 && attribute.runsOffset < attribute.length) {
    // The span is cut at the attribute's end so that a run list without an end mark cannot run on
    // into the next attribute. The record must reach at least that far.
    DecodeRuns(record.first(attribute.offset + attribute.length), attribute.offset + attribute.runsOffset, runs);
  }
  return runs;
}

std::uint64_t ClusterSectorOnVolume(ScanSession& s, std::uint64_t lcn) { return lcn * s.volume.sectorsPerCluster; }

std::optional<std::uint64_t> MftRecordSector(ScanSession& s, std::uint32_t recordNumber) {
  return MftMap::Of(s).RecordSector(recordNumber);
}

std::vector<std::uint8_t> ReadNonResidentList(ScanSession& s, const RunList& runs, std::uint64_t dataSize) {
  const std::uint64_t clusterBytes = s.volume.bytesPerCluster;
  const std::uint64_t size = std::min(dataSize, MAX_ATTRIBUTE_LIST_BYTES);
  std::vector<std::uint8_t> list;
  if (clusterBytes == 0 || s.volume.bytesPerSector == 0 || clusterBytes % s.volume.bytesPerSector != 0) return list;
  // Whole clusters are read; what follows the list's end in its last cluster is stale and cut off.
  list.assign(static_cast<std::size_t>((size + clusterBytes - 1) / clusterBytes * clusterBytes), 0);
  std::uint64_t at = 0;
  for (const Run& run : runs) {
    if (at >= list.size()) break;
    // The last run may hold more than the list needs; the copy stops at the buffer's end.
    const std::uint64_t bytes = std::min<std::uint64_t>(run.clusters * clusterBytes, list.size() - at);
    const auto target = std::span(list).subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(bytes));
    // A hole leaves the zeros already there. After a failed read, the bytes of the earlier runs
    // are returned.
    if (!run.IsSparse() && !ReadSectors(s, target, ClusterSectorOnVolume(s, run.lcn))) {
      list.resize(static_cast<std::size_t>(at));
      return list;
    }
    at += bytes;
  }
  // The runs may cover less than the stated size. With 4096-byte clusters, a list of 5000 bytes
  // reads 8192 and is cut to 5000, or to 4096 if only one cluster is mapped.
  list.resize(static_cast<std::size_t>(std::min(size, at)));
  return list;
}

bool ReadCheckedRecord(ScanSession& s, std::uint64_t sector, std::vector<std::uint8_t>& record) {
  const std::uint32_t size = s.volume.mftRecordSize;
  const std::uint32_t bytesPerSector = s.volume.bytesPerSector;
  if (size == 0 || bytesPerSector == 0 || size % bytesPerSector != 0) return false;
  record.assign(size, 0);
  if (!ReadSectors(s, record, sector)) return false;
  return CheckMftRecord(record, size, bytesPerSector);
}

// Success means that at least one run was found, even if an abort cut the collection short. The
// earlier runs are dropped first, so a failure leaves none behind.
bool LoadMftRuns(ScanSession& s) {
  ReleaseMftRuns(s);
  try {
    std::vector<std::uint8_t> base;
    // The MFT describes itself in its first record; if that is unreadable or damaged, the mirror's
    // copy of it is used.
    if (!ReadCheckedRecord(s, MftStartSector(s), base) &&
        !ReadCheckedRecord(s, s.volume.mftMirrorCluster * s.volume.sectorsPerCluster, base)) {
      return false;
    }
    std::optional<Attribute> second;
    int index = 0;
    ForEachAttribute(base, [&](const Attribute& a) {
      // The attribute list is looked for in second place, right after the standard information,
      // which is where the order of types puts it.
      if (index++ == 1) {
        second = a;
        return false;
      }
      return true;
    });
    if (second && second->type == mft::ATTR_ATTRIBUTE_LIST) {
      LoadFromAttributeList(s, base, *second);
    } else {
      LoadFromBaseRecord(s, base);
    }
  } catch (const UserAbort&) {
    // A fatal read keeps what was collected.
  }
  s.mftRecordTotal = std::min(s.mftRecordTotal, VolumeRecordCapacity(s));
  return !s.mftRuns.empty();
}

// The map cached from the old runs is not cleared here: MftMap::Of compares the runs and rebuilds
// it on its next use.
void ReleaseMftRuns(ScanSession& s) {
  s.mftRuns.clear();
  s.mftRuns.shrink_to_fit();
  s.mftRecordTotal = 0;
}

ClusterUse ReadNtfsClusterUse(ScanSession& s) {
  const VOLUME& v = s.volume;
  if (v.sectorsPerCluster == 0 || v.bytesPerCluster == 0 || v.bytesPerSector == 0) return {};
  std::uint64_t clusters = v.totalSectors / v.sectorsPerCluster;
  // A damaged boot sector can claim any size: the map covers no more than the medium holds.
  if (const std::uint64_t medium = MediumSectors(v, s.SourceBytes()); medium != 0) {
    clusters = std::min(clusters, medium / v.sectorsPerCluster);
  }
  const std::optional<std::uint64_t> sector = MftRecordSector(s, mft::BITMAP_RECORD);
  std::vector<std::uint8_t> record;
  if (!sector || !ReadCheckedRecord(s, *sector, record)) return {};
  std::optional<Attribute> data;
  ForEachAttribute(RecordBytes(record), [&](const Attribute& a) {
    // The bitmap is the unnamed data stream; named streams and resident ones are passed over.
    if (a.type != mft::ATTR_DATA || a.HasName() || a.nonResident == 0) return true;
    data = a;
    return false;
  });
  if (!data) return {};
  // One bit for each cluster, rounded up to whole bytes: 1001 clusters need 126 bytes.
  const std::uint64_t length = std::min((clusters + 7) / 8, data->dataSize);
  // A sector that cannot be read keeps these bytes: its clusters count as in use.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(length), 0xFF);
  // At least one cluster per batch, or a cluster larger than the batch size would give a count of
  // 0 and the loop would not advance.
  const std::uint64_t batchClusters = std::max<std::uint64_t>(1, CLUSTER_MAP_BATCH_BYTES / v.bytesPerCluster);
  std::uint64_t at = 0;
  std::vector<std::uint8_t> buffer;
  for (const Run& run : AttributeRuns(RecordBytes(record), *data)) {
    for (std::uint64_t done = 0; done < run.clusters && at < length;) {
      const std::uint64_t count = std::min<std::uint64_t>(batchClusters, run.clusters - done);
      const std::uint64_t bytes = std::min(count * v.bytesPerCluster, length - at);
      // The bytes under a hole keep their 0xFF, so the clusters they stand for count as in use.
      if (!run.IsSparse()) {
        // The read takes whole sectors; what lies past `bytes` in the last one is not copied.
        buffer.assign(static_cast<std::size_t>((bytes + v.bytesPerSector - 1) / v.bytesPerSector * v.bytesPerSector),
                      0xFF);
        if (!ReadSectors(s, buffer, ClusterSectorOnVolume(s, run.lcn + done))) return {};
        std::copy_n(buffer.begin(), static_cast<std::size_t>(bytes), bits.begin() + static_cast<std::ptrdiff_t>(at));
      }
      at += bytes;
      done += count;
    }
  }
  // If the runs end early, the map covers just the clusters whose bits were reached: 100 bytes
  // describe at most 800 clusters.
  return ClusterUse(0, std::min(clusters, at * 8), std::move(bits));
}

}  // namespace vqu
