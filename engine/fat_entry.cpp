#include "engine/fat_entry.h"

#include <algorithm>
#include <string_view>

#include "engine/le.h"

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
  return field.first(length);
}

void AppendWidened(std::u16string& name, EntryBytes bytes) {
  for (std::uint8_t byte : bytes) name.push_back(static_cast<char16_t>(byte));
}

}  // namespace

std::uint32_t EntryCluster(EntryBytes entry) {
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
  const std::size_t nul = piece.find(u'\0');
  if (nul != std::u16string::npos) piece.resize(nul);
  while (!piece.empty() && (piece.back() == u' ' || piece.back() == u'\u00FF')) piece.pop_back();
  return piece;
}

std::u16string ShortEntryName(EntryBytes entry) {
  if (!le::Fits(entry, 0, fatdir::SHORT_NAME_LENGTH)) return {};
  std::u16string name;
  AppendWidened(name, TrimSpaces(entry.subspan(fatdir::BASE_NAME, fatdir::BASE_NAME_LENGTH)));
  const EntryBytes extension = TrimSpaces(entry.subspan(fatdir::EXTENSION, fatdir::EXTENSION_LENGTH));
  if (!extension.empty()) {
    name.push_back(u'.');
    AppendWidened(name, extension);
  }
  if (entry[0] == fatdir::DELETED && !name.empty()) name[0] = fatdir::DELETED_NAME_INITIAL;
  return name;
}
