#include "output/burn_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/run_flag.h"
#include "output/burner.h"
#include "output/job_settings.h"
#include "output/save_job.h"
#include "platform/job_messages.h"

namespace vqu {

namespace {

constexpr auto RECORDING_START_WAIT = std::chrono::milliseconds(1000);
// Fresh progress at a human rate; the same slice while a cancelled recording winds down.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
constexpr int CACHE_NAME_TRIES = 1000;
constexpr std::string_view IMAGE_ROOT = "/";

void ShowBurnError(std::string_view text) {
  Boxes().Show(BoxOwner::MainWindow, text, "Error", BoxIcon::Error, BoxButtons::Ok);
}

bool IsFolderEntry(int folderFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(folderFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A compressed cache: only its top-level files (the archives and the files refused for compression).
bool AddCacheFiles(Burner& burner, const std::string& cache) {
  DIR* listing = opendir(cache.c_str());
  if (listing == nullptr) return false;
  const std::string prefix = cache.ends_with('/') ? cache : cache + "/";
  bool added = true;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (IsFolderEntry(dirfd(listing), *entry)) continue;
    if (!burner.AddFile(std::string(IMAGE_ROOT), prefix + entry->d_name)) added = false;
  }
  closedir(listing);
  return added;
}

// The cache without a trailing "/": a compressed save leaves one, and the folder's own name is what
// goes onto the disc.
std::string CacheFolder(const SaveSettings& settings) {
  std::string cache = settings.destinationPath;
  while (cache.size() > 1 && cache.ends_with('/')) cache.pop_back();
  return cache;
}

bool BuildImageOfCache(Burner& burner, const SaveSettings& settings) {
  if (!burner.NewImage() || !burner.ImportLastSession(std::string(IMAGE_ROOT)) ||
      !burner.SetVolumeLabel(std::string(BURN_VOLUME_LABEL))) {
    return false;
  }
  const std::string cache = CacheFolder(settings);
  const bool filled =
      settings.compress.load() == 1 ? AddCacheFiles(burner, cache) : burner.AddFolder(std::string(IMAGE_ROOT), cache);
  return filled && burner.BuildImage();
}

void WaitForStart(const BurnRecording& recording) {
  const auto until = std::chrono::steady_clock::now() + RECORDING_START_WAIT;
  while (recording.finished.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

enum class Recorded { Done, Failed, Stopped };

// Steps 9 and 10 of a burn: start, report progress until the burner ends or the user stops. A stopped
// recording is cancelled and waited for: the burner reads the cache until its completion routine ran.
Recorded Record(JobControl& job, Burner& burner, JobWindow* dialog, std::uint64_t imageBlocks) {
  // Lives until the completion routine has run: every way out below waits for it.
  BurnRecording recording;
  recording.burner = &burner;
  if (!burner.StartRecording(OnBurnFinished, &recording)) return Recorded::Failed;
  WaitForStart(recording);
  while (recording.finished.load() == 0 && job.runFlag.load() == 1) {
    dialog->Send(UWM_JOB_PROGRESS, burner.BlocksWritten(), imageBlocks);
    if (recording.finished.load() == 0) std::this_thread::sleep_for(POLL_INTERVAL);
  }
  if (recording.finished.load() == 0) {
    burner.CancelRecording();
    while (recording.finished.load() == 0) std::this_thread::sleep_for(POLL_INTERVAL);
    return Recorded::Stopped;
  }
  if (recording.failed.load() != 0) return Recorded::Failed;
  // The last poll may have come before the last blocks: the progress ends at what was recorded.
  dialog->Send(UWM_JOB_PROGRESS, burner.BlocksWritten(), imageBlocks);
  return Recorded::Done;
}

}  // namespace

void OnBurnFinished(int, int failed, void* context) {
  auto* recording = static_cast<BurnRecording*>(context);
  if (failed == 1) {
    recording->burner->CancelRecording();
    recording->failed = 1;
  }
  recording->finished = 1;
}

int RunBurnJob(JobControl& job, SaveSettings& settings, JobWindow* dialog, const BurnStatusLine& setStatus) {
  // Stopped before anything was recorded: the cache is not left behind.
  if (job.runFlag.load() == 0) {
    DeleteFolderTree(settings.destinationPath);
    return 0;
  }
  Burner& burner = TheBurner();
  if (burner.MediumType() == 0) {
    ShowBurnError(TEXT_INSERT_MEDIA);
    DeleteFolderTree(settings.destinationPath);
    return 0;
  }
  if (!burner.MediumWritable()) {
    ShowBurnError(TEXT_INSERT_WRITABLE_MEDIA);
    DeleteFolderTree(settings.destinationPath);
    return 0;
  }
  // Nothing recorded (the drive not ready, an image that cannot be built, a failed or stopped
  // recording) is never reported as a recording.
  bool recorded = false;
  if (burner.UnitReady() && BuildImageOfCache(burner, settings)) {
    const std::uint64_t imageBlocks = burner.ImageBlocks();
    if (burner.FreeBlocks() < imageBlocks) {
      ShowBurnError(TEXT_HIGHER_CAPACITY);
      return 0;
    }
    recorded = Record(job, burner, dialog, imageBlocks) == Recorded::Done;
    if (recorded && setStatus) setStatus(TEXT_BURN_FINALIZING);
  }
  settings.burnMode = 0;
  DeleteFolderTree(settings.destinationPath);
  return recorded ? job.runFlag.load() : 0;
}

std::optional<std::string> MakeCacheFolder(const std::string& parent) {
  const std::string base = parent.ends_with('/') ? parent : parent + "/";
  std::string name(CACHE_FOLDER_NAME);
  for (int counter = 0; counter < CACHE_NAME_TRIES; ++counter) {
    const std::string path = base + name;
    // mkdir fails on any existing name, a link included: the folder is always a new one of ours.
    if (mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::nullopt;
    name += std::to_string(counter);
  }
  return std::nullopt;
}

}  // namespace vqu
