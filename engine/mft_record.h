#pragma once
// Views of an MFT record's header, its attributes and attribute-list entries. Every view is read with
// bounds checks against the record buffer; a view that does not fit is not returned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vqu {

namespace mft {
inline constexpr std::uint32_t SIGNATURE_FILE = 0x454C4946;  // "FILE"
inline constexpr std::uint16_t USA_OFFSET_NTFS30 = 0x2A;
inline constexpr std::uint16_t USA_OFFSET_NTFS31 = 0x30;
inline constexpr std::uint16_t RECORD_IN_USE = 1;
inline constexpr std::uint16_t RECORD_IS_DIRECTORY = 2;
// The system file $Bitmap: one bit per cluster of the volume, set while a file holds the cluster.
inline constexpr std::uint32_t BITMAP_RECORD = 6;

inline constexpr std::uint32_t ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr std::uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr std::uint32_t ATTR_FILE_NAME = 0x30;
inline constexpr std::uint32_t ATTR_DATA = 0x80;
inline constexpr std::uint32_t ATTR_INDEX_ROOT = 0x90;
inline constexpr std::uint32_t ATTR_LAST_KNOWN = 0x100;
inline constexpr std::uint32_t ATTR_END = 0xFFFFFFFF;
inline constexpr std::uint16_t ATTR_FLAG_COMPRESSED = 1;

inline constexpr std::uint8_t NAMESPACE_DOS = 2;
// The first MFT record number that holds user files; lower ones are the system files.
inline constexpr std::uint32_t ROOT_RECORD = 5;
}  // namespace mft

using RecordBytes = std::span<const std::uint8_t>;

struct MftHeader {
  std::uint32_t signature = 0;
  std::uint16_t usaOffset = 0;
  std::uint16_t usaCount = 0;
  std::uint16_t firstAttribute = 0;
  std::uint16_t flags = 0;
  std::uint32_t bytesInUse = 0;
  std::uint32_t bytesAllocated = 0;
  std::uint64_t baseRecord = 0;
  std::uint32_t recordNumber = 0;  // valid when usaOffset is 0x30
};

MftHeader ReadMftHeader(RecordBytes record);

struct Attribute {
  std::size_t offset = 0;  // of the attribute header in the record
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  std::uint8_t nonResident = 0;
  std::uint8_t nameLength = 0;
  std::uint16_t nameOffset = 0;
  std::uint16_t flags = 0;
  std::uint16_t id = 0;
  // Resident.
  std::uint32_t valueLength = 0;
  std::uint16_t valueOffset = 0;
  // Non-resident.
  std::uint64_t startVcn = 0;
  std::uint64_t lastVcn = 0;
  std::uint16_t runsOffset = 0;
  std::uint16_t compressionUnit = 0;
  std::uint64_t dataSize = 0;
  // Bytes of the data that were ever written; what lies past it reads as zeros. Only the first extent
  // (starting VCN 0) carries it; an attribute header too short to hold it leaves the data size.
  std::uint64_t initializedSize = 0;

  bool HasName() const { return nameLength != 0 && nameOffset != 0; }
  bool IsCompressed() const { return nonResident == 1 && (flags & mft::ATTR_FLAG_COMPRESSED) != 0; }
};

// The attribute whose header starts at `offset`, when its header and its whole length lie inside the
// record (the end marker yields an Attribute of type ATTR_END and length 0).
std::optional<Attribute> ReadAttribute(RecordBytes record, std::size_t offset);

// A resident attribute's value, or an empty span when it does not lie inside the attribute.
RecordBytes ResidentValue(RecordBytes record, const Attribute& attribute);
// An attribute's name (empty when it has none or it does not lie inside the attribute).
std::u16string AttributeName(RecordBytes record, const Attribute& attribute);

// Walks a record's attributes from the first-attribute offset while below bytes in use, stopping at the
// end marker or at an attribute that does not fit. The visitor returns false to stop.
template <typename Visitor>
void ForEachAttribute(RecordBytes record, Visitor&& visit) {
  const MftHeader header = ReadMftHeader(record);
  const std::size_t end = std::min<std::size_t>(header.bytesInUse, record.size());
  std::size_t offset = header.firstAttribute;
  while (offset < end) {
    const std::optional<Attribute> attribute = ReadAttribute(record, offset);
    if (!attribute || attribute->type == mft::ATTR_END || attribute->length == 0) return;
    if (!visit(*attribute)) return;
    offset += attribute->length;
  }
}

struct ListEntry {
  std::uint32_t type = 0;
  std::uint16_t length = 0;
  std::uint8_t nameLength = 0;
  std::uint8_t nameOffset = 0;
  std::uint64_t startVcn = 0;
  std::uint32_t fileReference = 0;  // low 32 bits: the record that holds the attribute
  std::uint16_t attributeId = 0;
  // The attribute's name when it has one that lies inside the entry.
  std::u16string name;

  bool HasName() const { return nameLength != 0 && nameOffset != 0; }
};

inline constexpr std::size_t LIST_ENTRY_MIN_SIZE = 26;

// The attribute-list entry at `offset`, when its fixed part lies inside `bytes`.
std::optional<ListEntry> ReadListEntry(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace vqu
