#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "cli/progress_bar.h"
#include "cli/source.h"
#include "cli/terminal_prompts.h"
#include "engine/name_pattern.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/tree_walk.h"
#include "engine/volume.h"
#include "output/burn_job.h"
#include "output/burner.h"
#include "output/burner_libburn.h"
#include "output/excluded_types.h"
#include "output/item_outcome.h"
#include "output/rename_rules.h"
#include "output/save_job.h"
#include "output/selection.h"
#include "platform/same_device.h"
#include "platform/saturating.h"
#include "platform/utf.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

enum class ClashMode { Ask, RenameAll, SkipAll };

struct RecoverOptions {
  std::string_view source;
  std::string_view destination;
  // Burning instead of saving: the drive ("/dev/srN" or "stdio:FILE") and the folder the cache is made in.
  std::string_view burnDrive;
  std::string_view cacheParent;
  bool deletedOnly = false;
  // Only deleted files whose recoverable share is known and at least this percent.
  std::optional<unsigned> minRecoverable;
  std::vector<std::u16string> patterns;
  bool zip = false;
  std::vector<std::string_view> excluded;
  std::optional<ClashMode> onClash;
  VolumeChoice volume;
  // A file that receives one JSON line per marked item.
  std::string_view report;
};

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu recover SOURCE --to DIR [--deleted] [--min-recoverable N] [--match PATTERN]...\n"
               "                   [--zip] [--exclude EXT[,EXT...]] [--on-clash ask|rename-all|skip-all]\n"
               "                   [--lost N] [--partition N] [--report FILE]\n"
               "       vqu recover SOURCE --burn DRIVE [--cache DIR] [the same options]\n\n"
               "Scans SOURCE (a device name, device path or disk image, opened read-only) and writes its found\n"
               "files below DIR with their folders and dates. DIR must not lie on SOURCE; it is created when\n"
               "its parent exists.\n\n"
               "  --deleted        only deleted files\n"
               "  --min-recoverable N\n"
               "                   only deleted files of which at least N percent (0 to 100) lies in clusters no\n"
               "                   live file claims (the \"recoverable\" of `vqu scan --json`)\n"
               "  --match PATTERN  only files whose name matches PATTERN (\"*\" any run of characters, \"?\" one\n"
               "                   character, letter case ignored); several patterns: any of them\n"
               "  --zip            write ZIP archives VQU.zip (VQU.part1.zip, ... for 3.5 GiB or more)\n"
               "  --exclude EXTS   leave out files with these extensions (\"doc,tmp\")\n"
               "  --on-clash MODE  a name that exists already in DIR: ask (the default on a terminal),\n"
               "                   rename-all (number the new copy: \"name (2).ext\") or skip-all (the\n"
               "                   default otherwise)\n"
               "  --lost N         SOURCE is a whole disk: recover from its lost logical drive N (numbered\n"
               "                   from 0 as `vqu search-lost` lists them)\n"
               "  --partition N    SOURCE is a partitioned disk: recover from its partition N (numbered as\n"
               "                   `vqu partitions` lists them)\n"
               "  --report FILE    write one JSON object per marked item into FILE: path, id, size,\n"
               "                   bytes_written, outcome (whole, partial, skipped, failed), reason, unread\n"
               "                   (the byte ranges written as zeros because they could not be read)\n"
               "  --burn DRIVE     record the files onto a blank CD/DVD in DRIVE (/dev/srN, or stdio:FILE for an\n"
               "                   ISO image file) instead of writing them below DIR; volume label \"Velquor\"\n"
               "  --cache DIR      make the temporary cache folder $VQU in DIR (default: the temporary folder);\n"
               "                   DIR must not lie on SOURCE. The cache is deleted after the recording\n\n"
               "Exit status: 0 when every marked item was written whole, 1 otherwise (or when stopped).\n");
  return asked ? 0 : 2;
}

std::optional<ClashMode> ParseClashMode(std::string_view text) {
  if (text == "ask") return ClashMode::Ask;
  if (text == "rename-all") return ClashMode::RenameAll;
  if (text == "skip-all") return ClashMode::SkipAll;
  return std::nullopt;
}

// An extension given to --exclude that no file's extension can ever equal: empty, or holding a character a
// file name cannot (a wildcard, a slash).
bool ExclusionNeverMatches(std::string_view list) {
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::string_view entry = list.substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.empty() || entry.find_first_of("\\/:*?\"<>|") != std::string_view::npos) return true;
    start = comma + 1;
  }
  return false;
}

// Nothing, or what is wrong with the command line (naming the option or value).
std::optional<std::string> ParseArguments(Arguments args, RecoverOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    const bool takesValue = args[i] == "--to" || args[i] == "--burn" || args[i] == "--cache" || args[i] == "--match" ||
                            args[i] == "--exclude" || args[i] == "--on-clash" || args[i] == "--report" ||
                            args[i] == "--min-recoverable";
    if (takesValue && !hasValue) return QuotedArgument(args[i]) + " needs a value";
    if (const OptionTaken taken = TakeVolumeChoice(args, i, options.volume); taken.matched) {
      if (!taken.problem.empty()) return taken.problem;
    } else if (args[i] == "--report" && options.report.empty()) {
      options.report = args[++i];
      if (options.report.empty()) return std::string("'--report' needs a file name");
    } else if (args[i] == "--to" && hasValue && options.destination.empty()) {
      options.destination = args[++i];
    } else if (args[i] == "--burn" && hasValue && options.burnDrive.empty()) {
      options.burnDrive = args[++i];
    } else if (args[i] == "--cache" && hasValue && options.cacheParent.empty()) {
      options.cacheParent = args[++i];
    } else if (args[i] == "--deleted") {
      options.deletedOnly = true;
    } else if (args[i] == "--match" && hasValue) {
      options.patterns.push_back(ToUtf16(args[++i]));
    } else if (args[i] == "--zip") {
      options.zip = true;
    } else if (args[i] == "--exclude" && hasValue) {
      options.excluded.push_back(args[++i]);
      if (ExclusionNeverMatches(options.excluded.back())) {
        return "--exclude " + QuotedArgument(options.excluded.back()) +
               " can never match: give extensions without \".\", wildcards or slashes, separated by \",\"";
      }
    } else if (args[i] == "--on-clash" && hasValue && !options.onClash) {
      options.onClash = ParseClashMode(args[++i]);
      if (!options.onClash) return "--on-clash " + QuotedArgument(args[i]) + " is none of ask, rename-all, skip-all";
    } else if (args[i] == "--min-recoverable" && hasValue && !options.minRecoverable) {
      options.minRecoverable = ParseNumber<unsigned>(args[++i]);
      if (!options.minRecoverable || *options.minRecoverable > 100) {
        return "--min-recoverable " + QuotedArgument(args[i]) + " is not a percent from 0 to 100";
      }
    } else if (takesValue) {
      return QuotedArgument(args[i]) + " is given twice";
    } else if (args[i].starts_with("-") || !options.source.empty()) {
      return UnexpectedArgument(args[i]);
    } else {
      options.source = args[i];
    }
  }
  // Either a folder or a drive; a cache folder only for a drive.
  if (!options.cacheParent.empty() && options.burnDrive.empty()) return std::string("'--cache' is only for '--burn'");
  if (options.source.empty()) return std::string("no source given");
  if (std::optional<std::string> problem = VolumeChoiceProblem(options.volume)) return problem;
  if (options.destination.empty() && options.burnDrive.empty()) return std::string("give '--to DIR' or '--burn DRIVE'");
  if (!options.destination.empty() && !options.burnDrive.empty()) {
    return std::string("give either '--to DIR' or '--burn DRIVE', not both");
  }
  return std::nullopt;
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
SelectionTotals MarkFilesToRecover(ScanSession& s, const RecoverOptions& options) {
  TreeBoxes tree;
  const bool deletedOnly = options.deletedOnly || options.minRecoverable.has_value();
  FillFoundView(tree, s.tree.root, deletedOnly ? VIEW_DELETED : VIEW_ALL);
  WalkChain(s.tree.root->firstChild, [&](NODE& node) {
    if (node.IsFolder() || (deletedOnly && node.IsLive()) ||
        !MatchesAnyPattern(options.patterns, NameText(node.name))) {
      return WalkStep::Continue;
    }
    if (options.minRecoverable &&
        (node.Recoverable() == RECOVERABLE_UNKNOWN || node.Recoverable() < *options.minRecoverable)) {
      return WalkStep::Continue;
    }
    node.checked = 1;
    for (NODE* up = node.parent; up != nullptr && up->checked == 0; up = up->parent) up->checked = 1;
    return WalkStep::Continue;
  });
  RecountSelection(tree.totals, s.tree.root);
  return tree.totals;
}

// False (after the refusal's message) when an extension is refused.
bool ApplyExclusions(ScanSession& s, const RecoverOptions& options, SelectionTotals& selection,
                     std::vector<const NODE*>& excluded) {
  if (options.excluded.empty()) return true;
  bool accepted = true;
  ExcludedTypes types;
  for (const std::string_view text : options.excluded) {
    if (!AddExcludedTypesFromText(types, ToUtf16(text)).empty()) accepted = false;
  }
  if (accepted) {
    types.active = 1;
    ApplyExcludedTypes(types, s.tree.root->firstChild, selection, &excluded);
  } else {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_EXTENSION_REFUSED);
  }
  RecountSelection(selection, s.tree.root);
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

// The job Ctrl-C stops: a lock-free atomic, so the handler may store to it.
std::atomic<std::atomic<int>*> g_interruptedRunFlag{nullptr};

extern "C" void StopOnInterrupt(int) {
  if (std::atomic<int>* runFlag = g_interruptedRunFlag.load(); runFlag != nullptr) runFlag->store(0);
}

// Ctrl-C stops the job at the next item, as the Stop button does; what was written stays.
class InterruptStopsJob {
 public:
  explicit InterruptStopsJob(JobControl& job) {
    g_interruptedRunFlag = &job.runFlag;
    struct sigaction action {};
    action.sa_handler = StopOnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptStopsJob() {
    sigaction(SIGINT, &previous_, nullptr);
    g_interruptedRunFlag = nullptr;
  }
  InterruptStopsJob(const InterruptStopsJob&) = delete;
  InterruptStopsJob& operator=(const InterruptStopsJob&) = delete;

 private:
  struct sigaction previous_ {};
};

// The tallies of the items' outcomes, and each item that was not written whole.
void PrintOutcomes(const SaveOutcomes& outcomes) {
  std::printf("Skipped: %llu item(s)\n", static_cast<unsigned long long>(outcomes.skipped.load()));
  if (outcomes.AllWhole()) return;
  std::printf("Partial: %llu item(s), with zeros where the medium could not be read\n",
              static_cast<unsigned long long>(outcomes.partial.load()));
  std::printf("Failed: %llu item(s)\n", static_cast<unsigned long long>(outcomes.failed.load()));
  std::printf("Not written whole:\n");
  const std::lock_guard lock(outcomes.problemsLock);
  for (const ItemOutcome& item : outcomes.problems) {
    std::printf("  %s: %s%s%s\n", TerminalSafe(item.path).c_str(), std::string(ItemResultName(item.result)).c_str(),
                item.reason.empty() ? "" : ", ", TerminalSafe(item.reason).c_str());
  }
}

// The --report file: one JSON line per item as the job decides its outcome.
class ReportFile final : public OutcomeSink {
 public:
  explicit ReportFile(std::FILE* file) : file_(file) {}
  ~ReportFile() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void Record(const ItemOutcome& outcome) override {
    if (error_ == 0 && std::fprintf(file_, "%s\n", OutcomeJson(outcome).c_str()) < 0) error_ = errno;
  }
  // 0, or the errno of the first failed write (the close included).
  int Close() {
    std::FILE* file = std::exchange(file_, nullptr);
    if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
    return error_;
  }

 private:
  std::FILE* file_;
  int error_ = 0;
};

// Writes the marked items below `destination` (for a burn: the cache folder) with `job`, whose settings
// take the options. 0 when the save completed.
int RunJob(ScanSession& s, SaveJob& job, const SelectionTotals& selection, const RecoverOptions& options,
           const std::string& destination, std::span<const NODE* const> excluded) {
  const bool burning = !options.burnDrive.empty();
  const ClashMode mode = options.onClash.value_or(isatty(STDIN_FILENO) == 1 ? ClashMode::Ask : ClashMode::SkipAll);
  TerminalRenamePrompt prompt;
  if (mode == ClashMode::Ask) job.renamePrompt = &prompt;
  if (mode == ClashMode::RenameAll) job.answers.renameAll = 1;
  if (mode == ClashMode::SkipAll) job.answers.skipAllClashes = 1;
  job.settings.compress = options.zip ? 1 : 0;
  job.settings.burnMode = burning ? 1 : 0;
  SetDestinationPath(job.settings, destination);

  std::unique_ptr<ReportFile> report;
  if (!options.report.empty()) {
    const std::string path(options.report);
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    if (FolderIsOnSource(folder.string(), SourcePath(s.label))) {
      std::fprintf(stderr, "vqu recover: the report %s lies on the medium being recovered from.\n",
                   TerminalSafe(path).c_str());
      return 1;
    }
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
      std::fprintf(stderr, "vqu recover: cannot write the report %s: %s\n", TerminalSafe(path).c_str(),
                   std::strerror(errno));
      return 1;
    }
    report = std::make_unique<ReportFile>(file);
  }
  job.outcomes.sink = report.get();

  int result = 0;
  {
    TerminalProgress progress(burning ? "Writing cache" : options.zip ? "Compressing and saving" : "Saving");
    InterruptStopsJob interrupt(s.job);
    s.job.runFlag = 1;
    result = RunSaveJob(s, job, selection, &progress, burning ? SAVE_TARGET_BURN_CACHE : SAVE_TARGET_FOLDER, excluded);
  }
  job.renamePrompt = nullptr;
  job.outcomes.sink = nullptr;
  if (report != nullptr) {
    if (const int error = report->Close(); error != 0) {
      std::fprintf(stderr, "vqu recover: the report %s is incomplete: %s\n",
                   TerminalSafe(std::string(options.report)).c_str(), std::strerror(error));
      result = 0;
      job.stats.endedByError = 1;
    }
  }

  std::printf("Written: %llu file(s), %llu folder(s), %llu bytes into %s\n",
              static_cast<unsigned long long>(job.stats.filesWritten.load()),
              static_cast<unsigned long long>(job.stats.foldersCreated.load()),
              static_cast<unsigned long long>(job.stats.bytesWritten.load()), TerminalSafe(destination).c_str());
  PrintOutcomes(job.outcomes);
  if (job.stats.endedByError.load() != 0) {
    std::printf("The save was ended by an error.\n");
    return 1;
  }
  if (result != 1) {
    std::printf("Stopped.\n");
    return 1;
  }
  // A file with zeros in place of unreadable bytes, or an item left out, is no complete recovery.
  return job.outcomes.AllWhole() ? 0 : 1;
}

// The folder the burn cache is made in, as an absolute path: --cache, or the temporary folder.
std::optional<std::string> CacheParent(const RecoverOptions& options) {
  std::error_code error;
  const fs::path parent = options.cacheParent.empty() ? fs::temp_directory_path(error) : fs::path(options.cacheParent);
  const fs::path absolute = fs::canonical(parent, error);
  if (error || !fs::is_directory(absolute, error)) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SAVING_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return absolute.string();
}

// The checks of the burning options and of the result browser before a burn: a writable, blank medium
// large enough for the selection, and room for the cache. False after the refusal's message.
bool MediumAndCacheAccepted(Burner& burner, const std::string& cacheParent, std::uint64_t selectedBytes) {
  const auto refuse = [](std::string_view text, std::string_view caption, BoxIcon icon) {
    Boxes().Show(BoxOwner::MainWindow, text, caption, icon, BoxButtons::Ok);
    return false;
  };
  if (burner.MediumType() == 0) return refuse(TEXT_INSERT_MEDIA, "Error", BoxIcon::Error);
  if (!burner.MediumWritable()) return refuse(TEXT_INSERT_WRITABLE_MEDIA, "Error", BoxIcon::Error);
  if (FreeBytes(cacheParent) < selectedBytes) {
    return refuse(TEXT_INSUFFICIENT_CACHE_SPACE, "Information", BoxIcon::Information);
  }
  const std::uint64_t freeBlocks = burner.FreeBlocks();
  if (burner.CapacityBlocks() != freeBlocks)
    return refuse(TEXT_INSERT_BLANK_MEDIA, "Information", BoxIcon::Information);
  if (selectedBytes > SaturatingMultiply(freeBlocks, BURN_BLOCK_BYTES)) {
    return refuse(TEXT_INSUFFICIENT_OPTICAL_SPACE, "Information", BoxIcon::Information);
  }
  return true;
}

// Records the written cache with the burn job, then opens the tray and unlocks it, as the wizard does.
int BurnCache(ScanSession& s, SaveSettings& settings, Burner& burner) {
  int result = 0;
  {
    TerminalProgress progress(settings.compress.load() != 0 ? "Burning compressed data" : "Burning data");
    InterruptStopsJob interrupt(s.job);
    result = RunBurnJob(s.job, settings, &progress, [](std::string_view text) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
  }
  burner.Eject();
  burner.Unlock();
  if (result == 1 && s.job.runFlag.load() == 1) {
    std::printf("%.*s\n", static_cast<int>(TEXT_BURN_COMPLETED.size()), TEXT_BURN_COMPLETED.data());
    return 0;
  }
  std::printf(s.job.runFlag.load() == 1 ? "Nothing was recorded.\n" : "Stopped.\n");
  return 1;
}

constexpr std::string_view FILE_DRIVE_PREFIX = "stdio:";

// libburn's file-backed drive writes wherever it is pointed. It may only be pointed at a new or
// regular file off the source's medium: never at a device (writers are addressed as /dev/srN), never
// at the image being recovered from.
bool FileDriveAllowed(std::string_view drive, const std::string& sourcePath) {
  if (!drive.starts_with(FILE_DRIVE_PREFIX)) return true;
  const fs::path file(drive.substr(FILE_DRIVE_PREFIX.size()));
  if (file.empty()) return false;
  struct stat target {};
  if (stat(file.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) return false;
    struct stat source {};
    if (stat(sourcePath.c_str(), &source) == 0 && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      return false;
    }
  }
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  return !FolderIsOnSource(folder.string(), sourcePath);
}

// vqu recover --burn: the cache first, as the wizard's burn does, then the recording.
int RunBurn(ScanSession& s, const RecoverOptions& options) {
  const std::optional<std::string> parent = CacheParent(options);
  if (!parent) return 1;
  if (FolderIsOnSource(*parent, SourcePath(s.label))) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_CACHE_SAME_LOCATION, "Confirm", BoxIcon::Question, BoxButtons::Ok);
    std::fprintf(stderr,
                 "vqu recover: %s lies on the medium being recovered from; choose a cache folder on another "
                 "drive.\n",
                 TerminalSafe(*parent).c_str());
    return 1;
  }
  if (!FileDriveAllowed(options.burnDrive, SourcePath(s.label))) {
    std::fprintf(stderr,
                 "vqu recover: %s is a device or lies on the medium being recovered from; record to a new "
                 "or regular file on another drive.\n",
                 TerminalSafe(std::string(options.burnDrive)).c_str());
    return 1;
  }
  std::unique_ptr<Burner> drive = MakeLibburnBurnerFor(std::string(options.burnDrive));
  if (!drive || !drive->SelectDevice(0) || !drive->DeviceCanWrite()) {
    std::fprintf(stderr, "vqu recover: %s is not a drive that can record.\n",
                 TerminalSafe(std::string(options.burnDrive)).c_str());
    return 1;
  }
  InstallBurner(std::move(drive));
  Burner& burner = TheBurner();
  std::fprintf(stderr, "Drive: %s\n", TerminalSafe(burner.DeviceName(0)).c_str());

  s.job.runFlag = 1;
  if (ScanWithProgress(s, ScanKindOf(options.volume)) != 1) return 1;
  SelectionTotals selection = MarkFilesToRecover(s, options);
  std::vector<const NODE*> excluded;
  if (!ApplyExclusions(s, options, selection, excluded)) return 2;
  if (!MediumAndCacheAccepted(burner, *parent, selection.selectedBytes)) return 1;
  const std::optional<std::string> cache = MakeCacheFolder(*parent);
  if (!cache) {
    ShowErrorBox(BoxOwner::MainWindow, TEXT_SAVING_PATH_NOT_FOUND);
    return 1;
  }
  burner.Lock();
  SaveSettings settings;
  SaveJob job(settings);
  const int saved = RunJob(s, job, selection, options, *cache, excluded);
  if (saved != 0) {
    // A stopped cache write has removed its cache already; one ended by an error leaves it behind.
    DeleteFolderTree(*cache);
    burner.Unlock();
    return saved;
  }
  return BurnCache(s, settings, burner);
}

}  // namespace

int RunRecover(Arguments args) {
  ScanSession s;
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  RecoverOptions options;
  if (const std::optional<std::string> problem = ParseArguments(args, options)) {
    return UsageError("recover", *problem, Usage);
  }
  s.estimatesRecoverable = options.minRecoverable.has_value();
  TerminalBoxes boxes;
  RaiseOpenFileLimit();

  // The label names the whole disk also when a partition is read, so the checks below keep the
  // destination off every part of it.
  const int openFailure = OpenChosenVolume(s, options.source, options.volume);
  if (openFailure != 0) return openFailure;
  if (!options.burnDrive.empty()) {
    const int exitCode = RunBurn(s, options);
    s.Reset();
    return exitCode;
  }
  // Checked before anything is made there: not even the destination folder may be written to the source.
  const std::optional<std::string> existing = ExistingFolderOf(options.destination);
  if (!existing) return 1;
  if (FolderIsOnSource(*existing, SourcePath(s.label))) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_SAVE_SAME_LOCATION, "Confirm", BoxIcon::Question, BoxButtons::Ok);
    std::fprintf(stderr, "vqu recover: %s lies on the medium being recovered from; choose a folder on another drive.\n",
                 TerminalSafe(std::string(options.destination)).c_str());
    return 1;
  }
  const std::optional<std::string> destination = MakeDestination(options.destination);
  if (!destination) return 1;

  s.job.runFlag = 1;
  if (ScanWithProgress(s, ScanKindOf(options.volume)) != 1) return 1;
  SelectionTotals selection = MarkFilesToRecover(s, options);
  std::vector<const NODE*> excluded;
  if (!ApplyExclusions(s, options, selection, excluded)) return 2;
  if (selection.selectedBytes > FreeBytes(*destination)) {
    Boxes().Show(BoxOwner::MainWindow, TEXT_INSUFFICIENT_DISK_SPACE, "Information", BoxIcon::Information,
                 BoxButtons::Ok);
    return 1;
  }
  SaveSettings settings;
  SaveJob job(settings);
  const int exitCode = RunJob(s, job, selection, options, *destination, excluded);
  s.Reset();
  return exitCode;
}

}  // namespace vqu
