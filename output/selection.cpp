/*
 * Keeps the marks, the tree boxes and the totals of the found tree in step. A single toggle writes
 * one node's mark, spreads it down and up and adjusts the boxes on the way. A fill that keeps
 * marks and a marking of many items instead set the marks first, then derive folder marks, boxes
 * and totals in one rebuild. Both ways recount from the root, and the recount passes over unmarked
 * folders, so folder marks have to be right before it runs. A fill in VIEW_DELETED also recomputes
 * inDeletedView, so it has to come before marks are changed in that view.
 */
#include "output/selection.h"

#include "platform/saturating.h"

namespace vqu {

namespace {

BoxPicture BoxOfMark(const NODE& node) { return node.checked != 0 ? BOX_TICKED : BOX_EMPTY; }

// Nodes without a tree item are ignored, so callers may pass files or hidden folders without
// testing them first.
void SetBox(TreeBoxes& tree, const NODE& node, BoxPicture box) {
  if (!IsTreeItem(node, tree.viewMode)) return;
  // Empty is what a missing entry shows; dropping it keeps the map as small as the marked part.
  if (box == BOX_EMPTY) {
    tree.boxes.erase(&node);
  } else {
    tree.boxes[&node] = box;
  }
}

struct ChildMarks {
  std::size_t total = 0;
  std::size_t unmarked = 0;
};

ChildMarks CountChildMarks(const NODE& folder) {
  ChildMarks marks;
  for (const NODE* child = folder.firstChild; child != nullptr; child = child->next) {
    ++marks.total;
    if (child->checked == 0) ++marks.unmarked;
  }
  return marks;
}

// False for a folder without children, since 0 < 0 fails.
bool AnyChildMarked(const NODE& folder) {
  const ChildMarks marks = CountChildMarks(folder);
  return marks.unmarked < marks.total;
}

// Boxes upward after marking, from tree item `item` with folder state `state`.
void BoxesUpAfterMarking(TreeBoxes& tree, NODE* item, BoxPicture state) {
  for (NODE* node = item; node != nullptr; node = ParentTreeItem(*node, tree.viewMode)) {
    // Set before the climb goes on, because the parent's count of unmarked children reads this
    // mark.
    node->checked = 1;
    // A state of BOX_PARTLY makes every item up to the root partly ticked; otherwise each item
    // goes by the marks of its own direct children.
    const bool partly = state == BOX_PARTLY || CountChildMarks(*node).unmarked != 0;
    SetBox(tree, *node, partly ? BOX_PARTLY : BOX_TICKED);
  }
}

// Boxes upward after unmarking, from tree item `item`: never the ticked box.
void BoxesUpAfterUnmarking(TreeBoxes& tree, NODE* item) {
  for (NODE* node = item; node != nullptr; node = ParentTreeItem(*node, tree.viewMode)) {
    const bool marked = AnyChildMarked(*node);
    // Written before the next step up, whose count includes this item: once the last marked child
    // is gone, the unmarking travels on to the parent.
    node->checked = marked ? 1 : 0;
    SetBox(tree, *node, marked ? BOX_PARTLY : BOX_EMPTY);
  }
}

// Every tree item below the item of `node` shows `box`.
void BoxesBelow(TreeBoxes& tree, const NODE& node, BoxPicture box) {
  WalkChain(node.firstChild, [&](const NODE& below) {
    if (!InView(below, tree.viewMode)) return WalkStep::SkipChildren;
    SetBox(tree, below, box);
    return WalkStep::Continue;
  });
}

// The list's notice that the mark of `node` changed, with the folder state of its siblings.
void FolderMarkChanged(TreeBoxes& tree, NODE& node, BoxPicture state, NODE* currentFolder) {
  if (currentFolder == nullptr) return;
  const int view = tree.viewMode;
  // True only for a folder hanging directly under the current folder's item. It has a box of its
  // own, so the climb can start at the current folder; for a file the current folder takes the
  // siblings' state directly.
  const bool isChildItem =
      IsTreeItem(node, view) && &node != currentFolder && ParentTreeItem(node, view) == currentFolder;
  if (isChildItem) {
    SetBox(tree, node, BoxOfMark(node));
    if (node.checked != 0) {
      BoxesUpAfterMarking(tree, currentFolder, state);
    } else {
      BoxesUpAfterUnmarking(tree, currentFolder);
    }
    BoxesBelow(tree, node, BoxOfMark(node));
    return;
  }
  SetBox(tree, *currentFolder, state);
  if (state == BOX_EMPTY) {
    // The climb below starts one item higher and counts this folder among the children there, so
    // its mark has to be set first.
    currentFolder->checked = 0;
    BoxesUpAfterUnmarking(tree, ParentTreeItem(*currentFolder, view));
  } else {
    currentFolder->checked = 1;
    BoxesUpAfterMarking(tree, ParentTreeItem(*currentFolder, view), state);
  }
}

// The folders' marks, the boxes and the totals from the marks of the files and empty folders.
void RebuildFromItemMarks(TreeBoxes& tree) {
  tree.boxes.clear();
  if (tree.root == nullptr) return;
  // Children before their folders: each folder is marked when a child is, and whole when every child is
  // marked whole.
  std::vector<NODE*> order;
  WalkChain(tree.root, [&order](NODE& node) {
    order.push_back(&node);
    return WalkStep::Continue;
  });
  std::unordered_map<const NODE*, bool> whole;
  // Run backwards, the order reaches every child before its folder, so the lookups in `whole` find
  // finished entries. Example: of files a and b only a is marked, so their folder gets checked 1
  // but whole false and shows BOX_PARTLY; its parent then finds a child that is not whole and is
  // partly ticked too.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    NODE& node = **it;
    bool nodeWhole = node.checked != 0;
    if (node.firstChild != nullptr) {
      bool any = false;
      nodeWhole = true;
      for (const NODE* child = node.firstChild; child != nullptr; child = child->next) {
        any = any || child->checked != 0;
        // As the list's toggles weigh them: all children, shown or not.
        if (!whole[child]) nodeWhole = false;
      }
      node.checked = any ? 1 : 0;
      nodeWhole = nodeWhole && any;
    }
    whole[&node] = nodeWhole;
    if (node.checked != 0) SetBox(tree, node, nodeWhole ? BOX_TICKED : BOX_PARTLY);
  }
  // Comes last because the recount skips unmarked folders and so needs the marks derived above.
  RecountSelection(tree.totals, tree.root);
}

}  // namespace

BoxPicture TreeBox(const TreeBoxes& tree, const NODE& node) {
  const auto found = tree.boxes.find(&node);
  return found == tree.boxes.end() ? BOX_EMPTY : found->second;
}

BoxPicture ListBox(const NODE& node) { return node.checked != 0 ? BOX_TICKED : LIST_BOX_EMPTY; }

bool IsTreeItem(const NODE& node, int viewMode) {
  return node.parent == nullptr || (node.IsFolder() && InView(node, viewMode));
}

NODE* ParentTreeItem(const NODE& node, int viewMode) {
  NODE* up = node.parent;
  while (up != nullptr && !IsTreeItem(*up, viewMode)) up = up->parent;
  return up;
}

void MarkDeletedView(NODE* root) {
  if (root == nullptr) return;
  WalkChain(root, [](NODE& node) {
    // Cleared in a pass of its own: the climb below stops at the first flag already set, so a
    // stale one would cut it short.
    node.inDeletedView = 0;
    return WalkStep::Continue;
  });
  WalkChain(root, [](NODE& node) {
    // An ancestor already set has had its own ancestors set too, so the climb can stop there.
    if (!node.IsLive()) {
      for (NODE* up = &node; up != nullptr && up->inDeletedView == 0; up = up->parent) up->inDeletedView = 1;
    }
    return WalkStep::Continue;
  });
}

void FillFoundView(TreeBoxes& tree, NODE* root, int viewMode, const std::function<void(NODE&)>& onTreeFolder) {
  tree.root = root;
  tree.viewMode = viewMode;
  tree.boxes.clear();
  SelectionTotals& totals = tree.totals;
  totals = {};
  totals.foundFolders = 1;  // the root item
  if (tree.root == nullptr) return;
  tree.root->checked = 0;
  // Has to precede the walk, whose InView test depends on these flags in VIEW_DELETED.
  if (viewMode == VIEW_DELETED) MarkDeletedView(tree.root);
  WalkChain(tree.root->firstChild, [&](NODE& node) {
    node.checked = 0;
    if (InView(node, viewMode)) {
      if (node.IsFolder()) {
        ++totals.foundFolders;
        if (onTreeFolder) onTreeFolder(node);
      } else {
        ++totals.foundFiles;
        totals.foundBytes = SaturatingAdd(totals.foundBytes, node.size);
      }
    }
    return WalkStep::Continue;
  });
}

void FillFoundViewKeepingMarks(TreeBoxes& tree, NODE* root, int viewMode, std::vector<NODE*>& hidden,
                               const std::function<void(NODE&)>& onTreeFolder) {
  // A folder's own mark follows from its children's; only files and empty folders carry the work.
  std::vector<NODE*> marked = std::move(hidden);
  hidden.clear();
  if (root != nullptr) {
    WalkChain(root->firstChild, [&marked](NODE& node) {
      // Collected before the fill, which clears every mark below the root.
      if (node.checked != 0 && (!node.IsFolder() || node.firstChild == nullptr)) marked.push_back(&node);
      return WalkStep::Continue;
    });
  }
  FillFoundView(tree, root, viewMode, onTreeFolder);
  // Without a tree the kept marks are dropped, as `hidden` was emptied above.
  if (tree.root == nullptr) return;
  for (NODE* node : marked) {
    // The nodes kept in `hidden` are read here, so they must still exist when the next fill comes.
    if (InView(*node, viewMode)) {
      node->checked = 1;
    } else {
      hidden.push_back(node);
    }
  }

  RebuildFromItemMarks(tree);
}

void MarkItems(TreeBoxes& tree, const std::vector<NODE*>& items) {
  for (NODE* node : items) {
    if (!InView(*node, tree.viewMode)) continue;
    // Set first, because SetSubtree copies the folder's own mark downwards.
    node->checked = 1;
    if (node->IsFolder()) SetSubtree(*node, tree.viewMode);
  }
  RebuildFromItemMarks(tree);
}

void SetSubtree(NODE& folder, int viewMode) {
  const std::uint8_t mark = folder.checked;
  WalkChain(folder.firstChild, [&](NODE& node) {
    if (!InView(node, viewMode)) return WalkStep::SkipChildren;
    node.checked = mark;
    return WalkStep::Continue;
  });
}

void UpdateAncestorFlags(NODE& node) {
  for (NODE* up = node.parent; up != nullptr; up = up->parent) {
    // Works from the parent upwards, so each step already sees the new flag of the folder below
    // it.
    up->checked = (node.checked != 0 || AnyChildMarked(*up)) ? 1 : 0;
  }
}

void RecountSelection(SelectionTotals& totals, const NODE* root) {
  totals.selectedFiles = 0;
  totals.selectedFolders = 0;
  totals.selectedBytes = 0;
  WalkChain(root, [&totals](const NODE& node) {
    // Relies on a folder being marked whenever something below it is; a mark under an unmarked
    // folder would not be counted.
    if (node.checked == 0) return WalkStep::SkipChildren;
    if (node.IsFolder()) {
      ++totals.selectedFolders;
      return WalkStep::Continue;
    }
    ++totals.selectedFiles;
    totals.selectedBytes = SaturatingAdd(totals.selectedBytes, node.size);
    return WalkStep::SkipChildren;
  });
}

BoxPicture SiblingsState(const NODE& node) {
  // With a parent, total is at least 1, as the node itself is counted. Of four children, 0
  // unmarked gives BOX_TICKED, 4 give BOX_EMPTY and 1 to 3 give BOX_PARTLY.
  const ChildMarks marks =
      node.parent != nullptr ? CountChildMarks(*node.parent) : ChildMarks{1, node.checked != 0 ? 0u : 1u};
  if (marks.unmarked == 0) return BOX_TICKED;
  if (marks.unmarked == marks.total) return BOX_EMPTY;
  return BOX_PARTLY;
}

BoxPicture ToggleFromList(TreeBoxes& tree, NODE& node, NODE* currentFolder) {
  if (InView(node, tree.viewMode)) node.checked = node.checked != 0 ? 0 : 1;
  // Taken after the inversion, so the state includes the node's new mark.
  const BoxPicture state = SiblingsState(node);
  FolderMarkChanged(tree, node, state, currentFolder);
  if (node.IsFolder()) SetSubtree(node, tree.viewMode);
  RecountSelection(tree.totals, tree.root);
  return state;
}

void MarkFromTree(TreeBoxes& tree, NODE& node, bool marked) {
  const int view = tree.viewMode;
  if (InView(node, view)) {
    node.checked = marked ? 1 : 0;
    SetBox(tree, node, BoxOfMark(node));
  }
  BoxesBelow(tree, node, TreeBox(tree, node));
  SetSubtree(node, view);
  // Needed before the recount, which would otherwise stop at an ancestor still unmarked.
  UpdateAncestorFlags(node);
  RecountSelection(tree.totals, tree.root);

  // The parent item's box weighs all children of the node, shown or not.
  NODE* parentItem = ParentTreeItem(node, view);
  if (parentItem == nullptr) return;
  const ChildMarks marks = CountChildMarks(node);
  // An empty folder has total 0 and takes the other branch even when ticked. If it is the only
  // child of its parent, the parent still has a marked child and shows BOX_PARTLY.
  if (marks.total != 0 && marks.unmarked < marks.total) {
    BoxesUpAfterMarking(tree, parentItem, marks.unmarked == 0 ? BOX_TICKED : BOX_PARTLY);
  } else {
    BoxesUpAfterUnmarking(tree, parentItem);
  }
}

void ToggleFromTree(TreeBoxes& tree, NODE& node) { MarkFromTree(tree, node, node.checked == 0); }

void SetMark(TreeBoxes& tree, NODE& node, bool marked) {
  if (IsTreeItem(node, tree.viewMode)) {
    MarkFromTree(tree, node, marked);
  } else if ((node.checked != 0) != marked) {
    ToggleFromList(tree, node, ParentTreeItem(node, tree.viewMode));
  }
}

bool SaveEnabled(const TreeBoxes& tree) {
  // Both tests count: ticking just an empty folder leaves the root partly ticked with
  // selectedFiles 0, so Save stays off.
  return tree.root != nullptr && TreeBox(tree, *tree.root) != BOX_EMPTY && tree.totals.selectedFiles != 0;
}

}  // namespace vqu
