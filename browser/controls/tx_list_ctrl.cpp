/*
 * Draws the rows of a large result list and a message in place of rows when there are none. The
 * view fetches a row's node through NODE_ROLE, and its delegate compares that pointer with the
 * highlighted one to choose between stripes and the highlight style. SetHighlighted changes the
 * pointer and repaints; the list does not own the node, so the pointer has to be cleared or
 * replaced when the tree goes.
 */
#include "browser/controls/tx_list_ctrl.h"

#include <QHeaderView>
#include <QPainter>

namespace vqu {

namespace {

// The empty-list text sits one small margin below the column headers.
constexpr int EMPTY_TEXT_TOP_MARGIN = 10;
constexpr QRgb GRID_COLOUR = qRgb(214, 214, 224);

QFont EmptyListFont() {
  QFont font(QStringLiteral("Batang"));
  font.setPixelSize(14);
  font.setWeight(QFont::Black);
  font.setUnderline(true);
  font.setStyleHint(QFont::TypeWriter, QFont::PreferAntialias);
  return font;
}

}  // namespace

QColor EvenRowColour() { return QColor(232, 232, 244); }
QColor LastFoundBackground() { return QColor(140, 140, 140); }

QFont LastFoundFont() {
  QFont font(QStringLiteral("Verdana"));
  font.setPixelSize(13);
  font.setBold(true);
  return font;
}

void CTXListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  NODE* node = CTXListCtrl::NodeOf(index);
  // The null check matters: with nothing highlighted, a row without a node would otherwise match
  // nullptr.
  if (node != nullptr && node == highlighted) {
    option->backgroundBrush = LastFoundBackground();
    option->font = LastFoundFont();
    option->palette.setColor(QPalette::Text, Qt::white);
    // The selection colours are set to the same pair, so the highlighted row looks alike whether
    // selected or not.
    option->palette.setColor(QPalette::HighlightedText, Qt::white);
    option->palette.setColor(QPalette::Highlight, LastFoundBackground());
    return;
  }
  option->backgroundBrush = index.row() % 2 == 0 ? EvenRowColour() : QColor(Qt::white);
}

void CTXListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  // The grid is drawn after the cell, or the cell's background would cover it. One painter serves
  // many cells, so its pen is put back.
  painter->save();
  painter->setPen(QColor(GRID_COLOUR));
  painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
  painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
  painter->restore();
}

CTXListCtrl::CTXListCtrl(QWidget* parent) : QTreeView(parent), delegate_(new CTXListDelegate(this)) {
  setItemDelegate(delegate_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Lets the view take one row's height for the whole list instead of measuring hundreds of
  // thousands of rows.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // The view does not sort by itself; header clicks stay enabled so that the owner can sort the
  // model.
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
}

void CTXListCtrl::SetEmptyListText(const QString& text) {
  emptyListText_ = text;
  viewport()->update();
}

NODE* CTXListCtrl::NodeOf(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  // The node is stored in column 0, so an index from another column is first moved there.
  return static_cast<NODE*>(index.siblingAtColumn(0).data(NODE_ROLE).value<void*>());
}

void CTXListCtrl::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (model() != nullptr && model()->rowCount(rootIndex()) > 0) return;
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  painter.fillRect(area, palette().color(QPalette::Base));
  if (emptyListText_.isEmpty()) return;
  painter.setFont(EmptyListFont());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const QRect line(area.left(), area.top() + EMPTY_TEXT_TOP_MARGIN, area.width(), painter.fontMetrics().height());
  painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, emptyListText_);
}

void CTXListCtrl::SetHighlighted(const NODE* node) {
  delegate_->highlighted = node;
  // Both the old and the new row change their look, so the whole viewport is repainted.
  viewport()->update();
}

}  // namespace vqu
