#pragma once
// The folder tree of the result browser as a Qt model over the found tree itself: an index carries the
// NODE* of its folder, and the folders under a folder are gathered only when the view first asks for
// them, then kept until the next reset (a view switch or a new fill). The top item "Root" stands for
// g_session.tree.root. Nothing is copied out of the tree but those child lists.

#include <QAbstractItemModel>
#include <unordered_map>
#include <vector>

#include "engine/node.h"
#include "output/selection.h"

namespace vqu {

class FoundTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int NODE_ROLE = Qt::UserRole + 1;
  // The check box the item shows (a BoxPicture).
  static constexpr int BOX_ROLE = Qt::UserRole + 2;

  // `boxes` holds the check boxes of the items; it outlives the model.
  FoundTreeModel(const TreeBoxes& boxes, QObject* parent = nullptr);

  // Starts over from g_session.tree.root in `viewMode` (VIEW_ALL or VIEW_DELETED, whose inDeletedView must be
  // current).
  void Reset(int viewMode);
  // The boxes changed: every item made so far is repainted.
  void BoxesChanged();

  QModelIndex RootIndex() const;
  // The index of a folder shown in the view (the root included); invalid when it has no item.
  QModelIndex IndexOf(const NODE* folder) const;
  // The folder an index shows; nullptr for an invalid index and for "Root" without a tree.
  static NODE* NodeAt(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  struct Folders {
    std::vector<NODE*> children;  // the folders shown under a folder, in chain order
  };
  const std::vector<NODE*>& ChildFolders(const NODE* folder) const;
  int RowOf(const NODE* folder) const;
  NODE* TopNode() const;

  const TreeBoxes& boxes_;
  int viewMode_ = VIEW_ALL;
  // Stands for "Root" when there is no tree, so the top item still has a pointer of its own.
  mutable NODE emptyRoot_;
  mutable std::unordered_map<const NODE*, Folders> children_;
  // Row of each folder under its parent, recorded when that parent's children were gathered.
  mutable std::unordered_map<const NODE*, int> rows_;
};

}  // namespace vqu
