#pragma once
// The job settings the saving options hand to the output jobs: where the marked items go, how, and which
// file types are left out.
//
// Paths are UTF-8 std::string: that is what the Linux file API takes, and the names written below them
// are converted once, when an item is created. The destination is set on the user-interface thread
// before a job's worker starts and changed by the worker only while the job runs (the dialog reads it
// inside a synchronous send), so the thread start and the sends order every access; the flags are
// atomics because the dialogs may read them while a worker runs.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "output/excluded_types.h"

namespace vqu {

// 3.5 GiB: the selection from which archives are numbered, the written length from which a file is
// refused for compression, and the content of an archive above which the next one is started.
inline constexpr std::uint64_t ARCHIVE_LIMIT = 0xE0000000;

struct SaveSettings {
  // The destination folder (for a burn, the cache folder). A compressed job names its work folder here
  // while it runs and leaves the destination with a trailing "/" at its end.
  std::string destinationPath;
  // 1: the marked items go into ZIP archives.
  std::atomic<int> compress{0};
  // 1 while the current save writes the burn cache; 0 for a save to a folder.
  std::atomic<int> burnMode{0};
  // The file types left out of the save.
  ExcludedTypes excluded;
  // ARCHIVE_LIMIT; tests lower it so that small files reach it.
  std::uint64_t archiveLimit = ARCHIVE_LIMIT;
};

// Replaces the destination path with a copy of `text`. When the copy cannot be made, the allocation
// failure's text is shown in an "Error" box and the failure is passed on.
void SetDestinationPath(SaveSettings& settings, std::string_view text);

}  // namespace vqu
