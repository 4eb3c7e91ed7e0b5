#include "shell/app.h"

#include <QApplication>
#include <utility>

#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "platform/ports.h"
#include "platform/single_instance.h"
#include "shell/drive_selection_dialog.h"
#include "shell/foreign_window.h"
#include "shell/wizard_dialog.h"

CVelquorDeletedFileRecoveryApp::CVelquorDeletedFileRecoveryApp(std::string lockName) : m_lockName(std::move(lockName)) {
  g_runFlag = 0;
  g_sourceLabel.clear();
  g_volumeHandle.Close();
}

CVelquorDeletedFileRecoveryApp::~CVelquorDeletedFileRecoveryApp() {
  g_sourceLabel.clear();
  ResetVolumeState();
  RestoreWindowTitled(FLASH_PLAYER_TITLE);
}

bool CVelquorDeletedFileRecoveryApp::InitInstance() {
  switch (AcquireInstanceLock(m_lockName)) {
    case InstanceLock::Acquired:
      break;
    case InstanceLock::HeldElsewhere:
      Boxes().Show(BoxOwner::None, TEXT_ALREADY_RUNNING, "Error", BoxIcon::Error, BoxButtons::Ok);
      return false;
    case InstanceLock::Failed:
      Boxes().Show(BoxOwner::None, TEXT_FAILED_TO_LOAD, "Error", BoxIcon::Error, BoxButtons::Ok);
      return false;
  }
  QApplication::setWindowIcon(ApplicationIcon());
  MinimiseWindowTitled(FLASH_PLAYER_TITLE);
  CVelquorDeletedFileRecoveryDlg dialog;
  dialog.exec();
  return false;
}
