#pragma once
// The two views of the result browser. Each tells the dialog where a click landed: on an item's check
// box, on its picture, or elsewhere; the dialog decides what that does.

#include <QTreeView>

#include "browser/controls/tx_list_ctrl.h"
#include "browser/found_pictures.h"

namespace vqu {

// The folder tree.
class FoundTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit FoundTreeView(QWidget* parent = nullptr);

  // The part of the item's picture under `position` (viewport coordinates).
  IconPart PartAt(const QModelIndex& index, const QPoint& position) const;
  // Where the item's check box is drawn, in viewport coordinates.
  QRect BoxRect(const QModelIndex& index) const;

 signals:
  // A left click on an item, not on its expand button.
  void itemClicked(const QModelIndex& index, bool onBox);
  void spacePressed();
  // A right click on a folder (or the menu key on the current one), at `globalPos`.
  void contextMenuWanted(const QModelIndex& index, const QPoint& globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The list of the current folder's children.
class FoundListView : public CTXListCtrl {
  Q_OBJECT

 public:
  explicit FoundListView(QWidget* parent = nullptr);

  IconPart PartAt(const QModelIndex& index, const QPoint& position) const;
  QRect BoxRect(int row) const;
  QRect PictureRect(int row) const;
  // The row that Space and the menu key act on: the current row while it is selected, else -1.
  int SelectedRow() const;

 signals:
  void boxClicked(int row);
  void rowDoubleClicked(int row, bool onPicture);
  void spacePressed();
  // A right click on a row, or the menu key on the selected row; `row` is -1 on empty space.
  void contextMenuWanted(int row, const QPoint& globalPosition);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace vqu
