/*
 * Answers the view's questions about the folder tree from the node links and two caches: the shown
 * subfolders of each folder, and the row of each subfolder. ChildFolders fills both in one pass;
 * index, rowCount and hasChildren ask it directly, and RowOf falls back on it. The caches fit one
 * tree and one view mode, so Reset must follow a change of either. Boxes are worked out on each
 * request, so BoxesChanged only has to announce them.
 */
#include "browser/found_tree_model.h"

#include <QString>

#include "browser/found_name.h"
#include "browser/found_pictures.h"
#include "engine/tree_walk.h"
#include "shell/job_state.h"

namespace vqu {

namespace {

const QString ROOT_TEXT = QStringLiteral("Root");

}  // namespace

FoundTreeModel::FoundTreeModel(const TreeBoxes& boxes, QObject* parent) : QAbstractItemModel(parent), boxes_(boxes) {
  emptyRoot_.flags = NODE_LIVE | NODE_FOLDER;
}

void FoundTreeModel::Reset(int viewMode) {
  beginResetModel();
  viewMode_ = viewMode;
  // Both caches go together, since a row is valid only beside the child list it was counted in.
  children_.clear();
  rows_.clear();
  endResetModel();
}

void FoundTreeModel::BoxesChanged() {
  // Only items whose parent's children were gathered can be on screen.
  const QList<int> roles{Qt::DecorationRole, BOX_ROLE};
  // The root is in no child list, so the loop below would miss it.
  emit dataChanged(RootIndex(), RootIndex(), roles);
  for (const auto& [folder, list] : children_) {
    // An empty list would give a range ending at row -1.
    if (list.children.empty()) continue;
    const QModelIndex parentIndex = IndexOf(folder);
    emit dataChanged(index(0, 0, parentIndex), index(static_cast<int>(list.children.size()) - 1, 0, parentIndex),
                     roles);
  }
}

// Reads the session at each call. Indexes made before the tree was replaced still carry old
// pointers until Reset.
NODE* FoundTreeModel::TopNode() const { return g_session.tree.root != nullptr ? g_session.tree.root : &emptyRoot_; }

const std::vector<NODE*>& FoundTreeModel::ChildFolders(const NODE* folder) const {
  // An existing entry is returned as it is, even when its list is empty, so a folder without
  // subfolders is not walked again. Adding other folders does not move a list already handed out
  // by reference.
  auto [place, made] = children_.try_emplace(folder);
  if (made && folder != &emptyRoot_) {
    int row = 0;
    for (NODE* child = folder->firstChild; child != nullptr; child = child->next) {
      if (!child->IsFolder() || !InView(*child, viewMode_)) continue;
      place->second.children.push_back(child);
      // Rows count shown folders only: for a file, folder A, a folder outside the view and folder
      // B, A gets row 0 and B row 1.
      rows_[child] = row++;
    }
  }
  return place->second.children;
}

int FoundTreeModel::RowOf(const NODE* folder) const {
  if (folder == TopNode()) return 0;
  auto found = rows_.find(folder);
  if (found == rows_.end()) {
    // Gathering the parent's children records the rows of all of them, so a second lookup settles
    // it. The parent must not be null, which IndexOf checks before it calls.
    ChildFolders(folder->parent);
    found = rows_.find(folder);
    if (found == rows_.end()) return -1;
  }
  return found->second;
}

QModelIndex FoundTreeModel::RootIndex() const { return createIndex(0, 0, TopNode()); }

QModelIndex FoundTreeModel::IndexOf(const NODE* folder) const {
  if (folder == nullptr) return {};
  if (folder == TopNode()) return RootIndex();
  if (!folder->IsFolder() || !InView(*folder, viewMode_) || folder->parent == nullptr) return {};
  // Every folder above a shown folder is shown as well, so the path up ends at the root.
  const int row = RowOf(folder);
  if (row < 0) return {};
  return createIndex(row, 0, const_cast<NODE*>(folder));
}

NODE* FoundTreeModel::NodeAt(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  NODE* node = static_cast<NODE*>(index.internalPointer());
  // Being static, this cannot compare with emptyRoot_, and knows that node by its missing parent
  // instead.
  return node == g_session.tree.root || node->parent != nullptr ? node : nullptr;
}

QModelIndex FoundTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The invalid parent stands above the whole tree and has one child, the top item.
  if (!parent.isValid()) return row == 0 ? RootIndex() : QModelIndex();
  const auto& folders = ChildFolders(static_cast<const NODE*>(parent.internalPointer()));
  if (row >= static_cast<int>(folders.size())) return {};
  return createIndex(row, 0, folders[static_cast<std::size_t>(row)]);
}

QModelIndex FoundTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const NODE* node = static_cast<const NODE*>(child.internalPointer());
  if (node == TopNode() || node->parent == nullptr) return {};
  // The result must equal the index that index() makes for the same folder, because Qt compares
  // row, column and pointer.
  return IndexOf(node->parent);
}

int FoundTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  return static_cast<int>(ChildFolders(static_cast<const NODE*>(parent.internalPointer())).size());
}

int FoundTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FoundTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return true;
  // Gathered once and kept: the view asks this for every visible item on every paint.
  return !ChildFolders(static_cast<const NODE*>(parent.internalPointer())).empty();
}

QVariant FoundTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  NODE* node = static_cast<NODE*>(index.internalPointer());
  const bool top = node == TopNode();
  switch (role) {
    case Qt::DisplayRole:
      return top ? ROOT_TEXT : FoundName(*node);
    case Qt::DecorationRole: {
      // emptyRoot_ belongs to no tree, so its box is fixed and TreeBox is not asked.
      const BoxPicture box = node == &emptyRoot_ ? BOX_EMPTY : TreeBox(boxes_, *node);
      return top ? RootIcon(box) : FoundIcon(*node, box);
    }
    case BOX_ROLE:
      return static_cast<int>(node == &emptyRoot_ ? BOX_EMPTY : TreeBox(boxes_, *node));
    case NODE_ROLE:
      // Goes through NodeAt so that the model's own emptyRoot_ is handed out as a null pointer.
      return QVariant::fromValue(static_cast<void*>(NodeAt(index)));
    default:
      return {};
  }
}

}  // namespace vqu
