#include "output/excluded_types.h"

#include <algorithm>

#include "engine/tree_walk.h"
#include "output/selection.h"

namespace vqu {

namespace {

constexpr std::u16string_view kBadExtensionCharacters = u"\"*/:<>?\\|";

// Letter case folded for the common alphabets (Latin with Latin-1, Greek, Cyrillic), so "DOC" and "doc",
// or "ÄRZTE" and "ärzte", count as one extension.
char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

bool IsListed(const ExcludedTypes& types, std::u16string_view extension) {
  return std::ranges::any_of(types.list,
                             [&](const std::u16string& entry) { return EqualIgnoringCase(entry, extension); });
}

}  // namespace

bool EndsWithBadExtensionCharacter(std::u16string_view text) {
  return !text.empty() && kBadExtensionCharacters.find(text.back()) != std::u16string_view::npos;
}

bool ExtensionTooLong(std::u16string_view text) { return text.size() >= EXTENSION_TOO_LONG; }

bool AddExcludedType(ExcludedTypes& types, std::u16string_view text, bool allowSpace) {
  // ".doc" is how many people write the extension doc.
  if (!text.empty() && text.front() == u'.') text.remove_prefix(1);
  if (text.empty()) return false;
  if (!allowSpace && text.find(u' ') != std::u16string_view::npos) return false;
  if (std::ranges::find(types.list, text) != types.list.end()) return false;
  types.list.emplace_front(text);
  return true;
}

std::vector<std::u16string> AddExcludedTypesFromText(ExcludedTypes& types, std::u16string_view text) {
  std::vector<std::u16string> refused;
  for (;;) {
    const std::size_t comma = text.find(u',');
    std::u16string_view entry = text.substr(0, comma);
    // "doc, txt" on a command line names two types; spaces around an entry are not part of it.
    while (!entry.empty() && entry.front() == u' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == u' ') entry.remove_suffix(1);
    if (!AddExcludedType(types, entry, false)) refused.emplace_back(entry);
    if (comma == std::u16string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return refused;
}

void ClearExcludedTypes(ExcludedTypes& types) { types.list.clear(); }

std::u16string_view FileExtension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view{} : name.substr(dot + 1);
}

std::uint32_t ApplyExcludedTypes(const ExcludedTypes& types, NODE* first, SelectionTotals& totals,
                                 std::vector<const NODE*>* unmarked) {
  std::uint32_t count = 0;
  WalkChain(first, [&](NODE& node) {
    if (node.checked == 0) return WalkStep::SkipChildren;
    if (node.IsFolder()) return WalkStep::Continue;
    if (IsListed(types, FileExtension(NameText(node.name)))) {
      node.checked = 0;
      ++count;
      if (unmarked != nullptr) unmarked->push_back(&node);
      // The save job counts its progress and numbers its archives by these totals.
      if (totals.selectedFiles != 0) --totals.selectedFiles;
      totals.selectedBytes -= std::min(totals.selectedBytes, node.size);
    }
    return WalkStep::SkipChildren;
  });
  return count;
}

}  // namespace vqu
