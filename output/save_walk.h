#pragma once
// What the plain and the compressed save share: the walk over the marked items, the creation of one
// item with its clash handling, and the file dates.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/node.h"
#include "output/item_outcome.h"
#include "platform/ports.h"

namespace vqu {

struct ScanSession;
struct SaveJob;
struct SaveSettings;

// The reasons an item's outcome gives.
inline constexpr std::string_view REASON_PATH_NOT_FOUND = "path not found";
inline constexpr std::string_view REASON_NAME_TOO_LONG = "name too long";
inline constexpr std::string_view REASON_NAME_TAKEN = "an item of that name exists (clash rule)";
inline constexpr std::string_view REASON_FOLDER_SKIPPED = "its folder was skipped";
inline constexpr std::string_view REASON_STOPPED = "the job was stopped";
inline constexpr std::string_view REASON_JOB_ENDED = "the job ended on an error";
inline constexpr std::string_view REASON_METADATA_UNREADABLE = "its file record cannot be read";
inline constexpr std::string_view REASON_EXCLUDED_TYPE = "its file type is excluded";
inline constexpr std::string_view REASON_FILE_WITH_ITEMS = "damaged metadata: a file with items below it";

struct SaveWalkRules {
  // Creates the item for the node under the job's itemName in the current folder: 1 created, 0 skipped.
  std::function<int(NODE&)> create;
  // The compressed walk goes into every node that has children; the plain one into folders only.
  bool enterEveryParent = false;
  // After a file was written, dated and closed, with the number of bytes now in it and its outcome so
  // far (which the hook may change, e.g. when the file cannot be added to an archive).
  std::function<void(NODE&, std::uint64_t, ItemOutcome&)> afterFile;
  // When the walk ends a level because the job was stopped.
  std::function<void()> onStop;
};

// The walk of one folder level and, through it, of every marked folder below, with the cursor
// (job.currentFolderFd, job.currentFolder) moving down and back up. Iterative, so a tree nested any
// number of levels deep cannot exhaust the stack. Returns the run flag.
int WalkSaveTree(ScanSession& s, SaveJob& job, NODE* folder, JobWindow* dialog, const SaveWalkRules& rules);

// CreateTargetItem with a hook run once a folder is created under its final name (an archive takes
// its entry then, so that a clash never gives two entries of one name).
// Why an item was skipped is left in job.skipReason.
int CreateItemResolvingClashes(SaveJob& job, NODE& node, const std::function<void()>& afterFolderCreated);

// When the item was created, in seconds since 1970: its creation time, else its creation date as
// DosDateSeconds takes it; nothing when neither is known.
std::optional<std::int64_t> CreatedSeconds(const NODE& node);

// A DOS date at 00:00:00, taken as UTC, in seconds since 1970; nothing when it names no day.
std::optional<std::int64_t> DosDateSeconds(std::uint16_t dosDate);

// Sends a message to the job's window, if there is one.
void SendToJobWindow(JobWindow* dialog, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);

// The destination path without trailing "/" (but "/" itself stays).
std::string DestinationFolder(const SaveSettings& settings);

// Opens a folder of the destination for the walk; after a failure the system's text is shown in an
// "Error" box and UserAbort is thrown.
int OpenDestinationFolder(const std::string& path);

// While it lives, the job's cursor is the open folder `fd` named `path`; it closes `fd` at the end.
class CursorScope {
 public:
  CursorScope(SaveJob& job, int fd, std::string path);
  ~CursorScope();
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;

 private:
  SaveJob& job_;
  int fd_;
  int previousFd_;
  std::string previousPath_;
};

// The system's text for an errno value in an "Error" box, then UserAbort.
[[noreturn]] void FailWithSystemError(int error);

}  // namespace vqu
