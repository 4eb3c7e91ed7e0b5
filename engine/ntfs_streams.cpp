/*
 * Collects the named data streams of an MFT record, and cuts a stream's name back out of an item's
 * name. The record's own attributes are gathered first; its attribute list, if there is one, then
 * leads to streams held in extension records. Both passes add through AddStream, so a repeated
 * name keeps its first size and empty streams are left out.
 */
#include "engine/ntfs_streams.h"

#include <algorithm>
#include <optional>

#include "engine/mft.h"
#include "engine/mft_map.h"
#include "engine/session.h"

namespace vqu {

namespace {

std::uint64_t StreamSize(const Attribute& a) {
  // A later extent yields 0, which AddStream drops, so it cannot enter a split stream with a wrong
  // size.
  if (a.nonResident == 0) return a.valueLength;
  // Only the first extent carries the sizes.
  return a.startVcn == 0 ? a.dataSize : 0;
}

void AddStream(std::vector<NamedStream>& streams, std::u16string name, std::uint64_t size) {
  if (name.empty() || size == 0) return;
  const bool known = std::any_of(streams.begin(), streams.end(), [&](const NamedStream& s) { return s.name == name; });
  if (!known) streams.push_back({std::move(name), size});
}

bool Known(const std::vector<NamedStream>& streams, std::u16string_view name) {
  return std::any_of(streams.begin(), streams.end(), [&](const NamedStream& s) { return s.name == name; });
}

}  // namespace

std::vector<NamedStream> NamedStreamsOf(ScanSession& s, RecordBytes record) {
  std::vector<NamedStream> streams;
  std::optional<Attribute> list;
  ForEachAttribute(record, [&](const Attribute& a) {
    if (a.type == mft::ATTR_ATTRIBUTE_LIST && !list) list = a;
    if (a.type == mft::ATTR_DATA && a.HasName()) AddStream(streams, AttributeName(record, a), StreamSize(a));
    return true;
  });
  if (!list) return streams;
  // Declared outside the branch because `entries` may view it for the whole walk below.
  std::vector<std::uint8_t> listBytes;
  std::span<const std::uint8_t> entries = ResidentValue(record, *list);
  if (list->nonResident != 0) {
    listBytes = ReadNonResidentList(s, AttributeRuns(record, *list), list->dataSize);
    entries = listBytes;
  }
  std::vector<std::uint8_t> extension;
  std::size_t offset = 0;
  while (const std::optional<ListEntry> entry = ReadListEntry(entries, offset)) {
    if (entry->type > mft::ATTR_LAST_KNOWN || entry->length < LIST_ENTRY_MIN_SIZE) break;
    // Moved on before the checks below, so that every `continue` reaches the next entry.
    offset += entry->length;
    if (entry->type != mft::ATTR_DATA || entry->name.empty() || entry->startVcn != 0 || Known(streams, entry->name)) {
      continue;
    }
    if (!ReadMftRecord(s, entry->fileReference, extension)) continue;
    ForEachAttribute(extension, [&](const Attribute& a) {
      // An extension record can hold several data attributes; the id picks the one this entry
      // means.
      if (a.type != mft::ATTR_DATA || a.id != entry->attributeId) return true;
      if (AttributeName(extension, a) == entry->name) AddStream(streams, entry->name, StreamSize(a));
      return false;
    });
  }
  return streams;
}

std::u16string StreamNameOf(const NODE& node) {
  const NameText text(node.name);
  const std::u16string_view name = text;
  const std::size_t stream = node.name.StreamLength();
  // For "a.txt:note" with a stream length of 4, the last four units give "note". A length that
  // leaves no room for the item's part gives an empty name.
  if (stream == 0 || stream >= name.size()) return {};
  return std::u16string(name.substr(name.size() - stream));
}

}  // namespace vqu
