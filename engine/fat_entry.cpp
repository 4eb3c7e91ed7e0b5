/*
 * Turns raw directory-entry bytes into a first cluster, a folder-start test and UTF-16 names,
 * keeping no state between calls. A long name spans several entries, so its pieces come out one
 * entry at a time and the caller joins them. The short name is built separately, and the scan uses
 * it when no long name was collected.
 */
#include "engine/fat_entry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/le.h"
#include "engine/oem_names.h"

namespace vqu {

namespace {

constexpr std::string_view DOT_NAME = ".          ";
constexpr std::string_view DOT_DOT_NAME = "..         ";

bool HasShortName(EntryBytes buffer, std::size_t offset, std::string_view name) {
  if (!le::Fits(buffer, offset, name.size())) return false;
  return std::equal(name.begin(), name.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

// The bytes of a space-padded name field without its trailing spaces.
EntryBytes TrimSpaces(EntryBytes field) {
  std::size_t length = field.size();
  while (length > 0 && field[length - 1] == ' ') --length;
  // An all-space field gives an empty view, which ShortEntryName takes as no extension.
  return field.first(length);
}

// One part of an 8.3 name, lower-cased (A to Z, as Windows and Linux show it) when its case bit says so.
std::u16string NamePart(EntryBytes bytes, bool lowerCase) {
  std::u16string part = DecodeOemName(bytes);
  // Lower-casing follows decoding, so the second byte of a double-byte character is never mistaken
  // for a letter.
  if (lowerCase) {
    for (char16_t& c : part) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return part;
}

}  // namespace

std::uint32_t EntryCluster(EntryBytes entry) {
  // The high half is widened before the shift: high 0x0001 and low 0x0002 give 0x00010002.
  return (static_cast<std::uint32_t>(le::U16(entry, fatdir::CLUSTER_HIGH)) << 16) | le::U16(entry, fatdir::CLUSTER_LOW);
}

bool StartsWithDotEntries(EntryBytes buffer) {
  return HasShortName(buffer, 0, DOT_NAME) && HasShortName(buffer, fatdir::ENTRY_SIZE, DOT_DOT_NAME);
}

std::u16string LongNamePiece(EntryBytes entry) {
  std::u16string piece;
  piece.reserve(fatdir::LONG_NAME_PIECE_LENGTH);
  for (const fatdir::LongNameSpan& span : fatdir::LONG_NAME_SPANS) {
    for (std::size_t i = 0; i < span.characters; ++i) piece.push_back(le::U16(entry, span.offset + 2 * i));
  }
  // Cutting comes before trimming, because the 0xFFFF filler after the NUL would stop the trim.
  const std::size_t nul = piece.find(u'\0');
  if (nul != std::u16string::npos) piece.resize(nul);
  while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\u00FF')) piece.pop_back();
  return piece;
}

std::u16string ShortEntryName(EntryBytes entry) {
  // The copy, the subspan and entry[0] below are unchecked and rely on these 11 bytes.
  if (!le::Fits(entry, 0, fatdir::SHORT_NAME_LENGTH)) return {};
  const std::uint8_t caseBits = le::U8(entry, fatdir::CASE_BYTE);
  std::array<std::uint8_t, fatdir::BASE_NAME_LENGTH> base{};
  std::copy_n(entry.begin() + fatdir::BASE_NAME, base.size(), base.begin());
  // A name whose first character really is 0xE5 stores it as 0x05, since 0xE5 marks a deleted entry.
  if (base[0] == fatdir::KANJI_LEAD) base[0] = fatdir::DELETED;
  std::u16string name = NamePart(TrimSpaces(base), (caseBits & fatdir::CASE_LOWER_BASE) != 0);
  const EntryBytes extension = TrimSpaces(entry.subspan(fatdir::EXTENSION, fatdir::EXTENSION_LENGTH));
  if (!extension.empty()) {
    name.push_back(u'.');
    name += NamePart(extension, (caseBits & fatdir::CASE_LOWER_EXTENSION) != 0);
  }
  // Tests the stored byte, not base[0], which is also 0xE5 for a live name stored with 0x05.
  if (entry[0] == fatdir::DELETED && !name.empty()) name[0] = fatdir::DELETED_NAME_INITIAL;
  return name;
}

}  // namespace vqu
