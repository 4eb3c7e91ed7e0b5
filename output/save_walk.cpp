#include "output/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "engine/content.h"
#include "engine/dos_date.h"
#include "engine/run_flag.h"
#include "output/rename_rules.h"
#include "output/safe_name.h"
#include "output/save_job.h"
#include "output/selection.h"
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

// Dates the written file, closes it and returns its length. A failing close reports a lost write
// (network file systems report them there).
std::uint64_t FinishOutputFile(const NODE& node) {
  SetFileTimes(g_outputFile, node);
  struct stat written {};
  const std::uint64_t length = fstat(g_outputFile, &written) == 0 ? static_cast<std::uint64_t>(written.st_size) : 0;
  const int fd = g_outputFile;
  g_outputFile = -1;
  if (close(fd) != 0 && errno != EINTR) FailWithSystemError(errno);
  ++g_saveStats.filesWritten;
  g_saveStats.bytesWritten += length;
  return length;
}

void CloseOutputFile() {
  if (g_outputFile >= 0) close(g_outputFile);
  g_outputFile = -1;
}

bool IsFolderNode(const NODE& node) { return node.IsFolder(); }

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
    if (mkdirat(g_currentFolderFd, g_createdName.c_str(), 0755) == 0) return 0;
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorCodeFromErrno(errno);
  }
  const int fd =
      openat(g_currentFolderFd, g_createdName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return ErrorCodeFromErrno(errno);
  g_outputFile = fd;
  return 0;
}

// A level of the walk: the next child to look at and the folder its items go into.
struct Level {
  NODE* next = nullptr;
  int fd = -1;
  bool ownsFd = false;
  std::string path;
  bool failed = false;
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
    g_bytesWritten = 0;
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
  throw UserAbort{};
}

int CreateItemResolvingClashes(NODE& node, const std::function<void()>& afterFolderAttempt) {
  // What Rename All numbers: the item's name, or the one the user gave it.
  std::u16string numbered = g_itemName;
  std::uint64_t number = 1;
  while (true) {
    bool tried = false;
    const std::uint32_t code = TryCreate(node, tried);
    if (tried && node.IsFolder() && afterFolderAttempt) afterFolderAttempt();
    if (code == 0) {
      if (node.IsFolder()) ++g_saveStats.foldersCreated;
      return 1;
    }
    switch (code) {
      case ERROR_PATH_NOT_FOUND:
      case ERROR_FILENAME_EXCED_RANGE:
        ++g_saveStats.itemsSkipped;
        return 0;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        break;
      default:
        ShowErrorBox(BoxOwner::None, SystemErrorText(code));
        throw UserAbort{};
    }
    // A clash. Every way round it changes the name or skips the item; Rename All counts up to a free
    // name, and a destination that has them all skips it.
    if (g_renameAll.load() == 1) {
      if (number == RENAME_ALL_LAST_NUMBER) {
        ++g_saveStats.itemsSkipped;
        return 0;
      }
      g_itemName = NumberedName(numbered, ++number, node.IsFolder());
      continue;
    }
    if (g_skipAllClashes.load() == 1) {
      ++g_saveStats.itemsSkipped;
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
    return 0;
  }
}

int WalkSaveTree(NODE* folder, JobWindow* dialog, const SaveWalkRules& rules) {
  if (folder == nullptr) return g_runFlag.load();
  std::vector<Level> levels;
  WalkScope scope(levels);
  levels.push_back({folder->firstChild, g_currentFolderFd, false, g_currentFolder, false});
  while (!levels.empty()) {
    Level& level = levels.back();
    NODE* child = level.next;
    if (child == nullptr || level.failed || !JobGoesOn()) {
      if (child != nullptr && !level.failed && rules.onStop) rules.onStop();
      if (level.ownsFd) close(level.fd);
      levels.pop_back();
      CloseOutputFile();
      g_bytesWritten = 0;
      g_itemName.clear();
      if (!levels.empty()) MoveCursorTo(levels.back());
      continue;
    }
    level.next = child->next;
    if (child->checked == 0) continue;

    ++g_itemsHandled;
    // Named before the message, so that a progress display can show the item it is about.
    g_itemName = child->name;
    SendToJobWindow(dialog, UWM_JOB_PROGRESS, static_cast<std::uint32_t>(g_itemsHandled), g_selectedFiles);
    if (rules.create(*child) != 1) continue;

    if (child->firstChild != nullptr && (rules.enterEveryParent || child->IsFolder())) {
      // A file with children (damaged metadata) is not a folder to go into; its children land here.
      CloseOutputFile();
      const int fd = openat(level.fd, g_createdName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      Level inner{child->firstChild, fd >= 0 ? fd : level.fd, fd >= 0, level.path, false};
      if (fd >= 0) inner.path += "/" + g_createdName;
      levels.push_back(std::move(inner));
      MoveCursorTo(levels.back());
      continue;
    }
    if (child->IsFolder()) continue;

    // A file: its bytes, its dates, then whatever the walk does with a written file.
    if (CopyFoundFile(*child, g_outputFile) == 0) level.failed = true;
    const std::uint64_t length = FinishOutputFile(*child);
    g_bytesWritten = 0;
    if (rules.afterFile) rules.afterFile(*child, length);
    g_itemName.clear();
  }
  return g_runFlag.load();
}
