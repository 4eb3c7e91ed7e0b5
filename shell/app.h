#pragma once
// The application object: one instance at a time, the drive selection dialog as the main window, and
// the clean-up of the scan state when the program ends.

#include <string>
#include <string_view>

#include "platform/single_instance.h"

namespace vqu {

inline constexpr std::string_view INSTANCE_LOCK_NAME = "GlobalMutexVQ-UNDELETE561F1438_5FE8_4312_A9B3_59218E7C1062";
inline constexpr std::string_view TEXT_ALREADY_RUNNING =
    "Velquor Undelete already running.\nPlease close the running instance first.";
inline constexpr std::string_view TEXT_FAILED_TO_LOAD = "Failed to load Velquor Undelete";

// Brings the wizard's window forward: the modal dialog on top, or the newest window shown.
void BringWizardForward();

class CVelquorDeletedFileRecoveryApp {
 public:
  // `lockName` names the single-instance lock: by default one per user and display session (tests use
  // one of their own).
  explicit CVelquorDeletedFileRecoveryApp(std::string lockName = SessionLockName(INSTANCE_LOCK_NAME));
  ~CVelquorDeletedFileRecoveryApp();
  CVelquorDeletedFileRecoveryApp(const CVelquorDeletedFileRecoveryApp&) = delete;
  CVelquorDeletedFileRecoveryApp& operator=(const CVelquorDeletedFileRecoveryApp&) = delete;

  // Start-up: takes the lock, minimises the Flash Player window, and runs the drive selection dialog
  // modally; it returns when the whole wizard has ended. A second instance asks the running one to come
  // forward and ends; only when that one does not answer does it show why it ends. Returns false in
  // every case: no message loop follows.
  bool InitInstance();

 private:
  std::string m_lockName;
};

}  // namespace vqu
