#pragma once
// Marks on the found tree (NODE.checked), how a change spreads down and up, the check boxes the result
// browser shows for them, the selection totals, the found totals and the rule that enables Save. All of
// it works on the tree alone; the browser (or the command line) draws what these functions leave behind.
//
// A folder's `checked` says it is marked wholly or in part: it is set when the folder itself was ticked
// or anything below it is marked. In VIEW_DELETED only nodes with inDeletedView set are ever marked.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "engine/node.h"
#include "engine/tree_walk.h"

namespace vqu {

struct SelectionTotals {
  // The marks: the root counts as a marked folder whenever anything is marked.
  std::uint32_t selectedFiles = 0;
  std::uint32_t selectedFolders = 0;
  std::uint64_t selectedBytes = 0;  // sum of `size` of the marked files
  // What the view last filled shows: the root item counts as a folder.
  std::uint32_t foundFiles = 0;
  std::uint32_t foundFolders = 0;
  std::uint64_t foundBytes = 0;
};

// Pictures of the check-box strip. A tree item shows BOX_EMPTY, BOX_PARTLY or BOX_TICKED; a list item
// shows LIST_BOX_EMPTY or BOX_TICKED. The folder state a list toggle hands on uses 1 to 3 alike.
enum BoxPicture : int { LIST_BOX_EMPTY = 0, BOX_EMPTY = 1, BOX_PARTLY = 2, BOX_TICKED = 3 };

// The boxes of the tree control. A tree item is the root or a folder shown in the view; its box is not a
// function of the marks alone (ticking an empty folder leaves its ancestors partly ticked even when every
// child is marked), so it is kept here and changed only by the operations below. An item missing from
// `boxes` shows BOX_EMPTY, as every item does after a fill.
struct TreeBoxes {
  NODE* root = nullptr;  // the tree's root: the boxes are of the tree below it
  int viewMode = VIEW_ALL;
  std::unordered_map<const NODE*, BoxPicture> boxes;
  // The totals of the tree below `root`, kept by the operations below.
  SelectionTotals totals;
};

// The box the tree item of `node` shows.
BoxPicture TreeBox(const TreeBoxes& tree, const NODE& node);
// The box of a list item: always after its node's mark.
BoxPicture ListBox(const NODE& node);
// True when `node` has a tree item in the view: the root (no parent), or a folder InView.
bool IsTreeItem(const NODE& node, int viewMode);
// The tree item a tree item hangs under: the nearest ancestor that is a tree item; nullptr for the root.
NODE* ParentTreeItem(const NODE& node, int viewMode);

// Recomputes inDeletedView over the whole tree from `root`: set on every deleted node (`flags` bit 0
// clear) and on every ancestor of one up to and including the root, clear everywhere else.
void MarkDeletedView(NODE* root);

// What filling the tree does to the marks and totals, for the view `viewMode`: all six totals become 0,
// every box empty (`tree` takes the view), the root item is counted as a folder; with a tree, the root and
// every node below it lose their mark, VIEW_DELETED first recomputes inDeletedView, and each node shown
// in the view is counted (a folder in foundFolders, a file in foundFiles and foundBytes).
// The boxes are of the tree below `root` from now on. `onTreeFolder` is called for each folder that gets a tree item,
// parents before children, in chain order; it hangs under the item of ParentTreeItem.
void FillFoundView(TreeBoxes& tree, NODE* root, int viewMode, const std::function<void(NODE&)>& onTreeFolder = {});

// FillFoundView that keeps the user's work: the marks stay. A mark on an item the view does not show
// (a live file in VIEW_DELETED) is taken off and kept in `hidden`, and comes back with a later fill
// whose view shows the item. The ancestor flags, the boxes and the selection totals are then rebuilt
// from the marks: a tree item is ticked when it and everything below it is marked, partly ticked when
// only some of it is.
void FillFoundViewKeepingMarks(TreeBoxes& tree, NODE* root, int viewMode, std::vector<NODE*>& hidden,
                               const std::function<void(NODE&)>& onTreeFolder = {});

// Marks every item of `items` that the view shows (a folder with what the view shows below it), then
// rebuilds the folders' marks, the boxes and the totals as FillFoundViewKeepingMarks does: one pass for
// any number of items, where a toggle per item would recount the tree each time.
void MarkItems(TreeBoxes& tree, const std::vector<NODE*>& items);

// Gives every descendant of `folder` the folder's mark; in VIEW_DELETED only children with inDeletedView
// set take it, and only they are gone into.
void SetSubtree(NODE& folder, int viewMode);
// The ancestor flags after the mark of `node` changed: when marked, every ancestor up to the root is
// marked; when unmarked, each ancestor from the parent up is marked exactly when one of its children is.
void UpdateAncestorFlags(NODE& node);
// Recount: the three selection totals of `totals` from scratch, walking from `root`; an unmarked node is
// passed over with everything below it.
void RecountSelection(SelectionTotals& totals, const NODE* root);

// The folder state a list toggle of `node` hands on, from the marks of all children of its parent (all
// of them, in both views): BOX_TICKED when none is unmarked, BOX_EMPTY when all are, else BOX_PARTLY.
// A node without parent counts alone.
BoxPicture SiblingsState(const NODE& node);

// Toggle from the list: `node` is a list item, `currentFolder` the node of the tree item whose children
// the list shows (nullptr when there is none). Inverts the mark (in VIEW_DELETED a node with
// inDeletedView clear keeps it), carries it into a folder's subtree, updates the current folder's tree
// item and its ancestors' boxes and flags, and recounts. Returns the folder state handed on.
BoxPicture ToggleFromList(TreeBoxes& tree, NODE& node, NODE* currentFolder);

// Toggle from the tree: `node` has a tree item. Inverts the mark (in VIEW_DELETED a node with
// inDeletedView clear keeps it), gives every tree item below the same box, carries the mark into the
// subtree, updates the ancestor flags, recounts, and sets the boxes of the ancestor items.
void ToggleFromTree(TreeBoxes& tree, NODE& node);
// As ToggleFromTree, but lands on `marked` instead of inverting (a partly marked folder becomes wholly
// marked, where a toggle would unmark it).
void MarkFromTree(TreeBoxes& tree, NODE& node, bool marked);
// Marks or unmarks any node as the browser would, for the command line: a tree item with MarkFromTree,
// any other node (a file) as a toggle from the list showing its parent's children, when its mark differs.
void SetMark(TreeBoxes& tree, NODE& node, bool marked);

// Save is usable exactly when the root's tree box is not empty and a file is marked (totals.selectedFiles).
bool SaveEnabled(const TreeBoxes& tree);

}  // namespace vqu
