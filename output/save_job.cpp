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

namespace {

void ResetStats() {
  g_saveStats.filesWritten = 0;
  g_saveStats.foldersCreated = 0;
  g_saveStats.bytesWritten = 0;
  g_saveStats.itemsSkipped = 0;
  g_saveStats.endedByError = 0;
  g_saveStats.bytesCopied = 0;
}

bool NothingRecorded() {
  return g_saveOutcomes.whole.load() + g_saveOutcomes.partial.load() + g_saveOutcomes.skipped.load() +
             g_saveOutcomes.failed.load() ==
         0;
}

// Ends the save as failed. An error before the walk (the destination cannot be opened) costs every marked
// item, with `reason`.
void EndByError(ScanSession& s, const std::string& reason) {
  g_saveStats.endedByError = 1;
  if (NothingRecorded() && s.tree.root != nullptr) RecordMarkedBelow(*s.tree.root, ItemResult::Failed, reason);
}

bool IsSubfolder(int parentFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(parentFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int CreateTargetItem(NODE& node) { return CreateItemResolvingClashes(node, {}); }

int SaveTreeLevel(ScanSession& s, NODE* folder, JobWindow* dialog) {
  SaveWalkRules rules;
  rules.create = CreateTargetItem;
  return WalkSaveTree(s, folder, dialog, rules);
}

int RunSaveJob(ScanSession& s, JobWindow* dialog, int target, std::span<const NODE* const> excluded) {
  g_itemsHandled = 0;
  ResetStats();
  ResetOutcomes();
  for (const NODE* node : excluded) RecordOutcome(OutcomeOf(*node, ItemResult::Skipped, REASON_EXCLUDED_TYPE));
  try {
    if (g_compressOutput.load() == 1) {
      RunCompressedSave(s, dialog);
    } else {
      SendToJobWindow(dialog, UWM_SHOW_SAVE_TARGET, 0, static_cast<std::uint32_t>(target));
      const std::string destination = DestinationFolder();
      int result = 1;
      {
        CursorScope cursor(OpenDestinationFolder(destination), destination);
        result = SaveTreeLevel(s, s.tree.root, dialog);
      }
      if (result == 0 && g_burnMode.load() == 1) DeleteFolderTree(g_destinationPath);
    }
  } catch (const std::bad_alloc&) {
    ShowOutOfMemoryBox();
    EndByError(s, SystemErrorText(ErrorCodeFromErrno(ENOMEM)));
  } catch (const UserAbort& abort) {
    // The user has seen the error's message; what was written stays.
    EndByError(s, abort.error != 0 ? SystemErrorText(ErrorCodeFromErrno(abort.error)) : std::string(REASON_JOB_ENDED));
  } catch (...) {
    // An error the job has no message for.
    g_saveStats.endedByError = 1;
  }
  // The user's answers to clashes were about this save; the next one asks again.
  ForgetClashAnswers();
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
    if (inner < 0) continue;
    DIR* innerListing = fdopendir(inner);
    if (innerListing == nullptr) {
      close(inner);
      continue;
    }
    folders.push_back({innerListing, entry->d_name});
  }
  rmdir(path.c_str());
}
