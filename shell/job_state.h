#pragma once
// The settings of one run that the wizard's dialogs hand to each other and to the jobs. The shell owns
// the ones declared here; the rest live with the subsystem that uses them and are included below:
// the session the wizard shows (g_session, below: its source, volume, tree, preview and job control),
// g_destinationPath, g_compressOutput and g_burnMode (output/job_settings.h), the selection and found totals
// (output/selection.h) and g_excludeTypes (output/excluded_types.h).
//
// All of them are written on the user-interface thread before a worker starts, or by the worker while
// the dialog waits for it, so the thread start and the synchronous messages order every access.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/node.h"
#include "engine/session.h"
#include "output/excluded_types.h"
#include "output/job_settings.h"
#include "output/selection.h"

// The jobs of the processing dialog. A dialog left at JOB_NONE shows its common texts and runs nothing.
inline constexpr std::uint8_t JOB_SCAN = 0;
inline constexpr std::uint8_t JOB_SAVE = 1;
inline constexpr std::uint8_t JOB_BURN = 2;
inline constexpr std::uint8_t JOB_NONE = 4;

// The source the wizard shows, with what was found on it; its job control stops and pauses the running
// job. The one session of the wizard: the engine and the jobs are handed it.
inline ScanSession g_session;

// The scanned source's file system as the drive list shows it ("NTFS", "FAT32", "FAT", "FAT16").
inline std::string g_sourceFileSystem;
// The scanned source's size text; for a save or burn, the selected data's size text.
inline std::string g_sizeText;
// The burner chosen on the saving options' burn page, for the burn headline.
inline std::string g_burnerName;
// 1 when the result browser is shown after a scan, 0 after a save or burn.
inline std::atomic<int> g_resultsFromScan{0};

// Clears the settings the shell owns, as at start-up (tests start every case from here).
void ResetJobState();
