#pragma once
// Walking the found tree, and the two views it is shown in. The walk keeps its own stack of places to
// come back to, so a tree nested thousands of levels deep cannot exhaust the call stack.

#include <vector>

#include "engine/node.h"

namespace vqu {

// The result browser's views: every found item, or only the deleted ones and the folders above them.
inline constexpr int VIEW_ALL = 0;
inline constexpr int VIEW_DELETED = 1;

// True when `node` is shown in the view: always in VIEW_ALL, only with inDeletedView set in VIEW_DELETED.
inline bool InView(const NODE& node, int viewMode) { return viewMode != VIEW_DELETED || node.inDeletedView != 0; }

enum class WalkStep { Continue, SkipChildren, Stop };

// Visits the chain that starts at `first` and everything below it, depth first in chain order: a node
// before its children, its children before its next sibling. `visit(node)` returns Continue, SkipChildren
// (what lies below the node is passed over) or Stop (the walk ends). The visitor may change marks but not
// links. Returns true when the visitor stopped the walk.
template <typename Node, typename Visit>
bool WalkChain(Node* first, Visit&& visit) {
  std::vector<Node*> resume;  // next siblings still to visit, innermost last
  Node* node = first;
  while (node != nullptr) {
    const WalkStep step = visit(*node);
    if (step == WalkStep::Stop) return true;
    Node* after = node->next;
    if (step == WalkStep::Continue && node->firstChild != nullptr) {
      if (after != nullptr) resume.push_back(after);
      after = node->firstChild;
    }
    while (after == nullptr && !resume.empty()) {
      after = resume.back();
      resume.pop_back();
    }
    node = after;
  }
  return false;
}

}  // namespace vqu
