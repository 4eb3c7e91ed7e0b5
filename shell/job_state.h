#pragma once
// The settings of one run that the wizard's dialogs hand to each other and to the jobs, and the objects
// the wizard shows: the session (g_session: its source, volume, tree, preview and job control), the save
// settings (g_saveSettings: destination, compression, burn mode, excluded types), the save job that runs
// with them (g_saveJob: its progress, clash answers and outcomes) and the selection handed to a save or
// a burn (g_selection). The engine and the output jobs keep no state of their own: they are handed these.
//
// All of them are written on the user-interface thread before a worker starts, or by the worker while
// the dialog waits for it, so the thread start and the synchronous messages order every access.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/node.h"
#include "engine/session.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "output/selection.h"

namespace vqu {

// The jobs of the processing dialog. A dialog left at JOB_NONE shows its common texts and runs nothing.
inline constexpr std::uint8_t JOB_SCAN = 0;
inline constexpr std::uint8_t JOB_SAVE = 1;
inline constexpr std::uint8_t JOB_BURN = 2;
inline constexpr std::uint8_t JOB_NONE = 4;

// The source the wizard shows, with what was found on it; its job control stops and pauses the running
// job. The one session of the wizard: the engine and the jobs are handed it.
inline ScanSession g_session;

// What the saving options chose for the next save or burn.
inline SaveSettings g_saveSettings;
// The save the processing dialog runs (and shows) with g_saveSettings.
inline SaveJob g_saveJob{g_saveSettings};
// The selection the result browser hands to the save or the burn; the excluded-types filter takes its
// files off it.
inline SelectionTotals g_selection;

// The scanned source's file system as the drive list shows it ("NTFS", "exFAT", "FAT32", "FAT", "FAT16").
inline std::string g_sourceFileSystem;
// The scanned source's size text; for a save or burn, the selected data's size text.
inline std::string g_sizeText;
// The burner chosen on the saving options' burn page, for the burn headline.
inline std::string g_burnerName;
// 1 when the result browser is shown after a scan, 0 after a save or burn.
inline std::atomic<int> g_resultsFromScan{0};

// Clears the settings the shell owns, as at start-up (tests start every case from here).
void ResetJobState();

}  // namespace vqu
