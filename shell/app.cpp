/*
 * Guards the start of the wizard and runs it: InitInstance takes the instance lock, then keeps the
 * drive selection dialog open until the user is done. Meanwhile a notifier on the lock's socket
 * lets later starts bring the window forward. The global session is emptied when the application
 * object is made and again when it goes, so that object has to outlive the dialogs.
 */
#include "shell/app.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <utility>

#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/ports.h"
#include "shell/drive_selection_dialog.h"
#include "shell/foreign_window.h"
#include "shell/job_state.h"
#include "shell/wizard_dialog.h"

namespace vqu {

CVelquorDeletedFileRecoveryApp::CVelquorDeletedFileRecoveryApp(std::string lockName) : m_lockName(std::move(lockName)) {
  g_session.job.runFlag = 0;
  g_session.label.clear();
  g_session.source.reset();
}

CVelquorDeletedFileRecoveryApp::~CVelquorDeletedFileRecoveryApp() {
  g_session.label.clear();
  g_session.Reset();
  RestoreWindowTitled(FLASH_PLAYER_TITLE);
}

void BringWizardForward() {
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr) {
    for (QWidget* shown : QApplication::topLevelWidgets()) {
      // There is no break, so the last visible window in the list wins.
      if (shown->isVisible()) window = shown;
    }
  }
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

bool CVelquorDeletedFileRecoveryApp::InitInstance() {
  int lockSocket = -1;
  switch (AcquireInstanceLock(m_lockName, &lockSocket)) {
    case InstanceLock::Acquired:
      break;
    case InstanceLock::HeldElsewhere:
      // The wizard the user is looking for is already there: show it instead of a second one.
      if (AskHolderToShow(m_lockName)) return false;
      Boxes().Show(BoxOwner::None, TEXT_ALREADY_RUNNING, "Error", BoxIcon::Error, BoxButtons::Ok);
      return false;
    case InstanceLock::Failed:
      Boxes().Show(BoxOwner::None, TEXT_FAILED_TO_LOAD, "Error", BoxIcon::Error, BoxButtons::Ok);
      return false;
  }
  // Later starts of the program ask through the lock's socket to see this wizard.
  QSocketNotifier showRequests(lockSocket, QSocketNotifier::Read);
  // The notifier fires only while an event loop runs, here the one inside dialog.exec(), and it
  // goes away when this method returns.
  QObject::connect(&showRequests, &QSocketNotifier::activated, [lockSocket] {
    if (AnswerShowRequest(lockSocket)) BringWizardForward();
  });
  QApplication::setWindowIcon(ApplicationIcon());
  MinimiseWindowTitled(FLASH_PLAYER_TITLE);
  CVelquorDeletedFileRecoveryDlg dialog;
  dialog.exec();
  return false;
}

}  // namespace vqu
