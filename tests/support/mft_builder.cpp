/*
 * Builds NTFS records and whole volume images in memory. A RecordBuilder collects attribute plans,
 * BuildRecord lays them out one after another, adds the header and applies the update sequence,
 * and NtfsVolumeBuilder places the finished records through the MFT's runs. File data takes
 * clusters behind the MFT and its mirror. Finish comes last: it adds record 0 if none was put,
 * then the mirror and both boot sectors, and later calls return the same image unchanged.
 */
#include "support/mft_builder.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/images.h"

namespace vqu {

namespace ntfs_test {

namespace {

// Fixed sizes in bytes before the name or body of each structure. The compressed header is the
// non-resident one plus an 8-byte size.
constexpr std::size_t kResidentHeader = 24;
constexpr std::size_t kNonResidentHeader = 64;
constexpr std::size_t kCompressedHeader = 72;
constexpr std::size_t kFileNameFixed = 66;
constexpr std::size_t kListEntryFixed = 26;
// Seconds from 1601, where NTFS times begin, to 1970, where Unix time begins.
constexpr std::uint64_t kFileTimeUnixOffset = 11'644'473'600ULL;

// Rounds up to a multiple of 8: 26 becomes 32, and 32 stays 32.
std::size_t Align8(std::size_t n) { return (n + 7) / 8 * 8; }

// Writes the low width bytes of value, lowest first, and drops higher bytes silently. The vector
// grows when the field ends past it, so callers can append by writing at its size.
void Put(std::vector<std::uint8_t>& b, std::size_t offset, std::uint64_t value, unsigned width) {
  if (b.size() < offset + width) b.resize(offset + width);
  for (unsigned i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutName(std::vector<std::uint8_t>& b, std::size_t offset, std::u16string_view name) {
  // Two bytes for each UTF-16 unit and no terminator; the length is stored separately by the
  // callers.
  for (std::size_t i = 0; i < name.size(); ++i) Put(b, offset + 2 * i, name[i], 2);
}

// Sparse runs count too, since they take up cluster numbers within the stream.
std::uint64_t ClusterCount(const RunList& runs) {
  std::uint64_t total = 0;
  for (const Run& run : runs) total += run.clusters;
  return total;
}

// Bytes needed to hold `value` as a signed little-endian number.
unsigned SignedWidth(std::int64_t value) {
  unsigned width = 1;
  while (width < 8) {
    // One byte holds -128 to 127, so 127 has width 1 and 128 needs 2. Without the sign bit's room,
    // 128 would be read back as -128. Width 8 is accepted untested, as anything fits it.
    const std::int64_t low = -(std::int64_t{1} << (8 * width - 1));
    const std::int64_t high = (std::int64_t{1} << (8 * width - 1)) - 1;
    if (value >= low && value <= high) break;
    ++width;
  }
  return width;
}

unsigned UnsignedWidth(std::uint64_t value) {
  // Zero still takes one byte. The width limit in the loop also prevents a shift by 64, which is
  // undefined.
  unsigned width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

std::size_t FirstAttributeOffset(RecordLayout layout, std::uint16_t usaCount) {
  const std::size_t usaOffset = layout == RecordLayout::Ntfs30 ? mft::USA_OFFSET_NTFS30 : mft::USA_OFFSET_NTFS31;
  // One 16-bit number and one saved value per sector. A 1024-byte record with 512-byte sectors has
  // a count of 3, so 6 bytes; these are padded to 8, and the Ntfs30 layout takes 2 back.
  std::size_t arrayBytes = 2U * usaCount;
  if (arrayBytes % 8 != 0) {
    arrayBytes = Align8(arrayBytes);
    if (layout == RecordLayout::Ntfs30) arrayBytes -= 2;
  }
  return usaOffset + arrayBytes;
}

std::vector<std::uint8_t> LayAttribute(const AttributePlan& a, std::uint16_t defaultId) {
  std::vector<std::uint8_t> b;
  // The compressed flag lengthens the header only for a non-resident attribute; a resident one
  // keeps its 24 bytes whatever its flags.
  const bool compressed = a.nonResident && (a.flags & ATTR_FLAG_COMPRESSED) != 0;
  const std::size_t header = !a.nonResident ? kResidentHeader : compressed ? kCompressedHeader : kNonResidentHeader;
  const std::size_t nameOffset = header;
  // The name follows the header directly, and the value or the mapping pairs start at the next
  // multiple of 8. A 4-character name behind a 24-byte header ends at 32, so the body starts
  // there.
  const std::size_t bodyOffset = Align8(nameOffset + 2 * a.name.size());
  b.assign(bodyOffset, 0);
  Put(b, 0, a.type, 4);
  Put(b, 8, a.nonResident ? 1 : 0, 1);
  Put(b, 9, a.name.size(), 1);
  Put(b, 10, a.name.empty() ? 0 : nameOffset, 2);
  Put(b, 12, a.flags, 2);
  // An id in the plan wins over the default, which lets attribute lists refer to a known id.
  Put(b, 14, a.id.value_or(defaultId), 2);
  PutName(b, nameOffset, a.name);
  if (!a.nonResident) {
    Put(b, 16, a.value.size(), 4);
    Put(b, 20, bodyOffset, 2);
    if (a.type == mft::ATTR_FILE_NAME) Put(b, 22, 1, 1);  // indexed
    b.insert(b.end(), a.value.begin(), a.value.end());
  } else {
    const std::uint64_t clusters = ClusterCount(a.runs);
    Put(b, 16, a.startVcn, 8);
    // The last VCN is inclusive: 8 clusters from VCN 0 end at 7. With no runs at VCN 0 the
    // subtraction wraps to all ones, that is -1.
    Put(b, 24, a.lastVcn.value_or(a.startVcn + clusters - 1), 8);
    Put(b, 32, bodyOffset, 2);
    Put(b, 34, a.compressionUnit, 2);
    // An allocated size of 0 in the plan means not given, and the data size stands in for it
    // unrounded.
    Put(b, 40, a.allocatedSize != 0 ? a.allocatedSize : a.dataSize, 8);
    Put(b, 48, a.dataSize, 8);
    Put(b, 56, a.initializedSize.value_or(a.dataSize), 8);
    if (compressed) Put(b, 64, a.allocatedSize != 0 ? a.allocatedSize : a.dataSize, 8);
    // Mapping pairs given in the plan are laid down as they are, even if they disagree with the
    // runs; the VCN range above still comes from the runs.
    const std::vector<std::uint8_t> pairs = a.mappingPairs.value_or(EncodeRuns(a.runs));
    b.insert(b.end(), pairs.begin(), pairs.end());
  }
  b.resize(Align8(b.size()), 0);
  // The length is written after the padding and includes it, because a reader adds it to reach the
  // next attribute.
  Put(b, 4, b.size(), 4);
  return b;
}

}  // namespace

std::uint64_t FileReference(std::uint32_t record, std::uint16_t sequence) {
  // The record number fills the low 48 bits and the sequence number the top 16: record 5 with
  // sequence 1 is 0x0001000000000005.
  return static_cast<std::uint64_t>(record) | (static_cast<std::uint64_t>(sequence) << 48);
}

std::uint64_t FileTimeOf(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  // Noon UTC keeps the calendar date the same in time zones less than 12 hours away. Dates before
  // 1970 wrap here, and adding the 1601 offset brings them back to the right value.
  const auto seconds = static_cast<std::uint64_t>(date.time_since_epoch().count()) * 86400 + 12 * 3600;
  // NTFS counts in steps of 100 nanoseconds, hence ten million to the second.
  return (seconds + kFileTimeUnixOffset) * 10'000'000ULL;
}

// Each run becomes a header byte, its length and its start relative to the run before. Runs of 8
// clusters at 100 and 4 at 90 give 11 08 64, then 11 04 F6 for the step of -10, then the closing
// 00.
std::vector<std::uint8_t> EncodeRuns(const RunList& runs) {
  std::vector<std::uint8_t> b;
  std::int64_t previous = 0;
  for (const Run& run : runs) {
    const unsigned lengthWidth = UnsignedWidth(run.clusters);
    unsigned offsetWidth = 0;
    std::int64_t delta = 0;
    // A sparse run has no offset bytes at all. It leaves previous alone, so the next run's step is
    // counted from the last run that has a place on disk.
    if (!run.IsSparse()) {
      delta = static_cast<std::int64_t>(run.lcn) - previous;
      offsetWidth = SignedWidth(delta);
      previous = static_cast<std::int64_t>(run.lcn);
    }
    // The low half of the byte is the width of the length, the high half that of the offset.
    b.push_back(static_cast<std::uint8_t>(lengthWidth | (offsetWidth << 4)));
    for (unsigned i = 0; i < lengthWidth; ++i) b.push_back(static_cast<std::uint8_t>(run.clusters >> (8 * i)));
    for (unsigned i = 0; i < offsetWidth; ++i) {
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
  }
  // A zero header byte ends the list; without it a reader would take the padding or the next
  // attribute for runs.
  b.push_back(0);
  return b;
}

std::vector<std::uint8_t> StandardInformationValue(std::uint64_t created, std::uint64_t modified) {
  std::vector<std::uint8_t> v(72, 0);
  Put(v, 0, created, 8);
  Put(v, 8, modified, 8);
  // The one modified time also fills the two time fields that follow it.
  Put(v, 16, modified, 8);
  Put(v, 24, modified, 8);
  Put(v, 32, 0x20, 4);  // archive
  return v;
}

std::vector<std::uint8_t> FileNameValue(std::uint64_t parentReference, std::u16string_view name,
                                        std::uint8_t nameSpace) {
  // Fields not set below, such as the times and sizes, stay zero. The name length is a single byte
  // counting UTF-16 units, so names must not exceed 255.
  std::vector<std::uint8_t> v(kFileNameFixed + 2 * name.size(), 0);
  Put(v, 0, parentReference, 8);
  Put(v, 64, name.size(), 1);
  Put(v, 65, nameSpace, 1);
  PutName(v, kFileNameFixed, name);
  return v;
}

// Lays a 16-byte root header, a 16-byte node header, an optional first entry and the closing
// entry. Without a first entry the value is 48 bytes long.
std::vector<std::uint8_t> IndexRootValue(std::uint32_t indexedType, std::optional<std::uint64_t> firstEntryParent,
                                         std::uint32_t allocatedExtra) {
  constexpr std::size_t kNodeHeader = 16;
  constexpr std::size_t kEntriesStart = 16 + kNodeHeader;
  constexpr std::size_t kEntryHeader = 16;
  constexpr std::uint32_t kLastEntry = 2;
  std::vector<std::uint8_t> v(kEntriesStart, 0);
  Put(v, 0, indexedType, 4);
  Put(v, 4, 1, 4);     // collation: file name
  Put(v, 8, 4096, 4);  // index block size
  Put(v, 12, 1, 1);
  std::size_t at = kEntriesStart;
  if (firstEntryParent) {
    const std::vector<std::uint8_t> stream = FileNameValue(*firstEntryParent, u"entry");
    // The name "entry" makes a stream of 76 bytes, 92 with the entry header, so the entry takes
    // 96. The entry length includes the padding, the stream length beside it does not.
    const std::size_t length = Align8(kEntryHeader + stream.size());
    v.resize(at + length, 0);
    Put(v, at, FileReference(64), 8);
    Put(v, at + 8, length, 2);
    Put(v, at + 10, stream.size(), 2);
    std::copy(stream.begin(), stream.end(), v.begin() + static_cast<std::ptrdiff_t>(at + kEntryHeader));
    at += length;
  }
  // The closing entry is a bare header with the last-entry flag; it is needed even in an empty
  // index, as it is what stops a reader.
  v.resize(at + kEntryHeader, 0);
  Put(v, at + 8, kEntryHeader, 2);
  Put(v, at + 12, kLastEntry, 4);
  // Node sizes are counted from the node header at offset 16, not from the start of the value.
  // With the first entry the value is 144 bytes and the total 128. allocatedExtra raises the
  // allocated size alone.
  const std::size_t total = v.size() - 16;
  Put(v, 16, kNodeHeader, 4);
  Put(v, 20, total, 4);
  Put(v, 24, total + allocatedExtra, 4);
  return v;
}

std::vector<std::uint8_t> AttributeListValue(const std::vector<ListEntryPlan>& entries) {
  std::vector<std::uint8_t> v;
  for (const ListEntryPlan& e : entries) {
    const std::size_t at = v.size();
    // An unnamed entry takes 32 bytes, and one with a 4-character name 26 + 8 = 34, rounded to 40.
    // Entries keep the order given; nothing sorts them.
    const std::size_t length = Align8(kListEntryFixed + 2 * e.name.size());
    v.resize(at + length, 0);
    Put(v, at, e.type, 4);
    Put(v, at + 4, length, 2);
    Put(v, at + 6, e.name.size(), 1);
    Put(v, at + 7, e.name.empty() ? 0 : kListEntryFixed, 1);
    Put(v, at + 8, e.startVcn, 8);
    Put(v, at + 16, e.fileReference, 8);
    Put(v, at + 24, e.attributeId, 2);
    PutName(v, at + kListEntryFixed, e.name);
  }
  return v;
}

// Lays out the attributes first and the header after them, since the header needs the space they
// use, and protects the sectors last.
std::vector<std::uint8_t> BuildRecord(const RecordPlan& plan) {
  if (plan.bytesPerSector == 0 || plan.size % plan.bytesPerSector != 0) throw std::invalid_argument("record size");
  // One element for the update-sequence number and one for each sector: 1024 / 512 + 1 = 3.
  const auto usaCount = static_cast<std::uint16_t>(plan.size / plan.bytesPerSector + 1);
  const std::size_t usaOffset = plan.layout == RecordLayout::Ntfs30 ? mft::USA_OFFSET_NTFS30 : mft::USA_OFFSET_NTFS31;
  const std::size_t first = FirstAttributeOffset(plan.layout, usaCount);
  // The header and the update-sequence array are reserved as zeros, so attributes can be appended
  // straight away.
  std::vector<std::uint8_t> r(first, 0);
  std::uint16_t index = 0;
  for (const AttributePlan& a : plan.attributes) {
    // The default id is the attribute's position in the plan, counted even when the plan gives an
    // id of its own.
    const std::vector<std::uint8_t> laid = LayAttribute(a, index++);
    r.insert(r.end(), laid.begin(), laid.end());
  }
  // Writing at the current size appends 8 bytes. Without the marker, whatever follows the last
  // attribute is zero fill.
  if (plan.endMarker) Put(r, r.size(), mft::ATTR_END, 8);
  // Taken before the record is filled up to its full size, because the header stores both the used
  // and the total size.
  const std::size_t inUse = Align8(r.size());
  if (inUse > plan.size) throw std::length_error("attributes do not fit the record");
  r.resize(plan.size, 0);

  Put(r, 0, mft::SIGNATURE_FILE, 4);
  Put(r, 4, usaOffset, 2);
  Put(r, 6, usaCount, 2);
  Put(r, 16, 1, 2);  // sequence number
  Put(r, 18, 1, 2);  // hard links
  Put(r, 20, first, 2);
  Put(r, 22, plan.flags, 2);
  Put(r, 24, inUse, 4);
  Put(r, 28, plan.size, 4);
  Put(r, 32, plan.baseRecord, 8);
  Put(r, 40, index, 2);  // next attribute id
  // The Ntfs31 layout has a field for the record's own number; for Ntfs30 these bytes are not set
  // here.
  if (plan.layout == RecordLayout::Ntfs31) Put(r, 44, plan.number, 4);

  // The inverse of the fixups: the update-sequence number goes into every sector's last two bytes.
  Put(r, usaOffset, plan.updateSequence, 2);
  // The real bytes are saved to the array before being overwritten. With 512-byte sectors these
  // are at 510 and 1022. This has to be the last step, since a later write to a sector's end would
  // damage the mark, and a reader would restore the old bytes over it.
  for (std::size_t i = 1; i < usaCount; ++i) {
    const std::size_t tail = i * plan.bytesPerSector - 2;
    r[usaOffset + 2 * i] = r[tail];
    r[usaOffset + 2 * i + 1] = r[tail + 1];
    Put(r, tail, plan.updateSequence, 2);
  }
  return r;
}

// Nothing is laid out yet: the calls that follow just fill the plan, in whatever order they are
// made.
RecordBuilder::RecordBuilder(std::uint32_t number, RecordLayout layout, std::uint32_t size,
                             std::uint32_t bytesPerSector) {
  plan.layout = layout;
  plan.size = size;
  plan.bytesPerSector = bytesPerSector;
  plan.number = number;
}

RecordBuilder& RecordBuilder::Flags(std::uint16_t flags) {
  plan.flags = flags;
  return *this;
}

RecordBuilder& RecordBuilder::BaseRecord(std::uint64_t reference) {
  plan.baseRecord = reference;
  return *this;
}

RecordBuilder& RecordBuilder::Add(AttributePlan attribute) {
  // Attributes end up in the record in the order they are added, so callers add them in the order
  // they want on disk.
  plan.attributes.push_back(std::move(attribute));
  return *this;
}

RecordBuilder& RecordBuilder::StandardInformation(std::uint64_t created, std::uint64_t modified) {
  return Add({.type = mft::ATTR_STANDARD_INFORMATION, .value = StandardInformationValue(created, modified)});
}

RecordBuilder& RecordBuilder::FileName(std::uint32_t parent, std::u16string_view name, std::uint8_t nameSpace) {
  // parent is a plain record number; it becomes a full reference here with the default sequence
  // number.
  return Add({.type = mft::ATTR_FILE_NAME, .value = FileNameValue(FileReference(parent), name, nameSpace)});
}

RecordBuilder& RecordBuilder::ResidentData(std::span<const std::uint8_t> content, std::u16string_view streamName) {
  return Add({.type = mft::ATTR_DATA,
              .name = std::u16string(streamName),
              .value = std::vector<std::uint8_t>(content.begin(), content.end())});
}

RecordBuilder& RecordBuilder::NonResidentData(const RunList& runs, std::uint64_t dataSize,
                                              std::u16string_view streamName, std::uint16_t flags) {
  // Compression unit 4 means 2^4 = 16 clusters. The same flag makes LayAttribute choose the longer
  // header. The runs are only described here; their clusters must be written separately.
  return Add({.type = mft::ATTR_DATA,
              .name = std::u16string(streamName),
              .flags = flags,
              .nonResident = true,
              .runs = runs,
              .dataSize = dataSize,
              .compressionUnit = static_cast<std::uint16_t>((flags & ATTR_FLAG_COMPRESSED) != 0 ? 4 : 0)});
}

RecordBuilder& RecordBuilder::IndexRoot(std::optional<std::uint32_t> firstEntryParent) {
  std::optional<std::uint64_t> parent;
  // Without a parent the index gets its closing entry alone.
  if (firstEntryParent) parent = FileReference(*firstEntryParent);
  return Add({.type = mft::ATTR_INDEX_ROOT, .name = u"$I30", .value = IndexRootValue(mft::ATTR_FILE_NAME, parent)});
}

RecordBuilder& RecordBuilder::ResidentAttributeList(const std::vector<ListEntryPlan>& entries) {
  return Add({.type = mft::ATTR_ATTRIBUTE_LIST, .value = AttributeListValue(entries)});
}

RecordBuilder& RecordBuilder::NonResidentAttributeList(const RunList& runs, std::uint64_t dataSize) {
  // The record holds the runs only; the list's bytes, as AttributeListValue makes them, have to be
  // written to those clusters separately.
  return Add({.type = mft::ATTR_ATTRIBUTE_LIST, .nonResident = true, .runs = runs, .dataSize = dataSize});
}

NtfsVolumeBuilder::NtfsVolumeBuilder(VolumeLayout layout) : layout_(std::move(layout)) {
  // The first run must have a place on disk, because the boot sector and the mirror copy both use
  // its cluster number.
  if (layout_.mftRuns.empty() || layout_.mftRuns.front().IsSparse()) throw std::invalid_argument("MFT runs");
  image_.assign(layout_.totalSectors * layout_.bytesPerSector, 0);
  created = FileTimeOf(2019, 7, 14);
  modified = FileTimeOf(2023, 2, 9);
  const std::uint64_t clusterBytes = BytesPerCluster();
  // The first cluster past the mirror's four records, rounded up: four records of 1024 bytes fill
  // one cluster of 4096, or two of 2048.
  std::uint64_t end = layout_.mirrorCluster + (4ULL * layout_.mftRecordSize + clusterBytes - 1) / clusterBytes;
  std::uint64_t records = 0;
  for (const Run& run : layout_.mftRuns) {
    // Allocation starts behind the mirror and each MFT run, so file data cannot overwrite them.
    // Gaps between them are not used.
    if (!run.IsSparse()) end = std::max(end, run.lcn + run.clusters);
    records += run.clusters;
  }
  // records has counted clusters up to here, sparse ones included. 16 clusters of 4096 bytes give
  // 64 flags for 1024-byte records.
  recordPut_.assign(records * clusterBytes / layout_.mftRecordSize, false);
  nextFreeCluster_ = end;
  if (!layout_.mftExtensionRecords.empty() && layout_.mftAttributeList == AttributeListKind::NonResident) {
    // The cluster is set aside before any file data is placed; WriteMftRecordZero fills it at the
    // end.
    attributeListCluster_ = AllocateClusters(1);
  }
}

std::uint32_t NtfsVolumeBuilder::BytesPerCluster() const {
  return static_cast<std::uint32_t>(layout_.bytesPerSector) * layout_.sectorsPerCluster;
}

RecordBuilder NtfsVolumeBuilder::NewRecord(std::uint32_t number) const {
  return RecordBuilder(number, layout_.recordLayout, layout_.mftRecordSize);
}

// Gives image offset and length for each part of a record, in order, or nothing if any part is
// sparse or lies past the last run. With 512-byte clusters in one-cluster runs, a 1024-byte record
// 1 comes from the third and fourth runs as two pieces of 512.
std::vector<std::pair<std::uint64_t, std::uint64_t>> NtfsVolumeBuilder::RecordPieces(std::uint32_t number) const {
  // The MFT is one stream over its runs: a record runs on into the next run where one ends inside it.
  const std::uint64_t clusterBytes = BytesPerCluster();
  std::uint64_t offset = std::uint64_t{number} * layout_.mftRecordSize;
  std::uint64_t left = layout_.mftRecordSize;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const Run& run : layout_.mftRuns) {
    const std::uint64_t runBytes = run.clusters * clusterBytes;
    if (offset >= runBytes) {
      // The offset becomes relative to the next run as each earlier one is passed.
      offset -= runBytes;
      continue;
    }
    if (run.IsSparse()) return {};
    const std::uint64_t take = std::min(left, runBytes - offset);
    pieces.emplace_back(run.lcn * clusterBytes + offset, take);
    left -= take;
    // A record that goes on into another run continues at that run's first byte.
    offset = 0;
    if (left == 0) return pieces;
  }
  return {};
}

std::optional<std::uint64_t> NtfsVolumeBuilder::RecordOffset(std::uint32_t number) const {
  const auto pieces = RecordPieces(number);
  if (pieces.empty()) return std::nullopt;
  // Just the start of the first piece; the rest of a split record does not follow it there.
  return pieces.front().first;
}

void NtfsVolumeBuilder::PutRecord(std::uint32_t number, std::span<const std::uint8_t> record) {
  const auto pieces = RecordPieces(number);
  if (pieces.empty() || record.size() != layout_.mftRecordSize) throw std::out_of_range("record outside the MFT");
  std::size_t done = 0;
  for (const auto& [offset, length] : pieces) {
    // Checked for each piece as it comes, so earlier pieces may already be in the image when a
    // later one throws.
    if (offset + length > image_.size()) throw std::out_of_range("record outside the image");
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(done), length,
                image_.begin() + static_cast<std::ptrdiff_t>(offset));
    done += static_cast<std::size_t>(length);
  }
  // Finish looks at the flag of record 0 to decide whether to write its own.
  recordPut_[number] = true;
}

// The root folder is its own parent, so a walk up the parents ends here.
void NtfsVolumeBuilder::AddRootFolder() { AddFolder(mft::ROOT_RECORD, mft::ROOT_RECORD, u"."); }

void NtfsVolumeBuilder::AddFolder(std::uint32_t number, std::uint32_t parent, std::u16string_view name,
                                  std::uint16_t flags) {
  // The times are those in created and modified at the moment of the call; changing the fields
  // later does not touch records already put.
  PutRecord(NewRecord(number).Flags(flags).StandardInformation(created, modified).FileName(parent, name).IndexRoot());
}

void NtfsVolumeBuilder::AddFile(std::uint32_t number, std::uint32_t parent, std::u16string_view name,
                                std::span<const std::uint8_t> content, std::uint16_t flags) {
  constexpr std::size_t kResidentLimit = 256;
  RecordBuilder record = NewRecord(number);
  record.Flags(flags).StandardInformation(created, modified).FileName(parent, name);
  // Content of 256 bytes still goes into the record, 257 bytes go to clusters. Empty content is
  // stored in the record too, so an empty file has a data attribute without runs.
  if (content.size() <= kResidentLimit) {
    record.ResidentData(content);
  } else {
    record.NonResidentData(WriteData(content), content.size());
  }
  PutRecord(record);
}

// Clusters are handed out in rising order and never given back, so one allocation cannot overlap
// another.
std::uint64_t NtfsVolumeBuilder::AllocateClusters(std::uint64_t count) {
  const std::uint64_t lcn = nextFreeCluster_;
  nextFreeCluster_ += count;
  // The last sector holds the backup boot sector.
  if (nextFreeCluster_ * BytesPerCluster() > image_.size() - layout_.bytesPerSector) {
    throw std::length_error("volume full");
  }
  return lcn;
}

RunList NtfsVolumeBuilder::WriteData(std::span<const std::uint8_t> content) {
  if (content.empty()) return {};
  // Rounded up to whole clusters in a single run: 4097 bytes take two clusters of 4096. The unused
  // tail keeps the zeros the image began with.
  const std::uint64_t clusters = (content.size() + BytesPerCluster() - 1) / BytesPerCluster();
  const std::uint64_t lcn = AllocateClusters(clusters);
  WriteClusters(lcn, content);
  return {{static_cast<std::uint32_t>(clusters), lcn}};
}

void NtfsVolumeBuilder::WriteClusters(std::uint64_t lcn, std::span<const std::uint8_t> bytes) {
  // Any place inside the image is accepted, and nothing is reserved: clusters not taken through
  // AllocateClusters may be handed out again later.
  const std::uint64_t offset = lcn * BytesPerCluster();
  if (offset + bytes.size() > image_.size()) throw std::out_of_range("clusters outside the volume");
  std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Writes the record that describes the MFT itself, and with extension records also the attribute
// list that leads to them.
void NtfsVolumeBuilder::WriteMftRecordZero() {
  const RunList& runs = layout_.mftRuns;
  const std::vector<std::uint32_t>& extensions = layout_.mftExtensionRecords;
  const std::uint64_t clusterBytes = BytesPerCluster();
  // The size of the whole MFT over all its runs. Record 0 states it even when it maps just the
  // first run.
  const std::uint64_t dataSize = ClusterCount(runs) * clusterBytes;
  // One piece per record: record 0 keeps the first run, each extension record the next ones.
  std::vector<RunList> pieces(1, RunList{runs.front()});
  // Four runs with two extension records split into the first, the second, and the third with the
  // fourth, as the last record takes what remains. With no extension records all runs stay in
  // record 0.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (extensions.empty()) {
      pieces.front().push_back(runs[i]);
    } else if (pieces.size() <= extensions.size()) {
      pieces.push_back({runs[i]});
    } else {
      pieces.back().push_back(runs[i]);
    }
  }

  RecordBuilder zero = NewRecord(0);
  zero.StandardInformation(created, modified);
  constexpr std::uint16_t kDataId = 3;
  if (pieces.size() > 1) {
    // The ids here must equal those the attributes below are laid with, which is why the file name
    // and data attributes get explicit ones.
    std::vector<ListEntryPlan> entries = {
        {.type = mft::ATTR_STANDARD_INFORMATION, .fileReference = FileReference(0), .attributeId = 0},
        {.type = mft::ATTR_FILE_NAME, .fileReference = FileReference(0), .attributeId = 2},
        {.type = mft::ATTR_DATA, .fileReference = FileReference(0), .attributeId = kDataId}};
    // Each piece starts at the VCN where the one before ended, and its list entry and its
    // attribute carry the same value. With pieces of 16 and 8 clusters, the second starts at 16.
    std::uint64_t vcn = ClusterCount(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      entries.push_back({.type = mft::ATTR_DATA, .startVcn = vcn, .fileReference = FileReference(extensions[i - 1])});
      RecordBuilder extension = NewRecord(extensions[i - 1]);
      // The reference back to record 0 marks this as an extension and not a file of its own.
      extension.BaseRecord(FileReference(0));
      extension.Add({.type = mft::ATTR_DATA, .id = 0, .nonResident = true, .runs = pieces[i], .startVcn = vcn});
      PutRecord(extension);
      vcn += ClusterCount(pieces[i]);
    }
    const std::vector<std::uint8_t> list = AttributeListValue(entries);
    // The list is added after the standard information and before the file name, which keeps the
    // attributes in rising order of type, as NTFS stores them.
    if (layout_.mftAttributeList == AttributeListKind::NonResident) {
      WriteClusters(attributeListCluster_, list);
      zero.Add({.type = mft::ATTR_ATTRIBUTE_LIST,
                .nonResident = true,
                .runs = {{1, attributeListCluster_}},
                .dataSize = list.size()});
    } else {
      zero.Add({.type = mft::ATTR_ATTRIBUTE_LIST, .value = list});
    }
  }
  zero.Add({.type = mft::ATTR_FILE_NAME,
            .id = 2,
            .value = FileNameValue(FileReference(mft::ROOT_RECORD), u"$MFT", NAMESPACE_WIN32_AND_DOS)});
  zero.Add({.type = mft::ATTR_DATA,
            .id = kDataId,
            .nonResident = true,
            .runs = pieces.front(),
            .dataSize = dataSize,
            .allocatedSize = dataSize});
  PutRecord(zero);
}

std::vector<std::uint8_t> NtfsVolumeBuilder::BootSector() const {
  // At least 512 bytes, since the signature is at 510 whatever the sector size.
  std::vector<std::uint8_t> b(std::max<std::size_t>(layout_.bytesPerSector, 512), 0);
  const std::uint8_t jump[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  std::copy(std::begin(jump), std::end(jump), b.begin());
  Put(b, 11, layout_.bytesPerSector, 2);
  Put(b, 13, layout_.sectorsPerCluster, 1);
  Put(b, 21, 0xF8, 1);
  Put(b, 24, 63, 2);
  Put(b, 26, 255, 2);
  Put(b, 36, 0x80, 1);
  Put(b, 38, 0x80, 1);
  // One sector less than the image has, because the last one holds the backup and is not counted
  // in the volume.
  Put(b, 40, layout_.totalSectors - 1, 8);
  Put(b, 48, layout_.mftRuns.front().lcn, 8);
  Put(b, 56, layout_.mirrorCluster, 8);
  // Sizes of a cluster or more are stored as a cluster count, smaller ones as a negative power of
  // two. With 4096-byte clusters, 4096 gives 1 and 1024 gives -10, stored as 0xF6.
  const auto clustersPer = [&](std::uint32_t bytes) -> std::uint8_t {
    if (bytes >= BytesPerCluster()) return static_cast<std::uint8_t>(bytes / BytesPerCluster());
    unsigned shift = 0;
    while ((1U << shift) < bytes) ++shift;
    return static_cast<std::uint8_t>(-static_cast<int>(shift));
  };
  Put(b, 64, clustersPer(layout_.mftRecordSize), 1);
  Put(b, 68, clustersPer(4096), 1);
  Put(b, 72, layout_.serialNumber, 8);
  Put(b, 510, 0xAA55, 2);
  return b;
}

std::vector<std::uint8_t>& NtfsVolumeBuilder::Finish() {
  // Bytes a test changes in the returned image therefore survive a later WriteImage, which calls
  // Finish again.
  if (finished_) return image_;
  finished_ = true;
  // A record 0 put by the test is kept. This must precede the mirror copy, or the mirror would
  // hold an empty first record.
  if (!recordPut_[0]) WriteMftRecordZero();
  // The mirror holds the first four records.
  const std::uint64_t mirrorBytes = 4ULL * layout_.mftRecordSize;
  const std::uint64_t mftOffset = layout_.mftRuns.front().lcn * BytesPerCluster();
  const std::uint64_t mirrorOffset = layout_.mirrorCluster * BytesPerCluster();
  // The copy is one straight block, so the MFT's first run has to hold all four records.
  std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(mftOffset), mirrorBytes,
              image_.begin() + static_cast<std::ptrdiff_t>(mirrorOffset));
  const std::vector<std::uint8_t> boot = BootSector();
  std::copy(boot.begin(), boot.end(), image_.begin());
  // The backup copy goes into the last sector, which AllocateClusters keeps free of file data.
  std::copy(boot.begin(), boot.end(), image_.end() - static_cast<std::ptrdiff_t>(layout_.bytesPerSector));
  return image_;
}

void NtfsVolumeBuilder::WriteImage(const std::filesystem::path& path) { WriteFileBytes(path, Finish()); }

}  // namespace ntfs_test

}  // namespace vqu
