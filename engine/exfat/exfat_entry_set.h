#pragma once
// exFAT directory entries: a file is a set of entries (file, stream extension, name pieces) that the
// parser reads into one value, live or deleted. Pure functions on entry bytes; every read is checked
// against the buffer, so a set cut short by its buffer's end is no set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/item_times.h"

namespace vqu {

namespace exdir {
inline constexpr std::size_t ENTRY_SIZE = 32;
inline constexpr std::uint8_t END_OF_FOLDER = 0x00;
// The type byte's top bit: the entry is in use; a deleted entry keeps the rest of its type.
inline constexpr std::uint8_t IN_USE = 0x80;
// Type bit 6: a secondary entry, one that belongs to the primary entry before it.
inline constexpr std::uint8_t SECONDARY = 0x40;
inline constexpr std::uint8_t TYPE_BITMAP = 0x81;
inline constexpr std::uint8_t TYPE_UPCASE = 0x82;
inline constexpr std::uint8_t TYPE_LABEL = 0x83;
inline constexpr std::uint8_t TYPE_FILE = 0x85;
inline constexpr std::uint8_t TYPE_STREAM = 0xC0;
inline constexpr std::uint8_t TYPE_NAME = 0xC1;

// File entry.
inline constexpr std::size_t SECONDARY_COUNT = 1;
inline constexpr std::size_t SET_CHECKSUM = 2;
inline constexpr std::size_t ATTRIBUTES = 4;
inline constexpr std::size_t CREATED = 8;
inline constexpr std::size_t MODIFIED = 12;
inline constexpr std::size_t ACCESSED = 16;
inline constexpr std::size_t CREATED_10MS = 20;
inline constexpr std::size_t MODIFIED_10MS = 21;
inline constexpr std::size_t CREATED_UTC_OFFSET = 22;
inline constexpr std::size_t MODIFIED_UTC_OFFSET = 23;
inline constexpr std::size_t ACCESSED_UTC_OFFSET = 24;
inline constexpr std::uint16_t ATTR_FOLDER = 0x10;
// A set holds a stream extension and one to seventeen name entries (255 units, 15 to an entry).
inline constexpr std::uint8_t MIN_SECONDARY_COUNT = 2;
inline constexpr std::uint8_t MAX_SECONDARY_COUNT = 18;

// Stream extension entry; the allocation bitmap and up-case table entries keep their first cluster and
// length at the same places.
inline constexpr std::size_t STREAM_FLAGS = 1;
inline constexpr std::size_t NAME_LENGTH = 3;
inline constexpr std::size_t VALID_DATA_LENGTH = 8;
inline constexpr std::size_t FIRST_CLUSTER = 20;
inline constexpr std::size_t DATA_LENGTH = 24;
// The data lies in consecutive clusters and the FAT holds no chain for it.
inline constexpr std::uint8_t FLAG_NO_FAT_CHAIN = 0x02;

// File name entry.
inline constexpr std::size_t NAME = 2;
inline constexpr std::size_t NAME_UNITS_PER_ENTRY = 15;
}  // namespace exdir

// A timestamp as the file entry keeps it: a DOS date and time (two-second steps), the 10 ms steps on
// top of them (0 to 199), and the offset from UTC when one was recorded.
struct ExfatTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenMilliseconds = 0;
  std::optional<int> utcOffsetMinutes;

  unsigned Year() const { return 1980U + (date >> 9); }
  unsigned Month() const { return (date >> 5) & 0x0FU; }
  unsigned Day() const { return date & 0x1FU; }
  unsigned Hour() const { return time >> 11; }
  unsigned Minute() const { return (time >> 5) & 0x3FU; }
  // Seconds with the 10 ms part's whole seconds; the rest of that part in Centiseconds.
  unsigned Second() const { return (time & 0x1FU) * 2U + tenMilliseconds / 100U; }
  unsigned Centiseconds() const { return tenMilliseconds % 100U; }
};

// The instant a timestamp names: in UTC when its offset was recorded, else a local time.
Instant InstantOf(const ExfatTimestamp& stamp);

// A stamp (date in the high half, time in the low), its 10 ms part and its UTC offset byte.
ExfatTimestamp DecodeExfatTimestamp(std::uint32_t stamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset);

// Where a file's data lies, as its stream extension says.
struct ExfatExtent {
  bool noFatChain = false;
  std::uint32_t firstCluster = 0;
  std::uint64_t validDataLength = 0;
  std::uint64_t dataLength = 0;
};

// The extent of a stream extension entry, live or deleted; none for another entry. A valid data length
// past the data length is cut to it.
std::optional<ExfatExtent> ParseStreamEntry(std::span<const std::uint8_t> entry);

struct ExfatEntrySet {
  bool live = false;
  // The set's checksum agrees with its entries; a set that fails it is kept when its parts agree.
  bool checksumMatches = false;
  std::uint16_t attributes = 0;
  ExfatTimestamp created;
  ExfatTimestamp modified;
  ExfatTimestamp accessed;
  ExfatExtent extent;
  std::u16string name;
  // Entries the set takes, the file entry included.
  std::size_t entryCount = 0;

  bool IsFolder() const { return (attributes & exdir::ATTR_FOLDER) != 0; }
};

// The checksum of the set's entries, with the in-use bit taken as set (a deleted set keeps the checksum
// it had while in use) and the checksum field itself left out.
std::uint16_t ExfatSetChecksum(std::span<const std::uint8_t> entries);

// The set starting at `entries` (a file entry, live or deleted): its file entry, a stream extension and
// as many name entries as the name needs, all live or all deleted, within the secondary count. None when
// the first entry is no file entry or the parts do not agree.
std::optional<ExfatEntrySet> ParseExfatEntrySet(std::span<const std::uint8_t> entries);

}  // namespace vqu
