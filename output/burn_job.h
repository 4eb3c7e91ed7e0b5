#pragma once
// The burn job: after the save job has written the marked items into the burn cache (in burn mode),
// checks the medium, builds an image of the cache with the burner (output/burner.h), records it with
// progress to the processing dialog, and deletes the cache.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/run_flag.h"
#include "output/burner.h"
#include "platform/ports.h"

namespace vqu {

inline constexpr std::string_view BURN_VOLUME_LABEL = "Velquor";
// The cache folder's name in the folder chosen for it; digits are appended while the name is taken.
inline constexpr std::string_view CACHE_FOLDER_NAME = "$VQU";

inline constexpr std::string_view TEXT_INSERT_MEDIA = "Please insert media and try again";
inline constexpr std::string_view TEXT_INSERT_WRITABLE_MEDIA = "Please insert writable media";
inline constexpr std::string_view TEXT_HIGHER_CAPACITY = "Please insert higher capacity CD/DVD";
inline constexpr std::string_view TEXT_BURN_FINALIZING = "Burning operation completed. Finalizing optical media";
inline constexpr std::string_view TEXT_BURN_COMPLETED = "Burning operation completed successfully";
inline constexpr std::string_view TEXT_BURNING_DATA = "Burning data";
inline constexpr std::string_view TEXT_BURNING_COMPRESSED_DATA = "Burning compressed data";
// The checks before a burn starts (the result browser's, and vqu's).
// Asked before a cache is made: it must not lie where the data is recovered from.
inline constexpr std::string_view TEXT_CACHE_SAME_LOCATION =
    "Please ensure that you are not using the same location to store cache from where you are recovering "
    "data.\n\nUsing the same location to store cache would result in permanent data loss.\n\nDo you want to "
    "continue?";
inline constexpr std::string_view TEXT_INSERT_BLANK_MEDIA = "Please insert blank media";
inline constexpr std::string_view TEXT_INSUFFICIENT_OPTICAL_SPACE = "Insufficient space in optical media";
inline constexpr std::string_view TEXT_INSUFFICIENT_CACHE_SPACE = "Insufficient disk space to create temporary cache";

struct SaveSettings;

// One recording's end, as the completion routine reports it: written on the burner's thread, read by
// the job.
struct BurnRecording {
  Burner* burner = nullptr;
  // 1 once the burner has ended recording; `failed` tells whether the recording failed.
  std::atomic<int> finished{0};
  std::atomic<int> failed{0};
};

// Sets the processing dialog's status line (and repaints it).
using BurnStatusLine = std::function<void(std::string_view text)>;

// Records the cache (the settings' destination path) onto the medium of TheBurner()'s selected device. Returns 1 when
// the image was recorded, 0 when a check refused the medium, the drive was not ready, the recording
// failed or the user stopped it. The cache is deleted in every case except a medium too small for the
// image; a stopped recording is cancelled and waited for before its cache goes.
// The burn mode is cleared at the end.
int RunBurnJob(JobControl& job, SaveSettings& settings, JobWindow* dialog, const BurnStatusLine& setStatus);

// The completion routine handed to the burner with a BurnRecording as its context: runs
// once on the burner's thread.
void OnBurnFinished(int deviceIndex, int failed, void* context);

// Makes the cache folder in `parent`: "$VQU", or while that name is taken "$VQU0", "$VQU01",
// "$VQU012", ... (a counter appended to the growing name). Its path, or nothing when it cannot be made.
std::optional<std::string> MakeCacheFolder(const std::string& parent);

}  // namespace vqu
