#pragma once
// Helpers of the wizard's tests: a clean run state per test, clicks on the drive trees, and access to
// the dialogs a modal run has put on screen.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/drive_enumeration.h"
#include "shell/job_state.h"
#include "support/recorders.h"

class QTreeWidgetItem;

namespace vqu {

class DriveTree;
struct NODE;

// Resets the volume state, the job settings, the run flag, the pause gate and the wizard's hooks when
// made and when gone, records the message boxes, and serves the drives of `drives`.
class WizardState {
 public:
  WizardState();
  ~WizardState();
  WizardState(const WizardState&) = delete;
  WizardState& operator=(const WizardState&) = delete;

  RecordingMessageBoxes boxes;
  FixedDriveSource drives;
  // Set by the result browser hook: how often the processing dialog handed over.
  int browserRuns = 0;
  // Called inside the hook, while the processing dialog that handed over still exists.
  std::function<void()> onBrowser;
  // Folders a save opened for the user.
  std::vector<std::string> openedFolders;

  // The texts of the boxes shown so far, in order.
  std::vector<std::string> BoxTexts() const;

 private:
  static void Reset();
};

// A click on the item's state picture, and one on its text.
void ClickState(DriveTree& tree, QTreeWidgetItem* item);
void ClickText(DriveTree& tree, QTreeWidgetItem* item);
// Makes the item current and presses the space bar.
void PressSpaceOn(DriveTree& tree, QTreeWidgetItem* item);

// Handles events until `done` holds. False when it did not within a generous limit: that is a hang,
// never a question of speed.
bool WaitUntil(const std::function<bool()>& done);
// Handles events for a while (to show that something does not happen while nothing holds it back).
void HandleEventsFor(int milliseconds);

// Runs `action` once the current modal run (started right after this call) handles events.
inline void WhenModal(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Calls `onShow` for every widget of type T about to be shown, before its own show handling runs (so
// before a dialog starts anything from it). Watches for its lifetime.
class ShowWatcher : public QObject {
 public:
  ShowWatcher(const char* className, std::function<void(QWidget&)> onShow);
  ~ShowWatcher() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const char* className_;
  std::function<void(QWidget&)> onShow_;
};

template <typename T>
std::unique_ptr<ShowWatcher> WhenShown(std::function<void(T&)> onShow) {
  return std::make_unique<ShowWatcher>(T::staticMetaObject.className(),
                                       [onShow](QWidget& widget) { onShow(static_cast<T&>(widget)); });
}

// The top-level widget of type T that is on screen (the newest when there are several), or nullptr.
template <typename T>
T* VisibleDialog() {
  T* found = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<T*>(widget); dialog != nullptr && dialog->isVisible()) found = dialog;
  }
  return found;
}

// The top-level widget of type T, on screen or not.
template <typename T>
T* AnyDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<T*>(widget)) return dialog;
  }
  return nullptr;
}

// The text of the child named `name` of `parent` (a label or a button).
std::string ChildText(QWidget* parent, const char* name);

// The node at `path` ("Documents/README.TXT") below g_session.tree.root, or nullptr.
NODE* FindNode(const std::string& path);

// The scan's completion message for the tree in g_session.tree.root: its files and folders, live and deleted
// ("Lost", which the scan makes up, not counted).
std::string ScanCompletedText();

// Unpacks `fixture` into `dir`, scans it and marks the folder at `folderPath` as a click on its tree box
// does. False (with a test failure) when the scan or the folder is missing.
bool ScanFixtureAndMark(const std::filesystem::path& dir, const std::string& fixture, const std::string& folderPath);

}  // namespace vqu
