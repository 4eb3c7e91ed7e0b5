#pragma once
// The result list: a report list over a model (it must carry hundreds of thousands of rows), with
// striped rows, the last item Find reported highlighted, and a text of its own while it is empty.

#include <QStyledItemDelegate>
#include <QTreeView>

namespace vqu {

struct NODE;

// Paints the list's cells: even rows (0, 2, ...) on RGB(232, 232, 244), odd rows on white, thin grid
// lines, and the row of the highlighted item (the last one Find reported) in bold Verdana, white on
// RGB(140, 140, 140).
class CTXListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  const NODE* highlighted = nullptr;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class CTXListCtrl : public QTreeView {
  Q_OBJECT

 public:
  // The model role that holds the NODE* a row shows (as void*), read from the row's first column.
  static constexpr int NODE_ROLE = Qt::UserRole + 1;

  explicit CTXListCtrl(QWidget* parent = nullptr);

  void SetEmptyListText(const QString& text);
  const QString& EmptyListText() const { return emptyListText_; }

  // The node a row shows, or nullptr.
  static NODE* NodeOf(const QModelIndex& index);

  // The item whose row is highlighted (none: nullptr); the list repaints.
  void SetHighlighted(const NODE* node);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString emptyListText_;
  CTXListDelegate* delegate_;
};

// Colours and font of the list, named once.
QColor EvenRowColour();
QColor LastFoundBackground();
QFont LastFoundFont();

}  // namespace vqu
