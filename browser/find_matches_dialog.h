#pragma once
// Every match of a find at once: a flat list of the matching items with their paths, sizes and dates,
// where each can be marked, all can be marked together, and one can be shown in the result browser.
// The dialog changes no mark itself; it asks its owner through its signals, so the browser's boxes and
// totals stay right.

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

#include "engine/node.h"

class QLabel;
class QPushButton;
class QTableView;

namespace vqu {

class FindMatchesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    COLUMN_PATH = 0,
    COLUMN_SIZE = 1,
    COLUMN_ACCESS_DATE = 2,
    COLUMN_CREATION_DATE = 3,
    COLUMN_MODIFIED = 4,
    COLUMN_RECOVERABLE = 5,
    COLUMN_COUNT = 6
  };

  explicit FindMatchesModel(std::vector<NODE*> rows, QObject* parent = nullptr);

  NODE* NodeAt(int row) const;
  // The marks changed: every row's box is repainted.
  void MarksChanged();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  void markRequested(NODE* node, bool marked);

 private:
  std::vector<NODE*> rows_;
};

// "Documents/Projects/Alpha": the names from below the root down to `node`, joined by "/".
QString FoundPathText(const NODE& node);

class CFindMatchesDialog : public QDialog {
  Q_OBJECT

 public:
  CFindMatchesDialog(std::vector<NODE*> matches, QWidget* parent = nullptr);

  FindMatchesModel& Model() { return *m_model; }
  QTableView& View() { return *m_view; }
  // The match chosen with "Show in Browser" (or a double click); nullptr when the dialog ended otherwise.
  NODE* ShownNode() const { return m_shown; }
  // Every row's box after the owner changed marks.
  void MarksChanged();

 signals:
  void markRequested(NODE* node, bool marked);
  void markAllRequested();

 private:
  void ShowRow(int row);

  FindMatchesModel* m_model;
  QTableView* m_view;
  QLabel* m_count;
  QPushButton* m_markAll;
  QPushButton* m_show;
  QPushButton* m_close;
  NODE* m_shown = nullptr;
};

}  // namespace vqu
