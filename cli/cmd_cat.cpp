/*
 * Scans a volume and copies one file from it to standard output. RunCat parses the arguments,
 * opens the source, scans it, looks the file up in the resulting tree and copies it; each step
 * needs the one before. The messages printed here go to standard error, apart from the help asked
 * for, so they don't mix with the file's bytes. The exit status is 2 for a wrong command line and
 * 1 when the file is not found or not copied in full.
 */
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/source.h"
#include "cli/tree_paths.h"
#include "engine/content.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "platform/error_codes.h"
#include "platform/ports.h"

namespace vqu {

namespace {

struct CatOptions {
  std::string_view source;
  // Optional rather than empty text, so that ParseArguments can tell whether a path was given at
  // all.
  std::optional<std::string_view> path;
  std::optional<std::uint32_t> id;
  VolumeChoice volume;
};

// Help that was asked for is a success on standard output; after a mistake the same text goes to
// standard error with status 2.
int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu cat SOURCE (PATH | --id N) [--lost N] [--partition N]\n\n"
               "Scans SOURCE (a device name, device path or disk image, opened read-only) and writes the bytes\n"
               "of one found file, live or deleted, to standard output.\n\n"
               "  PATH             the file's path as `vqu scan` prints it (names joined with \"/\")\n"
               "  --id N           the first file with id N (FAT, exFAT: first cluster; NTFS: MFT record number)\n"
               "  --lost N         SOURCE is a whole disk: scan its lost logical drive N (numbered from 0 as\n"
               "                   `vqu search-lost` lists them) instead of SOURCE itself\n"
               "  --partition N    SOURCE is a partitioned disk: read its partition N (numbered as\n"
               "                   `vqu partitions` lists them)\n");
  return asked ? 0 : 2;
}

// Nothing, or what is wrong with the command line (naming the option or value).
std::optional<std::string> ParseArguments(Arguments args, CatOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A matched option leaves i on its value, and the loop's own step then moves to the next word.
    // In `disk.img --id 5`, i goes from 1 to 2 and the loop ends.
    OptionTaken taken = TakeNumberOption(args, i, "--id", options.id);
    if (!taken.matched) taken = TakeVolumeChoice(args, i, options.volume);
    if (taken.matched) {
      if (!taken.problem.empty()) return taken.problem;
    } else if (!args[i].starts_with("-") && options.source.empty()) {
      options.source = args[i];
    } else if (!args[i].starts_with("-") && !options.path) {
      options.path = args[i];
    } else {
      return UnexpectedArgument(args[i]);
    }
  }
  if (options.source.empty()) return std::string("no source given");
  // Exactly one way of naming the file.
  if (options.path && options.id) return std::string("give either PATH or '--id N', not both");
  if (!options.path && !options.id) return std::string("give the file's PATH or '--id N'");
  return VolumeChoiceProblem(options.volume);
}

// 0, or the exit status after the message.
int OpenSource(ScanSession& s, const CatOptions& options) {
  return OpenChosenVolume(s, options.source, options.volume);
}

// Returns the node, which stays in the session's tree, or null once a message has been printed, so
// the caller only has to set the exit status.
const NODE* FindFile(ScanSession& s, const CatOptions& options) {
  if (options.id) {
    const NODE* node = FindFileById(s.tree.root, *options.id);
    if (node == nullptr) std::fprintf(stderr, "vqu cat: no file with id %u\n", *options.id);
    return node;
  }
  const std::string path(*options.path);
  const NODE* node = FindNodeByPath(s.tree.root, path);
  if (node == nullptr) {
    // A path may name a folder too, and a folder has no bytes to write out, so it is refused here.
    std::fprintf(stderr, "vqu cat: no file at %s\n", path.c_str());
  } else if (node->IsFolder()) {
    std::fprintf(stderr, "vqu cat: %s is a folder\n", path.c_str());
    return nullptr;
  }
  return node;
}

}  // namespace

int RunCat(Arguments args) {
  ScanSession s;
  s.estimatesRecoverable = false;
  // Looked for ahead of parsing, so --help works even next to arguments that would be refused.
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  CatOptions options;
  if (const std::optional<std::string> problem = ParseArguments(args, options)) {
    return UsageError("cat", *problem, Usage);
  }
  // Zero means opened; any other value is already the exit status.
  if (const int failed = OpenSource(s, options)) return failed;
  s.job.runFlag = 1;
  ScanVolume(s, ScanKindOf(options.volume), nullptr);
  const NODE* node = FindFile(s, options);
  if (node == nullptr) return 1;
  try {
    const CopyOutcome outcome = CopyFoundFile(s, *node, STDOUT_FILENO);
    // A failed write is reported ahead of the other outcomes and ends the command.
    if (outcome.writeError != 0) {
      ShowErrorBox(BoxOwner::None, SystemErrorText(ErrorCodeFromErrno(outcome.writeError)));
      return 1;
    }
    if (outcome.metadataUnreadable) {
      std::fprintf(stderr, "vqu cat: the file's MFT record cannot be read\n");
      return 1;
    }
    if (!outcome.unread.empty()) {
      // The bytes are out with zeros in their place; whoever reads them must know which are not the file's.
      std::fprintf(stderr, "vqu cat: written with zeros where the medium could not be read: %s\n",
                   DescribeUnread(outcome.unread).c_str());
      // Status 1 although the output was written, so that a script can tell a partial copy from a
      // full one.
      return 1;
    }
  } catch (const UserAbort&) {
    // The error was shown already.
    return 1;
  }
  return 0;
}

}  // namespace vqu
