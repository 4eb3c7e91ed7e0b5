#include "engine/node.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace vqu {

NODE* FoundTree::NewNode() {
  if (!spare_.empty()) {
    NODE* node = spare_.back();
    spare_.pop_back();
    return node;
  }
  if (usedInLastBlock_ == kBlockNodes) {
    blocks_.emplace_back(kBlockNodes * sizeof(NODE));
    usedInLastBlock_ = 0;
  }
  void* slot = static_cast<NODE*>(blocks_.back().data()) + usedInLastBlock_++;
  return new (slot) NODE{};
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

namespace {

constexpr unsigned UNIT_BITS = 16;
constexpr unsigned UNITS_PER_INSTANT = 4;
constexpr unsigned INSTANTS = 4;
constexpr unsigned KIND_BITS = 3;
constexpr unsigned KIND_MASK = 7;
// How an instant's ticks are kept: none (0), here, or the same as instant (kind - KIND_SAME_AS).
constexpr unsigned KIND_NONE = 0;
constexpr unsigned KIND_KEPT = 1;
constexpr unsigned KIND_SAME_AS = 2;

unsigned KindOf(char16_t kinds, unsigned index) { return (unsigned{kinds} >> (index * KIND_BITS)) & KIND_MASK; }

std::size_t KeptCount(char16_t kinds) {
  std::size_t kept = 0;
  for (unsigned i = 0; i < INSTANTS; ++i) kept += KindOf(kinds, i) == KIND_KEPT ? 1 : 0;
  return kept;
}

}  // namespace

std::size_t NodeName::HeaderUnits() const { return kFixedUnits + UNITS_PER_INSTANT * KeptCount(Kinds()); }

char16_t* FoundTree::Allocate(std::size_t units) {
  if (nameChunkSize_ - nameChunkUsed_ < units) {
    nameChunkSize_ = std::max(kNameChunkUnits, units);
    nameChunks_.emplace_back(nameChunkSize_ * sizeof(char16_t));
    nameChunkUsed_ = 0;
  }
  char16_t* entry = NameChunk() + nameChunkUsed_;
  nameChunkUsed_ += units;
  return entry;
}

const char16_t* FoundTree::WriteRecord(char16_t* entry, std::span<const std::uint64_t> kept, char16_t kinds,
                                       char16_t flags, char16_t lengthUnit, char16_t streamLength) {
  for (const std::uint64_t ticks : kept) {
    for (unsigned i = 0; i < UNITS_PER_INSTANT; ++i) *entry++ = static_cast<char16_t>(ticks >> (UNIT_BITS * i));
  }
  *entry++ = kinds;
  *entry++ = flags;
  *entry++ = lengthUnit;
  *entry++ = streamLength;
  return entry;
}

void FoundTree::SetName(NODE& node, std::u16string_view name, std::size_t streamLength) {
  constexpr std::size_t LARGEST = std::numeric_limits<char16_t>::max();
  const std::size_t size = std::min(name.size(), LARGEST);
  name = name.substr(0, size);
  const bool narrow =
      size <= NodeName::kNarrowMax && std::all_of(name.begin(), name.end(), [](char16_t c) { return c <= 0xFF; });
  const std::size_t units = narrow ? (size + 1) / 2 : size;
  const NodeName old = node.name;
  const std::size_t header = old.HeaderUnits();
  char16_t* entry = Allocate(header + units);
  // The record stays as it was: copied unit for unit, the two lengths then rewritten.
  std::copy_n(old.data_ - header, header - 2, entry);
  entry[header - 2] = static_cast<char16_t>(size);
  const std::size_t stream = std::min({streamLength, size, std::size_t{NodeName::kStreamMask}});
  entry[header - 1] = static_cast<char16_t>(stream | (narrow ? NodeName::kNarrowBit : 0U));
  char16_t* characters = entry + header;
  if (narrow) {
    if (units != 0) characters[units - 1] = 0;                  // the odd byte of an odd length
    auto* bytes = reinterpret_cast<std::uint8_t*>(characters);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(name[i]);
  } else {
    std::copy_n(name.begin(), size, characters);
  }
  node.name = NodeName(characters);
  node.nameLength = static_cast<std::uint8_t>(name.size());
}

std::u16string NodeName::ToU16() const { return std::u16string(NameText(*this).View()); }

bool operator==(const NodeName& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The buffer is filled only as far as a narrow name needs.
NameText::NameText(const NodeName& name) {  // NOLINT(cppcoreguidelines-pro-type-member-init)
  if (!name.Narrow()) {
    view_ = {name.data_, name.size()};
    return;
  }
  const std::uint8_t* bytes = name.Bytes();
  std::copy_n(bytes, name.size(), buffer_.begin());
  view_ = {buffer_.data(), name.size()};
}

void FoundTree::SetTimes(NODE& node, const ItemTimes& times) {
  if (!node.name.HasEntry()) SetName(node, {});
  const Instant instants[INSTANTS] = {times.created, times.modified, times.accessed, times.changed};
  std::uint64_t kept[INSTANTS] = {};
  std::size_t keptCount = 0;
  unsigned kinds = 0;
  unsigned localBits = 0;
  for (unsigned i = 0; i < INSTANTS; ++i) {
    const auto ticks = static_cast<std::uint64_t>(instants[i].ticks);
    unsigned kind = ticks == 0 ? KIND_NONE : KIND_KEPT;
    for (unsigned j = 0; j < i && kind == KIND_KEPT; ++j) {
      if (static_cast<std::uint64_t>(instants[j].ticks) == ticks) kind = KIND_SAME_AS + j;
    }
    if (kind == KIND_KEPT) kept[keptCount++] = ticks;
    kinds |= kind << (i * KIND_BITS);
    if (instants[i].local) localBits |= 1U << i;
  }
  const NodeName old = node.name;
  const auto flags = static_cast<char16_t>((old.Flags() & 0xFF00U) | localBits);
  const std::size_t size = old.StoredUnits();
  const std::size_t header = NodeName::kFixedUnits + UNITS_PER_INSTANT * keptCount;
  char16_t* entry = nullptr;
  // An item is named and then timed: its entry is then the pool's last, and is written again in place,
  // so that the old one wastes nothing. The name moves to where the new record ends.
  char16_t* chunk = NameChunk();
  if (old.data_ + size == chunk + nameChunkUsed_) {
    const std::size_t oldStart = static_cast<std::size_t>(old.data_ - chunk) - old.HeaderUnits();
    if (oldStart + header + size <= nameChunkSize_) {
      entry = chunk + oldStart;
      std::memmove(entry + header, old.data_, size * sizeof(char16_t));
      nameChunkUsed_ = oldStart + header + size;
    }
  }
  if (entry == nullptr) {
    entry = Allocate(header + size);
    std::copy_n(old.data_, size, entry + header);
  }
  node.name = NodeName(WriteRecord(entry, std::span(kept, keptCount), static_cast<char16_t>(kinds), flags,
                                   old.data_[-2], old.data_[-1]));
}

void FoundTree::SetRecoverable(NODE& node, std::uint8_t percent) {
  if (!node.name.HasEntry()) SetName(node, {});
  // The pool's chunks are this tree's own and writable; a name only hands them out read-only.
  auto* flags =
      const_cast<char16_t*>(node.name.data_ - NodeName::kFlagsUnit);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  *flags = static_cast<char16_t>((*flags & 0x00FFU) | (unsigned{percent} << 8));
}

ItemTimes NODE::Times() const {
  const char16_t kinds = name.Kinds();
  const unsigned localBits = name.Flags() & 0xFFU;
  const char16_t* kept = name.data_ - name.HeaderUnits();
  std::int64_t ticks[INSTANTS] = {};
  for (unsigned i = 0; i < INSTANTS; ++i) {
    const unsigned kind = KindOf(kinds, i);
    if (kind == KIND_KEPT) {
      std::uint64_t value = 0;
      for (unsigned u = UNITS_PER_INSTANT; u-- > 0;) value = (value << UNIT_BITS) | kept[u];
      ticks[i] = static_cast<std::int64_t>(value);
      kept += UNITS_PER_INSTANT;
    } else if (kind >= KIND_SAME_AS) {
      ticks[i] = ticks[kind - KIND_SAME_AS];
    }
  }
  const auto instant = [&](unsigned i) { return Instant{ticks[i], ((localBits >> i) & 1U) != 0}; };
  return {instant(0), instant(1), instant(2), instant(3)};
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
