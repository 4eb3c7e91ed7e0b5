#include "output/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/content.h"
#include "engine/content_io.h"
#include "engine/dos_date.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "output/rename_rules.h"
#include "output/safe_name.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "output/staged_file.h"
#include "platform/error_codes.h"
#include "platform/job_messages.h"

namespace {

// Where ntfs-3g takes a file's creation time: 100 ns ticks since 1601, little-endian.
constexpr const char* CREATION_TIME_ATTRIBUTE = "system.ntfs_crtime";
constexpr std::int64_t FILETIME_UNIX_EPOCH_SECONDS = 11'644'473'600;
constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10'000'000;

void SetFileTimes(int fd, const NODE& node) {
  // As the platform's own SetFileTime: failures are not looked at.
  if (const auto accessed = DosDateSeconds(node.accessDate)) {
    const timespec times[2] = {{static_cast<time_t>(*accessed), 0}, {static_cast<time_t>(*accessed), 0}};
    futimens(fd, times);
  }
  if (const auto created = DosDateSeconds(node.createDate)) {
    const auto ticks = static_cast<std::uint64_t>((*created + FILETIME_UNIX_EPOCH_SECONDS) * FILETIME_TICKS_PER_SECOND);
    unsigned char value[8];
    for (int i = 0; i < 8; ++i) value[i] = static_cast<unsigned char>(ticks >> (8 * i));
    // Most file systems have no such attribute (ENOTSUP); the date then lives only in the archive
    // entries of a compressed save.
    fsetxattr(fd, CREATION_TIME_ATTRIBUTE, value, sizeof value, 0);
  }
}

// The file being written, under its temporary name until it is complete.
StagedFile g_stagedOutput;

// Dates the written file and puts it in place under g_createdName. Its length, or nothing when the file
// could not be named (the item then has its outcome in `dropped`): a name that appeared meanwhile, or a
// folder that vanished. Any other failure (a failing close reports a lost write, network file systems
// report them there) ends the job.
std::optional<std::uint64_t> FinishOutputFile(const NODE& node, ItemOutcome& dropped) {
  SetFileTimes(g_outputFile, node);
  struct stat written {};
  const std::uint64_t length = fstat(g_outputFile, &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
  g_outputFile = -1;
  const int error = g_stagedOutput.Commit(g_createdName);
  if (error == EEXIST) {
    dropped = OutcomeOf(node, ItemResult::Failed, SystemErrorText(ErrorCodeFromErrno(error)));
    return std::nullopt;
  }
  if (error == ENOENT) {
    ++g_saveStats.itemsSkipped;
    dropped = OutcomeOf(node, ItemResult::Skipped, REASON_PATH_NOT_FOUND);
    return std::nullopt;
  }
  if (error != 0) FailWithSystemError(error);
  ++g_saveStats.filesWritten;
  g_saveStats.bytesWritten += length;
  return length;
}

// Closes the file being written; an incomplete one never gets its name.
void CloseOutputFile() {
  g_stagedOutput.Discard();
  g_outputFile = -1;
}

// The marked items from `first` on along its chain, and everything marked below them, which the walk
// will not reach.
void RecordUnvisited(const NODE* first, std::string_view reason) {
  for (const NODE* item = first; item != nullptr; item = item->next) {
    if (item->checked == 0) continue;
    RecordOutcome(OutcomeOf(*item, ItemResult::Skipped, reason));
    RecordMarkedBelow(*item, ItemResult::Skipped, reason);
  }
}

std::string ErrorText(int error) {
  return error != 0 ? SystemErrorText(ErrorCodeFromErrno(error)) : std::string(REASON_JOB_ENDED);
}

bool IsFolderNode(const NODE& node) { return node.IsFolder(); }

// The folders this job made, by device and inode, so that the second of two top-level "Lost" folders
// goes into the first instead of clashing with it.
std::set<std::pair<dev_t, ino_t>> g_foldersMade;

void RememberFolderMade() {
  struct stat made {};
  if (fstatat(g_currentFolderFd, g_createdName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    g_foldersMade.insert({made.st_dev, made.st_ino});
  }
}

bool IsTopLevelLost(const NODE& node) {
  return node.parent != nullptr && node.parent->parent == nullptr && node.name == u"Lost";
}

bool FolderMadeByThisJob() {
  struct stat existing {};
  return fstatat(g_currentFolderFd, g_createdName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(existing.st_mode) && g_foldersMade.contains({existing.st_dev, existing.st_ino});
}

// One attempt to create the item under g_itemName; 0 when created, else the error code. `tried` tells
// whether the name got as far as the file system.
std::uint32_t TryCreate(const NODE& node, bool& tried) {
  g_createdName = SafeItemName(g_itemName);
  tried = false;
  if (g_createdName.size() > OUTPUT_NAME_MAX || g_currentFolder.size() + 1 + g_createdName.size() > OUTPUT_PATH_MAX) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  tried = true;
  if (IsFolderNode(node)) {
    if (mkdirat(g_currentFolderFd, g_createdName.c_str(), 0755) == 0) {
      RememberFolderMade();
      return 0;
    }
    if (errno != EEXIST) return ErrorCodeFromErrno(errno);
    // A real top-level "Lost" beside the scan's shares the folder this job made for the first of them:
    // both are saved, nothing is dropped. Other folders of one name clash as they always did.
    return IsTopLevelLost(node) && FolderMadeByThisJob() ? 0 : ERROR_ALREADY_EXISTS;
  }
  // The file is written under a temporary name and named only when complete, so its name is checked
  // here (never followed) and taken for good when it is put in place, never over anything.
  struct stat existing {};
  if (fstatat(g_currentFolderFd, g_createdName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_FILE_EXISTS;
  if (errno != ENOENT) return ErrorCodeFromErrno(errno);
  if (const int error = g_stagedOutput.Open(g_currentFolderFd); error != 0) return ErrorCodeFromErrno(error);
  g_outputFile = g_stagedOutput.Descriptor();
  return 0;
}

// A level of the walk: the next child to look at and the folder its items go into.
struct Level {
  NODE* next = nullptr;
  int fd = -1;
  bool ownsFd = false;
  std::string path;
};

// Leaves the cursor and the job's per-item state as the walk found them, however it ends.
class WalkScope {
 public:
  explicit WalkScope(std::vector<Level>& levels)
      : levels_(levels), startFd_(g_currentFolderFd), startPath_(g_currentFolder) {}
  ~WalkScope() {
    for (const Level& level : levels_) {
      if (level.ownsFd) close(level.fd);
    }
    CloseOutputFile();
    g_itemName.clear();
    g_createdName.clear();
    g_currentFolderFd = startFd_;
    g_currentFolder = startPath_;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  std::vector<Level>& levels_;
  int startFd_;
  std::string startPath_;
};

void MoveCursorTo(const Level& level) {
  g_currentFolderFd = level.fd;
  g_currentFolder = level.path;
}

// The walk's loop over `levels`; `current` names the item being handled.
void WalkLevels(ScanSession& s, std::vector<Level>& levels, NODE*& current, JobWindow* dialog,
                const SaveWalkRules& rules);

}  // namespace

std::optional<std::int64_t> DosDateSeconds(std::uint16_t dosDate) {
  const auto date = DecodeDosDate(dosDate);
  if (!date) return std::nullopt;
  std::tm day{};
  day.tm_year = date->year - 1900;
  day.tm_mon = static_cast<int>(date->month) - 1;
  day.tm_mday = static_cast<int>(date->day);
  return static_cast<std::int64_t>(timegm(&day));
}

void SendToJobWindow(JobWindow* dialog, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  if (dialog != nullptr) dialog->Send(message, wParam, lParam);
}

std::string DestinationFolder() {
  std::string folder = g_destinationPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

int OpenDestinationFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailWithSystemError(errno);
  return fd;
}

CursorScope::CursorScope(int fd, std::string path)
    : fd_(fd), previousFd_(g_currentFolderFd), previousPath_(std::move(g_currentFolder)) {
  g_currentFolderFd = fd;
  g_currentFolder = std::move(path);
}

CursorScope::~CursorScope() {
  if (fd_ >= 0) close(fd_);
  g_currentFolderFd = previousFd_;
  g_currentFolder = std::move(previousPath_);
}

void FailWithSystemError(int error) {
  ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(error)));
  throw UserAbort{error};
}

int CreateItemResolvingClashes(NODE& node, const std::function<void()>& afterFolderCreated) {
  // What Rename All numbers: the item's name, or the one the user gave it.
  std::u16string numbered = g_itemName;
  std::uint64_t number = 1;
  while (true) {
    bool tried = false;
    const std::uint32_t code = TryCreate(node, tried);
    if (code == 0) {
      if (node.IsFolder() && afterFolderCreated) afterFolderCreated();
      if (node.IsFolder()) ++g_saveStats.foldersCreated;
      return 1;
    }
    switch (code) {
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILENAME_EXCED_RANGE:
        ++g_saveStats.itemsSkipped;
        g_skipReason = code == ERROR_PATH_NOT_FOUND ? REASON_PATH_NOT_FOUND : REASON_NAME_TOO_LONG;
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
    if (g_renameAll.load() == 1) {
      if (number == RENAME_ALL_LAST_NUMBER) {
        ++g_saveStats.itemsSkipped;
        g_skipReason = REASON_NAME_TAKEN;
        return 0;
      }
      g_itemName = NumberedName(numbered, ++number, node.IsFolder());
      continue;
    }
    if (g_skipAllClashes.load() == 1) {
      ++g_saveStats.itemsSkipped;
      g_skipReason = REASON_NAME_TAKEN;
      return 0;
    }
    const RenameAnswer answer = ActiveRenamePrompt().Ask(g_itemName, code);
    if (auto newName = ApplyRenameAnswer(answer, g_itemName, code)) {
      g_itemName = std::move(*newName);
      numbered = g_itemName;
      continue;
    }
    if (g_renameAll.load() == 1) continue;
    ++g_saveStats.itemsSkipped;
    g_skipReason = REASON_NAME_TAKEN;
    return 0;
  }
}

int WalkSaveTree(ScanSession& s, NODE* folder, JobWindow* dialog, const SaveWalkRules& rules) {
  if (folder == nullptr) return s.job.runFlag.load();
  std::vector<Level> levels;
  WalkScope scope(levels);
  g_foldersMade.clear();
  levels.push_back({folder->firstChild, g_currentFolderFd, false, g_currentFolder});
  // The item being handled, which an error ending the job costs.
  NODE* current = nullptr;
  try {
    WalkLevels(s, levels, current, dialog, rules);
  } catch (const UserAbort& abort) {
    // Every marked item still gets its outcome: the one the error cost, and those never reached.
    if (current != nullptr) {
      RecordOutcome(OutcomeOf(*current, ItemResult::Failed, ErrorText(abort.error)));
      RecordMarkedBelow(*current, ItemResult::Skipped, REASON_JOB_ENDED);
    }
    for (const Level& level : levels) RecordUnvisited(level.next, REASON_JOB_ENDED);
    throw;
  }
  return s.job.runFlag.load();
}

namespace {

void WalkLevels(ScanSession& s, std::vector<Level>& levels, NODE*& current, JobWindow* dialog,
                const SaveWalkRules& rules) {
  while (!levels.empty()) {
    current = nullptr;
    Level& level = levels.back();
    NODE* child = level.next;
    if (child == nullptr || !s.job.GoesOn()) {
      if (child != nullptr) {
        if (rules.onStop) rules.onStop();
        RecordUnvisited(child, REASON_STOPPED);
      }
      if (level.ownsFd) close(level.fd);
      levels.pop_back();
      CloseOutputFile();
      g_itemName.clear();
      if (!levels.empty()) MoveCursorTo(levels.back());
      continue;
    }
    level.next = child->next;
    if (child->checked == 0) continue;

    current = child;
    ++g_itemsHandled;
    // Named before the message, so that a progress display can show the item it is about.
    g_itemName = child->name;
    SendToJobWindow(dialog, UWM_JOB_PROGRESS, static_cast<std::uint32_t>(g_itemsHandled), g_selectedFiles);
    if (rules.create(*child) != 1) {
      RecordOutcome(OutcomeOf(*child, ItemResult::Skipped, g_skipReason));
      RecordMarkedBelow(*child, ItemResult::Skipped, REASON_FOLDER_SKIPPED);
      continue;
    }

    if (child->firstChild != nullptr && (rules.enterEveryParent || child->IsFolder())) {
      // A file with children (damaged metadata) is not a folder to go into; its children land here.
      if (!child->IsFolder()) RecordOutcome(OutcomeOf(*child, ItemResult::Skipped, REASON_FILE_WITH_ITEMS));
      CloseOutputFile();
      const int fd = openat(level.fd, g_createdName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child->IsFolder()) RecordOutcome(OutcomeOf(*child, ItemResult::Whole, {}));
      Level inner{child->firstChild, fd >= 0 ? fd : level.fd, fd >= 0, level.path};
      if (fd >= 0) inner.path += "/" + g_createdName;
      levels.push_back(std::move(inner));
      MoveCursorTo(levels.back());
      continue;
    }
    if (child->IsFolder()) {
      RecordOutcome(OutcomeOf(*child, ItemResult::Whole, {}));
      continue;
    }

    // A file: its bytes, its dates, then whatever the walk does with a written file.
    const CopyOutcome copied = CopyFoundFile(s, *child, g_outputFile, {.progress = &g_saveStats.bytesCopied});
    if (copied.writeError != 0) {
      // A full disk in the middle of a save says which file it cost; the job ends.
      ShowErrorBox(BoxOwner::None,
                   SystemErrorText(ErrorCodeFromErrno(copied.writeError)) + "\n" + level.path + "/" + g_createdName);
      throw UserAbort{copied.writeError};
    }
    if (copied.stopped || copied.metadataUnreadable) {
      // An incomplete file never appears under its name; its siblings go on.
      CloseOutputFile();
      RecordOutcome(copied.stopped ? OutcomeOf(*child, ItemResult::Skipped, REASON_STOPPED)
                                   : OutcomeOf(*child, ItemResult::Failed, REASON_METADATA_UNREADABLE));
      g_itemName.clear();
      continue;
    }
    ItemOutcome outcome;
    const std::optional<std::uint64_t> length = FinishOutputFile(*child, outcome);
    if (length) {
      outcome = OutcomeOf(*child, copied.unread.empty() ? ItemResult::Whole : ItemResult::Partial,
                          DescribeUnread(copied.unread));
      outcome.bytesWritten = copied.bytesWritten;
      outcome.unread = copied.unread;
      if (rules.afterFile) rules.afterFile(*child, *length, outcome);
    }
    current = nullptr;
    RecordOutcome(std::move(outcome));
    g_itemName.clear();
  }
}

}  // namespace
