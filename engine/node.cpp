#include "engine/node.h"

#include <vector>

#include "engine/lost_search.h"
#include "engine/mft.h"
#include "engine/volume.h"

NODE* NewNode() { return new NODE{}; }

void FreeNode(NODE* node) { delete node; }

std::u16string NumberName(std::uint32_t id) {
  const std::string digits = std::to_string(id);
  std::u16string name = u"#";
  name.append(digits.begin(), digits.end());
  return name;
}

void SetNodeName(NODE& node, std::u16string_view name) {
  node.name.assign(name);
  node.nameLength = static_cast<std::uint8_t>(name.size());
}

NODE* FindOrAddNode(NODE* node) {
  const auto [it, inserted] = g_nodeIndex.try_emplace(node->id, node);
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

NODE* FolderOrPlaceholder(std::uint32_t id) {
  const auto found = g_nodeIndex.find(id);
  if (found != g_nodeIndex.end()) return found->second;
  NODE* folder = NewNode();
  folder->id = id;
  folder->parentId = NODE_UNKNOWN_PARENT;
  folder->flags = NODE_FOLDER;
  SetNodeName(*folder, NumberName(id));
  g_nodeIndex.emplace(id, folder);
  return folder;
}

}  // namespace

void AttachToParent(NODE* node) {
  // Damaged metadata can give the root's or "Lost"'s id to another record; those two never move.
  if (node == g_rootNode || node == LostFolder()) return;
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
      folder = LostFolder();
      break;
    }
  }
  LinkRunUnder(node, folder);
}

void AdoptOrphans() {
  NODE* lost = LostFolder();
  if (lost == nullptr) return;
  for (auto& [id, node] : g_nodeIndex) {
    if (node->parentId != NODE_UNKNOWN_PARENT || node->parent != nullptr || node == g_rootNode) continue;
    node->parent = lost;
    node->parentId = lost->id;
    node->next = lost->firstChild;
    lost->firstChild = node;
  }
}

void FreeNodeTree(NODE* node) {
  // Iterative, so a deeply nested tree cannot exhaust the stack.
  std::vector<NODE*> pending;
  for (NODE* child = node->firstChild; child != nullptr; child = child->next) pending.push_back(child);
  node->firstChild = nullptr;
  while (!pending.empty()) {
    NODE* current = pending.back();
    pending.pop_back();
    for (NODE* child = current->firstChild; child != nullptr; child = child->next) pending.push_back(child);
    FreeNode(current);
  }
}

void ReleaseNodeIndex() {
  g_nodeIndex.clear();
  g_nodeIndex.rehash(0);
}

void ReleaseTree() {
  // Placeholders not adopted yet hang only from the index: adopt them so they go with the tree, and
  // drop the index, whose entries point into it.
  AdoptOrphans();
  ReleaseNodeIndex();
  if (g_rootNode == nullptr) return;
  FreeNodeTree(g_rootNode);
  FreeNode(g_rootNode);
  g_rootNode = nullptr;
}

NODE* LostFolder() {
  const auto found = g_nodeIndex.find(LOST_FOLDER_ID);
  if (found != g_nodeIndex.end()) return found->second;
  if (g_rootNode == nullptr) return nullptr;
  // After a scan the index is gone; "Lost" is the root's last child.
  NODE* last = g_rootNode->firstChild;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

void StartTree(std::uint32_t rootId) {
  ReleaseTree();
  NODE* root = NewNode();
  SetNodeName(*root, u".");
  root->flags = NODE_LIVE | NODE_FOLDER;
  root->id = rootId;
  root->parentId = rootId;

  NODE* lost = NewNode();
  SetNodeName(*lost, u"Lost");
  lost->flags = NODE_FOLDER;
  lost->id = LOST_FOLDER_ID;
  lost->parentId = rootId;
  lost->parent = root;
  root->firstChild = lost;

  g_rootNode = root;
  g_nodeIndex.emplace(root->id, root);
  g_nodeIndex.emplace(LOST_FOLDER_ID, lost);
}

void ResetVolumeState() {
  g_volumeHandle.Close();
  ReleaseMftRuns();
  ReleaseLostVolumes();
  ReleaseTree();
  g_volume = VOLUME{};
}
