#include "output/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/dos_date.h"
#include "engine/item_times.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "output/rename_rules.h"
#include "output/safe_name.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "output/staged_file.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"

namespace vqu {

namespace {

// Where ntfs-3g takes a file's creation time: 100 ns ticks since 1601, little-endian.
constexpr const char* CREATION_TIME_ATTRIBUTE = "system.ntfs_crtime";
constexpr std::int64_t FILETIME_UNIX_EPOCH_SECONDS = 11'644'473'600;
constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t NANOSECONDS_PER_TICK = 100;

// The item's times on the open file or folder `fd`: modified and accessed to the nanosecond, and the creation
// time where the destination keeps one. An item scanned without its times keeps the dates it has.
void RestoreTimes(int fd, const NODE& node) {
  const ItemTimes times = node.Times();
  const std::optional<timespec> modified = UnixTime(times.modified);
  const std::optional<timespec> accessed = UnixTime(times.accessed);
  // As the platform's own SetFileTime: failures are not looked at.
  if (modified || accessed) {
    const timespec omitted{0, UTIME_OMIT};
    const timespec values[2] = {accessed.value_or(omitted), modified.value_or(omitted)};
    futimens(fd, values);
  } else if (const auto accessDay = DosDateSeconds(node.accessDate)) {
    const timespec values[2] = {{static_cast<time_t>(*accessDay), 0}, {static_cast<time_t>(*accessDay), 0}};
    futimens(fd, values);
  }
  std::optional<timespec> created = UnixTime(times.created);
  if (!created) {
    if (const auto createDay = DosDateSeconds(node.createDate)) created = timespec{static_cast<time_t>(*createDay), 0};
  }
  if (created) {
    const auto ticks =
        static_cast<std::uint64_t>((created->tv_sec + FILETIME_UNIX_EPOCH_SECONDS) * FILETIME_TICKS_PER_SECOND +
                                   created->tv_nsec / NANOSECONDS_PER_TICK);
    unsigned char value[8];
    for (int i = 0; i < 8; ++i) value[i] = static_cast<unsigned char>(ticks >> (8 * i));
    // Most file systems have no such attribute (ENOTSUP); the time then lives only in the archive
    // entries of a compressed save.
    fsetxattr(fd, CREATION_TIME_ATTRIBUTE, value, sizeof value, 0);
  }
}

// Dates the written file and puts it in place under the job's createdName. Its length, or nothing when the file
// could not be named (the item then has its outcome in `dropped`): a name that appeared meanwhile, or a
// folder that vanished. Any other failure (a failing close reports a lost write, network file systems
// report them there) ends the job.
std::optional<std::uint64_t> FinishOutputFile(SaveJob& job, const NODE& node, ItemOutcome& dropped) {
  RestoreTimes(job.outputFile, node);
  struct stat written {};
  const std::uint64_t length = fstat(job.outputFile, &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
  job.outputFile = -1;
  const int error = job.stagedOutput.Commit(job.createdName);
  if (error == EEXIST) {
    dropped = OutcomeOf(node, ItemResult::Failed, SystemErrorText(ErrorCodeFromErrno(error)));
    return std::nullopt;
  }
  if (error == ENOENT) {
    ++job.stats.itemsSkipped;
    dropped = OutcomeOf(node, ItemResult::Skipped, REASON_PATH_NOT_FOUND);
    return std::nullopt;
  }
  if (error != 0) FailWithSystemError(error);
  ++job.stats.filesWritten;
  job.stats.bytesWritten += length;
  return length;
}

// Closes the file being written; an incomplete one never gets its name.
void CloseOutputFile(SaveJob& job) {
  job.stagedOutput.Discard();
  job.outputFile = -1;
}

// The marked items from `first` on along its chain, and everything marked below them, which the walk
// will not reach.
void RecordUnvisited(SaveOutcomes& outcomes, const NODE* first, std::string_view reason) {
  for (const NODE* item = first; item != nullptr; item = item->next) {
    if (item->checked == 0) continue;
    RecordOutcome(outcomes, OutcomeOf(*item, ItemResult::Skipped, reason));
    RecordMarkedBelow(outcomes, *item, ItemResult::Skipped, reason);
  }
}

std::string ErrorText(int error) {
  return error != 0 ? SystemErrorText(ErrorCodeFromErrno(error)) : std::string(REASON_JOB_ENDED);
}

bool IsFolderNode(const NODE& node) { return node.IsFolder(); }

void RememberFolderMade(SaveJob& job) {
  struct stat made {};
  if (fstatat(job.currentFolderFd, job.createdName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    job.foldersMade.insert({made.st_dev, made.st_ino});
  }
}

bool IsTopLevelLost(const NODE& node) {
  return node.parent != nullptr && node.parent->parent == nullptr && node.name == u"Lost";
}

bool FolderMadeByThisJob(const SaveJob& job) {
  struct stat existing {};
  return fstatat(job.currentFolderFd, job.createdName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(existing.st_mode) && job.foldersMade.contains({existing.st_dev, existing.st_ino});
}

// One attempt to create the item under the job's itemName; 0 when created, else the error code. `tried`
// tells whether the name got as far as the file system.
std::uint32_t TryCreate(SaveJob& job, const NODE& node, bool& tried) {
  job.createdName = SafeItemName(job.itemName);
  tried = false;
  if (job.createdName.size() > OUTPUT_NAME_MAX ||
      job.currentFolder.size() + 1 + job.createdName.size() > OUTPUT_PATH_MAX) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  tried = true;
  if (IsFolderNode(node)) {
    if (mkdirat(job.currentFolderFd, job.createdName.c_str(), 0755) == 0) {
      RememberFolderMade(job);
      return 0;
    }
    if (errno != EEXIST) return ErrorCodeFromErrno(errno);
    // A real top-level "Lost" beside the scan's shares the folder this job made for the first of them:
    // both are saved, nothing is dropped. Other folders of one name clash as they always did.
    return IsTopLevelLost(node) && FolderMadeByThisJob(job) ? 0 : ERROR_ALREADY_EXISTS;
  }
  // The file is written under a temporary name and named only when complete, so its name is checked
  // here (never followed) and taken for good when it is put in place, never over anything.
  struct stat existing {};
  if (fstatat(job.currentFolderFd, job.createdName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return ERROR_FILE_EXISTS;
  if (errno != ENOENT) return ErrorCodeFromErrno(errno);
  if (const int error = job.stagedOutput.Open(job.currentFolderFd); error != 0) return ErrorCodeFromErrno(error);
  job.outputFile = job.stagedOutput.Descriptor();
  return 0;
}

// A level of the walk: the next child to look at and the folder its items go into.
struct Level {
  NODE* next = nullptr;
  int fd = -1;
  bool ownsFd = false;
  std::string path;
  // The folder this level writes into, which gets its times once its items are written; null for the
  // walk's start.
  const NODE* folder = nullptr;
};

// Leaves the cursor and the job's per-item state as the walk found them, however it ends.
class WalkScope {
 public:
  WalkScope(SaveJob& job, std::vector<Level>& levels)
      : job_(job), levels_(levels), startFd_(job.currentFolderFd), startPath_(job.currentFolder) {}
  ~WalkScope() {
    for (const Level& level : levels_) {
      if (level.ownsFd) close(level.fd);
    }
    CloseOutputFile(job_);
    job_.itemName.clear();
    job_.createdName.clear();
    job_.currentFolderFd = startFd_;
    job_.currentFolder = startPath_;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  SaveJob& job_;
  std::vector<Level>& levels_;
  int startFd_;
  std::string startPath_;
};

void MoveCursorTo(SaveJob& job, const Level& level) {
  job.currentFolderFd = level.fd;
  job.currentFolder = level.path;
}

// The walk's loop over `levels`; `current` names the item being handled.
void WalkLevels(ScanSession& s, SaveJob& job, std::vector<Level>& levels, NODE*& current, JobWindow* dialog,
                const SaveWalkRules& rules);

}  // namespace

std::optional<std::int64_t> CreatedSeconds(const NODE& node) {
  if (const auto created = UnixTime(node.Times().created)) return created->tv_sec;
  return DosDateSeconds(node.createDate);
}

std::optional<std::int64_t> DosDateSeconds(std::uint16_t dosDate) {
  const auto date = DecodeDosDate(dosDate);
  if (!date) return std::nullopt;
  std::tm day{};
  day.tm_year = date->year - 1900;
  day.tm_mon = static_cast<int>(date->month) - 1;
  day.tm_mday = static_cast<int>(date->day);
  return static_cast<std::int64_t>(timegm(&day));
}

void SendToJobWindow(JobWindow* dialog, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  if (dialog != nullptr) dialog->Send(message, wParam, lParam);
}

std::string DestinationFolder(const SaveSettings& settings) {
  std::string folder = settings.destinationPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int OpenDestinationFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailWithSystemError(errno);
  return fd;
}

CursorScope::CursorScope(SaveJob& job, int fd, std::string path)
    : job_(job), fd_(fd), previousFd_(job.currentFolderFd), previousPath_(std::move(job.currentFolder)) {
  job_.currentFolderFd = fd;
  job_.currentFolder = std::move(path);
}

CursorScope::~CursorScope() {
  if (fd_ >= 0) close(fd_);
  job_.currentFolderFd = previousFd_;
  job_.currentFolder = std::move(previousPath_);
}

void FailWithSystemError(int error) {
  ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(error)));
  throw UserAbort{error};
}

int CreateItemResolvingClashes(SaveJob& job, NODE& node, const std::function<void()>& afterFolderCreated) {
  // What Rename All numbers: the item's name, or the one the user gave it.
  std::u16string numbered = job.itemName;
  std::uint64_t number = 1;
  while (true) {
    bool tried = false;
    const std::uint32_t code = TryCreate(job, node, tried);
    if (code == 0) {
      if (node.IsFolder() && afterFolderCreated) afterFolderCreated();
      if (node.IsFolder()) ++job.stats.foldersCreated;
      return 1;
    }
    switch (code) {
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILENAME_EXCED_RANGE:
        ++job.stats.itemsSkipped;
        job.skipReason = code == ERROR_PATH_NOT_FOUND ? REASON_PATH_NOT_FOUND : REASON_NAME_TOO_LONG;
        return 0;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        break;
      default:
        ShowErrorBox(BoxOwner::None, SystemErrorText(code));
        throw UserAbort{ErrnoFromErrorCode(code)};
    }
    // A clash. Every way round it changes the name or skips the item; Rename All counts up to a free
    // name, and a destination that has them all skips it.
    if (job.answers.renameAll.load() == 1) {
      if (number == RENAME_ALL_LAST_NUMBER) {
        ++job.stats.itemsSkipped;
        job.skipReason = REASON_NAME_TAKEN;
        return 0;
      }
      job.itemName = NumberedName(numbered, ++number, node.IsFolder());
      continue;
    }
    if (job.answers.skipAllClashes.load() == 1) {
      ++job.stats.itemsSkipped;
      job.skipReason = REASON_NAME_TAKEN;
      return 0;
    }
    const RenameAnswer answer = AskAboutClash(job.renamePrompt, job.itemName, code);
    if (auto newName = ApplyRenameAnswer(job.answers, answer, job.itemName, code)) {
      job.itemName = std::move(*newName);
      numbered = job.itemName;
      continue;
    }
    if (job.answers.renameAll.load() == 1) continue;
    ++job.stats.itemsSkipped;
    job.skipReason = REASON_NAME_TAKEN;
    return 0;
  }
}

int WalkSaveTree(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog, const SaveWalkRules& rules) {
  if (folder == nullptr) return s.job.runFlag.load();
  std::vector<Level> levels;
  WalkScope scope(job, levels);
  job.foldersMade.clear();
  levels.push_back({folder->firstChild, job.currentFolderFd, false, job.currentFolder});
  // The item being handled, which an error ending the job costs.
  NODE* current = nullptr;
  try {
    WalkLevels(s, job, levels, current, dialog, rules);
  } catch (const UserAbort& abort) {
    // Every marked item still gets its outcome: the one the error cost, and those never reached.
    if (current != nullptr) {
      RecordOutcome(job.outcomes, OutcomeOf(*current, ItemResult::Failed, ErrorText(abort.error)));
      RecordMarkedBelow(job.outcomes, *current, ItemResult::Skipped, REASON_JOB_ENDED);
    }
    for (const Level& level : levels) RecordUnvisited(job.outcomes, level.next, REASON_JOB_ENDED);
    throw;
  }
  return s.job.runFlag.load();
}

namespace {

void WalkLevels(ScanSession& s, SaveJob& job, std::vector<Level>& levels, NODE*& current, JobWindow* dialog,
                const SaveWalkRules& rules) {
  while (!levels.empty()) {
    current = nullptr;
    Level& level = levels.back();
    NODE* child = level.next;
    if (child == nullptr || !s.job.GoesOn()) {
      if (child != nullptr) {
        if (rules.onStop) rules.onStop();
        RecordUnvisited(job.outcomes, child, REASON_STOPPED);
      }
      if (level.ownsFd) {
        // Last, as writing into a folder changes its times.
        if (level.folder != nullptr && level.folder->IsFolder()) RestoreTimes(level.fd, *level.folder);
        close(level.fd);
      }
      levels.pop_back();
      CloseOutputFile(job);
      job.itemName.clear();
      if (!levels.empty()) MoveCursorTo(job, levels.back());
      continue;
    }
    level.next = child->next;
    if (child->checked == 0) continue;

    current = child;
    ++job.itemsHandled;
    // Named before the message, so that a progress display can show the item it is about.
    job.itemName = child->name.ToU16();
    SendToJobWindow(dialog, UWM_JOB_PROGRESS, job.itemsHandled, job.selection.selectedFiles);
    if (rules.create(*child) != 1) {
      RecordOutcome(job.outcomes, OutcomeOf(*child, ItemResult::Skipped, job.skipReason));
      RecordMarkedBelow(job.outcomes, *child, ItemResult::Skipped, REASON_FOLDER_SKIPPED);
      continue;
    }

    if (child->firstChild != nullptr && (rules.enterEveryParent || child->IsFolder())) {
      // A file with children (damaged metadata) is not a folder to go into; its children land here.
      if (!child->IsFolder())
        RecordOutcome(job.outcomes, OutcomeOf(*child, ItemResult::Skipped, REASON_FILE_WITH_ITEMS));
      CloseOutputFile(job);
      const int fd = openat(level.fd, job.createdName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child->IsFolder()) RecordOutcome(job.outcomes, OutcomeOf(*child, ItemResult::Whole, {}));
      Level inner{child->firstChild, fd >= 0 ? fd : level.fd, fd >= 0, level.path, child};
      if (fd >= 0) inner.path += "/" + job.createdName;
      levels.push_back(std::move(inner));
      MoveCursorTo(job, levels.back());
      continue;
    }
    if (child->IsFolder()) {
      RecordOutcome(job.outcomes, OutcomeOf(*child, ItemResult::Whole, {}));
      continue;
    }

    // A file: its bytes, its dates, then whatever the walk does with a written file.
    const CopyOutcome copied = CopyFoundFile(s, *child, job.outputFile, {.progress = &job.stats.bytesCopied});
    if (copied.writeError != 0) {
      // A full disk in the middle of a save says which file it cost; the job ends.
      ShowErrorBox(BoxOwner::None,
                   SystemErrorText(ErrorCodeFromErrno(copied.writeError)) + "\n" + level.path + "/" + job.createdName);
      throw UserAbort{copied.writeError};
    }
    if (copied.stopped || copied.metadataUnreadable) {
      // An incomplete file never appears under its name; its siblings go on.
      CloseOutputFile(job);
      RecordOutcome(job.outcomes, copied.stopped ? OutcomeOf(*child, ItemResult::Skipped, REASON_STOPPED)
                                                 : OutcomeOf(*child, ItemResult::Failed, REASON_METADATA_UNREADABLE));
      job.itemName.clear();
      continue;
    }
    ItemOutcome outcome;
    const std::optional<std::uint64_t> length = FinishOutputFile(job, *child, outcome);
    if (length) {
      outcome = OutcomeOf(*child, copied.unread.empty() ? ItemResult::Whole : ItemResult::Partial,
                          DescribeUnread(copied.unread));
      outcome.bytesWritten = copied.bytesWritten;
      outcome.unread = copied.unread;
      if (rules.afterFile) rules.afterFile(*child, *length, outcome);
    }
    current = nullptr;
    RecordOutcome(job.outcomes, std::move(outcome));
    job.itemName.clear();
  }
}

}  // namespace

}  // namespace vqu
