/*
 * Adds hit tests on the joined box and picture to the tree and list views, and reports clicks,
 * keys and menu requests as signals. A position leads to an index, then to the rectangle in which
 * the style places the icon, then to a part of that icon. The tests hold only while the option
 * built here matches what the delegate paints. These handlers change no marks; that is left to the
 * receivers of the signals.
 */
#include "browser/found_views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vqu {

namespace {

// The rectangle the style draws an item's icon in, as the item delegate lays it out.
QRect DecorationRect(const QAbstractItemView& view, const QRect& itemRect, const QModelIndex& index,
                     const QStyleOptionViewItem& base) {
  QStyleOptionViewItem option = base;
  option.rect = itemRect;
  option.index = index;
  // The style makes room only for the parts flagged here. Without HasDecoration there would be no
  // icon area to hit, and the text can affect the layout as well.
  option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  option.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  option.decorationSize = QSize(FOUND_ICON_WIDTH, FOUND_ICON_HEIGHT);
  option.text = index.data(Qt::DisplayRole).toString();
  return view.style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, &view);
}

// `left` counts from the icon's own edge, and the icon is centred as in vqu::PartAt. The icon is
// 13 + 3 + 16 = 32 wide, so in a rectangle 40 wide at x = 100 it starts at 104, and the item
// picture, with `left` 16, starts at 120.
QRect Part(const QRect& decoration, int left, int width) {
  const int x = decoration.left() + (decoration.width() - FOUND_ICON_WIDTH) / 2 + left;
  return QRect(x, decoration.top(), width, decoration.height());
}

}  // namespace

FoundTreeView::FoundTreeView(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setIconSize(QSize(FOUND_ICON_WIDTH, FOUND_ICON_HEIGHT));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long folder names scroll sideways instead of being cut.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The only column is also the last one, and stretching it would override ResizeToContents.
  header()->setStretchLastSection(false);
}

QRect FoundTreeView::BoxRect(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  return Part(DecorationRect(*this, visualRect(index), index, option), 0, BOX_PICTURE_SIZE);
}

IconPart FoundTreeView::PartAt(const QModelIndex& index, const QPoint& position) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Qualified because the member of the same name hides the free function.
  return vqu::PartAt(DecorationRect(*this, visualRect(index), index, option), position);
}

void FoundTreeView::mousePressEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  const QModelIndex index = indexAt(position);
  // Outside any item, or left of it on the expand button: the view's own handling alone.
  if (event->button() != Qt::LeftButton || !index.isValid() || position.x() < visualRect(index).left()) {
    QTreeView::mousePressEvent(event);
    return;
  }
  // Tested before the base class runs, because its handling may scroll the item away from the
  // pointer. The signal goes out afterwards, when the view has already dealt with selection and
  // current item.
  const bool onBox = PartAt(index, position) == IconPart::Box;
  QTreeView::mousePressEvent(event);
  emit itemClicked(index, onBox);
}

void FoundTreeView::keyPressEvent(QKeyEvent* event) {
  // Only plain Space is taken, and it does not reach the base class, which has its own use for it.
  // Space with a modifier goes on as usual.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    emit spacePressed();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void FoundTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // A request from the keyboard belongs to the current item, wherever the pointer is, so the menu
  // is placed at that item's lower left corner.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) emit contextMenuWanted(current, viewport()->mapToGlobal(visualRect(current).bottomLeft()));
    return;
  }
  // indexAt expects viewport coordinates, while the event carries global ones.
  const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
  if (index.isValid()) emit contextMenuWanted(index, event->globalPos());
}

FoundListView::FoundListView(QWidget* parent) : CTXListCtrl(parent) {
  setIconSize(QSize(FOUND_ICON_WIDTH, FOUND_ICON_HEIGHT));
  // Several rows can be selected here, so the current row and the selection may differ;
  // SelectedRow deals with that.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

QRect FoundListView::BoxRect(int row) const {
  const QModelIndex index = model()->index(row, 0);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  return Part(DecorationRect(*this, visualRect(index), index, option), 0, BOX_PICTURE_SIZE);
}

QRect FoundListView::PictureRect(int row) const {
  const QModelIndex index = model()->index(row, 0);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Starts at 13 + 3 = 16, just past the gap, and covers the remaining 16 of the icon's width.
  return Part(DecorationRect(*this, visualRect(index), index, option), BOX_PICTURE_SIZE + PICTURE_GAP,
              ITEM_PICTURE_SIZE);
}

IconPart FoundListView::PartAt(const QModelIndex& index, const QPoint& position) const {
  // Only the first column carries the icon. The invalid index that indexAt gives for empty space
  // ends here too, so callers need not check it first.
  if (!index.isValid() || index.column() != 0) return IconPart::None;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  return vqu::PartAt(DecorationRect(*this, visualRect(index), index, option), position);
}

// The current row counts only while it is selected. After a Ctrl+click that deselects it, the row
// is still current but the result is -1. With several rows selected, the current one is returned.
int FoundListView::SelectedRow() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || selectionModel() == nullptr || !selectionModel()->isRowSelected(current.row())) return -1;
  return current.row();
}

void FoundListView::mousePressEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  const QModelIndex index = indexAt(position);
  // True only for a valid index, so the row sent below is a real one. It is worked out first for
  // the same reason as in the tree.
  const bool onBox = event->button() == Qt::LeftButton && PartAt(index, position) == IconPart::Box;
  CTXListCtrl::mousePressEvent(event);
  if (onBox) emit boxClicked(index.row());
}

// Replaces the base handling, so Qt's own doubleClicked signal is not sent and receivers use
// rowDoubleClicked. Its second argument is true on the item picture and false on the box, the gap,
// the text or another column.
void FoundListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint position = event->position().toPoint();
  const QModelIndex index = indexAt(position);
  if (!index.isValid()) return;
  emit rowDoubleClicked(index.row(), PartAt(index, position) == IconPart::Picture);
}

void FoundListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    emit spacePressed();
    return;
  }
  CTXListCtrl::keyPressEvent(event);
}

void FoundListView::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() == QContextMenuEvent::Keyboard) {
    const int row = SelectedRow();
    if (row < 0) return;
    const QRect rect = visualRect(model()->index(row, 0));
    emit contextMenuWanted(row, viewport()->mapToGlobal(rect.bottomLeft()));
    return;
  }
  const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
  // A mouse request over empty space is still sent, with row -1, so a receiver must accept that
  // value. A keyboard request without a selected row sends nothing.
  emit contextMenuWanted(index.isValid() ? index.row() : -1, event->globalPos());
}

}  // namespace vqu
