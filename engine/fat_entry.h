#pragma once
// FAT directory entries: the fields the scan reads and the names they carry. Pure functions on entry
// bytes; every read is bounds-checked, so a short buffer yields zeros, never a read past its end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vqu {

namespace fatdir {
inline constexpr std::size_t ENTRY_SIZE = 32;
inline constexpr std::size_t BASE_NAME = 0;
inline constexpr std::size_t BASE_NAME_LENGTH = 8;
inline constexpr std::size_t EXTENSION = 8;
inline constexpr std::size_t EXTENSION_LENGTH = 3;
inline constexpr std::size_t SHORT_NAME_LENGTH = BASE_NAME_LENGTH + EXTENSION_LENGTH;
inline constexpr std::size_t ATTRIBUTES = 11;
// The case byte of a short entry; the type byte of a long-name entry.
inline constexpr std::size_t CASE_BYTE = 12;
// 10 ms steps (0 to 199) on top of the creation time.
inline constexpr std::size_t CREATE_TIME_10MS = 13;
inline constexpr std::size_t CREATE_TIME = 14;
inline constexpr std::size_t CREATE_DATE = 16;
inline constexpr std::size_t ACCESS_DATE = 18;
inline constexpr std::size_t WRITE_TIME = 22;
inline constexpr std::size_t WRITE_DATE = 24;
inline constexpr std::size_t CLUSTER_HIGH = 20;
inline constexpr std::size_t CLUSTER_LOW = 26;
inline constexpr std::size_t FILE_SIZE = 28;

inline constexpr std::uint8_t END_OF_FOLDER = 0x00;
inline constexpr std::uint8_t DELETED = 0xE5;
// The first byte of a live name whose first character is 0xE5.
inline constexpr std::uint8_t KANJI_LEAD = 0x05;
// Case byte bits: the base name, the extension shown in lower case.
inline constexpr std::uint8_t CASE_LOWER_BASE = 0x08;
inline constexpr std::uint8_t CASE_LOWER_EXTENSION = 0x10;
inline constexpr char16_t DELETED_NAME_INITIAL = u'X';

inline constexpr std::uint8_t ATTR_VOLUME_LABEL = 0x08;
inline constexpr std::uint8_t ATTR_FOLDER = 0x10;
inline constexpr std::uint8_t ATTR_LONG_NAME = 0x0F;

// Long-name entry: 13 UTF-16 characters in three pieces.
struct LongNameSpan {
  std::size_t offset;
  std::size_t characters;
};
inline constexpr LongNameSpan LONG_NAME_SPANS[] = {{1, 5}, {14, 6}, {28, 2}};
inline constexpr std::size_t LONG_NAME_PIECE_LENGTH = 13;
}  // namespace fatdir

using EntryBytes = std::span<const std::uint8_t>;

// First cluster: high 16 bits at 20, low 16 bits at 26.
std::uint32_t EntryCluster(EntryBytes entry);

// True when `buffer` starts with a "." entry followed by a ".." entry: the first cluster of a folder.
bool StartsWithDotEntries(EntryBytes buffer);

// The 13 characters of a long-name entry, cut at the first NUL, without trailing U+0020 and U+00FF.
std::u16string LongNamePiece(EntryBytes entry);

// The 8.3 name of a short entry in the OEM code page, its parts in lower case where the case byte
// says so; a deleted entry's lost first character shows as "X".
std::u16string ShortEntryName(EntryBytes entry);

}  // namespace vqu
