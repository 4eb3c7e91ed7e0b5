#pragma once
// The save job: writes the marked items of the found tree below the destination folder, rebuilding the
// folder structure and the file dates, plainly or (with g_compressOutput) into ZIP archives.
//
// The walk never uses the process's current directory: its cursor in the destination is an open
// directory descriptor, and every item is created below it (mkdirat, openat with O_EXCL and
// O_NOFOLLOW), so nothing planted in the destination redirects a write.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "engine/node.h"
#include "output/job_settings.h"
#include "platform/ports.h"

struct ScanSession;

inline constexpr int SAVE_TARGET_FOLDER = 0;
inline constexpr int SAVE_TARGET_BURN_CACHE = 1;

inline constexpr std::string_view TEXT_SAVE_SAME_LOCATION =
    "Please ensure that you are not saving data to the same location from where you are recovering. "
    "\n\nSaving data to the same location would result in permanent data loss.\n\nDo you want to continue?";
inline constexpr std::string_view TEXT_SAVING_PATH_NOT_FOUND = "Saving path not found";
inline constexpr std::string_view TEXT_INSUFFICIENT_DISK_SPACE = "Insufficient disk space";

// Marked items (files and folders) handled so far by the running job: the progress count.
inline std::uint64_t g_itemsHandled = 0;

// The walk's cursor, owned by the job's thread: the folder items are created in, as an open directory
// and as a path (for messages and archive entry names).
inline int g_currentFolderFd = -1;
inline std::string g_currentFolder;
// The item being created: its name as found (or as renamed), and the name it was created under in the
// current folder (UTF-8, made safe).
inline std::u16string g_itemName;
inline std::string g_createdName;
// The open output file of the file being written, or -1.
inline int g_outputFile = -1;

// What the last job did, for the front ends' summaries.
struct SaveJobStats {
  std::atomic<std::uint64_t> filesWritten{0};
  std::atomic<std::uint64_t> foldersCreated{0};
  std::atomic<std::uint64_t> bytesWritten{0};
  std::atomic<std::uint64_t> itemsSkipped{0};  // clashes skipped, names too long, paths not found
  std::atomic<int> endedByError{0};            // an error box ended the job
  // Every byte the copies wrote, with the current file's: the save's progress, read from other threads.
  std::atomic<std::uint64_t> bytesCopied{0};
};
inline SaveJobStats g_saveStats;

// Runs the job; `target` is SAVE_TARGET_FOLDER or SAVE_TARGET_BURN_CACHE. Returns g_runFlag: 1
// completed, 0 stopped. A job ended by an error box also returns g_runFlag; g_saveStats.endedByError
// tells it apart. The files in `excluded` (left out by the excluded-types filter) are reported as
// skipped.
int RunSaveJob(ScanSession& s, JobWindow* dialog, int target, std::span<const NODE* const> excluded = {});

// Writes the marked children of `folder`, and below them, into the current folder. Returns g_runFlag.
int SaveTreeLevel(ScanSession& s, NODE* folder, JobWindow* dialog);

// Creates the folder, or the output file (then in g_outputFile), for `node` under g_itemName in the
// current folder, resolving clashes. 1 when created, 0 when the item is skipped. After an error other
// than a clash, a path not found or a name too long, shows the system's text and throws UserAbort.
int CreateTargetItem(NODE& node);

// Deletes every file and folder below `path`, then `path` itself. Links are removed, never followed.
// Failures are ignored.
void DeleteFolderTree(const std::string& path);
