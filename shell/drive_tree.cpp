/*
 * Shows drives as children of one root item and reports clicks on their check boxes. Each item
 * carries a record number and a state in its own data roles; the delegate paints the state, and
 * the mouse handler tests clicks against the same rectangle, so picture and click area stay
 * together. Input only emits a signal: the pictures change when the receiver calls Choose or
 * SetState.
 */
#include "shell/drive_tree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace vqu {

namespace {

constexpr int RECORD_ROLE = Qt::UserRole;
constexpr int STATE_ROLE = Qt::UserRole + 1;
// The check-box strip holds four 13 by 13 pictures side by side.
constexpr int STATE_SIZE = 13;
constexpr int STATE_GAP = 3;
constexpr int EXTRA_ITEM_HEIGHT = 4;

const char* const STATE_PICTURES = ":/pictures/state_boxes.png";
const char* const ROOT_PICTURE = ":/pictures/tree_root.png";
const char* const DRIVE_PICTURE = ":/pictures/tree_drive.png";

// Centres the picture vertically: an item at left 20, top 40 and height 22 gets its picture at
// (23, 44).
QRect StatePictureRect(const QRect& itemRect) {
  return {itemRect.left() + STATE_GAP, itemRect.top() + (itemRect.height() - STATE_SIZE) / 2, STATE_SIZE, STATE_SIZE};
}

// Draws the state picture, then the item as usual to its right.
class StateDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant state = index.data(STATE_ROLE);
    if (!state.isValid() || state.toInt() == DriveTree::STATE_NONE) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // Loaded on the first paint that needs it and then kept, which is why the member is mutable in
    // a const method.
    if (strip_.isNull()) strip_.load(STATE_PICTURES);
    // A missing picture paints nothing.
    if (!strip_.isNull()) {
      // The state is the column in the strip: STATE_NOT_CHOSEN (1) copies from x = 13,
      // STATE_CHOSEN (3) from x = 39.
      painter->drawPixmap(StatePictureRect(option.rect),
                          strip_.copy(state.toInt() * STATE_SIZE, 0, STATE_SIZE, STATE_SIZE));
    }
    QStyleOptionViewItem rest(option);
    // Moves only the left edge, by 13 + 2 * 3 = 19 pixels, so the base class draws icon and text
    // clear of the picture.
    rest.rect.setLeft(option.rect.left() + STATE_SIZE + 2 * STATE_GAP);
    QStyledItemDelegate::paint(painter, rest, index);
  }

  // Adds the same 19 pixels that paint takes away; without them the column, sized to its contents,
  // would be too narrow for the text. The root gets them too, as the state is not looked at.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += STATE_SIZE + 2 * STATE_GAP;
    size.rheight() += EXTRA_ITEM_HEIGHT;
    return size;
  }

 private:
  mutable QPixmap strip_;
};

}  // namespace

DriveTree::DriveTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(16, 16));
  // The view does not own its delegate, so the parent is what deletes it.
  setItemDelegate(new StateDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setExpandsOnDoubleClick(false);
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
}

QTreeWidgetItem* DriveTree::Reset() {
  // Deletes the items, so item pointers a caller kept from before are invalid afterwards.
  clear();
  auto* root = new QTreeWidgetItem(this, QStringList(QStringLiteral("My Computer")));
  root->setIcon(0, QIcon(ROOT_PICTURE));
  SetRecord(root, NO_RECORD);
  root->setData(0, STATE_ROLE, STATE_NONE);
  return root;
}

QTreeWidgetItem* DriveTree::Root() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }

QTreeWidgetItem* DriveTree::AddDrive(const QString& text, int record) {
  QTreeWidgetItem* root = Root();
  if (root == nullptr) root = Reset();
  auto* item = new QTreeWidgetItem(root, QStringList(text));
  item->setIcon(0, QIcon(DRIVE_PICTURE));
  SetRecord(item, record);
  item->setData(0, STATE_ROLE, STATE_NOT_CHOSEN);
  return item;
}

QList<QTreeWidgetItem*> DriveTree::Drives() const {
  QList<QTreeWidgetItem*> drives;
  if (QTreeWidgetItem* root = Root()) {
    // Direct children only: an item added below a drive is not listed, and Choose leaves its state
    // alone.
    for (int i = 0; i < root->childCount(); ++i) drives.append(root->child(i));
  }
  return drives;
}

int DriveTree::Record(const QTreeWidgetItem* item) {
  if (item == nullptr) return NO_RECORD;
  const QVariant record = item->data(0, RECORD_ROLE);
  return record.isValid() ? record.toInt() : NO_RECORD;
}

void DriveTree::SetRecord(QTreeWidgetItem* item, int record) { item->setData(0, RECORD_ROLE, record); }

int DriveTree::State(const QTreeWidgetItem* item) {
  const QVariant state = item != nullptr ? item->data(0, STATE_ROLE) : QVariant();
  return state.isValid() ? state.toInt() : STATE_NONE;
}

void DriveTree::SetState(QTreeWidgetItem* item, int state) { item->setData(0, STATE_ROLE, state); }

// Passing null, or an item that is not a direct child of the root, leaves no drive chosen.
void DriveTree::Choose(QTreeWidgetItem* chosen) {
  for (QTreeWidgetItem* drive : Drives()) SetState(drive, drive == chosen ? STATE_CHOSEN : STATE_NOT_CHOSEN);
}

QRect DriveTree::StateRect(QTreeWidgetItem* item) const {
  if (item == nullptr || State(item) == STATE_NONE) return {};
  return StatePictureRect(visualItemRect(item));
}

void DriveTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  const QPoint position = event->position().toPoint();
  QTreeWidgetItem* item = itemAt(position);
  if (event->button() == Qt::LeftButton && item != nullptr && StateRect(item).contains(position)) {
    emit stateClicked(item);
  }
}

// The base class goes first, so the current item is read after it has handled the key. The state
// is not checked here, so the root can be reported as well.
void DriveTree::keyPressEvent(QKeyEvent* event) {
  QTreeWidget::keyPressEvent(event);
  if (event->key() == Qt::Key_Space && currentItem() != nullptr) emit spacePressed(currentItem());
}

}  // namespace vqu
