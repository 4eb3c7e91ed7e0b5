/*
 * Runs one save and turns whatever ends it into statistics, item outcomes and a return value.
 * RunSaveJob clears the job's counters, then either hands over to the compressed save or opens the
 * destination and lets WalkSaveTree walk the tree, calling back CreateTargetItem for marked items.
 * Errors in the save travel up as exceptions and are caught in RunSaveJob, so callers learn of
 * them from endedByError. DeleteFolderTree clears away a stopped burn save.
 */
#include "output/save_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/content_io.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "output/compressed_save.h"
#include "output/rename_rules.h"
#include "output/save_walk.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace vqu {

namespace {

void ResetStats(SaveJobStats& stats) {
  stats.filesWritten = 0;
  stats.foldersCreated = 0;
  stats.bytesWritten = 0;
  stats.itemsSkipped = 0;
  stats.endedByError = 0;
  stats.bytesCopied = 0;
}

// WalkSaveTree records outcomes itself before it rethrows a UserAbort; a nonzero sum keeps
// EndByError from recording those items twice.
bool NothingRecorded(const SaveOutcomes& outcomes) {
  return outcomes.whole.load() + outcomes.partial.load() + outcomes.skipped.load() + outcomes.failed.load() == 0;
}

// Ends the save as failed. An error before the walk (the destination cannot be opened) costs every marked
// item, with `reason`.
void EndByError(ScanSession& s, SaveJob& job, const std::string& reason) {
  job.stats.endedByError = 1;
  if (NothingRecorded(job.outcomes) && s.tree.root != nullptr) {
    RecordMarkedBelow(job.outcomes, *s.tree.root, ItemResult::Failed, reason);
  }
}

// Some file systems leave d_type unknown, and then the item's mode decides. A link to a folder is
// no subfolder, so the caller unlinks the link itself.
bool IsSubfolder(int parentFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(parentFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int CreateTargetItem(SaveJob& job, NODE& node) { return CreateItemResolvingClashes(job, node, {}); }

int SaveTreeLevel(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog) {
  SaveWalkRules rules;
  rules.create = [&job](NODE& node) { return CreateTargetItem(job, node); };
  return WalkSaveTree(s, job, folder, dialog, rules);
}

int RunSaveJob(ScanSession& s, SaveJob& job, const SelectionTotals& selection, JobWindow* dialog, int target,
               std::span<const NODE* const> excluded) {
  job.selection = selection;
  job.itemsHandled = 0;
  ResetStats(job.stats);
  ResetOutcomes(job.outcomes);
  for (const NODE* node : excluded) {
    RecordOutcome(job.outcomes, OutcomeOf(*node, ItemResult::Skipped, REASON_EXCLUDED_TYPE));
  }
  const SaveSettings& settings = job.settings;
  try {
    if (settings.compress.load() == 1) {
      RunCompressedSave(s, job, dialog);
    } else {
      SendToJobWindow(dialog, UWM_SHOW_SAVE_TARGET, 0, static_cast<std::uint64_t>(target));
      const std::string destination = DestinationFolder(settings);
      int result = 1;
      {
        // The scope closes the destination's descriptor and restores the previous cursor before
        // the folder may be deleted below.
        CursorScope cursor(job, OpenDestinationFolder(destination), destination);
        result = SaveTreeLevel(s, job, s.tree.root, dialog);
      }
      // Zero means the save was stopped. An error throws past this line, so what was written
      // before it stays, in burn mode too.
      if (result == 0 && settings.burnMode.load() == 1) DeleteFolderTree(settings.destinationPath);
    }
  } catch (const std::bad_alloc&) {
    ShowOutOfMemoryBox();
    EndByError(s, job, SystemErrorText(ErrorCodeFromErrno(ENOMEM)));
  } catch (const UserAbort& abort) {
    // The user has seen the error's message; what was written stays.
    EndByError(s, job,
               abort.error != 0 ? SystemErrorText(ErrorCodeFromErrno(abort.error)) : std::string(REASON_JOB_ENDED));
  } catch (...) {
    // An error the job has no message for.
    job.stats.endedByError = 1;
  }
  // The user's answers to clashes were about this save; the next one asks again.
  ForgetClashAnswers(job.answers);
  return s.job.runFlag.load();
}

void DeleteFolderTree(const std::string& path) {
  const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) {
    rmdir(path.c_str());
    return;
  }
  // Depth first without recursion: each open folder with the name it has in the one above.
  struct OpenFolder {
    DIR* listing;
    std::string name;
  };
  std::vector<OpenFolder> folders;
  // On success the listing owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  if (DIR* listing = fdopendir(top)) {
    folders.push_back({listing, {}});
  } else {
    close(top);
  }
  while (!folders.empty()) {
    DIR* listing = folders.back().listing;
    const int fd = dirfd(listing);
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      // The name must outlive the pop, because the folder is removed through its parent's
      // descriptor. The top folder has no parent here and is removed by path at the end.
      const std::string name = std::move(folders.back().name);
      closedir(listing);
      folders.pop_back();
      if (!folders.empty()) unlinkat(dirfd(folders.back().listing), name.c_str(), AT_REMOVEDIR);
      continue;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!IsSubfolder(fd, *entry)) {
      unlinkat(fd, entry->d_name, 0);
      continue;
    }
    const int inner = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be opened stays, so removing the folders above it fails too.
    if (inner < 0) continue;
    DIR* innerListing = fdopendir(inner);
    if (innerListing == nullptr) {
      close(inner);
      continue;
    }
    // The name is copied, as a later readdir may overwrite the entry.
    folders.push_back({innerListing, entry->d_name});
  }
  rmdir(path.c_str());
}

}  // namespace vqu
