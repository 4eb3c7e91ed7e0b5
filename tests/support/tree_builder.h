#pragma once
// Found trees built in memory for the unit tests: StartTree, then nodes appended in chain order.

#include <cstdint>
#include <string_view>

#include "engine/node.h"
#include "support/test_session.h"

namespace vqu {

// Appends a node at the end of `parent`'s chain of children.
inline NODE* AddNode(NODE* parent, std::u16string_view name, std::uint8_t flags, std::uint64_t size = 0,
                     std::uint16_t accessDate = 0, std::uint16_t createDate = 0) {
  NODE* node = TestSession().tree.NewNode();
  TestSession().tree.SetName(*node, name);
  node->flags = flags;
  node->size = size;
  node->accessDate = accessDate;
  node->createDate = createDate;
  node->parent = parent;
  node->parentId = parent->id;
  NODE** link = &parent->firstChild;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return node;
}

inline NODE* AddFolder(NODE* parent, std::u16string_view name, bool live = true) {
  return AddNode(parent, name, static_cast<std::uint8_t>(NODE_FOLDER | (live ? NODE_LIVE : 0)));
}

inline NODE* AddFile(NODE* parent, std::u16string_view name, std::uint64_t size, bool live = true) {
  return AddNode(parent, name, live ? NODE_LIVE : 0, size);
}

}  // namespace vqu
