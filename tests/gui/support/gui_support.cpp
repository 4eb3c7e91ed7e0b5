/*
 * Gives the wizard's tests a known starting state, sends mouse and key events to its trees, and
 * works out from the scanned tree the text a finished scan should show. The state, lookup and scan
 * helpers share g_session, g_selection and g_saveSettings, so a WizardState has to live around a
 * test to keep its leftovers from the next one. ScanFixtureAndMark fills the tree that FindNode
 * and ScanCompletedText read. The waiting helpers run the event loop of the thread that calls
 * them.
 */
#include "gui/support/gui_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "output/selection.h"
#include "platform/pause_gate.h"
#include "platform/utf.h"
#include "shell/drive_tree.h"
#include "shell/job_state.h"
#include "shell/processing_dialog.h"
#include "shell/ui_helpers.h"
#include "shell/wizard.h"
#include "support/images.h"

namespace vqu {

namespace {

constexpr int HANG_LIMIT_MS = 120'000;

}  // namespace

WizardState::WizardState() {
  Reset();
  SetDriveSource(&drives);
  // The count goes up before onBrowser runs, so the callback already sees its own run included.
  SetResultBrowserRunner([this] {
    ++browserRuns;
    if (onBrowser) onBrowser();
  });
  SetFolderOpener([this](const std::string& path) {
    openedFolders.push_back(path);
    return true;
  });
}

// The browser and folder hooks capture this, so they are replaced before the members go; a later
// call through them would reach a destroyed object.
WizardState::~WizardState() {
  SetResultBrowserRunner({});
  SetDriveSource(nullptr);
  SetFolderOpener([](const std::string&) { return true; });
  Reset();
}

void WizardState::Reset() {
  g_session.Reset();
  ResetJobState();
  g_session.label.clear();
  g_saveSettings.destinationPath.clear();
  g_saveSettings.compress = 0;
  g_saveSettings.excluded.active = 0;
  g_selection = {};
  g_session.job.runFlag = 0;
  g_session.job.pause.Resume();
}

std::vector<std::string> WizardState::BoxTexts() const {
  std::vector<std::string> texts;
  for (const ShownBox& box : boxes.Shown()) texts.push_back(box.text);
  return texts;
}

void ClickState(DriveTree& tree, QTreeWidgetItem* item) {
  tree.scrollToItem(item);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.StateRect(item).center());
}

void ClickText(DriveTree& tree, QTreeWidgetItem* item) {
  tree.scrollToItem(item);
  const QRect rect = tree.visualItemRect(item);
  // Aims near the right end of the text, away from the state picture: for a rect from x 40 with
  // width 100, right() is 139 and the click lands at 135.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 4, rect.center().y()));
}

void PressSpaceOn(DriveTree& tree, QTreeWidgetItem* item) {
  tree.setCurrentItem(item);
  QTest::keyClick(&tree, Qt::Key_Space);
}

ShowWatcher::ShowWatcher(const char* className, std::function<void(QWidget&)> onShow)
    : className_(className), onShow_(std::move(onShow)) {
  QCoreApplication::instance()->installEventFilter(this);
}

ShowWatcher::~ShowWatcher() { QCoreApplication::instance()->removeEventFilter(this); }

// Runs ahead of the widget's own handling because the filter sits on the application. Returning
// false lets the event go on, so the widget still gets shown. Subclasses of className_ match too.
bool ShowWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType() && watched->inherits(className_)) {
    onShow_(*static_cast<QWidget*>(watched));
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The limit is tested only between rounds of events, so a handler that blocks is not cut
    // short.
    if (timer.elapsed() > HANG_LIMIT_MS) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void HandleEventsFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string ChildText(QWidget* parent, const char* name) {
  QObject* child = parent->findChild<QObject*>(QLatin1String(name));
  if (auto* label = qobject_cast<QLabel*>(child)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(child)) return button->text().toStdString();
  // A missing child, or one that is neither label nor button, yields a text naming it, so a failed
  // comparison tells which one was sought.
  return "<no " + std::string(name) + ">";
}

// Descends one level per path part, comparing names exactly and taking the first match among
// siblings. "Documents/README.TXT" finds "Documents", sets start to 10, then finds "README.TXT"
// and returns it, as no slash follows.
NODE* FindNode(const std::string& path) {
  NODE* node = g_session.tree.root;
  std::size_t start = 0;
  while (node != nullptr && start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    NODE* child = node->firstChild;
    while (child != nullptr && ToUtf8(child->name.ToU16()) != part) child = child->next;
    node = child;
    if (slash == std::string::npos) return node;
    start = slash + 1;
  }
  return nullptr;
}

bool ScanFixtureAndMark(const std::filesystem::path& dir, const std::string& fixture, const std::string& folderPath) {
  EXPECT_TRUE(OpenImageVolume(UnpackFixture(fixture, dir)));
  g_session.job.runFlag = 1;
  ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr);
  TreeBoxes boxes;
  FillFoundView(boxes, g_session.tree.root, VIEW_ALL);
  NODE* folder = FindNode(folderPath);
  EXPECT_NE(folder, nullptr);
  if (folder == nullptr) return false;
  SetMark(boxes, *folder, true);
  // As the result browser hands its selection to the save.
  g_selection = boxes.totals;
  return true;
}

std::string ScanCompletedText() {
  std::uint64_t files[2] = {}, folders[2] = {};
  const NODE* lost = FindNode("Lost");
  if (g_session.tree.root != nullptr) {
    WalkChain(static_cast<const NODE*>(g_session.tree.root->firstChild), [&](const NODE& node) {
      // Index 0 counts live nodes and 1 deleted ones. "Lost" is left out by address, so a folder
      // of that name elsewhere would still count; without it, lost is null and nothing is left
      // out.
      if (&node != lost) ++(node.IsFolder() ? folders : files)[node.IsLive() ? 0 : 1];
      return WalkStep::Continue;
    });
  }
  const auto counts = [](const std::uint64_t(&n)[2], const char* what) {
    return std::to_string(n[0] + n[1]) + " " + what + " (" + std::to_string(n[0]) + " live, " + std::to_string(n[1]) +
           " deleted)";
  };
  return "Scanning completed\n\nFound " + counts(files, "files") + " and " + counts(folders, "folders") + ".";
}

}  // namespace vqu
