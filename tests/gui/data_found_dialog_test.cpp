// The result browser over real scans of the fixture images: the two views and their totals, marks and
// boxes from the tree and the list, sorting, double clicks and the context menu, Find / Find Next, and
// the way on (Save with its space and medium checks, Back, Exit), up to saved files and archives.

#include "browser/data_found_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "browser/controls/hover_button.h"
#include "browser/controls/x_edit.h"
#include "browser/find_dialog.h"
#include "browser/find_matches_dialog.h"
#include "browser/found_list_model.h"
#include "browser/found_tree_model.h"
#include "browser/found_views.h"
#include "browser/saving/save_to_disc_page.h"
#include "browser/saving/saving_sheet.h"
#include "engine/find_rules.h"
#include "engine/node.h"
#include "gui/support/gui_support.h"
#include "output/burner.h"
#include "output/private_mount.h"
#include "output/selection.h"
#include "platform/utf.h"
#include "shell/drive_selection_dialog.h"
#include "shell/job_state.h"
#include "shell/processing_dialog.h"
#include "shell/ui_helpers.h"
#include "support/found_tree.h"
#include "support/images.h"
#include "support/mounts.h"
#include "support/stub_burner.h"

namespace vqu {

namespace {

std::string Utf8Of(const QString& text) { return text.toStdString(); }
std::string NameOf(const NODE& node) { return ToUtf8(node.name.ToU16()); }

// What a view must count, from the found tree itself: every item in the view of everything; in the
// deleted view the deleted items and the folders above them. The root item counts as a folder.
struct ExpectedTotals {
  std::uint32_t files = 0;
  std::uint32_t folders = 1;
  std::uint64_t bytes = 0;
  std::set<std::string> topNames;  // the root's children in the view
};

bool HoldsDeleted(const NODE& node) {
  if (!node.IsLive()) return true;
  for (const NODE* child = node.firstChild; child != nullptr; child = child->next) {
    if (HoldsDeleted(*child)) return true;
  }
  return false;
}

void CountShown(const NODE& folder, bool deletedOnly, ExpectedTotals& totals) {
  for (const NODE* child = folder.firstChild; child != nullptr; child = child->next) {
    if (deletedOnly && !HoldsDeleted(*child)) continue;
    if (&folder == g_session.tree.root) totals.topNames.insert(NameOf(*child));
    if (child->IsFolder()) {
      ++totals.folders;
    } else {
      ++totals.files;
      totals.bytes += child->size;
    }
    CountShown(*child, deletedOnly, totals);
  }
}

ExpectedTotals TreeTotals(bool deletedOnly) {
  ExpectedTotals totals;
  if (g_session.tree.root != nullptr) CountShown(*g_session.tree.root, deletedOnly, totals);
  return totals;
}

// Where a manifest item is found: a deleted FAT entry without a long name has lost its first
// character, which shows as "X".
std::string FoundPath(const ManifestItem& item, bool fat) {
  std::string path = item.path;
  const std::size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::string name = path.substr(nameStart);
  const bool shortNameOnly = name.size() <= 12 && name.find(' ') == std::string::npos &&
                             std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c); });
  if (fat && item.deleted && shortNameOnly) path[nameStart] = 'X';
  return path;
}

// A scanned fixture and the result browser over it, on screen.
class Browser {
 public:
  explicit Browser(const std::string& fixture = "fat16") : fixture_(fixture) {
    EXPECT_TRUE(OpenImageVolume(UnpackFixture(fixture, dir.path())));
    g_session.job.runFlag = 1;
    ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr);
    CVelquorDataSavingSheet::SetFixedDriveProbe([] { return true; });
    dialog = std::make_unique<CVelquorDataFoundDialog>();
    dialog->show();
    Activate();
  }
  // Ctrl+F and F3 reach only the active window.
  void Activate() {
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  }
  ~Browser() {
    dialog.reset();
    CVelquorDataSavingSheet::SetFixedDriveProbe({});
    CVelquorDataFoundDialog::SetFreeSpaceQuery({});
  }

  FoundTreeView& Tree() { return *dialog->Tree(); }
  FoundListView& List() { return *dialog->List(); }
  std::string Text(const char* name) { return ChildText(dialog.get(), name); }
  QPushButton* Button(const char* name) { return dialog->findChild<QPushButton*>(QLatin1String(name)); }

  std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    for (const NODE* node : dialog->ListModel()->Nodes()) names.push_back(NameOf(*node));
    return names;
  }
  int Row(const std::string& name) {
    const auto names = ListNames();
    const auto found = std::find(names.begin(), names.end(), name);
    EXPECT_NE(found, names.end()) << name << " is not in the list";
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
  }
  QModelIndex TreeIndex(const std::string& path) {
    NODE* node = path.empty() ? g_session.tree.root : FindNode(path);
    EXPECT_NE(node, nullptr) << path;
    const QModelIndex index = dialog->TreeModel()->IndexOf(node);
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) Tree().expand(up);
    Tree().scrollTo(index);
    return index;
  }

  // What the user sees: the box picture of a tree item and of a list row.
  int TreeBoxOf(const std::string& path) { return TreeIndex(path).data(FoundTreeModel::BOX_ROLE).toInt(); }
  int ListBoxOf(const std::string& name) {
    return dialog->ListModel()->index(Row(name), 0).data(FoundListModel::BOX_ROLE).toInt();
  }

  void ClickTreeBox(const std::string& path) {
    const QModelIndex index = TreeIndex(path);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Tree().BoxRect(index).center());
  }
  void ClickTreeText(const std::string& path) {
    const QModelIndex index = TreeIndex(path);
    const QRect rect = Tree().visualRect(index);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 2, rect.center().y()));
  }
  void ClickListBox(const std::string& name) {
    const int row = Row(name);
    List().scrollTo(dialog->ListModel()->index(row, 0));
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().BoxRect(row).center());
  }
  void DoubleClickList(const std::string& name, bool onPicture) {
    const int row = Row(name);
    const QModelIndex cell = dialog->ListModel()->index(row, onPicture ? 0 : FoundListModel::COLUMN_SIZE);
    List().scrollTo(cell);
    const QPoint at = onPicture ? List().PictureRect(row).center() : List().visualRect(cell).center();
    QTest::mouseDClick(List().viewport(), Qt::LeftButton, {}, at);
  }
  // Shows a folder as a click on its name in the tree does.
  void Open(const std::string& path) { ClickTreeText(path); }

  TempDir dir;
  std::unique_ptr<CVelquorDataFoundDialog> dialog;

 private:
  std::string fixture_;
};

// Runs `action` on the dialog of type T as soon as its modal run handles events.
template <typename T>
void WhenRunning(std::function<void(T&)> action) {
  WhenModal([action] {
    T* dialog = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (dialog = VisibleDialog<T>()) != nullptr; }));
    if (dialog != nullptr) action(*dialog);
  });
}

TEST(DataFoundTexts, TotalsTextsAreFormattedExactly) {
  EXPECT_EQ(Utf8Of(TotalFilesText(12)), "Total File(s)      : [12]");
  EXPECT_EQ(Utf8Of(TotalFoldersText(1)), "Total Folder(s) : [1]");
  EXPECT_EQ(Utf8Of(SelectedFilesText(0)), "Selected File(s)      : [0]");
  EXPECT_EQ(Utf8Of(SelectedFoldersText(4294967295U)), "Selected Folder(s) : [4294967295]");
  const struct {
    std::uint64_t bytes;
    const char* total;
    const char* selected;
  } sizes[] = {
      {0, "Total Data        : [0.00 KB]", "Selected Data        : [0.00 KB]"},
      {10, "Total Data        : [0.01 KB]", "Selected Data        : [0.01 KB]"},
      {1'048'575, "Total Data        : [1024.00 KB]", "Selected Data        : [1024.00 KB]"},
      {1'048'576, "Total Data        : [1.00 MB]", "Selected Data        : [1.00 MB]"},
      {4'294'967'296ULL, "Total Data        : [4.00 GB]", "Selected Data        : [4.00 GB]"},
  };
  for (const auto& size : sizes) {
    EXPECT_EQ(Utf8Of(TotalDataText(size.bytes)), size.total) << size.bytes;
    EXPECT_EQ(Utf8Of(SelectedDataText(size.bytes)), size.selected) << size.bytes;
  }
}

TEST(DataFoundDialog, BothViewsShowTheManifestsItemsAndTotals) {
  for (const char* fixture : {"fat16", "ntfs"}) {
    SCOPED_TRACE(fixture);
    WizardState state;
    Browser browser(fixture);
    for (const bool deletedOnly : {false, true}) {
      SCOPED_TRACE(deletedOnly ? "deleted view" : "all items");
      if (deletedOnly) QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
      EXPECT_EQ(browser.Text("viewSwitch"), deletedOnly ? "Show &All" : "Show &Deleted");
      const ExpectedTotals expected = TreeTotals(deletedOnly);
      EXPECT_EQ(browser.Text("totalFiles"), Utf8Of(TotalFilesText(expected.files)));
      EXPECT_EQ(browser.Text("totalFolders"), Utf8Of(TotalFoldersText(expected.folders)));
      EXPECT_EQ(browser.Text("totalData"), Utf8Of(TotalDataText(expected.bytes)));
      EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [0]");
      EXPECT_EQ(browser.Text("selectedFolders"), "Selected Folder(s) : [0]");
      EXPECT_EQ(browser.Text("selectedData"), "Selected Data        : [0.00 KB]");

      // The list shows the root's children of the view; the tree holds "Root" and folders only.
      const auto names = browser.ListNames();
      EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected.topNames);
      EXPECT_EQ(names.size(), expected.topNames.size());
      // Every file of the manifest that has content is counted in its view.
      for (const ManifestItem& item : LoadManifest(fixture)) {
        // Hard links are more names of one record: the record is one item.
        if (item.folder || item.size == 0 || (deletedOnly && !item.deleted) ||
            item.path.find("Another name") != std::string::npos) {
          continue;
        }
        const NODE* node = FindNode(FoundPath(item, std::string(fixture).starts_with("fat")));
        EXPECT_NE(node, nullptr) << item.path;
      }
      if (!deletedOnly) {
        EXPECT_GE(expected.files, 15U);
      }
      const QModelIndex root = browser.dialog->TreeModel()->RootIndex();
      EXPECT_EQ(root.data().toString(), QStringLiteral("Root"));
      EXPECT_TRUE(browser.Tree().isExpanded(root));
      EXPECT_EQ(browser.dialog->CurrentFolder(), g_session.tree.root);
      for (int row = 0; row < browser.dialog->TreeModel()->rowCount(root); ++row) {
        const NODE* folder = FoundTreeModel::NodeAt(browser.dialog->TreeModel()->index(row, 0, root));
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->IsFolder()) << NameOf(*folder);
        EXPECT_TRUE(!deletedOnly || folder->inDeletedView) << NameOf(*folder);
      }
    }
  }
}

// Qt's own checks of a model's contract (parents and rows agree, counts match what is handed out),
// over every folder of a real scan, in both views and through sorts.
TEST(DataFoundDialog, BothModelsKeepQtsModelContract) {
  WizardState state;
  Browser browser("ntfs");
  QAbstractItemModelTester treeTester(browser.dialog->TreeModel(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester listTester(browser.dialog->ListModel(),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal);
  for (int view = 0; view < 2; ++view) {
    browser.Tree().expandAll();
    WalkChain(g_session.tree.root, [&](NODE& node) {
      if (!node.IsFolder() || !(view == 0 || node.inDeletedView)) return WalkStep::SkipChildren;
      const QModelIndex index = browser.dialog->TreeModel()->IndexOf(&node);
      EXPECT_TRUE(index.isValid()) << NameOf(node);
      EXPECT_EQ(FoundTreeModel::NodeAt(index), &node);
      browser.dialog->ShowFolder(&node);
      browser.dialog->SortByColumn(FoundListModel::COLUMN_SIZE);
      return WalkStep::Continue;
    });
    QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  }
}

TEST(DataFoundDialog, ListCellsShowSizesAndDatesAsTheManifestHasThem) {
  WizardState state;
  Browser browser;
  browser.Open("Documents");
  const struct {
    const char* name;
    const char* size;
    const char* accessed;
    const char* created;
    const char* modified;
    const char* recoverable;
  } rows[] = {
      {"Annual Report 2009.txt", "9000", "03-01-2010", "11-20-2008", "11-20-2008 10:00:00", ""},
      {"README.TXT", "700", "06-15-2009", "06-15-2009", "06-15-2009 10:00:00", ""},
      // Deleted, and no file has taken its clusters since.
      {"Draft (old).txt", "2600", "03-01-2010", "06-15-2009", "06-15-2009 10:00:00", "100 %"},
  };
  FoundListModel& model = *browser.dialog->ListModel();
  for (const auto& row : rows) {
    const int r = browser.Row(row.name);
    EXPECT_EQ(Utf8Of(model.index(r, FoundListModel::COLUMN_SIZE).data().toString()), row.size) << row.name;
    EXPECT_EQ(Utf8Of(model.index(r, FoundListModel::COLUMN_ACCESS_DATE).data().toString()), row.accessed) << row.name;
    EXPECT_EQ(Utf8Of(model.index(r, FoundListModel::COLUMN_CREATION_DATE).data().toString()), row.created) << row.name;
    EXPECT_EQ(Utf8Of(model.index(r, FoundListModel::COLUMN_MODIFIED).data().toString()), row.modified) << row.name;
    EXPECT_EQ(Utf8Of(model.index(r, FoundListModel::COLUMN_RECOVERABLE).data().toString()), row.recoverable)
        << row.name;
    EXPECT_EQ(model.index(r, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Double click on file to preview"));
  }
  EXPECT_FALSE(model.index(browser.Row("Projects"), 0).data(Qt::ToolTipRole).isValid());
  // The columns, each as wide as its heading and its widest cell.
  const QHeaderView& header = *browser.List().header();
  const std::vector<const char*> columns = {"Name", "Size", "Access Date", "Creation Date", "Modified", "Recoverable"};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const int column = static_cast<int>(c);
    EXPECT_EQ(Utf8Of(model.headerData(column, Qt::Horizontal).toString()), columns[c]);
    EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column)) << columns[c];
    const int decoration = column == 0 ? browser.List().iconSize().width() : 0;
    for (int r = 0; r < model.rowCount(); ++r) {
      const QString cell = model.index(r, column).data().toString();
      EXPECT_GE(header.sectionSize(column), decoration + browser.List().fontMetrics().horizontalAdvance(cell))
          << Utf8Of(cell);
    }
  }
}

// A tree made in memory for what no fixture holds: a size past 4 GiB and dates that are empty or name
// no day.
TEST(DataFoundDialog, HugeSizesAndMissingDatesAreShownAsTheyAre) {
  WizardState state;
  g_session.tree.Start(5);
  NODE* file = g_session.tree.NewNode();
  g_session.tree.SetName(*file, u"huge.bin");
  file->size = 4'294'967'296ULL;
  file->flags = NODE_LIVE;
  file->accessDate = 0;
  file->createDate = 0x3A20;  // day 0
  file->parent = g_session.tree.root;
  file->next = g_session.tree.root->firstChild;
  g_session.tree.root->firstChild = file;
  CVelquorDataFoundDialog dialog;
  dialog.show();
  FoundListModel& model = *dialog.ListModel();
  const int row = model.RowOf(file);
  ASSERT_GE(row, 0);
  EXPECT_EQ(model.index(row, FoundListModel::COLUMN_SIZE).data().toString(), QStringLiteral("4294967296"));
  EXPECT_EQ(model.index(row, FoundListModel::COLUMN_ACCESS_DATE).data().toString(), QString());
  EXPECT_EQ(model.index(row, FoundListModel::COLUMN_CREATION_DATE).data().toString(), QString());
  EXPECT_EQ(ChildText(&dialog, "totalData"), "Total Data        : [4.00 GB]");
}

// Names from a disk may hold control characters and unpaired surrogates, and one folder may hold
// hundreds of thousands of files: the views show them as they are, mark them all and sort them.
TEST(DataFoundDialog, HostileNamesAndAFolderOf200000FilesAreShownMarkedAndSorted) {
  WizardState state;
  g_session.tree.Start(5);
  const std::u16string hostile[] = {u"bell\a\x1b[31mred", std::u16string(u"lone ") + char16_t{0xD800} + u".txt",
                                    std::u16string(u"nul") + char16_t{0} + u"inside"};
  constexpr int FILES = 200'000;
  for (int i = 0; i < FILES + 3; ++i) {
    NODE* file = g_session.tree.NewNode();
    g_session.tree.SetName(*file, i < 3 ? hostile[i] : std::u16string(u"f").append(ToUtf16(std::to_string(i))));
    file->size = 1;
    file->flags = NODE_LIVE;
    file->parent = g_session.tree.root;
    file->next = g_session.tree.root->firstChild;
    g_session.tree.root->firstChild = file;
  }
  CVelquorDataFoundDialog dialog;
  dialog.show();
  FoundListModel& model = *dialog.ListModel();
  // The list holds the files and the "Lost" folder.
  ASSERT_EQ(model.rowCount(), FILES + 3 + 1);
  for (const std::u16string& name : hostile) {
    const auto found =
        std::find_if(model.Nodes().begin(), model.Nodes().end(), [&](const NODE* node) { return node->name == name; });
    ASSERT_NE(found, model.Nodes().end());
    const int row = static_cast<int>(found - model.Nodes().begin());
    EXPECT_EQ(model.index(row, 0).data().toString(),
              QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
  }
  QTest::mouseClick(dialog.Tree()->viewport(), Qt::LeftButton, {},
                    dialog.Tree()->BoxRect(dialog.TreeModel()->RootIndex()).center());
  EXPECT_EQ(dialog.MarkBoxes().totals.selectedFiles, static_cast<std::uint32_t>(FILES + 3));
  EXPECT_EQ(ChildText(&dialog, "selectedFiles"), "Selected File(s)      : [200003]");
  dialog.SortByColumn(FoundListModel::COLUMN_NAME);
  ASSERT_EQ(model.rowCount(), FILES + 3 + 1);
  // The plain names keep one order, ascending or descending, whatever the hostile ones do.
  std::vector<std::u16string> plain;
  for (const NODE* node : model.Nodes()) {
    if (!node->name.empty() && node->name[0] == u'f') plain.emplace_back(node->name.ToU16());
  }
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(FILES));
  EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()) || std::is_sorted(plain.rbegin(), plain.rend()));
}

TEST(DataFoundDialog, WithoutATreeOnlyRootIsShownAndTheTotalsKeepTheirText) {
  WizardState state;
  ASSERT_EQ(g_session.tree.root, nullptr);
  CVelquorDataFoundDialog dialog;
  dialog.show();
  const QModelIndex root = dialog.TreeModel()->RootIndex();
  EXPECT_EQ(root.data().toString(), QStringLiteral("Root"));
  EXPECT_EQ(dialog.TreeModel()->rowCount(root), 0);
  EXPECT_EQ(dialog.ListModel()->rowCount(), 0);
  EXPECT_EQ(ChildText(&dialog, "totalFiles"), "");
  EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("save"))->isEnabled());
  // A click on "Root" has nothing to mark or show.
  QTest::mouseClick(dialog.Tree()->viewport(), Qt::LeftButton, {}, dialog.Tree()->BoxRect(root).center());
  EXPECT_EQ(dialog.MarkBoxes().totals.selectedFiles, 0U);
}

// "Lost" is made as a folder without the live flag, so the deleted view always holds it, empty as it is.
TEST(DataFoundDialog, AScanWithoutDeletedItemsShowsRootAndLostAloneInTheDeletedView) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat and mtools make the image";
  WizardState state;
  TempDir dir;
  const std::filesystem::path image = dir.path() / "live.img";
  const std::filesystem::path file = dir.path() / "kept.txt";
  WriteFileBytes(file, std::vector<std::uint8_t>(100, 'k'));
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 4 '" + image.string() + "' 40960 >/dev/null"), 0);
  ASSERT_EQ(RunCommand("mcopy -i '" + image.string() + "' '" + file.string() + "' ::KEPT.TXT"), 0);
  ASSERT_TRUE(OpenImageVolume(image));
  g_session.job.runFlag = 1;
  ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr);
  CVelquorDataFoundDialog dialog;
  dialog.show();
  EXPECT_EQ(ChildText(&dialog, "totalFiles"), "Total File(s)      : [1]");
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("viewSwitch")), Qt::LeftButton);
  EXPECT_EQ(ChildText(&dialog, "totalFiles"), "Total File(s)      : [0]");
  EXPECT_EQ(ChildText(&dialog, "totalFolders"), "Total Folder(s) : [2]");
  EXPECT_EQ(ChildText(&dialog, "totalData"), "Total Data        : [0.00 KB]");
  ASSERT_EQ(dialog.ListModel()->rowCount(), 1);
  EXPECT_EQ(dialog.ListModel()->NodeAt(0), FindNode("Lost"));
  EXPECT_EQ(dialog.TreeModel()->rowCount(dialog.TreeModel()->RootIndex()), 1);
}

TEST(DataFoundDialog, TickingAFolderInTheTreeMarksEverythingBelowAndShowsItAbove) {
  WizardState state;
  Browser browser;
  browser.ClickTreeBox("Old Folder");
  EXPECT_EQ(browser.TreeBoxOf("Old Folder"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf("Old Folder/Sub Folder"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);  // the root has unmarked children
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_EMPTY);
  // The click also opened the folder: its list rows show their marks.
  EXPECT_EQ(browser.dialog->CurrentFolder(), FindNode("Old Folder"));
  EXPECT_EQ(browser.ListBoxOf("XUDGET.CSV"), BOX_TICKED);  // BUDGET.CSV, deleted without a long name
  EXPECT_EQ(browser.ListBoxOf("Sub Folder"), BOX_TICKED);
  // Three files (2,500 + 1,060 + 2,049 bytes) in the root, "Old Folder" and "Sub Folder".
  EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [3]");
  EXPECT_EQ(browser.Text("selectedFolders"), "Selected Folder(s) : [3]");
  EXPECT_EQ(browser.Text("selectedData"), Utf8Of(SelectedDataText(2500 + 1060 + 2049)));
  EXPECT_TRUE(browser.Button("save")->isEnabled());

  browser.ClickTreeBox("Old Folder");
  EXPECT_EQ(browser.TreeBoxOf("Old Folder"), BOX_EMPTY);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_EMPTY);
  EXPECT_EQ(browser.ListBoxOf("XUDGET.CSV"), LIST_BOX_EMPTY);
  EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [0]");
  EXPECT_FALSE(browser.Button("save")->isEnabled());
}

TEST(DataFoundDialog, ListClicksMarkFilesAndGiveTheirFoldersTheRightBoxes) {
  WizardState state;
  Browser browser;
  browser.Open("Old Folder/Sub Folder");
  // The only file of a folder: the folder is ticked, the folders above partly.
  browser.ClickListBox("deep file.txt");
  EXPECT_EQ(browser.ListBoxOf("deep file.txt"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf("Old Folder/Sub Folder"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf("Old Folder"), BOX_PARTLY);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);
  EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [1]");
  // Root, "Old Folder" and "Sub Folder".
  EXPECT_EQ(browser.Text("selectedFolders"), "Selected Folder(s) : [3]");
  EXPECT_EQ(browser.Text("selectedData"), "Selected Data        : [2.00 KB]");
  EXPECT_TRUE(browser.Button("save")->isEnabled());

  // Unticking the last marked file clears the folder and every folder above without another mark.
  browser.ClickListBox("deep file.txt");
  EXPECT_EQ(browser.TreeBoxOf("Old Folder/Sub Folder"), BOX_EMPTY);
  EXPECT_EQ(browser.TreeBoxOf("Old Folder"), BOX_EMPTY);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_EMPTY);
  EXPECT_EQ(FindNode("Old Folder")->checked, 0);
  EXPECT_EQ(g_session.tree.root->checked, 0);
  EXPECT_FALSE(browser.Button("save")->isEnabled());

  // A click on a row away from its box only selects it.
  browser.Open("Documents");
  const int row = browser.Row("README.TXT");
  QTest::mouseClick(browser.List().viewport(), Qt::LeftButton, {},
                    browser.List().visualRect(browser.dialog->ListModel()->index(row, 1)).center());
  EXPECT_EQ(browser.ListBoxOf("README.TXT"), LIST_BOX_EMPTY);
  EXPECT_EQ(browser.List().SelectedRow(), row);
  // Space toggles the selected row, the menu's Select Item as well.
  QTest::keyClick(&browser.List(), Qt::Key_Space);
  EXPECT_EQ(browser.ListBoxOf("README.TXT"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_PARTLY);
  EXPECT_EQ(browser.Text("selectedData"), "Selected Data        : [0.68 KB]");
}

TEST(DataFoundDialog, MarkingOnlyEmptyFoldersLeavesSaveDisabled) {
  WizardState state;
  Browser browser;
  // "Lost" is empty after a clean scan.
  ASSERT_EQ(FindNode("Lost")->firstChild, nullptr);
  browser.ClickTreeBox("Lost");
  EXPECT_EQ(browser.TreeBoxOf("Lost"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);
  EXPECT_EQ(browser.Text("selectedFolders"), "Selected Folder(s) : [2]");
  EXPECT_FALSE(browser.Button("save")->isEnabled());
}

TEST(DataFoundDialog, KeyboardMovesInTheTreeShowAFolderOnlyOnEnter) {
  WizardState state;
  Browser browser;
  const auto rootNames = browser.ListNames();
  browser.Tree().setFocus();
  browser.Tree().setCurrentIndex(browser.TreeIndex(""));
  QTest::keyClick(&browser.Tree(), Qt::Key_Down);
  NODE* selected = FoundTreeModel::NodeAt(browser.Tree().currentIndex());
  ASSERT_NE(selected, g_session.tree.root);
  EXPECT_EQ(browser.ListNames(), rootNames);
  EXPECT_EQ(browser.dialog->CurrentFolder(), g_session.tree.root);
  QTest::keyClick(&browser.Tree(), Qt::Key_Return);
  EXPECT_EQ(browser.dialog->CurrentFolder(), selected);
  EXPECT_TRUE(browser.dialog->isVisible());
  std::vector<std::string> children;
  for (const NODE* child = selected->firstChild; child != nullptr; child = child->next)
    children.push_back(NameOf(*child));
  EXPECT_EQ(browser.ListNames(), children);

  // Space and the menu key in the list do nothing without a selected row.
  browser.List().clearSelection();
  browser.List().setFocus();
  QTest::keyClick(&browser.List(), Qt::Key_Space);
  QTest::keyClick(&browser.List(), Qt::Key_Menu);
  EXPECT_EQ(browser.dialog->MarkBoxes().totals.selectedFolders, 0U);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(DataFoundDialog, SpaceInTheTreeTogglesTheSelectedFolderButNeverRoot) {
  WizardState state;
  Browser browser;
  browser.Tree().setCurrentIndex(browser.TreeIndex(""));
  QTest::keyClick(&browser.Tree(), Qt::Key_Space);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_EMPTY);
  EXPECT_EQ(browser.dialog->MarkBoxes().totals.selectedFolders, 0U);

  // After a sort, Space on the current folder shows every row's box after its own node.
  browser.Open("Documents");
  QTest::mouseClick(browser.List().header()->viewport(), Qt::LeftButton, {},
                    QPoint(browser.List().header()->sectionViewportPosition(1) + 5, 5));
  browser.Tree().setCurrentIndex(browser.TreeIndex("Documents"));
  QTest::keyClick(&browser.Tree(), Qt::Key_Space);
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_TICKED);
  for (int row = 0; row < browser.dialog->ListModel()->rowCount(); ++row) {
    const QModelIndex cell = browser.dialog->ListModel()->index(row, 0);
    EXPECT_EQ(cell.data(FoundListModel::BOX_ROLE).toInt(), BOX_TICKED)
        << browser.ListNames()[static_cast<std::size_t>(row)];
  }
}

TEST(DataFoundDialog, InTheDeletedViewOnlyDeletedItemsAreMarkedAndTheFolderIsPartly) {
  WizardState state;
  Browser browser;
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  browser.Open("Documents");
  EXPECT_EQ(browser.ListNames(), std::vector<std::string>{"Draft (old).txt"});
  browser.ClickListBox("Draft (old).txt");
  // Every file shown is ticked, but the folder holds live files too.
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_PARTLY);
  EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [1]");

  // The root was partly marked: its box unmarks everything, a second click marks what the view shows.
  browser.ClickTreeBox("");
  EXPECT_EQ(browser.Text("selectedFiles"), "Selected File(s)      : [0]");
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_EMPTY);
  browser.ClickTreeBox("");
  EXPECT_EQ(FindNode("Documents/README.TXT")->checked, 0);
  EXPECT_EQ(FindNode("NOTES.TXT")->checked, 0);
  EXPECT_EQ(browser.Text("selectedFiles"), Utf8Of(SelectedFilesText(TreeTotals(true).files)));
  EXPECT_EQ(browser.Text("selectedData"), Utf8Of(SelectedDataText(TreeTotals(true).bytes)));
}

TEST(DataFoundDialog, SwitchingTheViewKeepsTheMarks) {
  WizardState state;
  Browser browser;
  const auto before = browser.ListNames();
  const std::string totals = browser.Text("totalFolders");
  browser.ClickTreeBox("Documents");
  ASSERT_GT(browser.dialog->MarkBoxes().totals.selectedFiles, 0U);
  const std::string selectedFiles = browser.Text("selectedFiles");
  const std::string selectedData = browser.Text("selectedData");

  // The deleted view shows the marks of the deleted items; the live ones it hides are not saved from it.
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  EXPECT_EQ(FindNode("Documents/Draft (old).txt")->checked, 1);
  EXPECT_EQ(FindNode("Documents/README.TXT")->checked, 0);
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_PARTLY);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);
  EXPECT_EQ(browser.Text("selectedData"), Utf8Of(SelectedDataText(FindNode("Documents/Draft (old).txt")->size)));
  EXPECT_TRUE(browser.Button("save")->isEnabled());

  // Back in the whole view every mark is there again.
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  EXPECT_EQ(browser.Text("viewSwitch"), "Show &Deleted");
  EXPECT_EQ(browser.dialog->CurrentFolder(), g_session.tree.root);
  EXPECT_EQ(browser.ListNames(), before);
  EXPECT_EQ(browser.Text("totalFolders"), totals);
  EXPECT_EQ(browser.Text("selectedFiles"), selectedFiles);
  EXPECT_EQ(browser.Text("selectedData"), selectedData);
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_TICKED);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);
  WalkChain(FindNode("Documents")->firstChild, [](NODE& node) {
    EXPECT_EQ(node.checked, 1) << ToUtf8(node.name.ToU16());
    return WalkStep::Continue;
  });
  EXPECT_EQ(FindNode("NOTES.TXT")->checked, 0);
  EXPECT_TRUE(browser.Button("save")->isEnabled());
}

// Each header click, with the order it must leave behind.
TEST(DataFoundDialog, HeaderClicksSortEachColumnBothWays) {
  WizardState state;
  Browser browser;
  using Less = std::function<bool(const NODE&, const NODE&)>;
  const std::vector<std::pair<int, Less>> columns = {
      {FoundListModel::COLUMN_NAME, NameLess},
      {FoundListModel::COLUMN_SIZE, [](const NODE& a, const NODE& b) { return a.size < b.size; }},
      {FoundListModel::COLUMN_ACCESS_DATE, [](const NODE& a, const NODE& b) { return a.accessDate < b.accessDate; }},
      {FoundListModel::COLUMN_CREATION_DATE, [](const NODE& a, const NODE& b) { return a.createDate < b.createDate; }},
      {FoundListModel::COLUMN_MODIFIED,
       [](const NODE& a, const NODE& b) { return a.Times().modified.ticks < b.Times().modified.ticks; }},
      // Live items and items without a share before every share.
      {FoundListModel::COLUMN_RECOVERABLE,
       [](const NODE& a, const NODE& b) {
         const auto share = [](const NODE& n) {
           return n.IsLive() ? -1 : n.Recoverable() == RECOVERABLE_UNKNOWN ? -1 : n.Recoverable();
         };
         return share(a) < share(b);
       }},
  };
  QHeaderView& header = *browser.List().header();
  const auto click = [&](int column) {
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, QPoint(header.sectionViewportPosition(column) + 5, 5));
  };
  // Column 0 is the last sorted column at the start, ascending: its first click turns the order round.
  bool ascending = true;
  int last = 0;
  for (const auto& [column, less] : columns) {
    for (int time = 0; time < 2; ++time) {
      click(column);
      if (column == last) ascending = !ascending;
      last = column;
      SCOPED_TRACE("column " + std::to_string(column) + (ascending ? " ascending" : " descending"));
      const std::vector<NODE*>& rows = browser.dialog->ListModel()->Nodes();
      if (ascending) {
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [&](NODE* a, NODE* b) { return less(*a, *b); }));
      } else {
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [&](NODE* a, NODE* b) { return less(*b, *a); }));
      }
      EXPECT_EQ(browser.dialog->SortColumn(), column);
      EXPECT_EQ(browser.dialog->SortAscending(), ascending);
      EXPECT_EQ(header.sortIndicatorSection(), column);
      EXPECT_EQ(header.sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
  }
  // Size twice reverses the second sort; Name next keeps that direction.
  click(FoundListModel::COLUMN_SIZE);
  const bool afterFirst = browser.dialog->SortAscending();
  click(FoundListModel::COLUMN_SIZE);
  EXPECT_NE(browser.dialog->SortAscending(), afterFirst);
  const bool direction = browser.dialog->SortAscending();
  click(FoundListModel::COLUMN_NAME);
  EXPECT_EQ(browser.dialog->SortAscending(), direction);

  // Equal keys keep the order they had: the folders of the root (all of size 0) stay in chain order.
  browser.Open("Documents");
  std::vector<NODE*> chain = browser.dialog->ListModel()->Nodes();
  if (!browser.dialog->SortAscending()) click(FoundListModel::COLUMN_NAME);
  click(FoundListModel::COLUMN_SIZE);
  ASSERT_TRUE(browser.dialog->SortAscending());
  std::stable_sort(chain.begin(), chain.end(), [](NODE* a, NODE* b) { return a->size < b->size; });
  EXPECT_EQ(browser.dialog->ListModel()->Nodes(), chain);
}

TEST(DataFoundDialog, DoubleClicksOpenFoldersByTheirIconAndPreviewFiles) {
  WizardState state;
  Browser browser;
  // On the label of a folder: nothing.
  browser.DoubleClickList("Documents", false);
  EXPECT_EQ(browser.dialog->CurrentFolder(), g_session.tree.root);
  // On its icon: the folder opens in the list and is selected in the tree.
  browser.DoubleClickList("Documents", true);
  EXPECT_EQ(browser.dialog->CurrentFolder(), FindNode("Documents"));
  EXPECT_EQ(FoundTreeModel::NodeAt(browser.Tree().currentIndex()), FindNode("Documents"));
  EXPECT_TRUE(browser.Tree().isExpanded(browser.TreeIndex("Documents")));
  const auto names = browser.ListNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "README.TXT"), names.end());

  // A file while the program is not on a fixed drive: nothing.
  CVelquorDataSavingSheet::SetFixedDriveProbe([] { return false; });
  browser.DoubleClickList("README.TXT", false);
  EXPECT_TRUE(browser.dialog->m_hexFrame.isNull());
  // On a fixed drive: the preview opens, and a second one is not offered while it is open.
  CVelquorDataSavingSheet::SetFixedDriveProbe([] { return true; });
  browser.DoubleClickList("README.TXT", false);
  ASSERT_FALSE(browser.dialog->m_hexFrame.isNull());
  CMainFrame* first = browser.dialog->m_hexFrame;
  browser.DoubleClickList("Annual Report 2009.txt", false);
  EXPECT_EQ(browser.dialog->m_hexFrame.data(), first);
  delete first;
  EXPECT_TRUE(browser.dialog->m_hexFrame.isNull());
}

TEST(DataFoundDialog, ContextMenuOffersPreviewForFilesAndNamesTheMarkCommand) {
  WizardState state;
  Browser browser;
  browser.Open("Documents");
  const auto texts = [](QMenu* menu) {
    std::vector<std::string> seen;
    for (QAction* action : menu->actions())
      seen.push_back(Utf8Of(action->text()) + (action->isEnabled() ? "" : " (grey)"));
    delete menu;
    return seen;
  };
  const auto menuFor = [&](const std::string& name) {
    return browser.dialog->ContextMenuFor(browser.Row(name), {}, false);
  };
  // The classic commands keep their order; opening the mount in a file manager comes after them.
  const std::string open = "Open in &File Manager";
  EXPECT_EQ(texts(menuFor("Projects")), (std::vector<std::string>{"&Select Item", "", open}));
  EXPECT_EQ(texts(menuFor("README.TXT")), (std::vector<std::string>{"&Preview", "&Select Item", "", open}));
  browser.ClickListBox("README.TXT");
  EXPECT_EQ(texts(menuFor("README.TXT")), (std::vector<std::string>{"&Preview", "&Deselect Item", "", open}));
  CVelquorDataSavingSheet::SetFixedDriveProbe([] { return false; });
  EXPECT_EQ(texts(menuFor("README.TXT")), (std::vector<std::string>{"&Preview (grey)", "&Deselect Item", "", open}));

  // The menu's command toggles the mark of the row it was opened for.
  QMenu* menu = menuFor("README.TXT");
  menu->findChild<QAction*>(QStringLiteral("select"))->trigger();
  delete menu;
  EXPECT_EQ(browser.ListBoxOf("README.TXT"), LIST_BOX_EMPTY);

  // A right click on a row shows the menu for that row.
  std::vector<std::string> popped;
  QTimer::singleShot(0, [&] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : popup->actions()) popped.push_back(Utf8Of(action->text()));
      popup->close();
    }
  });
  const QPoint onRow =
      browser.List().visualRect(browser.dialog->ListModel()->index(browser.Row("Projects"), 1)).center();
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onRow, browser.List().viewport()->mapToGlobal(onRow));
  QApplication::sendEvent(browser.List().viewport(), &rightClick);
  EXPECT_EQ(popped, (std::vector<std::string>{"&Select Item", "", open}));

  // A right click on empty space shows no menu.
  const QPoint below(10, browser.List().viewport()->height() - 3);
  QContextMenuEvent event(QContextMenuEvent::Mouse, below, browser.List().viewport()->mapToGlobal(below));
  QApplication::sendEvent(browser.List().viewport(), &event);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(browser.dialog->findChild<QMenu*>(QStringLiteral("contextMenu")), nullptr);
}

TEST(DataFoundDialog, OpenInFileManagerShowsTheFolderMountedUntilTheBrowserEnds) {
  namespace fs = std::filesystem;
  WizardState state;
  Browser browser;
  browser.Open("Documents");
  const auto trigger = [](QMenu* menu) {
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("openInFileManager"))->trigger();
    delete menu;
  };
  // From a file's row: the folder the list shows, inside a private mount of the whole scan.
  trigger(browser.dialog->ContextMenuFor(browser.Row("README.TXT"), {}, false));
  const PrivateMount* mount = browser.dialog->Mount();
  ASSERT_NE(mount, nullptr);
  const fs::path root = mount->Folder();
  EXPECT_EQ(MountTypeAt(root), "fuse.vqu");
  ASSERT_EQ(state.openedFolders, std::vector<std::string>{(root / "Documents").string()});
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(root / "Documents")) listed.insert(entry.path().filename());
  const std::vector<std::string> names = browser.ListNames();
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(ReadFileBytes(root / "Documents" / "README.TXT"),
            CopiedBytes(*FindNode("Documents/README.TXT"), browser.dir.path()));

  // From a folder's row and from the tree: that folder, in the same mount.
  trigger(browser.dialog->ContextMenuFor(browser.Row("Projects"), {}, false));
  trigger(browser.dialog->TreeContextMenuFor(g_session.tree.root, {}, false));
  EXPECT_EQ(browser.dialog->Mount(), mount);
  EXPECT_EQ(state.openedFolders, (std::vector<std::string>{(root / "Documents").string(),
                                                           (root / "Documents" / "Projects").string(), root.string()}));

  // The deleted view gets a mount of its own, of deleted items only; the other one ends.
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  trigger(browser.dialog->TreeContextMenuFor(g_session.tree.root, {}, false));
  const fs::path deletedRoot = browser.dialog->Mount()->Folder();
  EXPECT_EQ(MountTypeAt(root), "");
  EXPECT_FALSE(fs::exists(root));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(deletedRoot)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(XattrOf(entry.path(), "user.vqu.deleted"), "1") << entry.path();
  }
  EXPECT_GT(files, 0U);

  // Ending the browser ends the mount and removes its folder.
  browser.dialog->reject();
  EXPECT_EQ(browser.dialog->Mount(), nullptr);
  EXPECT_EQ(MountTypeAt(deletedRoot), "");
  EXPECT_FALSE(fs::exists(deletedRoot));
  EXPECT_TRUE(state.BoxTexts().empty());
}

TEST(DataFoundDialog, WithoutAFileManagerTheUserIsToldWhereTheMountIs) {
  WizardState state;
  SetFolderOpener([](const std::string&) { return false; });
  Browser browser;
  QMenu* menu = browser.dialog->TreeContextMenuFor(g_session.tree.root, {}, false);
  menu->findChild<QAction*>(QStringLiteral("openInFileManager"))->trigger();
  delete menu;
  ASSERT_NE(browser.dialog->Mount(), nullptr);
  const std::vector<ShownBox> shown = state.boxes.Shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].caption, "Open in File Manager");
  EXPECT_NE(shown[0].text.find(browser.dialog->Mount()->Folder()), std::string::npos) << shown[0].text;
  // It stays for the tools the user starts by hand.
  EXPECT_EQ(MountTypeAt(browser.dialog->Mount()->Folder()), "fuse.vqu");
}

TEST(DataFoundDialog, TheHintAfterAScanLeavesTheDialogUsable) {
  WizardState state;
  g_resultsFromScan = 1;
  Browser browser;
  QMessageBox* hint = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] { return (hint = browser.dialog->findChild<QMessageBox*>(QStringLiteral("hint"))) && hint->isVisible(); }));
  EXPECT_EQ(Utf8Of(hint->text()), "Check the files/folders that you want to recover and click \"Save\" button");
  EXPECT_EQ(Utf8Of(hint->windowTitle()), "Information");
  EXPECT_EQ(hint->icon(), QMessageBox::Information);
  EXPECT_FALSE(hint->isModal());
  // The dialog behind it takes clicks meanwhile.
  browser.ClickTreeBox("Documents");
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_TICKED);
  // It goes with the dialog.
  QPointer<QMessageBox> watched(hint);
  browser.dialog->reject();
  EXPECT_TRUE(watched.isNull() || !watched->isVisible());

  // No hint after a save.
  g_resultsFromScan = 0;
  CVelquorDataFoundDialog again;
  again.show();
  HandleEventsFor(50);
  EXPECT_EQ(again.findChild<QMessageBox*>(QStringLiteral("hint")), nullptr);
}

// Runs the find dialog as the user fills it: the pattern, and when given the size filter.
void AnswerFind(const std::string& pattern, const char* sizeKind = nullptr, const char* kb = nullptr) {
  WhenRunning<CFindDialog>([=](CFindDialog& find) {
    QTest::keyClicks(find.findChild<QLineEdit*>(QStringLiteral("findWhat")), QString::fromStdString(pattern));
    if (sizeKind != nullptr) {
      find.findChild<QCheckBox*>(QStringLiteral("sizeFilter"))->click();
      auto* kind = find.findChild<QComboBox*>(QStringLiteral("sizeKind"));
      kind->setCurrentIndex(kind->findText(QString::fromLatin1(sizeKind)));
      auto* edit = find.findChild<QLineEdit*>(QStringLiteral("sizeKb"));
      edit->clear();
      QTest::keyClicks(edit, QString::fromLatin1(kb));
    }
    find.findChild<QPushButton*>(QStringLiteral("searchNow"))->click();
  });
}

// Find, then Find Next until nothing more is found: the names reported, each checked to be on show.
std::vector<std::string> FindAll(Browser& browser, WizardState& state, const std::string& pattern,
                                 const char* sizeKind = nullptr, const char* kb = nullptr) {
  std::vector<std::string> found;
  std::vector<NODE*> reported;
  const std::size_t boxesBefore = state.boxes.Shown().size();
  AnswerFind(pattern, sizeKind, kb);
  browser.Activate();
  QTest::keyClick(browser.dialog.get(), Qt::Key_F, Qt::ControlModifier);
  auto* findNext = browser.dialog->findChild<CHoverButton*>(QStringLiteral("findNext"));
  for (int guard = 0; guard < 100 && browser.dialog->Search().LastFound() != nullptr; ++guard) {
    NODE* match = browser.dialog->Search().LastFound();
    if (std::find(reported.begin(), reported.end(), match) != reported.end()) {
      ADD_FAILURE() << NameOf(*match) << " was reported twice";
      break;
    }
    reported.push_back(match);
    found.push_back(NameOf(*match));
    // Its folder is selected and shown, its row is in view and drawn highlighted.
    EXPECT_EQ(browser.dialog->CurrentFolder(), match->parent);
    EXPECT_EQ(FoundTreeModel::NodeAt(browser.Tree().currentIndex()), match->parent);
    const int row = browser.dialog->ListModel()->RowOf(match);
    EXPECT_GE(row, 0);
    const QRect rect = browser.List().visualRect(browser.dialog->ListModel()->index(row, 0));
    EXPECT_TRUE(browser.List().viewport()->rect().intersects(rect)) << found.back();
    EXPECT_TRUE(findNext->isEnabled());
    browser.Activate();
    QTest::keyClick(browser.dialog.get(), Qt::Key_F3);
  }
  EXPECT_FALSE(findNext->isEnabled());
  const auto shown = state.boxes.Shown();
  EXPECT_EQ(shown.size(), boxesBefore + 1);
  if (shown.size() == boxesBefore + 1) {
    EXPECT_EQ(shown.back().text, "Search item not found");
    EXPECT_EQ(shown.back().caption, "Information");
    EXPECT_EQ(shown.back().icon, BoxIcon::Information);
  }
  // F3 once more does nothing at all.
  browser.Activate();
  QTest::keyClick(browser.dialog.get(), Qt::Key_F3);
  EXPECT_EQ(state.boxes.Shown().size(), boxesBefore + 1);
  return found;
}

// The names of the items of the found tree in the view that `take` accepts.
std::multiset<std::string> TreeNames(bool deletedOnly, const std::function<bool(const NODE&)>& take) {
  std::multiset<std::string> names;
  WalkChain(g_session.tree.root->firstChild, [&](const NODE& node) {
    if (deletedOnly && !HoldsDeleted(node)) return WalkStep::SkipChildren;
    if (take(node)) names.insert(NameOf(node));
    return WalkStep::Continue;
  });
  return names;
}

bool HasTxt(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(".txt") != std::string::npos;
}

TEST(DataFoundDialog, FindAndFindNextVisitEveryMatchOnceAndThenStop) {
  WizardState state;
  Browser browser;
  const struct {
    const char* pattern;
    const char* sizeKind;
    const char* kb;
    std::function<bool(const NODE&)> expected;
  } cases[] = {
      // "*" then ".txt" need only match up to the pattern's end: ".txt" anywhere in the name.
      {"*.TXT", nullptr, nullptr, [](const NODE& node) { return HasTxt(NameOf(node)); }},
      {"*.csv", nullptr, nullptr, [](const NODE& node) { return NameOf(node).ends_with(".CSV"); }},
      // Strictly below 1 KB; folders never pass a size filter.
      {"*", "At most", "1", [](const NODE& node) { return !node.IsFolder() && node.size < 1024; }},
      {"*", "At least", "8", [](const NODE& node) { return !node.IsFolder() && node.size > 8192; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto found = FindAll(browser, state, c.pattern, c.sizeKind, c.kb);
    const auto expected = TreeNames(false, c.expected);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()), expected);
  }
  // A folder whose name matches comes before what is inside it.
  const auto folders = FindAll(browser, state, "*Folder*");
  EXPECT_EQ(folders, (std::vector<std::string>{"Old Folder", "Sub Folder"}));
}

TEST(DataFoundDialog, FindInTheDeletedViewNeverReportsLiveItems) {
  WizardState state;
  Browser browser;
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  const auto found = FindAll(browser, state, "*.txt");
  const auto expected = TreeNames(true, [](const NODE& node) { return !node.IsLive() && HasTxt(NameOf(node)); });
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()), expected);
  for (const std::string& name : found) EXPECT_FALSE(FindNode(name) != nullptr && FindNode(name)->IsLive()) << name;
}

TEST(DataFoundDialog, ACancelledFindOrAViewSwitchEndsTheSearch) {
  WizardState state;
  Browser browser;
  auto* findNext = browser.dialog->findChild<CHoverButton*>(QStringLiteral("findNext"));
  AnswerFind("*.txt");
  browser.dialog->OnFind();
  ASSERT_NE(browser.dialog->Search().LastFound(), nullptr);
  ASSERT_TRUE(findNext->isEnabled());
  WhenRunning<CFindDialog>([](CFindDialog& find) { find.reject(); });
  browser.dialog->OnFind();
  EXPECT_EQ(browser.dialog->Search().LastFound(), nullptr);
  EXPECT_FALSE(findNext->isEnabled());

  AnswerFind("*.txt");
  browser.dialog->OnFind();
  ASSERT_TRUE(findNext->isEnabled());
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  EXPECT_EQ(browser.dialog->Search().LastFound(), nullptr);
  EXPECT_TRUE(browser.dialog->Search().Found().empty());
  EXPECT_FALSE(findNext->isEnabled());

  // Nothing to find: the box, and no search going on.
  AnswerFind("no such name");
  browser.dialog->OnFind();
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Search item not found"});
  EXPECT_FALSE(findNext->isEnabled());
}

// Asks the find dialog for the list of every match of `pattern`, then runs `onList` on that list.
void ListAllOf(const std::string& pattern, std::function<void(CFindMatchesDialog&)> onList) {
  WhenRunning<CFindDialog>([pattern, onList](CFindDialog& find) {
    QTest::keyClicks(find.findChild<QLineEdit*>(QStringLiteral("findWhat")), QString::fromStdString(pattern));
    WhenRunning<CFindMatchesDialog>(onList);
    find.findChild<QPushButton*>(QStringLiteral("listAll"))->click();
  });
}

std::vector<std::string> ListedPaths(CFindMatchesDialog& list) {
  std::vector<std::string> paths;
  for (int row = 0; row < list.Model().rowCount(); ++row) {
    paths.push_back(Utf8Of(list.Model().index(row, FindMatchesModel::COLUMN_PATH).data().toString()));
  }
  return paths;
}

// The path of `node` below the root, as the test makes it.
std::string PathOf(const NODE& node) {
  std::string path = NameOf(node);
  for (const NODE* up = node.parent; up != nullptr && up->parent != nullptr; up = up->parent) {
    path = NameOf(*up) + "/" + path;
  }
  return path;
}

TEST(DataFoundDialog, ListAllMatchesShowsEveryMatchWithItsPathSizeAndDates) {
  WizardState state;
  Browser browser;
  std::vector<std::string> listed;
  std::vector<std::string> readme;
  ListAllOf("*.txt", [&](CFindMatchesDialog& list) {
    listed = ListedPaths(list);
    for (int row = 0; row < list.Model().rowCount(); ++row) {
      if (listed[static_cast<std::size_t>(row)] != "Documents/README.TXT") continue;
      for (int column = 0; column < FindMatchesModel::COLUMN_COUNT; ++column) {
        readme.push_back(Utf8Of(list.Model().index(row, column).data().toString()));
      }
    }
    EXPECT_EQ(ChildText(&list, "count"), std::to_string(listed.size()) + " item(s) found");
    list.reject();
  });
  browser.dialog->OnFind();
  // Every item Find and Find Next reach one at a time, with its whole path.
  std::vector<std::string> expected;
  WalkChain(static_cast<const NODE*>(g_session.tree.root->firstChild), [&](const NODE& node) {
    if (HasTxt(NameOf(node))) expected.push_back(PathOf(node));
    return WalkStep::Continue;
  });
  EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()),
            std::multiset<std::string>(expected.begin(), expected.end()));
  const NODE* node = FindNode("Documents/README.TXT");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(readme, (std::vector<std::string>{"Documents/README.TXT", "700", Utf8Of(DateText(node->accessDate)),
                                              Utf8Of(DateText(node->createDate)), "06-15-2009 10:00:00", ""}));
  // Closing the list changes nothing.
  EXPECT_EQ(browser.dialog->MarkBoxes().totals.selectedFiles, 0U);
  EXPECT_EQ(browser.dialog->Search().LastFound(), nullptr);
}

TEST(DataFoundDialog, MarkAllMatchesAndSingleMarksFromTheListReachTheBrowser) {
  WizardState state;
  Browser browser;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  ListAllOf("*.txt", [&](CFindMatchesDialog& list) {
    list.findChild<QPushButton*>(QStringLiteral("markAll"))->click();
    for (int row = 0; row < list.Model().rowCount(); ++row) {
      const NODE* node = list.Model().NodeAt(row);
      EXPECT_EQ(list.Model().index(row, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked) << PathOf(*node);
      EXPECT_EQ(node->checked, 1) << PathOf(*node);
      if (!node->IsFolder()) bytes += node->size;
      files += node->IsFolder() ? 0 : 1;
    }
    EXPECT_EQ(browser.Text("selectedFiles"), Utf8Of(SelectedFilesText(static_cast<std::uint32_t>(files))));
    EXPECT_EQ(browser.Text("selectedData"), Utf8Of(SelectedDataText(bytes)));
    EXPECT_TRUE(browser.Button("save")->isEnabled());
    // One box cleared in the list: that item alone loses its mark.
    const std::vector<std::string> paths = ListedPaths(list);
    const int row = static_cast<int>(std::find(paths.begin(), paths.end(), "Documents/README.TXT") - paths.begin());
    ASSERT_LT(row, list.Model().rowCount());
    list.Model().setData(list.Model().index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(FindNode("Documents/README.TXT")->checked, 0);
    EXPECT_EQ(browser.Text("selectedFiles"), Utf8Of(SelectedFilesText(static_cast<std::uint32_t>(files - 1))));
    list.reject();
  });
  browser.dialog->OnFind();
  ASSERT_GT(files, 1U);
  // What is not a match stays unmarked, and the folders show what is marked below them.
  EXPECT_EQ(FindNode("Documents/Projects/Alpha/DATA.BIN")->checked, 0);
  EXPECT_EQ(FindNode("Documents/Draft (old).txt")->checked, 1);
  EXPECT_EQ(browser.TreeBoxOf("Documents"), BOX_PARTLY);
  EXPECT_EQ(browser.TreeBoxOf(""), BOX_PARTLY);
}

TEST(DataFoundDialog, AMatchChosenInTheListIsShownInTheBrowser) {
  WizardState state;
  Browser browser;
  ListAllOf("Design*", [](CFindMatchesDialog& list) {
    ASSERT_EQ(ListedPaths(list), std::vector<std::string>{"Documents/Projects/Alpha/Design Notes.txt"});
    list.findChild<QPushButton*>(QStringLiteral("show"))->click();
  });
  browser.dialog->OnFind();
  const NODE* match = FindNode("Documents/Projects/Alpha/Design Notes.txt");
  EXPECT_EQ(browser.dialog->CurrentFolder(), FindNode("Documents/Projects/Alpha"));
  EXPECT_EQ(browser.dialog->Search().LastFound(), match);
  EXPECT_GE(browser.Row("Design Notes.txt"), 0);
  EXPECT_EQ(browser.dialog->MarkBoxes().totals.selectedFiles, 0U);

  // Nothing to list: the find's own box, and no list.
  WhenRunning<CFindDialog>([](CFindDialog& find) {
    QTest::keyClicks(find.findChild<QLineEdit*>(QStringLiteral("findWhat")), QStringLiteral("no such name"));
    find.findChild<QPushButton*>(QStringLiteral("listAll"))->click();
  });
  browser.dialog->OnFind();
  EXPECT_EQ(state.BoxTexts(), std::vector<std::string>{"Search item not found"});
  EXPECT_EQ(browser.dialog->Search().LastFound(), nullptr);
}

// The saving options sheet, answered with its real controls on the local drive page.
void AnswerSheetWithFolder(WizardState& state, const std::filesystem::path& folder, bool compress) {
  state.boxes.answers.push_back(BoxAnswer::Yes);  // "not the same location"
  WhenRunning<CVelquorDataSavingSheet>([folder, compress](CVelquorDataSavingSheet& sheet) {
    CVQSaveDataToDiscPage& page = sheet.LocalDrivePage();
    QTest::mouseClick(&page.PathEdit(), Qt::LeftButton);
    QTest::keyClicks(&page.PathEdit(), QString::fromStdString(folder.string()));
    EXPECT_TRUE(page.CompressBox().isEnabled());
    if (page.CompressBox().isChecked() != compress) page.CompressBox().click();
    QTest::mouseClick(sheet.OkButton(), Qt::LeftButton);
  });
}

// The sheet answered as it leaves things after a confirmed burning page.
void AnswerSheetForBurning(const std::string& burner) {
  WhenRunning<CVelquorDataSavingSheet>([burner](CVelquorDataSavingSheet& sheet) {
    sheet.m_confirmed = 1;
    sheet.m_burnerName = burner;
    g_savingPage = 1;
    sheet.QDialog::done(QDialog::Accepted);
  });
}

// Records the job a processing dialog was made for and ends it before it starts anything.
struct JobCatcher {
  std::vector<int> jobs;
  std::unique_ptr<ShowWatcher> watcher = WhenShown<CVelquorDFRProcessingDialog>([this](CVelquorDFRProcessingDialog& d) {
    jobs.push_back(d.JobKind());
    d.SetJobKind(JOB_NONE);
    QTimer::singleShot(0, &d, [&d] { d.done(QDialog::Rejected); });
  });
};

TEST(DataFoundDialog, SaveProceedsWhenTheSelectionFitsTheFreeSpaceExactly) {
  WizardState state;
  TempDir out;
  for (const std::uint64_t spare : {0, 1}) {
    SCOPED_TRACE(spare == 0 ? "exactly as large" : "one byte more");
    Browser browser;
    browser.Open("Documents");
    browser.ClickListBox("README.TXT");
    std::string asked;
    CVelquorDataFoundDialog::SetFreeSpaceQuery([&](const std::string& folder) {
      asked = folder;
      return g_selection.selectedBytes - spare;
    });
    JobCatcher catcher;
    state.boxes.answers.clear();
    const std::size_t boxesBefore = state.boxes.Shown().size();
    AnswerSheetWithFolder(state, out.path(), false);
    QTest::mouseClick(browser.Button("save"), Qt::LeftButton);
    EXPECT_EQ(asked, out.path().string());
    EXPECT_EQ(g_saveSettings.burnMode, 0);
    const auto shown = state.boxes.Shown();
    if (spare == 0) {
      EXPECT_EQ(catcher.jobs, std::vector<int>{JOB_SAVE});
      EXPECT_FALSE(browser.dialog->isVisible());
      EXPECT_EQ(browser.dialog->result(), QDialog::Accepted);
    } else {
      EXPECT_TRUE(catcher.jobs.empty());
      EXPECT_TRUE(browser.dialog->isVisible());
      ASSERT_EQ(shown.size(), boxesBefore + 2);  // the sheet's question, then ours
      EXPECT_EQ(shown.back().text, "Insufficient disk space");
      EXPECT_EQ(shown.back().caption, "Information");
      EXPECT_EQ(shown.back().icon, BoxIcon::Information);
    }
  }
}

TEST(DataFoundDialog, ACancelledSheetLeavesTheDialogAsItWas) {
  WizardState state;
  Browser browser;
  browser.ClickTreeBox("Documents");
  JobCatcher catcher;
  WhenRunning<CVelquorDataSavingSheet>([](CVelquorDataSavingSheet& sheet) { sheet.reject(); });
  QTest::mouseClick(browser.Button("save"), Qt::LeftButton);
  EXPECT_TRUE(catcher.jobs.empty());
  EXPECT_TRUE(browser.dialog->isVisible());
  EXPECT_TRUE(state.BoxTexts().empty());
}

// A writer holding a medium of the given size.
std::unique_ptr<StubBurner> MediumBurner(std::uint64_t capacity, std::uint64_t free) {
  auto burner = std::make_unique<StubBurner>();
  burner->capacityBlocks = capacity;
  burner->freeBlocks = free;
  return burner;
}

TEST(DataFoundDialog, BurningNeedsABlankMediumLargeEnoughForTheSelection) {
  WizardState state;
  Browser browser;
  browser.Open("Documents");
  browser.ClickListBox("README.TXT");  // 700 bytes: one block
  const struct {
    std::uint64_t capacity, free;
    const char* box;  // nullptr: the burn starts
  } cases[] = {
      {1000, 999, "Please insert blank media"},
      {0, 0, "Insufficient space in optical media"},
      {1, 1, nullptr},
      {~0ULL, ~0ULL, nullptr},  // too many blocks to count in bytes holds anything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.free));
    InstallBurner(MediumBurner(c.capacity, c.free));
    JobCatcher catcher;
    const std::size_t before = state.boxes.Shown().size();
    AnswerSheetForBurning("Fake writer");
    browser.dialog->OnSave();
    EXPECT_EQ(g_saveSettings.burnMode, 1);
    EXPECT_EQ(g_burnerName, "Fake writer");
    const auto shown = state.boxes.Shown();
    if (c.box != nullptr) {
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().text, c.box);
      EXPECT_EQ(shown.back().caption, "Information");
      EXPECT_TRUE(catcher.jobs.empty());
      EXPECT_TRUE(browser.dialog->isVisible());
    } else {
      EXPECT_EQ(shown.size(), before);
      EXPECT_EQ(catcher.jobs, std::vector<int>{JOB_BURN});
      browser.dialog->show();
    }
  }
  InstallBurner(nullptr);
}

TEST(DataFoundDialog, BackEndsTheDialogAndRunsTheDriveSelection) {
  WizardState state;
  Browser browser;
  bool driveSelectionShown = false;
  WhenRunning<CVelquorDeletedFileRecoveryDlg>([&](CVelquorDeletedFileRecoveryDlg& drives) {
    driveSelectionShown = true;
    EXPECT_FALSE(browser.dialog->isVisible());
    drives.reject();
  });
  QTest::mouseClick(browser.Button("back"), Qt::LeftButton);
  EXPECT_TRUE(driveSelectionShown);
  EXPECT_EQ(browser.dialog->result(), QDialog::Rejected);
  // The found tree stays for a later scan to replace.
  EXPECT_NE(g_session.tree.root, nullptr);
}

TEST(DataFoundDialog, ExitAndEscapeEndTheDialogWithoutAQuestion) {
  WizardState state;
  for (const bool escape : {false, true}) {
    Browser browser;
    if (escape) {
      QTest::keyClick(browser.dialog.get(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(browser.Button("exit"), Qt::LeftButton);
    }
    EXPECT_FALSE(browser.dialog->isVisible());
    EXPECT_EQ(browser.dialog->result(), QDialog::Rejected);
  }
  EXPECT_TRUE(state.BoxTexts().empty());
}

// The whole road: marks in a view, Save through the real sheet and processing dialog, and the files the
// job wrote compared with the manifest.
struct SavedRun {
  std::filesystem::path out;
  std::set<std::string> expected;  // manifest paths of the files that must be saved
};

void SaveThroughTheWizard(WizardState& state, Browser& browser, const std::filesystem::path& out, bool compress) {
  AnswerSheetWithFolder(state, out, compress);
  state.onBrowser = [] {};
  QTest::mouseClick(browser.Button("save"), Qt::LeftButton);
  EXPECT_EQ(state.browserRuns, 1);
  EXPECT_FALSE(browser.dialog->isVisible());
}

TEST(DataFoundDialog, EndToEndSaveOfDeletedItemsToAFolder) {
  WizardState state;
  Browser browser;
  TempDir out;
  QTest::mouseClick(browser.Button("viewSwitch"), Qt::LeftButton);
  browser.ClickTreeBox("Old Folder");
  browser.Open("");
  browser.ClickListBox("XLDNOTES.TXT");  // OLDNOTES.TXT, whose first character is gone
  SaveThroughTheWizard(state, browser, out.path(), false);
  int compared = 0;
  for (const ManifestItem& item : LoadManifest("fat16")) {
    const bool wanted = item.path.starts_with("Old Folder/") || item.path == "OLDNOTES.TXT";
    const std::filesystem::path saved = out.path() / FoundPath(item, true);
    if (item.folder) continue;
    if (!wanted) {
      EXPECT_FALSE(std::filesystem::exists(saved)) << item.path;
      continue;
    }
    EXPECT_EQ(FileSha256(saved), item.sha256) << item.path;
    ++compared;
  }
  EXPECT_EQ(compared, 4);
  EXPECT_EQ(state.BoxTexts().back(), "Saving operation completed successfully");
}

TEST(DataFoundDialog, TheBrowserAfterASaveKeepsTheMarks) {
  WizardState state;
  Browser browser;
  TempDir out;
  browser.ClickTreeBox("Old Folder");
  browser.Open("");
  browser.ClickListBox("NOTES.TXT");
  const std::string files = browser.Text("selectedFiles");
  const std::string data = browser.Text("selectedData");
  std::string filesAfter, dataAfter;
  BoxPicture oldFolder = BOX_EMPTY, root = BOX_EMPTY;
  bool saveEnabled = false;
  AnswerSheetWithFolder(state, out.path(), false);
  state.onBrowser = [&] {
    // The processing dialog's hand-over: a new browser over the same tree.
    CVelquorDataFoundDialog next;
    next.show();
    filesAfter = ChildText(&next, "selectedFiles");
    dataAfter = ChildText(&next, "selectedData");
    oldFolder = TreeBox(next.MarkBoxes(), *FindNode("Old Folder"));
    root = TreeBox(next.MarkBoxes(), *g_session.tree.root);
    saveEnabled = next.findChild<QPushButton*>(QStringLiteral("save"))->isEnabled();
  };
  QTest::mouseClick(browser.Button("save"), Qt::LeftButton);
  ASSERT_EQ(state.browserRuns, 1);
  EXPECT_EQ(state.BoxTexts().back(), "Saving operation completed successfully");
  EXPECT_EQ(filesAfter, files);
  EXPECT_EQ(dataAfter, data);
  EXPECT_EQ(oldFolder, BOX_TICKED);
  EXPECT_EQ(root, BOX_PARTLY);
  EXPECT_TRUE(saveEnabled);
  EXPECT_EQ(FindNode("NOTES.TXT")->checked, 1);
  EXPECT_EQ(FindNode("Documents")->checked, 0);
}

TEST(DataFoundDialog, EndToEndSaveToAZipArchive) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 reads the archive";
  WizardState state;
  Browser browser;
  TempDir out;
  browser.ClickTreeBox("Documents/Projects");
  browser.Open("");
  browser.ClickListBox("NOTES.TXT");
  browser.ClickListBox("café ünïcödé.txt");
  SaveThroughTheWizard(state, browser, out.path(), true);
  const std::filesystem::path archive = out.path() / "VQU.zip";
  ASSERT_TRUE(std::filesystem::exists(archive));
  // Every file entry with the SHA-256 of its bytes, as python's zipfile reads them.
  const std::string listing = CaptureCommand(
      "python3 -c 'import sys, zipfile, hashlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    if not i.is_dir(): print(i.filename + \"\\t\" + hashlib.sha256(z.read(i)).hexdigest())' '" +
      archive.string() + "'");
  std::map<std::string, std::string> entries;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::map<std::string, std::string> expected;
  for (const ManifestItem& item : LoadManifest("fat16")) {
    if (item.folder) continue;
    if (item.path.starts_with("Documents/Projects/") || item.path == "NOTES.TXT" || item.path == "café ünïcödé.txt") {
      expected[item.path] = item.sha256;
    }
  }
  ASSERT_EQ(expected.size(), 4U);
  EXPECT_EQ(entries, expected);
}

}  // namespace

}  // namespace vqu
