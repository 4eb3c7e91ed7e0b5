/*
 * Starts each wizard step as a modal dialog on the stack, which lives until its exec() returns.
 * The result browser is reached through a stored function instead of an include.
 */
#include "shell/wizard.h"

#include <utility>

#include "shell/drive_selection_dialog.h"
#include "shell/processing_dialog.h"

namespace vqu {

namespace {

// Set and run on the user-interface thread only.
std::function<void()> g_resultBrowserRunner;

}  // namespace

void SetResultBrowserRunner(std::function<void()> runner) { g_resultBrowserRunner = std::move(runner); }

void RunResultBrowser() {
  // Calling an empty std::function would throw.
  if (g_resultBrowserRunner) g_resultBrowserRunner();
}

void RunProcessingDialog(std::uint8_t jobKind, int scanKind) {
  CVelquorDFRProcessingDialog dialog;
  dialog.SetJobKind(jobKind);
  dialog.SetScanKind(scanKind);
  dialog.exec();
}

void RunDriveSelection() {
  CVelquorDeletedFileRecoveryDlg dialog;
  dialog.exec();
}

}  // namespace vqu
