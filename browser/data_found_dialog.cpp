/*
 * Runs the result browser: a folder tree, a list of one folder's items, totals, search and the way
 * into saving or burning. Marks and totals live in m_boxes; a click changes them there first, and
 * then the tree, list, totals and Save button are refreshed from it. m_viewMode decides which
 * items are shown, and m_currentFolder follows the tree while ShowFolder fills the list. OnSave
 * copies the totals into g_selection before the checks and the job run. The ways out shown here
 * pass through done(), which ends the mount before another dialog can replace the tree.
 */
#include "browser/data_found_dialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <limits>

#include "browser/controls/hover_button.h"
#include "browser/find_dialog.h"
#include "browser/find_matches_dialog.h"
#include "browser/found_list_model.h"
#include "browser/found_tree_model.h"
#include "browser/found_views.h"
#include "browser/preview.h"
#include "browser/saving/cache_drives.h"
#include "browser/saving/saving_sheet.h"
#include "engine/find_rules.h"
#include "engine/node_path.h"
#include "engine/tree_walk.h"
#include "output/burner.h"
#include "output/job_settings.h"
#include "output/private_mount.h"
#include "platform/ports.h"
#include "platform/saturating.h"
#include "shell/job_state.h"
#include "shell/ui_helpers.h"
#include "shell/window_memory.h"
#include "shell/wizard.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

const char* const BANNER = ":/pictures/banner.png";
const char* const HELP_TOPIC = "::/undeleteselectdatatorestore.htm";
const char* const FIND_STRIP = ":/pictures/find_strip.png";
const char* const FIND_NEXT_STRIP = ":/pictures/find_next_strip.png";

// The page below the banner: tree and list side by side with a splitter between them, the selected
// item's path under them, then the totals and the buttons.
constexpr int BANNER_HEIGHT = 123;
constexpr int MARGIN = 10;
// The tree's share of the splitter when the window opens.
constexpr int TREE_WIDTH = 220;
constexpr int GAP = 6;
// A lower limit: resizeEvent makes the lines taller when the font needs it.
constexpr int TOTALS_LINE = 17;
constexpr int TOTALS_WIDTH = 230;
// Room to see deep paths and long names, where the screen has it.
constexpr QSize PREFERRED_SIZE(980, 680);
const char* const WINDOW_KEY = "resultBrowser";
constexpr std::string_view TEXT_OPEN_IN_FILE_MANAGER_CAPTION = "Open in File Manager";
const char* const SPLITTER_KEY = "windows/resultBrowser/splitter";
// The hover buttons' row: Find Next stands at 120, 429 on the 650 by 500 page.
constexpr int HOVER_ROW_FROM_BOTTOM = 71;
constexpr int FIND_NEXT_LEFT = 120;
constexpr int PUSH_ROW_FROM_BOTTOM = 42;
constexpr int PUSH_BUTTON_WIDTH = 90;

// Shared by the whole program, not held per dialog. While it is empty, FreeSpaceAt asks the
// platform.
CVelquorDataFoundDialog::FreeSpaceQuery g_freeSpaceQuery;

std::uint64_t FreeSpaceAt(const std::string& folder) {
  if (g_freeSpaceQuery) return g_freeSpaceQuery(folder);
  // Free space that cannot be found out counts as 0, so a selection with any bytes in it is
  // refused rather than started on a guess.
  return FreeBytes(folder).value_or(0);
}

QString Bracketed(std::uint32_t value) { return QStringLiteral("[%1]").arg(value); }

// A name from the disk on one line: control characters show as their pictures (U+2400 on).
QString OneLine(QString text) {
  for (QChar& c : text) {
    // A line feed (0x0A) becomes U+240A. The delete character lies outside that run and has its
    // own picture, U+2421.
    if (c.unicode() < 0x20) c = QChar(static_cast<char16_t>(0x2400 + c.unicode()));
    if (c.unicode() == 0x7F) c = QChar(static_cast<char16_t>(0x2421));
  }
  return text;
}

}  // namespace

QString TotalFilesText(std::uint32_t files) { return QStringLiteral("Total File(s)      : ") + Bracketed(files); }
QString TotalFoldersText(std::uint32_t folders) { return QStringLiteral("Total Folder(s) : ") + Bracketed(folders); }
QString TotalDataText(std::uint64_t bytes) {
  return QStringLiteral("Total Data        : [") + ByteSizeText(bytes) + QStringLiteral("]");
}
QString SelectedFilesText(std::uint32_t files) { return QStringLiteral("Selected File(s)      : ") + Bracketed(files); }
QString SelectedFoldersText(std::uint32_t folders) {
  return QStringLiteral("Selected Folder(s) : ") + Bracketed(folders);
}
QString SelectedDataText(std::uint64_t bytes) {
  return QStringLiteral("Selected Data        : [") + ByteSizeText(bytes) + QStringLiteral("]");
}

void CVelquorDataFoundDialog::SetFreeSpaceQuery(FreeSpaceQuery query) { g_freeSpaceQuery = std::move(query); }

CVelquorDataFoundDialog::CVelquorDataFoundDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dataFound"));
  m_treeModel = new FoundTreeModel(m_boxes, this);
  m_listModel = new FoundListModel(this);

  m_tree = new FoundTreeView(this);
  m_tree->setObjectName(QStringLiteral("tree"));
  m_tree->setModel(m_treeModel);
  m_list = new FoundListView(this);
  m_list->setObjectName(QStringLiteral("list"));
  m_list->setModel(m_listModel);
  m_list->SetEmptyListText(Qt8(TEXT_EMPTY_LIST));
  // No arrow until SortByColumn has been used, since the list has not been sorted by a column
  // before that.
  m_list->header()->setSortIndicatorShown(false);
  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setObjectName(QStringLiteral("splitter"));
  m_splitter->setChildrenCollapsible(false);
  m_splitter->addWidget(m_tree);
  m_splitter->addWidget(m_list);
  m_splitter->setStretchFactor(0, 0);
  m_splitter->setStretchFactor(1, 1);
  m_splitter->setSizes({TREE_WIDTH, PREFERRED_SIZE.width() - TREE_WIDTH});
  // Comes after setSizes so that a saved position wins. With nothing saved the byte array is
  // empty, restoreState refuses it and the default sizes stay.
  m_splitter->restoreState(ProgramSettings()->value(QLatin1String(SPLITTER_KEY)).toByteArray());

  const auto makeLabel = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    // The path line shows names read from the disk; as plain text, a name that contains tags is
    // shown as it is and not formatted.
    label->setTextFormat(Qt::PlainText);
    return label;
  };
  m_totalFiles = makeLabel("totalFiles");
  m_totalFolders = makeLabel("totalFolders");
  m_totalData = makeLabel("totalData");
  m_selectedFiles = makeLabel("selectedFiles");
  m_selectedFolders = makeLabel("selectedFolders");
  m_selectedData = makeLabel("selectedData");
  m_pathLine = makeLabel("path");
  m_pathLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

  m_help = MakeHelpButton(this);
  m_find = new CHoverButton(this);
  m_find->setObjectName(QStringLiteral("find"));
  m_find->SetPictureStrip(QString::fromLatin1(FIND_STRIP));
  m_find->SetTooltipText(QStringLiteral("Find (Ctrl + F)"));
  m_findNext = new CHoverButton(this);
  m_findNext->setObjectName(QStringLiteral("findNext"));
  m_findNext->SetPictureStrip(QString::fromLatin1(FIND_NEXT_STRIP));
  m_findNext->SetTooltipText(QStringLiteral("Find Next (F3)"));
  // Stays off until OnFind has a first match to go on from.
  m_findNext->setEnabled(false);
  m_viewSwitch = new QPushButton(Qt8(TEXT_SHOW_DELETED), this);
  m_viewSwitch->setObjectName(QStringLiteral("viewSwitch"));
  // Keeps Enter from pressing this button; in this dialog Enter belongs to the tree, see
  // keyPressEvent.
  m_viewSwitch->setAutoDefault(false);
  m_back = MakePictureButton(QStringLiteral("&Back"), QStringLiteral(":/pictures/back.png"), PUSH_BUTTON_WIDTH, this);
  m_back->setObjectName(QStringLiteral("back"));
  m_save = MakePictureButton(QStringLiteral("&Save "), QStringLiteral(":/pictures/save.png"), PUSH_BUTTON_WIDTH, this);
  m_save->setObjectName(QStringLiteral("save"));
  m_save->setEnabled(false);
  m_exit = MakePictureButton(QStringLiteral("&Exit"), QStringLiteral(":/pictures/exit.png"), PUSH_BUTTON_WIDTH, this);
  m_exit->setObjectName(QStringLiteral("exit"));

  connect(m_tree, &FoundTreeView::itemClicked, this, &CVelquorDataFoundDialog::OnTreeClick);
  connect(m_tree, &FoundTreeView::spacePressed, this, &CVelquorDataFoundDialog::OnTreeSpace);
  connect(m_list, &FoundListView::boxClicked, this, &CVelquorDataFoundDialog::ToggleListRow);
  connect(m_list, &FoundListView::spacePressed, this, &CVelquorDataFoundDialog::OnListSpace);
  connect(m_list, &FoundListView::rowDoubleClicked, this, &CVelquorDataFoundDialog::OnListDoubleClick);
  connect(m_list, &FoundListView::contextMenuWanted, this,
          [this](int row, const QPoint& position) { ContextMenuFor(row, position); });
  connect(m_tree, &FoundTreeView::contextMenuWanted, this, [this](const QModelIndex& index, const QPoint& position) {
    TreeContextMenuFor(FoundTreeModel::NodeAt(index), position);
  });
  connect(m_list->header(), &QHeaderView::sectionClicked, this, &CVelquorDataFoundDialog::SortByColumn);
  // A view gets its selection model from setModel, so these two connections must come after the
  // models are set. A later setModel would leave them on the old selection model.
  connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &CVelquorDataFoundDialog::UpdatePathLine);
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &CVelquorDataFoundDialog::UpdatePathLine);
  connect(m_help, &QToolButton::clicked, this, &CVelquorDataFoundDialog::OnHelp);
  connect(m_find, &CHoverButton::clicked, this, &CVelquorDataFoundDialog::OnFind);
  connect(m_findNext, &CHoverButton::clicked, this, &CVelquorDataFoundDialog::OnFindNext);
  connect(m_viewSwitch, &QPushButton::clicked, this, &CVelquorDataFoundDialog::OnViewSwitch);
  connect(m_back, &QPushButton::clicked, this, &CVelquorDataFoundDialog::OnBack);
  connect(m_save, &QPushButton::clicked, this, &CVelquorDataFoundDialog::OnSave);
  // reject() ends in done(), so Exit saves the splitter and ends the mount like the other ways
  // out.
  connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
          &CVelquorDataFoundDialog::OnFind);
  connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
          &CVelquorDataFoundDialog::OnFindNext);
  OnHelpKey(*this, [this] { OnHelp(); });

  SetUpWizardDialog(*this);
  RememberWindowSize(*this, QLatin1String(WINDOW_KEY), PREFERRED_SIZE);
}

CVelquorDataFoundDialog::~CVelquorDataFoundDialog() = default;

void CVelquorDataFoundDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can be shown more than once, for example after being hidden. The flag keeps a second
  // show from resetting the search and filling the tree again.
  if (m_initialised) return;
  m_initialised = true;
  Initialise();
}

void CVelquorDataFoundDialog::Initialise() {
  // After a scan the tree is new and nothing is marked. After a save or a burn, ended or not, the marks
  // are the user's work and stay for the next one.
  m_boxes.totals = {};
  // The search may still point to a node of an earlier tree, so it is forgotten and the highlight
  // removed before the views are filled.
  m_search.Forget();
  m_list->SetHighlighted(nullptr);
  // A zero here means the results do not come fresh from a scan, and the marks are then kept.
  FillTree(g_resultsFromScan == 0);
  UpdateSaveButton();
  m_findNext->setEnabled(false);
  // Waits for the event loop, so the hint opens after this show event has finished and stands in
  // front of the dialog.
  if (g_resultsFromScan != 0) QTimer::singleShot(0, this, &CVelquorDataFoundDialog::ShowHint);
  m_viewSwitch->setText(Qt8(TEXT_SHOW_DELETED));
}

void CVelquorDataFoundDialog::ShowHint() {
  // Not modal: the user reads it while already working in the dialog behind it.
  auto* hint = new QMessageBox(QMessageBox::Information, QStringLiteral("Information"), Qt8(TEXT_HINT_AFTER_SCAN),
                               QMessageBox::Ok, this);
  hint->setObjectName(QStringLiteral("hint"));
  hint->setAttribute(Qt::WA_DeleteOnClose);
  hint->setWindowModality(Qt::NonModal);
  hint->show();
}

// Fills the boxes first and resets the tree model afterwards, because that model was built on
// m_boxes and shows what is in there. With keepMarks, marks on items the view does not show are
// held in m_marksHiddenByView; without it they are dropped. Leaves the root as the current folder,
// shown in the list and selected in the tree.
void CVelquorDataFoundDialog::FillTree(bool keepMarks) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (keepMarks) {
    FillFoundViewKeepingMarks(m_boxes, g_session.tree.root, m_viewMode, m_marksHiddenByView);
  } else {
    m_marksHiddenByView.clear();
    FillFoundView(m_boxes, g_session.tree.root, m_viewMode);
  }
  m_treeModel->Reset(m_viewMode);
  // Set before ShowFolder, whose path line falls back on this folder when neither view has a
  // current item.
  m_currentFolder = g_session.tree.root;
  const QModelIndex root = m_treeModel->RootIndex();
  if (g_session.tree.root == nullptr) {
    m_listModel->Clear();
    m_tree->setCurrentIndex(root);
    // Override cursors form a stack, so this early return must take its own one off or the wait
    // cursor would stay. ShowFolder adds and removes a second one inside this one.
    QApplication::restoreOverrideCursor();
    return;
  }
  ShowFolder(g_session.tree.root);
  m_tree->expand(root);
  m_tree->setCurrentIndex(root);
  ShowTotals();
  QApplication::restoreOverrideCursor();
}

void CVelquorDataFoundDialog::ShowTotals() {
  m_totalFiles->setText(TotalFilesText(m_boxes.totals.foundFiles));
  m_totalFolders->setText(TotalFoldersText(m_boxes.totals.foundFolders));
  m_totalData->setText(TotalDataText(m_boxes.totals.foundBytes));
  ShowSelectionTotals();
}

void CVelquorDataFoundDialog::ShowSelectionTotals() {
  m_selectedFiles->setText(SelectedFilesText(m_boxes.totals.selectedFiles));
  m_selectedFolders->setText(SelectedFoldersText(m_boxes.totals.selectedFolders));
  m_selectedData->setText(SelectedDataText(m_boxes.totals.selectedBytes));
}

void CVelquorDataFoundDialog::UpdateSaveButton() { m_save->setEnabled(SaveEnabled(m_boxes)); }

void CVelquorDataFoundDialog::RefreshTreeBoxes() { m_treeModel->BoxesChanged(); }

// Changes the list alone: m_currentFolder and the tree's selection are left to the caller. The
// columns are fitted after the fill, because they are measured on the new rows.
void CVelquorDataFoundDialog::ShowFolder(NODE* folder) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_listModel->Fill(folder, m_viewMode);
  FitColumns();
  UpdatePathLine();
  QApplication::restoreOverrideCursor();
}

void CVelquorDataFoundDialog::FitColumns() {
  // Once per folder: the user may still drag a column wider or narrower. The header measures a bounded
  // number of rows, so a folder of hundreds of thousands of files costs no more than a small one.
  for (int column = 0; column < FoundListModel::COLUMN_COUNT; ++column) m_list->resizeColumnToContents(column);
}

// Takes the list's current row first, then the tree's current folder, then m_currentFolder. The
// full path is kept in m_selectedPath and the tooltip, while the label shows it shortened in the
// middle to its present width; that is why resizeEvent calls this again. The root shows as plain
// "Root", without a slash.
void CVelquorDataFoundDialog::UpdatePathLine() {
  const QModelIndex current = m_list->currentIndex();
  NODE* node = current.isValid() ? m_listModel->NodeAt(current.row()) : nullptr;
  if (node == nullptr) node = FoundTreeModel::NodeAt(m_tree->currentIndex());
  if (node == nullptr) node = m_currentFolder;
  m_selectedPath.clear();
  if (node != nullptr) {
    m_selectedPath = QStringLiteral("Root");
    if (node != g_session.tree.root) m_selectedPath += QLatin1Char('/') + OneLine(Qt8(NodePath(*node)));
  }
  m_pathLine->setToolTip(m_selectedPath);
  m_pathLine->setText(m_pathLine->fontMetrics().elidedText(m_selectedPath, Qt::ElideMiddle, m_pathLine->width()));
}

void CVelquorDataFoundDialog::RefreshListMarks(NODE* changed) {
  const int row = m_listModel->RowOf(changed);
  // If the node has a row of its own in the list, that row is enough. Otherwise the list may be
  // showing what lies inside the changed folder, so the marks of all rows are refreshed.
  if (row >= 0) {
    m_listModel->MarkChanged(row);
  } else {
    m_listModel->MarksChanged();
  }
}

// Moves the tree and m_currentFolder together but leaves the list alone. A folder without a row in
// the tree model changes nothing, so m_currentFolder keeps its old value; RevealFolder tests for
// this case itself.
void CVelquorDataFoundDialog::SelectTreeFolder(NODE* folder, bool expand) {
  const QModelIndex index = m_treeModel->IndexOf(folder);
  if (!index.isValid()) return;
  m_currentFolder = folder;
  if (expand) {
    // Starts at the folder itself and goes up to the top, so that no closed parent hides it.
    for (QModelIndex up = index; up.isValid(); up = up.parent()) m_tree->expand(up);
  }
  m_tree->setCurrentIndex(index);
  m_tree->scrollTo(index);
}

// Lets the tree follow when a folder is opened from the list. It acts just for a direct child of
// m_currentFolder that has a row in the tree; otherwise selection and focus stay as they are.
void CVelquorDataFoundDialog::OpenChildFolder(NODE* child) {
  if (child == nullptr || m_currentFolder == nullptr || child->parent != m_currentFolder ||
      !m_treeModel->IndexOf(child).isValid()) {
    return;
  }
  SelectTreeFolder(child, true);
  m_tree->setFocus();
}

void CVelquorDataFoundDialog::RevealFolder(NODE* folder) {
  if (!m_treeModel->IndexOf(folder).isValid()) {
    // With no tree row for the folder, no folder counts as current. ToggleListRow then passes
    // nullptr on, and a file's context menu opens the top folder of the mount.
    m_currentFolder = nullptr;
    return;
  }
  SelectTreeFolder(folder, true);
}

void CVelquorDataFoundDialog::OnTreeClick(const QModelIndex& index, bool onBox) {
  NODE* node = FoundTreeModel::NodeAt(index);
  if (node == nullptr) return;  // "Root" without a tree
  // A click on the box also opens the folder. Toggling comes first, so the list is filled when the
  // marks have already changed.
  if (onBox) ToggleTreeNode(node);
  m_currentFolder = node;
  m_tree->setCurrentIndex(index);
  ShowFolder(node);
}

void CVelquorDataFoundDialog::OnTreeSpace() {
  NODE* node = FoundTreeModel::NodeAt(m_tree->currentIndex());
  // Space leaves the root alone, while a click on the root's box does toggle it.
  if (node == nullptr || node == g_session.tree.root) return;
  ToggleTreeNode(node);
}

// m_boxes must change first, because the calls after it read the new marks and totals from there.
// The bench calls this directly with a folder of 100,000 files, so work added here is paid on big
// folders.
void CVelquorDataFoundDialog::ToggleTreeNode(NODE* node) {
  ToggleFromTree(m_boxes, *node);
  RefreshTreeBoxes();
  ShowSelectionTotals();
  RefreshListMarks(node);
  UpdateSaveButton();
}

void CVelquorDataFoundDialog::ToggleListRow(int row) {
  NODE* node = m_listModel->NodeAt(row);
  // A row number outside the list yields no node and ends here; the row may come from a menu or a
  // key as well as from a click.
  if (node == nullptr) return;
  ToggleFromList(m_boxes, *node, m_currentFolder);
  m_listModel->MarkChanged(row);
  RefreshTreeBoxes();
  ShowSelectionTotals();
  UpdateSaveButton();
}

void CVelquorDataFoundDialog::OnListSpace() {
  const int row = m_list->SelectedRow();
  if (row >= 0) ToggleListRow(row);
}

// Shows the tree's current folder, as a click on it would, but without touching a mark or the
// selection.
void CVelquorDataFoundDialog::OnEnter() {
  NODE* node = FoundTreeModel::NodeAt(m_tree->currentIndex());
  if (node == nullptr) return;
  m_currentFolder = node;
  ShowFolder(node);
}

void CVelquorDataFoundDialog::keyPressEvent(QKeyEvent* event) {
  // Enter is the dialog's OK: it shows the folder selected in the tree and the dialog stays.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    OnEnter();
    return;
  }
  // Other keys keep the usual dialog behaviour; Escape, for one, rejects the dialog and so reaches
  // done().
  QDialog::keyPressEvent(event);
}

void CVelquorDataFoundDialog::SortByColumn(int column) {
  if (column < 0 || column >= FoundListModel::COLUMN_COUNT) return;
  // The same column again turns the order round; another column keeps the order the arrow shows.
  const int ascending = column == m_sortColumn ? (m_sortAscending != 0 ? 0 : 1) : m_sortAscending;
  m_sortColumn = column;
  m_sortAscending = ascending;
  m_list->header()->setSortIndicatorShown(true);
  m_list->header()->setSortIndicator(column, ascending != 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
  m_listModel->Sort(column, ascending != 0);
}

// A folder opens just from its icon, while a file is previewed from anywhere in its row.
void CVelquorDataFoundDialog::OnListDoubleClick(int row, bool onIcon) {
  NODE* node = m_listModel->NodeAt(row);
  if (node == nullptr) return;
  if (node->IsFolder()) {
    if (!onIcon) return;
    ShowFolder(node);
    // Comes while m_currentFolder is still the parent, which OpenChildFolder checks. The list has
    // been refilled by now, so `row` no longer stands for this item; the node pointer does.
    OpenChildFolder(node);
    return;
  }
  if (!CVelquorDataSavingSheet::ProgramOnFixedDrive()) return;
  m_contextItem = row;
  Preview(row);
}

void CVelquorDataFoundDialog::Preview(int row) {
  NODE* node = m_listModel->NodeAt(row);
  // One preview at a time: while either window pointer is set, a further request is ignored. Both
  // are handed to PreviewFoundFile, which chooses the kind of window.
  if (node == nullptr || node->IsFolder() || m_hexFrame || m_imageWindow) return;
  PreviewFoundFile(this, *node, m_hexFrame, m_imageWindow);
}

// Builds the menu for one list row, or returns nullptr when the row has no item. With showIt the
// call lasts until the menu closes and returns nullptr; without it the caller gets the menu, which
// remains a child of the dialog. The actions hold the row number, not the node, so the list must
// not be refilled or sorted between building the menu and using it.
QMenu* CVelquorDataFoundDialog::ContextMenuFor(int row, const QPoint& globalPos, bool showIt) {
  NODE* node = m_listModel->NodeAt(row);
  if (node == nullptr) return nullptr;
  m_contextItem = row;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("contextMenu"));
  if (!node->IsFolder()) {
    QAction* preview = menu->addAction(QStringLiteral("&Preview"), this, [this, row] { Preview(row); });
    preview->setObjectName(QStringLiteral("preview"));
    preview->setEnabled(!m_hexFrame && !m_imageWindow && CVelquorDataSavingSheet::ProgramOnFixedDrive());
  }
  QAction* select =
      menu->addAction(node->checked != 0 ? QStringLiteral("&Deselect Item") : QStringLiteral("&Select Item"), this,
                      [this, row] { ToggleListRow(row); });
  select->setObjectName(QStringLiteral("select"));
  menu->addSeparator();
  // A folder is opened itself; for a file it is the current folder that opens.
  AddOpenInFileManager(*menu, node->IsFolder() ? node : m_currentFolder);
  return ShowMenu(menu, globalPos, showIt);
}

QMenu* CVelquorDataFoundDialog::TreeContextMenuFor(NODE* folder, const QPoint& globalPos, bool showIt) {
  if (folder == nullptr) return nullptr;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("treeContextMenu"));
  AddOpenInFileManager(*menu, folder);
  return ShowMenu(menu, globalPos, showIt);
}

void CVelquorDataFoundDialog::AddOpenInFileManager(QMenu& menu, const NODE* folder) {
  // The action keeps the bare node pointer, so the menu must not outlive the tree. nullptr is
  // allowed and stands for the top of the mount.
  QAction* open =
      menu.addAction(QStringLiteral("Open in &File Manager"), this, [this, folder] { OpenInFileManager(folder); });
  open->setObjectName(QStringLiteral("openInFileManager"));
}

QMenu* CVelquorDataFoundDialog::ShowMenu(QMenu* menu, const QPoint& globalPos, bool showIt) {
  // Without showing, ownership stays with the dialog as the menu's parent; with showing, the menu
  // is deleted as soon as exec returns.
  if (!showIt) return menu;
  menu->exec(globalPos);
  delete menu;
  return nullptr;
}

// Starts the mount on first use and keeps it for later calls as long as the view stays the same.
// Switching from all items to deleted ones makes the two flags differ, and the next call mounts
// afresh.
void CVelquorDataFoundDialog::OpenInFileManager(const NODE* folder) {
  const bool deletedOnly = m_viewMode == VIEW_DELETED;
  if (!m_mount || m_mountDeletedOnly != deletedOnly) {
    // One mount at a time: a mount of the other view ends before this one starts.
    m_mount.reset();
    std::string error;
    m_mount = PrivateMount::Open(g_session, deletedOnly, error);
    if (!m_mount) {
      Boxes().Show(BoxOwner::MainWindow, "The found files cannot be shown in a file manager:\n" + error,
                   TEXT_OPEN_IN_FILE_MANAGER_CAPTION, BoxIcon::Error, BoxButtons::Ok);
      // m_mount is empty here, so the next request tries again.
      return;
    }
    m_mountDeletedOnly = deletedOnly;
  }
  const std::string path = folder != nullptr ? m_mount->PathOf(*folder) : m_mount->Folder();
  if (!OpenFolderForUser(path)) {
    Boxes().Show(BoxOwner::MainWindow,
                 "No file manager could be started. The found files are shown read-only in\n" + m_mount->Folder() +
                     "\nuntil this window closes.",
                 TEXT_OPEN_IN_FILE_MANAGER_CAPTION, BoxIcon::Information, BoxButtons::Ok);
  }
}

void CVelquorDataFoundDialog::ForgetFindState() {
  m_search.Forget();
  m_findNext->setEnabled(false);
  ShowSearchHighlight();
}

void CVelquorDataFoundDialog::ShowSearchHighlight() { m_list->SetHighlighted(m_search.LastFound()); }

void CVelquorDataFoundDialog::OnViewSwitch() {
  // The button's text names the view a click would lead to, not the one on show.
  const bool toDeleted = m_viewMode == VIEW_ALL;
  m_viewMode = toDeleted ? VIEW_DELETED : VIEW_ALL;
  m_viewSwitch->setText(Qt8(toDeleted ? TEXT_SHOW_ALL : TEXT_SHOW_DELETED));
  // The last match may have no place in the other view, so the search ends before the tree is
  // filled again.
  ForgetFindState();
  // Reads m_viewMode, which must have been changed by now. Marks that the new view hides are put
  // aside and not lost.
  FillTree(true);
  // The fill can change what counts as marked in this view, so the button is set after it.
  UpdateSaveButton();
}

// Brings the last match on screen: its folder in the tree, that folder's items in the list, then
// the row itself. The list is filled even if the tree has no row for the folder. A match without a
// parent is not listed in any folder, so nothing is opened for it.
void CVelquorDataFoundDialog::ShowFoundItem() {
  NODE* match = m_search.LastFound();
  ShowSearchHighlight();
  if (match == nullptr || match->parent == nullptr) return;
  RevealFolder(match->parent);
  ShowFolder(match->parent);
  const int row = m_listModel->RowOf(match);
  // Scrolls without selecting; the highlight set above is what points the row out.
  if (row >= 0) m_list->scrollTo(m_listModel->index(row, 0), QAbstractItemView::EnsureVisible);
}

void CVelquorDataFoundDialog::OnFind() {
  CFindDialog find(m_search, this);
  if (find.exec() != QDialog::Accepted) {
    // Closing the box without a search also ends the one in progress, so Find Next goes off and
    // the highlight is brought into line with m_search.
    m_search.Cancel();
    m_findNext->setEnabled(false);
    ShowSearchHighlight();
    return;
  }
  if (find.ListAllWanted()) {
    ListAllMatches();
    return;
  }
  // Starts from the root, so a new search does not depend on the folder on show.
  if (m_search.First(g_session.tree.root, m_viewMode) == FindOutcome::Found) {
    ShowFoundItem();
    m_findNext->setEnabled(true);
    return;
  }
  Boxes().Show(BoxOwner::MainWindow, TEXT_FIND_NOT_FOUND, "Information", BoxIcon::Information, BoxButtons::Ok);
  m_findNext->setEnabled(false);
  ShowSearchHighlight();
}

void CVelquorDataFoundDialog::ListAllMatches() {
  // A list of every match replaces a search one match at a time.
  ForgetFindState();
  // Uses the criteria after ForgetFindState, so Forget() has to leave them in place.
  std::vector<NODE*> matches = AllFindMatches(g_session.tree.root, m_search.criteria, m_viewMode);
  if (matches.empty()) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_FIND_NOT_FOUND, "Information", BoxIcon::Information, BoxButtons::Ok);
    return;
  }
  CFindMatchesDialog list(matches, this);
  // Capturing local variables by reference works because exec() below does not return before the
  // list closes, and the connection ends when `list` is destroyed.
  connect(&list, &CFindMatchesDialog::markRequested, this, [this, &list](NODE* node, bool marked) {
    SetMark(m_boxes, *node, marked);
    MarksChangedElsewhere();
    list.MarksChanged();
  });
  connect(&list, &CFindMatchesDialog::markAllRequested, this, [this, &list, &matches] {
    MarkItems(m_boxes, matches);
    MarksChangedElsewhere();
    list.MarksChanged();
  });
  list.exec();
  if (list.ShownNode() == nullptr) return;
  // Shown as a match is: its folder opened and its row highlighted.
  m_search.SetLastFound(list.ShownNode());
  ShowFoundItem();
}

// For marks set outside the two views. They may lie in any folder, so the list refreshes all its
// rows instead of looking for one.
void CVelquorDataFoundDialog::MarksChangedElsewhere() {
  RefreshTreeBoxes();
  m_listModel->MarksChanged();
  ShowSelectionTotals();
  UpdateSaveButton();
}

void CVelquorDataFoundDialog::OnFindNext() {
  // The F3 shortcut arrives here even when the button is disabled, so the button's state is tested
  // as the sign that a search is under way.
  if (!m_findNext->isEnabled()) return;
  const FindOutcome outcome = m_search.Next(g_session.tree.root, m_viewMode);
  if (outcome == FindOutcome::Found) {
    ShowFoundItem();
    return;
  }
  // Just this outcome gets a message; any other that is not a match ends the search silently.
  if (outcome == FindOutcome::NotFound) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_FIND_NOT_FOUND, "Information", BoxIcon::Information, BoxButtons::Ok);
  }
  m_findNext->setEnabled(false);
  ShowSearchHighlight();
}

void CVelquorDataFoundDialog::OnHelp() { OpenHelp(this, QString::fromLatin1(HELP_TOPIC)); }

// Sets the job up for a folder and checks the room there; the saving itself is started by OnSave.
// It relies on g_selection and the destination path being set already. A selection exactly as
// large as the free space passes.
bool CVelquorDataFoundDialog::SaveToFolder() {
  g_saveSettings.burnMode = 0;
  if (g_selection.selectedBytes > FreeSpaceAt(g_saveSettings.destinationPath)) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_INSUFFICIENT_DISK_SPACE, "Information", BoxIcon::Information,
                 BoxButtons::Ok);
    return false;
  }
  return true;
}

bool CVelquorDataFoundDialog::CheckBurnMedium() {
  Burner& burner = TheBurner();
  const std::uint64_t capacity = burner.CapacityBlocks();
  const std::uint64_t free = burner.FreeBlocks();
  // Blank means that all blocks are free. A drive that reports 0 for both passes this test, but
  // the size check below then refuses any selection with bytes in it.
  if (capacity != free) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_INSERT_BLANK_MEDIA, "Information", BoxIcon::Information, BoxButtons::Ok);
    return false;
  }
  // A block count too large to be turned into bytes holds any selection.
  const bool roomy = free > std::numeric_limits<std::uint64_t>::max() / BURN_BLOCK_BYTES;
  if (!roomy && g_selection.selectedBytes > SaturatingMultiply(free, BURN_BLOCK_BYTES)) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_INSUFFICIENT_OPTICAL_SPACE, "Information", BoxIcon::Information,
                 BoxButtons::Ok);
    return false;
  }
  return true;
}

// Asks for the saving options, checks the target and starts the job. Cancelling the sheet or
// failing a check returns with the browser still open and the marks untouched.
void CVelquorDataFoundDialog::OnSave() {
  // The saving options, the checks and the job work on the selection as it is now.
  g_selection = m_boxes.totals;
  std::string burnerName;
  {
    CVelquorDataSavingSheet sheet;
    sheet.exec();
    if (sheet.m_confirmed == 0) return;
    // Copied out because the sheet is destroyed at the end of this block, before the checks and
    // the job begin.
    burnerName = sheet.m_burnerName;
  }
  // Page 0 saves to a folder; any other page burns.
  if (g_savingPage == 0) {
    if (SaveToFolder()) EndAndRun(JOB_SAVE);
    return;
  }
  g_saveSettings.burnMode = 1;
  g_burnerName = burnerName;
  if (CheckBurnMedium()) EndAndRun(JOB_BURN);
}

void CVelquorDataFoundDialog::done(int result) {
  ProgramSettings()->setValue(QLatin1String(SPLITTER_KEY), m_splitter->saveState());
  // The hint deletes itself when closed, so by now there may be none to find.
  if (auto* hint = findChild<QMessageBox*>(QStringLiteral("hint"))) hint->close();
  // The mount shows nodes of the tree, which a new scan after Back releases.
  m_mount.reset();
  // Comes last, since it hides the dialog and lets exec() return.
  QDialog::done(result);
}

void CVelquorDataFoundDialog::EndAndRun(std::uint8_t jobKind) {
  // The browser is closed first, which also ends the mount. After this call no member is used,
  // just the job kind passed in.
  done(QDialog::Accepted);
  RunProcessingDialog(jobKind);
}

void CVelquorDataFoundDialog::OnBack() {
  done(QDialog::Rejected);
  RunDriveSelection();
}

void CVelquorDataFoundDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  PaintBanner(painter, QString::fromLatin1(BANNER));
}

// Places the rows from the bottom up, and the splitter gets what is left under the banner. At 980
// by 680 with 17-pixel lines: buttons at 638, hover row at 609, totals at 609 - 51 - 6 = 552, path
// at 529, and a splitter from 129 that is 529 - 3 - 129 = 397 high.
void CVelquorDataFoundDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int w = width();
  const int h = height();
  const int pushTop = h - PUSH_ROW_FROM_BOTTOM;
  const int hoverTop = h - HOVER_ROW_FROM_BOTTOM;
  // Lines as tall as the font needs, so a larger font or scale is not cut.
  const int line = std::max(TOTALS_LINE, fontMetrics().height() + 2);
  const int totalsTop = hoverTop - 3 * line - GAP;
  const int pathTop = totalsTop - GAP - line;
  const int viewTop = BANNER_HEIGHT + GAP;
  // In a very low window the rest would be negative, so the height stops at 0.
  m_splitter->setGeometry(MARGIN, viewTop, w - 2 * MARGIN, std::max(0, pathTop - GAP / 2 - viewTop));
  m_pathLine->setGeometry(MARGIN, pathTop, w - 2 * MARGIN, line);
  // After the label has its new width, because the path is shortened to fit it.
  UpdatePathLine();

  const std::array<QLabel*, 3> totals = {m_totalFiles, m_totalFolders, m_totalData};
  const std::array<QLabel*, 3> selected = {m_selectedFiles, m_selectedFolders, m_selectedData};
  // Two equal columns: (980 - 20 - 6) / 2 = 477 each. Below a window width of 486 the half would
  // fall under 230, and the minimum applies.
  const int totalsWidth = std::max(TOTALS_WIDTH, (w - 2 * MARGIN - GAP) / 2);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    const int top = totalsTop + static_cast<int>(i) * line;
    totals[i]->setGeometry(MARGIN, top, totalsWidth, line);
    selected[i]->setGeometry(MARGIN + totalsWidth + GAP, top, totalsWidth, line);
  }

  const QSize helpSize = m_help->sizeHint();
  m_help->setGeometry(MARGIN, hoverTop, helpSize.width(), helpSize.height());
  const QSize findSize = m_find->sizeHint();
  m_find->setGeometry(FIND_NEXT_LEFT - GAP - findSize.width(), hoverTop, findSize.width(), findSize.height());
  const QSize findNextSize = m_findNext->sizeHint();
  m_findNext->setGeometry(FIND_NEXT_LEFT, hoverTop, findNextSize.width(), findNextSize.height());

  // Placed from right to left, each button measured from the one before it, so this order must be
  // kept.
  m_exit->move(w - MARGIN - m_exit->width(), pushTop);
  m_save->move(m_exit->x() - GAP - m_save->width(), pushTop);
  m_back->move(m_save->x() - GAP - m_back->width(), pushTop);
  const int switchWidth = m_viewSwitch->sizeHint().width() + 2 * MARGIN;
  m_viewSwitch->setGeometry(m_back->x() - 2 * GAP - switchWidth, pushTop, switchWidth, m_back->height());
}

}  // namespace vqu
