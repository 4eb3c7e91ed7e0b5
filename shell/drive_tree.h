#pragma once
// The tree of the drive selection and physical drives dialogs: a root item "My Computer" and one item
// per drive, each with a state picture (a check box) left of its drive picture. A click counts as a
// choice only where it hits the state picture; the space bar chooses the current item.

#include <QTreeWidget>

namespace vqu {

class DriveTree : public QTreeWidget {
  Q_OBJECT

 public:
  // State pictures of the check-box strip.
  static constexpr int STATE_NONE = -1;
  static constexpr int STATE_NOT_CHOSEN = 1;
  static constexpr int STATE_CHOSEN = 3;
  // Record number of an item without a record (the root, or an item whose record was discarded).
  static constexpr int NO_RECORD = -1;

  explicit DriveTree(QWidget* parent = nullptr);

  // Removes every item and adds the root.
  QTreeWidgetItem* Reset();
  QTreeWidgetItem* Root() const;
  // Appends a drive under the root with the state picture STATE_NOT_CHOSEN.
  QTreeWidgetItem* AddDrive(const QString& text, int record);
  // The drive items in tree order.
  QList<QTreeWidgetItem*> Drives() const;

  static int Record(const QTreeWidgetItem* item);
  static void SetRecord(QTreeWidgetItem* item, int record);
  static int State(const QTreeWidgetItem* item);
  void SetState(QTreeWidgetItem* item, int state);
  // Gives every drive STATE_NOT_CHOSEN and `chosen` STATE_CHOSEN.
  void Choose(QTreeWidgetItem* chosen);

  // Where the item's state picture is drawn, in viewport coordinates (empty without a state picture).
  QRect StateRect(QTreeWidgetItem* item) const;

 signals:
  void stateClicked(QTreeWidgetItem* item);
  void spacePressed(QTreeWidgetItem* item);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vqu
