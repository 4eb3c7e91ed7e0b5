/*
 * Turns raw directory entry bytes into values the scan, copy and recoverable-share code can use,
 * without touching the disk. A whole set goes through one parser, which settles the set's size
 * first, then takes the extent, the name, the checksum result and the timestamps from it. The
 * extent parser also stands alone, for callers that hold just the one entry. Types are compared
 * with the in-use bit masked off, so live and deleted entries take the same path.
 */
#include "engine/exfat/exfat_entry_set.h"

#include <algorithm>

#include "engine/le.h"

namespace vqu {

namespace {

constexpr std::uint8_t TYPE_MASK = static_cast<std::uint8_t>(~exdir::IN_USE);
// UTC offset byte: bit 7 says the offset is recorded, bits 0-6 are a signed count of 15 minutes.
constexpr std::uint8_t UTC_OFFSET_VALID = 0x80;
constexpr int UTC_OFFSET_STEP_MINUTES = 15;

bool InUse(std::uint8_t type) { return (type & exdir::IN_USE) != 0; }

// The entry's type with the in-use bit cleared, so a deleted entry matches its live type.
std::uint8_t Kind(std::uint8_t type) { return type & TYPE_MASK; }

// Does no bounds check of its own: `index` must lie within a span already cut to whole entries.
std::span<const std::uint8_t> Entry(std::span<const std::uint8_t> entries, std::size_t index) {
  return entries.subspan(index * exdir::ENTRY_SIZE, exdir::ENTRY_SIZE);
}

}  // namespace

ExfatTimestamp DecodeExfatTimestamp(std::uint32_t stamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset) {
  ExfatTimestamp t;
  t.date = static_cast<std::uint16_t>(stamp >> 16);
  t.time = static_cast<std::uint16_t>(stamp & 0xFFFFU);
  t.tenMilliseconds = tenMilliseconds;
  // 0x84 gives 4 steps, +60 minutes; 0xEC gives 108 - 128 = -20 steps, -300 minutes. With bit 7
  // clear the offset stays empty, which is not the same as an offset of 0.
  if ((utcOffset & UTC_OFFSET_VALID) != 0) {
    // Sign-extend the 7-bit count.
    const int steps = (utcOffset & 0x40U) != 0 ? static_cast<int>(utcOffset & 0x7FU) - 0x80 : utcOffset & 0x3F;
    t.utcOffsetMinutes = steps * UTC_OFFSET_STEP_MINUTES;
  }
  return t;
}

Instant InstantOf(const ExfatTimestamp& stamp) {
  const Instant wallClock = InstantFromDos(stamp.date, stamp.time, stamp.tenMilliseconds);
  return stamp.utcOffsetMinutes ? ToUtc(wallClock, *stamp.utcOffsetMinutes) : wallClock;
}

std::optional<ExfatExtent> ParseStreamEntry(std::span<const std::uint8_t> entry) {
  if (entry.size() < exdir::ENTRY_SIZE || Kind(entry[0]) != Kind(exdir::TYPE_STREAM)) return std::nullopt;
  ExfatExtent extent;
  extent.noFatChain = (le::U8(entry, exdir::STREAM_FLAGS) & exdir::FLAG_NO_FAT_CHAIN) != 0;
  extent.firstCluster = le::U32(entry, exdir::FIRST_CLUSTER);
  extent.dataLength = le::U64(entry, exdir::DATA_LENGTH);
  extent.validDataLength = std::min(le::U64(entry, exdir::VALID_DATA_LENGTH), extent.dataLength);
  return extent;
}

std::uint16_t ExfatSetChecksum(std::span<const std::uint8_t> entries) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == exdir::SET_CHECKSUM || i == exdir::SET_CHECKSUM + 1) continue;
    std::uint8_t byte = entries[i];
    // Deleting clears this bit in each entry's type byte, so 0x05 is summed as 0x85.
    if (i % exdir::ENTRY_SIZE == 0) byte |= exdir::IN_USE;
    // Rotates right by one bit, then adds, modulo 65536: sum 0x0001 and byte 0x85 give 0x8085.
    sum = static_cast<std::uint16_t>(((sum & 1U) != 0 ? 0x8000U : 0U) + (sum >> 1) + byte);
  }
  return sum;
}

std::optional<ExfatEntrySet> ParseExfatEntrySet(std::span<const std::uint8_t> entries) {
  if (entries.size() < exdir::ENTRY_SIZE || Kind(entries[0]) != Kind(exdir::TYPE_FILE)) return std::nullopt;
  const std::uint8_t secondaries = entries[exdir::SECONDARY_COUNT];
  if (secondaries < exdir::MIN_SECONDARY_COUNT || secondaries > exdir::MAX_SECONDARY_COUNT) return std::nullopt;
  // At least 3 from here on, so entry 1 exists and `count - 2` below cannot wrap.
  const std::size_t count = std::size_t{secondaries} + 1;
  if (!le::Fits(entries, 0, count * exdir::ENTRY_SIZE)) return std::nullopt;
  // The buffer may run on into later entries; the checksum must cover this set alone.
  const auto set = entries.first(count * exdir::ENTRY_SIZE);
  const bool live = InUse(set[0]);
  const auto file = Entry(set, 0);
  const auto stream = Entry(set, 1);
  if (InUse(stream[0]) != live) return std::nullopt;
  const std::optional<ExfatExtent> extent = ParseStreamEntry(stream);
  if (!extent) return std::nullopt;

  const std::size_t nameLength = le::U8(stream, exdir::NAME_LENGTH);
  // Rounded up: 15 units need one entry, 16 need two.
  const std::size_t nameEntries = (nameLength + exdir::NAME_UNITS_PER_ENTRY - 1) / exdir::NAME_UNITS_PER_ENTRY;
  if (nameLength == 0 || nameEntries > count - 2) return std::nullopt;
  ExfatEntrySet result;
  result.name.reserve(nameLength);
  for (std::size_t i = 2; i < count; ++i) {
    const auto entry = Entry(set, i);
    if (InUse(entry[0]) != live || (entry[0] & exdir::SECONDARY) == 0) return std::nullopt;
    // Secondaries after the name may be of another kind; they still count towards the set's
    // length.
    if (i >= 2 + nameEntries) continue;
    if (Kind(entry[0]) != Kind(exdir::TYPE_NAME)) return std::nullopt;
    // Stops at the name's length, leaving out the last entry's unused units.
    for (std::size_t unit = 0; unit < exdir::NAME_UNITS_PER_ENTRY && result.name.size() < nameLength; ++unit) {
      result.name.push_back(static_cast<char16_t>(le::U16(entry, exdir::NAME + 2 * unit)));
    }
  }
  result.live = live;
  result.checksumMatches = ExfatSetChecksum(set) == le::U16(file, exdir::SET_CHECKSUM);
  result.attributes = le::U16(file, exdir::ATTRIBUTES);
  result.created = DecodeExfatTimestamp(le::U32(file, exdir::CREATED), le::U8(file, exdir::CREATED_10MS),
                                        le::U8(file, exdir::CREATED_UTC_OFFSET));
  result.modified = DecodeExfatTimestamp(le::U32(file, exdir::MODIFIED), le::U8(file, exdir::MODIFIED_10MS),
                                         le::U8(file, exdir::MODIFIED_UTC_OFFSET));
  // The access time has no 10 ms field, hence the 0.
  result.accessed = DecodeExfatTimestamp(le::U32(file, exdir::ACCESSED), 0, le::U8(file, exdir::ACCESSED_UTC_OFFSET));
  result.extent = *extent;
  // The folder parser steps ahead by this many entries.
  result.entryCount = count;
  return result;
}

}  // namespace vqu
