/*
 * Shows a list of found items as a table in a dialog. The model keeps pointers only and reads each
 * cell from its node when the view asks, so the nodes must outlive the dialog. A tick on a row's
 * box leaves the model as markRequested, passes through the dialog to the owner, and the owner
 * calls MarksChanged once the nodes hold their new marks. Choosing a row stores its node and
 * accepts the dialog, after which the owner reads ShownNode.
 */
#include "browser/find_matches_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <array>

#include "browser/found_name.h"
#include "shell/ui_helpers.h"

namespace vqu {

namespace {

// Indexed by the Column values, so the order here must follow that enum.
const std::array<const char*, FindMatchesModel::COLUMN_COUNT> HEADERS = {"Path",          "Size",     "Access Date",
                                                                         "Creation Date", "Modified", "Recoverable"};
// Fits a 1280 x 800 screen with room to spare; the user may resize it.
constexpr int INITIAL_WIDTH = 640;
constexpr int INITIAL_HEIGHT = 420;

}  // namespace

// Climbs from the node towards the root and puts each folder's name in front. The loop stops at
// the item without a parent, so the root's name is left out: for "Alpha" in "Documents" under the
// root, the text goes from "Alpha" to "Documents/Alpha". An item directly under the root gives its
// bare name.
QString FoundPathText(const NODE& node) {
  QString path = FoundName(node);
  for (const NODE* up = node.parent; up != nullptr && up->parent != nullptr; up = up->parent) {
    path.prepend(QLatin1Char('/'));
    path.prepend(FoundName(*up));
  }
  return path;
}

FindMatchesModel::FindMatchesModel(std::vector<NODE*> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)) {}

// Gives nullptr for a row outside the list, including the -1 of an invalid index, so callers can
// pass a row unchecked.
NODE* FindMatchesModel::NodeAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

void FindMatchesModel::MarksChanged() {
  // With no rows the range would end at row -1, which has no valid index.
  if (rows_.empty()) return;
  emit dataChanged(index(0, COLUMN_PATH), index(static_cast<int>(rows_.size()) - 1, COLUMN_PATH), {Qt::CheckStateRole});
}

int FindMatchesModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and the cells of a flat table have no rows below them.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FindMatchesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant FindMatchesModel::data(const QModelIndex& index, int role) const {
  const NODE* node = index.isValid() ? NodeAt(index.row()) : nullptr;
  if (node == nullptr) return {};
  if (role == Qt::CheckStateRole && index.column() == COLUMN_PATH) {
    return node->checked != 0 ? Qt::Checked : Qt::Unchecked;
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case COLUMN_PATH:
      return FoundPathText(*node);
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
}

// Turns a tick into a request. The node keeps its mark until a receiver of markRequested changes
// it, and no dataChanged is sent from here. True means that the request went out, not that the
// mark has changed.
bool FindMatchesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  NODE* node = index.isValid() ? NodeAt(index.row()) : nullptr;
  if (node == nullptr || role != Qt::CheckStateRole || index.column() != COLUMN_PATH) return false;
  emit markRequested(node, value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags FindMatchesModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // The delegate passes a click on the box to setData only for cells with this flag. That works
  // although the view has no edit triggers, which hold back editors but not boxes.
  if (index.isValid() && index.column() == COLUMN_PATH) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant FindMatchesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
  return QString::fromLatin1(HEADERS[static_cast<std::size_t>(section)]);
}

CFindMatchesDialog::CFindMatchesDialog(std::vector<NODE*> matches, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Find Results"));
  // Taken before the move below, which hands the rows to the model.
  const auto count = static_cast<qulonglong>(matches.size());
  m_model = new FindMatchesModel(std::move(matches), this);
  m_count = new QLabel(QStringLiteral("%1 item(s) found").arg(count), this);
  m_count->setObjectName(QStringLiteral("count"));
  m_view = new QTableView(this);
  m_view->setObjectName(QStringLiteral("matches"));
  m_view->setModel(m_model);
  m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_view->setSelectionMode(QAbstractItemView::SingleSelection);
  m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_view->verticalHeader()->hide();
  m_view->horizontalHeader()->setSectionResizeMode(FindMatchesModel::COLUMN_PATH, QHeaderView::Stretch);
  for (int column = FindMatchesModel::COLUMN_SIZE; column < FindMatchesModel::COLUMN_COUNT; ++column) {
    m_view->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // selectRow also makes the row current, so "Show in Browser" has a target from the start.
  if (m_model->rowCount() > 0) m_view->selectRow(0);

  m_markAll = new QPushButton(QStringLiteral("&Mark All Matches"), this);
  m_markAll->setObjectName(QStringLiteral("markAll"));
  m_show = new QPushButton(QStringLiteral("Show in &Browser"), this);
  m_show->setObjectName(QStringLiteral("show"));
  m_show->setDefault(true);
  m_close = new QPushButton(QStringLiteral("&Close"), this);
  m_close->setObjectName(QStringLiteral("close"));
  // Buttons in a dialog are auto-default, and such a button takes the Enter key while it has the
  // focus. With this off for "Close" and "Mark All Matches", Enter stays with "Show in Browser".
  m_close->setAutoDefault(false);
  m_markAll->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_count);
  layout->addWidget(m_view, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_markAll);
  buttons->addStretch(1);
  buttons->addWidget(m_show);
  buttons->addWidget(m_close);
  layout->addLayout(buttons);
  resize(INITIAL_WIDTH, INITIAL_HEIGHT);

  connect(m_model, &FindMatchesModel::markRequested, this, &CFindMatchesDialog::markRequested);
  connect(m_markAll, &QPushButton::clicked, this, &CFindMatchesDialog::markAllRequested);
  // Without a current row the index is invalid and its row is -1, which ShowRow ignores.
  connect(m_show, &QPushButton::clicked, this, [this] { ShowRow(m_view->currentIndex().row()); });
  connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { ShowRow(index.row()); });
  // Closing this way leaves m_shown at nullptr, so the owner can tell it from a choice.
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

void CFindMatchesDialog::MarksChanged() { m_model->MarksChanged(); }

void CFindMatchesDialog::ShowRow(int row) {
  NODE* node = m_model->NodeAt(row);
  if (node == nullptr) return;
  // Stored before accept, because the owner may read ShownNode as soon as the dialog ends.
  m_shown = node;
  accept();
}

}  // namespace vqu
