#pragma once
// The result browser: the folders of the found tree in a tree view, the children of the chosen folder
// in a list, the two views (all items, deleted items only), marks and totals, Find / Find Next, the
// previews, "Open in File Manager" (the found tree mounted read-only for the desktop's tools while the
// browser is open), and the way on: Save (through the saving options to a save or burn job), Back and
// Exit.
//
// Run it modally over g_session.tree.root: `CVelquorDataFoundDialog dialog; dialog.exec();`. It never owns or
// frees nodes; it changes only their `checked` and `inDeletedView` bytes.

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/hex_view.h"
#include "browser/image_view.h"
#include "engine/find_rules.h"
#include "engine/node.h"
#include "output/burn_job.h"
#include "output/save_job.h"
#include "output/selection.h"

class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QSplitter;
class QToolButton;

namespace vqu {

class FoundListModel;
class FoundListView;
class FoundTreeModel;
class FoundTreeView;
class CHoverButton;
class PrivateMount;

inline constexpr std::string_view TEXT_HINT_AFTER_SCAN =
    "Check the files/folders that you want to recover and click \"Save\" button";
// Alt+S belongs to Save; the view switch takes the letter of its second word.
inline constexpr std::string_view TEXT_SHOW_DELETED = "Show &Deleted";
inline constexpr std::string_view TEXT_SHOW_ALL = "Show &All";
inline constexpr std::string_view TEXT_EMPTY_LIST = "No item to display in this view";

class CVelquorDataFoundDialog : public QDialog {
  Q_OBJECT

 public:
  // Free bytes of the file system that holds a folder (0 when it cannot be asked).
  using FreeSpaceQuery = std::function<std::uint64_t(const std::string& folder)>;

  explicit CVelquorDataFoundDialog(QWidget* parent = nullptr);
  ~CVelquorDataFoundDialog() override;

  // A seam for tests; an empty function restores the real query (statvfs).
  static void SetFreeSpaceQuery(FreeSpaceQuery query);

  int ViewMode() const { return m_viewMode; }
  // This browser's search: the criteria of the last confirmed find dialog and what it reported.
  const FindSession& Search() const { return m_search; }
  const TreeBoxes& MarkBoxes() const { return m_boxes; }
  // The folder whose children the list shows (nullptr when none).
  NODE* CurrentFolder() const { return m_currentFolder; }
  FoundTreeView* Tree() const { return m_tree; }
  FoundListView* List() const { return m_list; }
  FoundTreeModel* TreeModel() const { return m_treeModel; }
  FoundListModel* ListModel() const { return m_listModel; }
  int SortColumn() const { return m_sortColumn; }
  QSplitter* Splitter() const { return m_splitter; }
  // The full path the status line shows: the selected list item's, else the current folder's.
  const QString& SelectedPath() const { return m_selectedPath; }
  bool SortAscending() const { return m_sortAscending != 0; }

  // The dialog's own updates of tree and list (the window messages of the classic dialog).
  // Fills both views for m_viewMode; with `keepMarks` the marks stay (FillFoundViewKeepingMarks).
  void FillTree(bool keepMarks);
  void ShowFolder(NODE* folder);
  void RefreshListMarks(NODE* changed);
  void OpenChildFolder(NODE* child);
  void RevealFolder(NODE* folder);

  // The commands.
  void OnViewSwitch();
  void OnSave();
  void OnBack();
  void OnFind();
  void OnFindNext();
  // "List All Matches" of the find dialog: every match in a list, to mark and to show.
  void ListAllMatches();
  void OnHelp();
  void SortByColumn(int column);
  // Marks: a list row's box (click, Space, menu) and a tree item's box (click, Space).
  void ToggleListRow(int row);
  void ToggleTreeNode(NODE* node);
  // The list's double click: on the icon of a folder, elsewhere on a folder, on a file.
  void OnListDoubleClick(int row, bool onIcon);
  // The context menu of a list row, at `globalPos`; returns the menu it shows (for tests) or nullptr.
  // Shown with exec() unless `showIt` is false.
  QMenu* ContextMenuFor(int row, const QPoint& globalPos, bool showIt = true);
  // The context menu of a tree folder, likewise.
  QMenu* TreeContextMenuFor(NODE* folder, const QPoint& globalPos, bool showIt = true);
  // Mounts the found tree as this browser's view shows it (once per view; it stays until the browser
  // ends) and shows `folder` of it in the desktop's file manager.
  void OpenInFileManager(const NODE* folder);
  // The mount the file manager was given, or nullptr.
  const PrivateMount* Mount() const { return m_mount.get(); }

  // Ending the dialog also closes the hint if it is still open, and ends the mount.
  void done(int result) override;

  // The preview windows this dialog opened (they clear themselves when closed).
  QPointer<CMainFrame> m_hexFrame;
  QPointer<CImageViewWindow> m_imageWindow;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Initialise();
  void ShowHint();
  void ShowTotals();
  void ShowSelectionTotals();
  void UpdateSaveButton();
  void UpdatePathLine();
  void FitColumns();
  void RefreshTreeBoxes();
  void SelectTreeFolder(NODE* folder, bool expand);
  void OnTreeClick(const QModelIndex& index, bool onBox);
  void OnTreeSpace();
  void OnListSpace();
  void OnListMenuKey();
  void OnEnter();
  void ShowFoundItem();
  // Marks changed by something other than a click in the tree or the list: every box and total again.
  void MarksChangedElsewhere();
  void ForgetFindState();
  // The list highlights the search's last match (none: no highlight).
  void ShowSearchHighlight();
  void Preview(int row);
  void AddOpenInFileManager(QMenu& menu, const NODE* folder);
  // Shows `menu` with exec() and frees it (nullptr), or hands it back unshown.
  QMenu* ShowMenu(QMenu* menu, const QPoint& globalPos, bool showIt);
  bool SaveToFolder();
  bool CheckBurnMedium();
  void EndAndRun(std::uint8_t jobKind);

  int m_viewMode = VIEW_ALL;
  FindSession m_search;
  NODE* m_currentFolder = nullptr;
  int m_contextItem = -1;
  int m_sortColumn = 0;
  int m_sortAscending = 1;
  bool m_initialised = false;
  std::unique_ptr<PrivateMount> m_mount;
  bool m_mountDeletedOnly = false;
  TreeBoxes m_boxes;
  // Marks on items the current view does not show; they come back with the view that shows them.
  std::vector<NODE*> m_marksHiddenByView;

  FoundTreeModel* m_treeModel;
  FoundListModel* m_listModel;
  FoundTreeView* m_tree;
  FoundListView* m_list;
  QSplitter* m_splitter;
  QLabel* m_pathLine;
  QString m_selectedPath;
  QLabel* m_totalFiles;
  QLabel* m_totalFolders;
  QLabel* m_totalData;
  QLabel* m_selectedFiles;
  QLabel* m_selectedFolders;
  QLabel* m_selectedData;
  QToolButton* m_help;
  CHoverButton* m_find;
  CHoverButton* m_findNext;
  QPushButton* m_viewSwitch;
  QPushButton* m_back;
  QPushButton* m_save;
  QPushButton* m_exit;
};

// The totals texts, exactly as the dialog shows them.
QString TotalFilesText(std::uint32_t files);
QString TotalFoldersText(std::uint32_t folders);
QString TotalDataText(std::uint64_t bytes);
QString SelectedFilesText(std::uint32_t files);
QString SelectedFoldersText(std::uint32_t folders);
QString SelectedDataText(std::uint64_t bytes);

}  // namespace vqu
