#pragma once
// The save job: writes the marked items of the found tree below the destination folder, rebuilding the
// folder structure and the file dates, plainly or (with the compress setting) into ZIP archives.
//
// The walk never uses the process's current directory: its cursor in the destination is an open
// directory descriptor, and every item is created below it (mkdirat, openat with O_EXCL and
// O_NOFOLLOW), so nothing planted in the destination redirects a write.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "engine/node.h"
#include "output/compressed_save.h"
#include "output/item_outcome.h"
#include "output/job_settings.h"
#include "output/rename_rules.h"
#include "output/selection.h"
#include "output/staged_file.h"
#include "platform/ports.h"

namespace vqu {

struct ScanSession;

inline constexpr int SAVE_TARGET_FOLDER = 0;
inline constexpr int SAVE_TARGET_BURN_CACHE = 1;

inline constexpr std::string_view TEXT_SAVE_SAME_LOCATION =
    "Please ensure that you are not saving data to the same location from where you are recovering. "
    "\n\nSaving data to the same location would result in permanent data loss.\n\nDo you want to continue?";
inline constexpr std::string_view TEXT_SAVING_PATH_NOT_FOUND = "Saving path not found";
inline constexpr std::string_view TEXT_INSUFFICIENT_DISK_SPACE = "Insufficient disk space";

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

// One save's state: its settings, the walk's cursor, the file being written, the user's answers to
// clashes, and what it did. Nothing of a save lives elsewhere, so two jobs run side by side on two
// threads; one job object runs one save at a time. The dialogs read the atomics while the worker runs,
// and the rest inside the worker's synchronous sends.
struct SaveJob {
  explicit SaveJob(SaveSettings& jobSettings) : settings(jobSettings) {}
  SaveJob(const SaveJob&) = delete;
  SaveJob& operator=(const SaveJob&) = delete;

  SaveSettings& settings;
  // Asked about clashes (null: every clash is skipped). The caller keeps it alive while jobs run.
  RenamePrompt* renamePrompt = nullptr;
  ClashAnswers answers;
  // The selection the job writes (its progress total, and whether archives are numbered).
  SelectionTotals selection;

  // Marked items (files and folders) handled so far: the progress count.
  std::uint64_t itemsHandled = 0;
  // The walk's cursor, owned by the job's thread: the folder items are created in, as an open directory
  // and as a path (for messages and archive entry names).
  int currentFolderFd = -1;
  std::string currentFolder;
  // The item being created: its name as found (or as renamed), and the name it was created under in the
  // current folder (UTF-8, made safe).
  std::u16string itemName;
  std::string createdName;
  // The open output file of the file being written, or -1; it stays under a temporary name until complete.
  int outputFile = -1;
  StagedFile stagedOutput;
  // The folders this job made, by device and inode, so that the second of two top-level "Lost" folders
  // goes into the first instead of clashing with it.
  std::set<std::pair<dev_t, ino_t>> foldersMade;
  // Why the last item that CreateItemResolvingClashes skipped was skipped.
  std::string skipReason;
  // A compressed save's archive.
  ArchiveState archive;

  SaveJobStats stats;
  SaveOutcomes outcomes;
};

// Runs `job` over the marked items of s's tree, with the totals of `selection`; `target` is
// SAVE_TARGET_FOLDER or SAVE_TARGET_BURN_CACHE. Returns the run flag: 1 completed, 0 stopped. A job ended
// by an error box also returns the run flag; job.stats.endedByError tells it apart. The files in
// `excluded` (left out by the excluded-types filter) are reported as skipped.
int RunSaveJob(ScanSession& s, SaveJob& job, const SelectionTotals& selection, JobWindow* dialog, int target,
               std::span<const NODE* const> excluded = {});

// Writes the marked children of `folder`, and below them, into the current folder. Returns the run flag.
int SaveTreeLevel(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog);

// Creates the folder, or the output file (then in job.outputFile), for `node` under job.itemName in the
// current folder, resolving clashes. 1 when created, 0 when the item is skipped. After an error other
// than a clash, a path not found or a name too long, shows the system's text and throws UserAbort.
int CreateTargetItem(SaveJob& job, NODE& node);

// Deletes every file and folder below `path`, then `path` itself. Links are removed, never followed.
// Failures are ignored.
void DeleteFolderTree(const std::string& path);

}  // namespace vqu
