/*
 * Looks up items in the tree by walking it depth first with an explicit stack, so deep nesting
 * does not use up the call stack. Both searches push children in reverse, which makes them come
 * off in list order. The root itself is not compared, only what lies below it.
 */
#include "cli/tree_paths.h"

#include <utility>
#include <vector>

#include "platform/utf.h"

namespace vqu {

namespace {

std::vector<std::u16string> SplitPath(std::string_view path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // With `<=` the part after the last slash is kept even when empty: "a/b" gives "a" and "b", "a/"
  // gives "a" and "".
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    parts.push_back(ToUtf16(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return parts;
}

// `depth` is the index of the path part these children are compared with; the search by id ignores
// it.
void PushChildrenReversed(const NODE* folder, std::size_t depth,
                          std::vector<std::pair<const NODE*, std::size_t>>& stack) {
  std::vector<const NODE*> children;
  for (const NODE* c = folder->firstChild; c != nullptr; c = c->next) children.push_back(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth);
}

}  // namespace

// Names may repeat among siblings, so the first match is searched depth first in list order, as the
// listing prints it, descending only into items whose name matches the path so far.
const NODE* FindNodeByPath(const NODE* root, std::string_view path) {
  if (root == nullptr || path.empty()) return nullptr;
  const std::vector<std::u16string> parts = SplitPath(path);
  std::vector<std::pair<const NODE*, std::size_t>> stack;
  PushChildrenReversed(root, 0, stack);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->name != parts[depth]) continue;
    if (depth + 1 == parts.size()) return node;
    // Reached only while parts remain, so parts[depth] stays in range.
    PushChildrenReversed(node, depth + 1, stack);
  }
  return nullptr;
}

const NODE* FindFileById(const NODE* root, std::uint32_t id) {
  if (root == nullptr) return nullptr;
  std::vector<std::pair<const NODE*, std::size_t>> stack;
  PushChildrenReversed(root, 0, stack);
  while (!stack.empty()) {
    const NODE* node = stack.back().first;
    stack.pop_back();
    // A folder with this id is passed over, but its children are still searched.
    if (!node->IsFolder() && node->id == id) return node;
    PushChildrenReversed(node, 0, stack);
  }
  return nullptr;
}

}  // namespace vqu
