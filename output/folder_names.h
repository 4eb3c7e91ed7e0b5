#pragma once
// The names one folder's found items take as entries of a real folder that lists them all at once (a
// mount of the found tree): each made safe (safe_name.h) and cut to OUTPUT_NAME_MAX bytes, then every
// name taken by an earlier item numbered "name (2).ext", "name (3).ext", ... (rename_rules.h). An item
// keeps its own name whenever an earlier one does not hold it, and a number never takes a name another
// item has, so the same items in the same order get the same names every time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqu {

struct FolderItem {
  std::u16string_view name;
  bool folder = false;
};

// One distinct, non-empty name per item, in the items' order.
std::vector<std::string> DistinctFolderNames(std::span<const FolderItem> items);

}  // namespace vqu
