#include "output/folder_names.h"

#include <unordered_set>

#include "output/rename_rules.h"
#include "output/safe_name.h"
#include "platform/utf.h"

namespace vqu {

namespace {

// Room kept for " (NNNNNN)" when an over-long name is numbered.
constexpr std::size_t kNumberRoom = 16;

// At most `limit` bytes, cut before a UTF-8 sequence starts.
std::string CutUtf8(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

// The safe name, never empty: a folder cannot hold an entry without a name.
std::string EntryName(std::u16string_view name) {
  std::string safe = CutUtf8(SafeItemName(name), OUTPUT_NAME_MAX);
  return safe.empty() ? std::string("_") : safe;
}

}  // namespace

std::vector<std::string> DistinctFolderNames(std::span<const FolderItem> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const FolderItem& item : items) names.push_back(EntryName(item.name));
  // Every item's own name is reserved first, so that a number never takes the name of a later item.
  const std::unordered_set<std::string> own(names.begin(), names.end());
  std::unordered_set<std::string> used;
  used.reserve(names.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (used.insert(names[i]).second) continue;
    const std::u16string base = ToUtf16(CutUtf8(names[i], OUTPUT_NAME_MAX - kNumberRoom));
    for (std::uint64_t number = 2;; ++number) {
      std::string candidate = ToUtf8(NumberedName(base, number, items[i].folder));
      if (!own.contains(candidate) && used.insert(candidate).second) {
        names[i] = std::move(candidate);
        break;
      }
    }
  }
  return names;
}

}  // namespace vqu
