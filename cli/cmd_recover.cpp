#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "cli/progress_bar.h"
#include "cli/same_device.h"
#include "cli/source.h"
#include "cli/terminal_prompts.h"
#include "engine/name_pattern.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "output/excluded_types.h"
#include "output/rename_rules.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEXT_SAVING_PATH_NOT_FOUND = "Saving path not found";

enum class ClashMode { Ask, RenameAll, SkipAll };

struct RecoverOptions {
  std::string_view source;
  std::string_view destination;
  bool deletedOnly = false;
  std::vector<std::u16string> patterns;
  bool zip = false;
  std::vector<std::string_view> excluded;
  std::optional<ClashMode> onClash;
  std::optional<std::size_t> lost;
};

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu recover SOURCE --to DIR [--deleted] [--match PATTERN]... [--zip]\n"
               "                   [--exclude EXT[,EXT...]] [--on-clash ask|rename-all|skip-all] [--lost N]\n\n"
               "Scans SOURCE (a device name, device path or disk image, opened read-only) and writes its found\n"
               "files below DIR with their folders and dates. DIR must not lie on SOURCE; it is created when\n"
               "its parent exists.\n\n"
               "  --deleted        only deleted files\n"
               "  --match PATTERN  only files whose name matches PATTERN (\"*\" any run of characters, \"?\" one\n"
               "                   character, letter case ignored); several patterns: any of them\n"
               "  --zip            write ZIP archives VQU.zip (VQU.part1.zip, ... for 3.5 GiB or more)\n"
               "  --exclude EXTS   leave out files with these extensions (\"doc,tmp\")\n"
               "  --on-clash MODE  a name that exists already in DIR: ask (the default on a terminal),\n"
               "                   rename-all (put the item's id in front of its name) or skip-all (the\n"
               "                   default otherwise)\n"
               "  --lost N         SOURCE is a whole disk: recover from its lost logical drive N (numbered\n"
               "                   from 0 as `vqu search-lost` lists them)\n");
  return asked ? 0 : 2;
}

std::optional<ClashMode> ParseClashMode(std::string_view text) {
  if (text == "ask") return ClashMode::Ask;
  if (text == "rename-all") return ClashMode::RenameAll;
  if (text == "skip-all") return ClashMode::SkipAll;
  return std::nullopt;
}

// False on a usage error.
bool ParseArguments(Arguments args, RecoverOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--to" && hasValue && options.destination.empty()) {
      options.destination = args[++i];
    } else if (args[i] == "--deleted") {
      options.deletedOnly = true;
    } else if (args[i] == "--match" && hasValue) {
      options.patterns.push_back(ToUtf16(args[++i]));
    } else if (args[i] == "--zip") {
      options.zip = true;
    } else if (args[i] == "--exclude" && hasValue) {
      options.excluded.push_back(args[++i]);
    } else if (args[i] == "--on-clash" && hasValue && !options.onClash) {
      options.onClash = ParseClashMode(args[++i]);
      if (!options.onClash) return false;
    } else if (args[i] == "--lost" && hasValue && !options.lost) {
      options.lost = ParseNumber<std::size_t>(args[++i]);
      if (!options.lost) return false;
    } else if (args[i].starts_with("--") || !options.source.empty()) {
      return false;
    } else {
      options.source = args[i];
    }
  }
  return !options.source.empty() && !options.destination.empty();
}

// The folder that decides where the destination lies: the destination itself, or, when only its last
// part is missing, the folder it will be made in. Nothing (after the saving options' message) when
// neither is a folder.
std::optional<std::string> ExistingFolderOf(std::string_view folder) {
  fs::path path(folder);
  std::error_code error;
  if (!fs::exists(path, error)) path = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(path, error)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SAVING_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return path.string();
}

// The destination as an absolute path, made when only its last part is missing.
std::optional<std::string> MakeDestination(std::string_view folder) {
  const std::string path(folder);
  std::error_code error;
  fs::create_directory(path, error);
  const fs::path absolute = fs::canonical(path, error);
  if (error || !fs::is_directory(absolute, error)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SAVING_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return absolute.string();
}

bool MatchesAnyPattern(const std::vector<std::u16string>& patterns, std::u16string_view name) {
  if (patterns.empty()) return true;
  for (const std::u16string& pattern : patterns) {
    if (NameMatchesPattern(pattern, name, false)) return true;
  }
  return false;
}

// Marks the files to recover, and the folders above them, in the view they belong to, then recounts
// the selection. Each mark sets the flags of the folders above it only up to the first one already
// set, so marking every file of a large volume stays linear.
void MarkFilesToRecover(const RecoverOptions& options) {
  TreeBoxes tree;
  FillFoundView(tree, options.deletedOnly ? VIEW_DELETED : VIEW_ALL);
  WalkChain(g_rootNode->firstChild, [&](NODE& node) {
    if (node.IsFolder() || (options.deletedOnly && node.IsLive()) || !MatchesAnyPattern(options.patterns, node.name)) {
      return WalkStep::Continue;
    }
    node.checked = 1;
    for (NODE* up = node.parent; up != nullptr && up->checked == 0; up = up->parent) up->checked = 1;
    return WalkStep::Continue;
  });
  RecountSelection();
}

// False (after the refusal's message) when an extension is refused.
bool ApplyExclusions(const RecoverOptions& options) {
  if (options.excluded.empty()) return true;
  bool accepted = true;
  for (const std::string_view text : options.excluded) {
    if (!AddExcludedTypesFromText(ToUtf16(text)).empty()) accepted = false;
  }
  if (accepted) {
    g_excludeTypes = 1;
    ApplyExcludedTypes(g_rootNode->firstChild);
  } else {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_EXTENSION_REFUSED);
  }
  ClearExcludedTypes();
  g_excludeTypes = 0;
  RecountSelection();
  return accepted;
}

std::uint64_t FreeBytes(const std::string& folder) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
}

// A deep tree keeps one open folder per level below the destination.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

extern "C" void StopOnInterrupt(int) { g_runFlag.store(0); }

// Ctrl-C stops the job at the next item, as the Stop button does; what was written stays.
class InterruptStopsJob {
 public:
  InterruptStopsJob() {
    struct sigaction action {};
    action.sa_handler = StopOnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptStopsJob() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptStopsJob(const InterruptStopsJob&) = delete;
  InterruptStopsJob& operator=(const InterruptStopsJob&) = delete;

 private:
  struct sigaction previous_ {};
};

int RunJob(const RecoverOptions& options, const std::string& destination) {
  const ClashMode mode = options.onClash.value_or(isatty(STDIN_FILENO) == 1 ? ClashMode::Ask : ClashMode::SkipAll);
  TerminalRenamePrompt prompt;
  if (mode == ClashMode::Ask) SetRenamePrompt(&prompt);
  if (mode == ClashMode::RenameAll) g_renameAll = 1;
  if (mode == ClashMode::SkipAll) g_skipAllClashes = 1;
  g_compressOutput = options.zip ? 1 : 0;
  g_burnMode = 0;
  SetDestinationPath(destination);

  int result = 0;
  {
    TerminalProgress progress(options.zip ? "Compressing and saving" : "Saving");
    InterruptStopsJob interrupt;
    g_runFlag = 1;
    result = RunSaveJob(&progress, SAVE_TARGET_FOLDER);
  }
  SetRenamePrompt(nullptr);
  g_compressOutput = 0;

  std::printf("Written: %llu file(s), %llu folder(s), %llu bytes into %s\n",
              static_cast<unsigned long long>(g_saveStats.filesWritten.load()),
              static_cast<unsigned long long>(g_saveStats.foldersCreated.load()),
              static_cast<unsigned long long>(g_saveStats.bytesWritten.load()), TerminalSafe(destination).c_str());
  std::printf("Skipped: %llu item(s)\n", static_cast<unsigned long long>(g_saveStats.itemsSkipped.load()));
  if (g_saveStats.endedByError.load() != 0) {
    std::printf("The save was ended by an error.\n");
    return 1;
  }
  if (result != 1) {
    std::printf("Stopped.\n");
    return 1;
  }
  return 0;
}

}  // namespace

int RunRecover(Arguments args) {
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  RecoverOptions options;
  if (!ParseArguments(args, options)) return Usage(false);
  TerminalBoxes boxes;
  RaiseOpenFileLimit();

  const bool opened = options.lost ? OpenLostVolume(options.source, *options.lost) : OpenAndRecognize(options.source);
  if (!opened) return 1;
  // Checked before anything is made there: not even the destination folder may be written to the source.
  const std::optional<std::string> existing = ExistingFolderOf(options.destination);
  if (!existing) return 1;
  if (FolderIsOnSource(*existing, SourcePath(g_sourceLabel))) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_SAVE_SAME_LOCATION, "Confirm", BoxIcon::Question, BoxButtons::Ok);
    std::fprintf(stderr, "vqu recover: %s lies on the medium being recovered from; choose a folder on another drive.\n",
                 TerminalSafe(std::string(options.destination)).c_str());
    return 1;
  }
  const std::optional<std::string> destination = MakeDestination(options.destination);
  if (!destination) return 1;

  g_runFlag = 1;
  if (ScanWithProgress(options.lost ? SCAN_LOST_PARTITION : SCAN_LOGICAL_DRIVE) != 1) return 1;
  MarkFilesToRecover(options);
  if (!ApplyExclusions(options)) return 2;
  if (g_selectedBytes > FreeBytes(*destination)) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_INSUFFICIENT_DISK_SPACE, "Information", BoxIcon::Information,
                 BoxButtons::Ok);
    return 1;
  }
  const int exitCode = RunJob(options, *destination);
  ResetVolumeState();
  return exitCode;
}
