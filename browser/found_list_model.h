#pragma once
// The result list as a Qt model: the children of one folder that the view shows, as NODE pointers in
// chain order until sorted. Cell texts are made only when the view asks for them.

#include <QAbstractTableModel>
#include <vector>

#include "engine/node.h"

namespace vqu {

inline constexpr const char* TEXT_PREVIEW_TIP = "Double click on file to preview";

class FoundListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    COLUMN_NAME = 0,
    COLUMN_SIZE = 1,
    COLUMN_ACCESS_DATE = 2,
    COLUMN_CREATION_DATE = 3,
    COLUMN_MODIFIED = 4,
    COLUMN_RECOVERABLE = 5,
    COLUMN_COUNT = 6
  };
  // The check box the row shows (a BoxPicture).
  static constexpr int BOX_ROLE = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;

  // Shows the children of `folder` that are in the view (none for nullptr).
  void Fill(const NODE* folder, int viewMode);
  void Clear();
  // Sorts by a column: names as text, sizes as numbers, dates as dates; equal keys keep their order.
  void Sort(int column, bool ascending);
  // The marks changed: every row's box is repainted.
  void MarksChanged();
  void MarkChanged(int row);

  NODE* NodeAt(int row) const;
  // The row of `node`, or -1.
  int RowOf(const NODE* node) const;
  const std::vector<NODE*>& Nodes() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<NODE*> rows_;
};

// Modified times compared as the lists sort them: unknown first, then by the recorded instant.
bool ModifiedLess(const NODE& a, const NODE& b);
// Recoverable shares compared as the list sorts them: none first, then by percent.
bool RecoverableLess(const NODE& a, const NODE& b);

// Names compared as the list sorts them: without case for ASCII letters, then by code unit.
bool NameLess(const NODE& a, const NODE& b);

}  // namespace vqu
