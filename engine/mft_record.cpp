/*
 * Turns the raw bytes of an MFT record into plain structs and keeps no state between calls.
 * ReadAttribute yields a descriptor made of offsets and lengths; ResidentValue and AttributeName
 * then need that descriptor together with the same record bytes to reach the value or name. A
 * resident value is a view into the caller's buffer and lives only as long as it, while names are
 * copied out.
 */
#include "engine/mft_record.h"

#include "engine/le.h"

namespace vqu {

MftHeader ReadMftHeader(RecordBytes r) {
  MftHeader h;
  h.signature = le::U32(r, 0);
  h.usaOffset = le::U16(r, 4);
  h.usaCount = le::U16(r, 6);
  h.firstAttribute = le::U16(r, 20);
  h.flags = le::U16(r, 22);
  h.bytesInUse = le::U32(r, 24);
  h.bytesAllocated = le::U32(r, 28);
  h.baseRecord = le::U64(r, 32);
  h.recordNumber = le::U32(r, 44);
  return h;
}

std::optional<Attribute> ReadAttribute(RecordBytes r, std::size_t offset) {
  if (!le::Fits(r, offset, 4)) return std::nullopt;
  Attribute a;
  a.offset = offset;
  a.type = le::U32(r, offset);
  // Tested before the full header is required, so an end marker in the record's last 4 bytes is
  // still recognised.
  if (a.type == mft::ATTR_END) return a;
  constexpr std::size_t kResidentHeader = 24;
  if (!le::Fits(r, offset, kResidentHeader)) return std::nullopt;
  a.length = le::U32(r, offset + 4);
  if (!le::Fits(r, offset, a.length)) return std::nullopt;
  const auto attr = r.subspan(offset, a.length);
  a.nonResident = le::U8(attr, 8);
  a.nameLength = le::U8(attr, 9);
  a.nameOffset = le::U16(attr, 10);
  a.flags = le::U16(attr, 12);
  a.id = le::U16(attr, 14);
  if (a.nonResident == 0) {
    a.valueLength = le::U32(attr, 16);
    a.valueOffset = le::U16(attr, 20);
  } else {
    constexpr std::size_t kNonResidentHeader = 56;
    // The data size, the last field every non-resident header must hold, occupies bytes 48 to 55.
    if (a.length < kNonResidentHeader) return std::nullopt;
    a.startVcn = le::U64(attr, 16);
    a.lastVcn = le::U64(attr, 24);
    a.runsOffset = le::U16(attr, 32);
    a.compressionUnit = le::U16(attr, 34);
    a.dataSize = le::U64(attr, 48);
    constexpr std::size_t kInitializedSize = 56;
    // A length of 56 to 63 falls back to the data size; from 64 on the field itself is read.
    a.initializedSize = le::Fits(attr, kInitializedSize, 8) ? le::U64(attr, kInitializedSize) : a.dataSize;
  }
  return a;
}

RecordBytes ResidentValue(RecordBytes r, const Attribute& a) {
  // Summed in 64 bits: a value offset of 24 plus a length of 0xFFFFFFF0 would wrap to 8 in 32 bits
  // and pass the check below.
  const std::uint64_t start = static_cast<std::uint64_t>(a.offset) + a.valueOffset;
  if (a.nonResident != 0 || static_cast<std::uint64_t>(a.valueOffset) + a.valueLength > a.length ||
      !le::Fits(r, start, a.valueLength)) {
    return {};
  }
  return r.subspan(start, a.valueLength);
}

namespace {

// `length` UTF-16 units at `offset` of `bytes`, or nothing when they do not lie inside.
std::u16string NameAt(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint8_t length) {
  std::u16string name;
  if (!le::Fits(bytes, offset, std::uint64_t{2} * length)) return name;
  name.resize(length);
  for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char16_t>(le::U16(bytes, offset + 2 * i));
  return name;
}

}  // namespace

std::u16string AttributeName(RecordBytes r, const Attribute& a) {
  if (!a.HasName() || !le::Fits(r, a.offset, a.length)) return {};
  // The name offset counts from the attribute header, and the subspan keeps a name from running
  // into the next attribute.
  return NameAt(r.subspan(a.offset, a.length), a.nameOffset, a.nameLength);
}

std::optional<ListEntry> ReadListEntry(std::span<const std::uint8_t> b, std::size_t offset) {
  if (!le::Fits(b, offset, LIST_ENTRY_MIN_SIZE)) return std::nullopt;
  ListEntry e;
  e.type = le::U32(b, offset);
  e.length = le::U16(b, offset + 4);
  e.nameLength = le::U8(b, offset + 6);
  e.nameOffset = le::U8(b, offset + 7);
  e.startVcn = le::U64(b, offset + 8);
  e.fileReference = le::U32(b, offset + 16);
  e.attributeId = le::U16(b, offset + 24);
  // A bad entry length costs only the name: the fixed fields are still returned, so HasName() can
  // be true while `name` is empty.
  if (e.HasName() && e.length >= LIST_ENTRY_MIN_SIZE && le::Fits(b, offset, e.length)) {
    e.name = NameAt(b.subspan(offset, e.length), e.nameOffset, e.nameLength);
  }
  return e;
}

}  // namespace vqu
