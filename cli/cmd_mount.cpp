// Scans a volume and serves the tree it found as a read-only FUSE file system. RunMount parses the
// arguments, opens the source, checks the mount point, scans, and hands over to Serve, which
// blocks until the mount ends. The mount reads from the session, so the session has to outlive it.
// The macro must stay above the include of fuse.h, which selects its interface by it.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "cli/source.h"
#include "engine/node.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "output/selection.h"
#include "output/tree_mount.h"
#include "platform/same_device.h"

namespace vqu {

namespace {

// The views point into the command line's own text and copy nothing, so they are valid only as
// long as the arguments are.
struct MountOptions {
  std::string_view source;
  std::string_view mountPoint;
  bool deletedOnly = false;
  bool foreground = false;
  VolumeChoice volume;
};

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu mount SOURCE MOUNTPOINT [--deleted] [--lost N | --partition N] [--foreground]\n\n"
               "Scans SOURCE (a device name, device path or disk image, opened read-only) and shows the\n"
               "files and folders found, live and deleted, read-only at MOUNTPOINT until `fusermount3 -u\n"
               "MOUNTPOINT` (or Ctrl+C with --foreground). Extended attributes user.vqu.deleted,\n"
               "user.vqu.recoverable and user.vqu.id describe each item.\n\n"
               "  --deleted        only deleted items and the folders above them\n"
               "  --lost N         SOURCE is a whole disk: mount its lost logical drive N (numbered from 0 as\n"
               "                   `vqu search-lost` lists them)\n"
               "  --partition N    SOURCE is a partitioned disk: mount its partition N (numbered as\n"
               "                   `vqu partitions` lists them)\n"
               "  --foreground     stay in the foreground instead of going to the background once mounted\n");
  return asked ? 0 : 2;
}

std::optional<std::string> ParseArguments(Arguments args, MountOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Volume options come first because they take a value: i is moved onto it, so the number is
    // not mistaken for the source or the mount point.
    if (const OptionTaken taken = TakeVolumeChoice(args, i, options.volume); taken.matched) {
      if (!taken.problem.empty()) return taken.problem;
    } else if (args[i] == "--deleted") {
      options.deletedOnly = true;
    } else if (args[i] == "--foreground") {
      options.foreground = true;
    } else if (!args[i].starts_with("-") && options.source.empty()) {
      options.source = args[i];
    } else if (!args[i].starts_with("-") && options.mountPoint.empty()) {
      options.mountPoint = args[i];
    } else {
      return UnexpectedArgument(args[i]);
    }
  }
  if (options.source.empty()) return std::string("no source given");
  if (options.mountPoint.empty()) return std::string("no mount point given");
  return VolumeChoiceProblem(options.volume);
}

// The mount point as an absolute path, or nothing after the message: it must be a folder, and not one
// on the medium being recovered from.
std::optional<std::string> CheckMountPoint(const ScanSession& s, std::string_view given) {
  const std::string shown = TerminalSafe(std::string(given));
  std::error_code error;
  // Resolves links and relative parts, and fails when the path does not exist. The result is
  // absolute, which matters because fuse_daemonize changes the working directory to the root.
  const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::path(given), error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "vqu mount: %s is not a folder\n", shown.c_str());
    return std::nullopt;
  }
  // Compares the resolved folder, so a link leading onto the source medium is caught as well.
  if (FolderIsOnSource(folder.string(), SourcePath(s.label))) {
    std::fprintf(stderr, "vqu mount: the mount point %s lies on the medium being recovered from.\n", shown.c_str());
    return std::nullopt;
  }
  return folder.string();
}

// Serves the tree at `mountPoint` until it is unmounted or interrupted; the exit status.
int Serve(ScanSession& s, const std::string& mountPoint, bool deletedOnly, bool foreground) {
  std::string error;
  // Owned by this function: leaving it on any path below destroys the mount, before the session in
  // RunMount goes.
  const std::unique_ptr<TreeMount> mount =
      TreeMount::Mount(*s.tree.root, s, mountPoint, {.deletedOnly = deletedOnly}, error);
  if (!mount) {
    std::fprintf(stderr, "vqu mount: %s\n", TerminalSafe(error).c_str());
    return 1;
  }
  fuse_session* session = mount->Session();
  // Only after the scan and the mount worked, so that every error reached the terminal.
  if (fuse_daemonize(foreground ? 1 : 0) != 0 || fuse_set_signal_handlers(session) != 0) return 1;
  // Printed only in the foreground, since going to the background points standard error at
  // /dev/null.
  if (foreground) {
    std::fprintf(stderr, "vqu mount: mounted on %s; `fusermount3 -u %s` or Ctrl+C ends it\n",
                 TerminalSafe(mountPoint).c_str(), TerminalSafe(mountPoint).c_str());
  }
  mount->Serve();
  // Done while `mount` still holds the session the handlers refer to.
  fuse_remove_signal_handlers(session);
  return 0;
}

}  // namespace

int RunMount(Arguments args) {
  for (const std::string_view arg : args) {
    if (arg == "--help") return Usage(true);
  }
  MountOptions options;
  if (const std::optional<std::string> problem = ParseArguments(args, options)) {
    return UsageError("mount", *problem, Usage);
  }
  ScanSession s;
  if (const int failed = OpenChosenVolume(s, options.source, options.volume)) return failed;
  // Checked after opening, because the session's label is needed for it, and before the scan, so
  // that a wrong folder is refused without a long wait.
  const std::optional<std::string> mountPoint = CheckMountPoint(s, options.mountPoint);
  if (!mountPoint) return 1;
  // Anything but 1 gives up, so a partial tree is not mounted.
  if (ScanWithProgress(s, ScanKindOf(options.volume)) != 1) {
    std::fprintf(stderr, "vqu mount: the scan did not complete\n");
    return 1;
  }
  // The marks go on the tree before Serve mounts it with the same deletedOnly choice.
  if (options.deletedOnly) MarkDeletedView(s.tree.root);
  return Serve(s, *mountPoint, options.deletedOnly, options.foreground);
}

}  // namespace vqu
