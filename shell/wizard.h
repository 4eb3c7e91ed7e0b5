#pragma once
// How the steps of the wizard run each other. The wizard is a chain of modal dialogs: a step ends
// (hides) its dialog and runs the next one modally from inside the handler that ended it, so each of
// these calls returns only when everything started inside it has returned.
//
// The result browser sits above the shell, so the processing dialog reaches it through one hook that
// the program sets at start-up. Without a hook the processing dialog simply ends after its job.

#include <cstdint>
#include <functional>

#include "engine/node.h"

namespace vqu {

// Sets the hook that runs the result browser modally over g_session.tree.root (an empty function clears it).
void SetResultBrowserRunner(std::function<void()> runner);
// Runs the hook and returns when the result browser has closed; returns at once without a hook.
void RunResultBrowser();

// Runs a new processing dialog for `jobKind` (JOB_SCAN, JOB_SAVE or JOB_BURN of shell/job_state.h),
// with `scanKind` for a scan. The caller has filled the job settings and ended its own dialog.
void RunProcessingDialog(std::uint8_t jobKind, int scanKind = SCAN_LOGICAL_DRIVE);

// Runs a new drive selection dialog (the result browser's Back).
void RunDriveSelection();

}  // namespace vqu
