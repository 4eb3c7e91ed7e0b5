/*
 * Keeps the rows of the result list as pointers to nodes and makes texts, icons and boxes from
 * them on request. Fill replaces the rows and Sort reorders the same vector in place, so a row
 * number may stand for another node after either call. The nodes are not owned: the rows have to
 * be refilled or cleared before their nodes go away. Marks live in the nodes, and whoever changes
 * them calls MarksChanged or MarkChanged to have the boxes repainted.
 */
#include "browser/found_list_model.h"

#include <QString>
#include <algorithm>
#include <array>

#include "browser/controls/tx_list_ctrl.h"
#include "browser/found_name.h"
#include "browser/found_pictures.h"
#include "engine/tree_walk.h"
#include "output/selection.h"
#include "shell/ui_helpers.h"

namespace vqu {

namespace {

// Looked up by Column value in headerData, so both must keep the same order.
const std::array<const char*, FoundListModel::COLUMN_COUNT> HEADERS = {"Name",          "Size",     "Access Date",
                                                                       "Creation Date", "Modified", "Recoverable"};

// Only A to Z change: 'A' (65) becomes 'a' (97), while a unit such as U+00C4 stays as it is.
char16_t FoldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Descending order swaps the arguments instead of reversing the result, so items with equal keys
// keep their previous order in both directions. Sorting by name and then by size, for example,
// leaves items of one size in name order. Negating `less` would not do, since it would then be
// true for equal keys, which std::stable_sort forbids.
template <typename Less>
void StableSort(std::vector<NODE*>& rows, bool ascending, Less less) {
  if (ascending) {
    std::stable_sort(rows.begin(), rows.end(), [&](const NODE* a, const NODE* b) { return less(*a, *b); });
  } else {
    std::stable_sort(rows.begin(), rows.end(), [&](const NODE* a, const NODE* b) { return less(*b, *a); });
  }
}

}  // namespace

bool ModifiedLess(const NODE& a, const NODE& b) { return a.Times().modified.ticks < b.Times().modified.ticks; }

bool RecoverableLess(const NODE& a, const NODE& b) {
  // RECOVERABLE_UNKNOWN is the largest byte: counted as one below 0 it sorts first.
  const auto key = [](const NODE& n) {
    // Live items and unknown shares both get -1, so they form one group ahead of an item with a
    // share of 0.
    return n.IsLive() ? -1 : n.Recoverable() == RECOVERABLE_UNKNOWN ? -1 : int{n.Recoverable()};
  };
  return key(a) < key(b);
}

bool NameLess(const NODE& a, const NODE& b) {
  // A plain loop: a sort of a large folder makes millions of these comparisons.
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t fx = FoldAscii(a.name[i]);
    const char16_t fy = FoldAscii(b.name[i]);
    if (fx != fy) return fx < fy;
  }
  // No difference in the common part, so the shorter name goes first: "Plan" comes before "plan2".
  // Names that differ only in ASCII case, such as "A.txt" and "a.txt", are equal here.
  return a.name.size() < b.name.size();
}

void FoundListModel::Fill(const NODE* folder, int viewMode) {
  // The reset tells the views that every index they hold is void, so the selection goes with it.
  // An earlier sort order is lost too, and the caller has to sort again if it is wanted.
  beginResetModel();
  rows_.clear();
  if (folder != nullptr) {
    for (NODE* child = folder->firstChild; child != nullptr; child = child->next) {
      if (InView(*child, viewMode)) rows_.push_back(child);
    }
  }
  endResetModel();
}

// The view mode has no effect here, because a null folder adds no rows.
void FoundListModel::Clear() { Fill(nullptr, VIEW_ALL); }

// Remembers the node behind each persistent index, sorts, then points each index at its node's new
// row. This is how the selection and the current row follow their items instead of staying at
// their old row numbers.
void FoundListModel::Sort(int column, bool ascending) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Read after the signal above, because a selection model makes its persistent indexes while
  // handling that signal.
  const QModelIndexList before = persistentIndexList();
  std::vector<NODE*> held;
  held.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) held.push_back(NodeAt(index.row()));
  switch (column) {
    case COLUMN_NAME:
      StableSort(rows_, ascending, NameLess);
      break;
    case COLUMN_SIZE:
      StableSort(rows_, ascending, [](const NODE& a, const NODE& b) { return a.size < b.size; });
      break;
    case COLUMN_ACCESS_DATE:
      // A DOS date read as a number orders by year, then month, then day.
      StableSort(rows_, ascending, [](const NODE& a, const NODE& b) { return a.accessDate < b.accessDate; });
      break;
    case COLUMN_CREATION_DATE:
      StableSort(rows_, ascending, [](const NODE& a, const NODE& b) { return a.createDate < b.createDate; });
      break;
    case COLUMN_MODIFIED:
      StableSort(rows_, ascending, ModifiedLess);
      break;
    case COLUMN_RECOVERABLE:
      StableSort(rows_, ascending, RecoverableLess);
      break;
    // An unknown column leaves the order alone, but the layout signals still go out as a pair.
    default:
      break;
  }
  if (!before.isEmpty()) {
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      // Only rows move, so the column is kept: an index at row 5 whose node sorts to the top
      // becomes row 0 in the same column. The sort drops no node, so RowOf finds each one; it
      // scans the list, which makes a large selection cost more.
      after.push_back(index(RowOf(held[static_cast<std::size_t>(i)]), before[i].column()));
    }
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FoundListModel::MarksChanged() {
  if (rows_.empty()) return;
  // The box is drawn as part of the name cell's icon, so the other columns need no repaint.
  emit dataChanged(index(0, COLUMN_NAME), index(static_cast<int>(rows_.size()) - 1, COLUMN_NAME),
                   {Qt::DecorationRole, BOX_ROLE});
}

// Expects a row of the list, since index() gives an invalid index for any other.
void FoundListModel::MarkChanged(int row) {
  const QModelIndex cell = index(row, COLUMN_NAME);
  emit dataChanged(cell, cell, {Qt::DecorationRole, BOX_ROLE});
}

NODE* FoundListModel::NodeAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

int FoundListModel::RowOf(const NODE* node) const {
  const auto found = std::find(rows_.begin(), rows_.end(), node);
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int FoundListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FoundListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant FoundListModel::data(const QModelIndex& index, int role) const {
  const NODE* node = index.isValid() ? NodeAt(index.row()) : nullptr;
  if (node == nullptr) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case COLUMN_NAME:
          return FoundName(*node);
        case COLUMN_SIZE:
          return QString::number(node->size);
        case COLUMN_ACCESS_DATE:
          return DateText(node->accessDate);
        case COLUMN_CREATION_DATE:
          return DateText(node->createDate);
        case COLUMN_MODIFIED:
          return DateTimeText(node->Times().modified);
        case COLUMN_RECOVERABLE:
          return RecoverableText(*node);
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (column == COLUMN_NAME) return FoundIcon(*node, ListBox(*node));
      return {};
    case BOX_ROLE:
      return static_cast<int>(ListBox(*node));
    case Qt::ToolTipRole:
      if (!node->IsFolder()) return QString::fromLatin1(TEXT_PREVIEW_TIP);
      return {};
    case CTXListCtrl::NODE_ROLE:
      // Wrapped as void* so that a QVariant can carry it; a receiver has to cast it back to NODE*.
      return QVariant::fromValue(static_cast<void*>(const_cast<NODE*>(node)));
    default:
      return {};
  }
}

QVariant FoundListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
  return QString::fromLatin1(HEADERS[static_cast<std::size_t>(section)]);
}

}  // namespace vqu
