/*
 * Climbs the parent links from an item, then writes the names in reverse; a node without a parent
 * gives an empty path.
 */
#include "engine/node_path.h"

#include <vector>

#include "platform/utf.h"

namespace vqu {

std::string NodePath(const NODE& node) {
  std::vector<const NODE*> chain;
  for (const NODE* n = &node; n != nullptr && n->parent != nullptr; n = n->parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += ToUtf8(NameText((*it)->name));
  }
  return path;
}

}  // namespace vqu
