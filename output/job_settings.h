#pragma once
// The job settings the saving options hand to the output jobs, one instance for the whole run.
//
// Paths are UTF-8 std::string: that is what the Linux file API takes, and the names written below them
// are converted once, when an item is created. The destination is set on the user-interface thread
// before a job's worker starts and changed by the worker only while the job runs (the dialog reads it
// inside a synchronous send), so the thread start and the sends order every access; the flags are
// atomics because the dialogs may read them while a worker runs.

#include <atomic>
#include <string>
#include <string_view>

// The destination folder (for a burn, the cache folder). A compressed job names its work folder here
// while it runs and leaves the destination with a trailing "/" at its end.
inline std::string g_destinationPath;
// 1: the marked items go into ZIP archives.
inline std::atomic<int> g_compressOutput{0};
// 1 while the current save writes the burn cache; 0 for a save to a folder.
inline std::atomic<int> g_burnMode{0};

// Replaces g_destinationPath with a copy of `text`. When the copy cannot be made, the allocation
// failure's text is shown in an "Error" box and the failure is passed on.
void SetDestinationPath(std::string_view text);
