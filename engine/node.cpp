#include "engine/node.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace vqu {

NODE* FoundTree::NewNode() {
  if (!spare_.empty()) {
    NODE* node = spare_.back();
    spare_.pop_back();
    return node;
  }
  if (usedInLastBlock_ == kBlockNodes) {
    blocks_.push_back(std::make_unique<NODE[]>(kBlockNodes));
    usedInLastBlock_ = 0;
  }
  return &blocks_.back()[usedInLastBlock_++];
}

void FoundTree::FreeNode(NODE* node) {
  *node = NODE{};
  spare_.push_back(node);
}

std::u16string NumberName(std::uint32_t id) {
  const std::string digits = std::to_string(id);
  std::u16string name = u"#";
  name.append(digits.begin(), digits.end());
  return name;
}

void FoundTree::SetName(NODE& node, std::u16string_view name, std::size_t streamLength) {
  constexpr std::size_t LARGEST = std::numeric_limits<char16_t>::max();
  const std::size_t size = std::min(name.size(), LARGEST);
  const std::size_t units = size + NodeName::kHeaderUnits;
  if (nameChunkSize_ - nameChunkUsed_ < units) {
    nameChunkSize_ = std::max(kNameChunkUnits, units);
    nameChunks_.push_back(std::make_unique_for_overwrite<char16_t[]>(nameChunkSize_));
    nameChunkUsed_ = 0;
  }
  char16_t* entry = nameChunks_.back().get() + nameChunkUsed_;
  nameChunkUsed_ += units;
  std::copy_n(node.name.Record(), NodeName::kRecordUnits, entry);
  entry[NodeName::kRecordUnits] = static_cast<char16_t>(size);
  entry[NodeName::kRecordUnits + 1] = static_cast<char16_t>(std::min(streamLength, size));
  std::copy_n(name.begin(), size, entry + NodeName::kHeaderUnits);
  node.name = NodeName(entry + NodeName::kHeaderUnits);
  node.nameLength = static_cast<std::uint8_t>(name.size());
}

char16_t* FoundTree::RecordOf(NODE& node) {
  if (!node.name.HasEntry()) SetName(node, {});
  // The pool's chunks are this tree's own and writable; a name only hands them out read-only.
  return const_cast<char16_t*>(node.name.Record());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

namespace {

constexpr unsigned UNIT_BITS = 16;
constexpr unsigned UNITS_PER_INSTANT = 4;

// An instant's ticks as four units, low first, and its local bit.
void PutInstant(char16_t* units, std::uint8_t& localBits, unsigned index, Instant instant) {
  const auto ticks = static_cast<std::uint64_t>(instant.ticks);
  for (unsigned i = 0; i < UNITS_PER_INSTANT; ++i) {
    units[index * UNITS_PER_INSTANT + i] = static_cast<char16_t>(ticks >> (UNIT_BITS * i));
  }
  if (instant.local) localBits = static_cast<std::uint8_t>(localBits | (1U << index));
}

Instant GetInstant(const char16_t* units, std::uint8_t localBits, unsigned index) {
  std::uint64_t ticks = 0;
  for (unsigned i = UNITS_PER_INSTANT; i-- > 0;) ticks = (ticks << UNIT_BITS) | units[index * UNITS_PER_INSTANT + i];
  return {static_cast<std::int64_t>(ticks), (localBits >> index & 1U) != 0};
}

}  // namespace

void FoundTree::SetTimes(NODE& node, const ItemTimes& times) {
  char16_t* record = RecordOf(node);
  std::uint8_t localBits = 0;
  PutInstant(record, localBits, 0, times.created);
  PutInstant(record, localBits, 1, times.modified);
  PutInstant(record, localBits, 2, times.accessed);
  PutInstant(record, localBits, 3, times.changed);
  char16_t& flags = record[NodeName::kFlagsUnit];
  flags = static_cast<char16_t>((flags & 0xFF00U) | localBits);
}

void FoundTree::SetRecoverable(NODE& node, std::uint8_t percent) {
  char16_t& flags = RecordOf(node)[NodeName::kFlagsUnit];
  flags = static_cast<char16_t>((flags & 0x00FFU) | (unsigned{percent} << 8));
}

ItemTimes NODE::Times() const {
  const char16_t* record = name.Record();
  const auto localBits = static_cast<std::uint8_t>(record[NodeName::kFlagsUnit] & 0xFFU);
  return {GetInstant(record, localBits, 0), GetInstant(record, localBits, 1), GetInstant(record, localBits, 2),
          GetInstant(record, localBits, 3)};
}

NODE* FoundTree::FindOrAdd(NODE* node) {
  const auto [it, inserted] = index.try_emplace(node->id, node);
  return it->second;
}

namespace {

// True when `folder` is `node` or lies below it: linking node's run under folder would close a loop.
bool WouldCloseCycle(const NODE* node, const NODE* folder) {
  for (const NODE* up = folder; up != nullptr; up = up->parent) {
    if (up == node) return true;
  }
  return false;
}

void LinkRunUnder(NODE* run, NODE* folder) {
  NODE* last = run;
  for (NODE* n = run;; n = n->next) {
    n->parent = folder;
    last = n;
    if (n->next == nullptr) break;
  }
  last->next = folder->firstChild;
  folder->firstChild = run;
}

// Takes a linked node out of its parent's list, alone: the siblings after it stay where they are.
void Unlink(NODE* node) {
  for (NODE** link = &node->parent->firstChild; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  node->next = nullptr;
  node->parent = nullptr;
}

}  // namespace

NODE* FoundTree::FolderOrPlaceholder(std::uint32_t id) {
  const auto found = index.find(id);
  if (found != index.end()) return found->second;
  NODE* folder = NewNode();
  folder->id = id;
  folder->parentId = NODE_UNKNOWN_PARENT;
  folder->flags = NODE_FOLDER;
  SetName(*folder, NumberName(id));
  index.emplace(id, folder);
  return folder;
}

void FoundTree::Attach(NODE* node) {
  // Damaged metadata can give the root's or "Lost"'s id to another record; those two never move.
  if (node == root || node == Lost()) return;
  NODE* folder = FolderOrPlaceholder(node->parentId);
  if (node->parent != nullptr) {
    // Already in a list (two records claimed one id): it moves alone to the folder its parentId now
    // names, so it never sits in two lists and its old siblings stay in theirs.
    if (node->parent == folder) return;
    Unlink(node);
  }
  // Damaged metadata can name a folder's own descendant as its parent; such a run goes under "Lost"
  // instead, so the tree stays a tree.
  for (NODE* n = node; n != nullptr; n = n->next) {
    if (WouldCloseCycle(n, folder)) {
      folder = Lost();
      break;
    }
  }
  LinkRunUnder(node, folder);
}

void FoundTree::AdoptOrphans() {
  NODE* lost = Lost();
  if (lost == nullptr) return;
  for (auto& [id, node] : index) {
    if (node->parentId != NODE_UNKNOWN_PARENT || node->parent != nullptr || node == root) continue;
    node->parent = lost;
    node->parentId = lost->id;
    node->next = lost->firstChild;
    lost->firstChild = node;
  }
}

void FoundTree::FreeSubtree(NODE* node) {
  // Iterative, so a deeply nested tree cannot exhaust the stack.
  std::vector<NODE*> pending{node};
  while (!pending.empty()) {
    NODE* current = pending.back();
    pending.pop_back();
    for (NODE* child = current->firstChild; child != nullptr; child = child->next) pending.push_back(child);
    FreeNode(current);
  }
}

void FoundTree::ReleaseIndex() {
  index.clear();
  index.rehash(0);
}

void FoundTree::Release() {
  ReleaseIndex();
  root = nullptr;
  spare_.clear();
  spare_.shrink_to_fit();
  blocks_.clear();
  usedInLastBlock_ = kBlockNodes;
  nameChunks_.clear();
  nameChunks_.shrink_to_fit();
  nameChunkUsed_ = 0;
  nameChunkSize_ = 0;
  filesFound = 0;
  filesVisited = 0;
}

NODE* FoundTree::Lost() const {
  const auto found = index.find(LOST_FOLDER_ID);
  if (found != index.end()) return found->second;
  // After a scan the index is gone.
  return LostFolderBelow(root);
}

NODE* LostFolderBelow(const NODE* root) {
  if (root == nullptr) return nullptr;
  NODE* last = root->firstChild;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

void FoundTree::Start(std::uint32_t rootId) {
  Release();
  NODE* top = NewNode();
  SetName(*top, u".");
  top->flags = NODE_LIVE | NODE_FOLDER;
  top->id = rootId;
  top->parentId = rootId;

  NODE* lost = NewNode();
  SetName(*lost, u"Lost");
  lost->flags = NODE_FOLDER;
  lost->id = LOST_FOLDER_ID;
  lost->parentId = rootId;
  lost->parent = top;
  top->firstChild = lost;

  root = top;
  index.emplace(root->id, root);
  index.emplace(LOST_FOLDER_ID, lost);
}

}  // namespace vqu
