#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/file_cache.h"
#include "cli/mount_tree.h"
#include "cli/output_text.h"
#include "cli/source.h"
#include "engine/node.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "output/selection.h"
#include "platform/same_device.h"

namespace {

struct MountOptions {
  std::string_view source;
  std::string_view mountPoint;
  bool deletedOnly = false;
  bool foreground = false;
  std::optional<std::size_t> lost;
  std::optional<std::size_t> partition;
};

// What the file system's callbacks share; the tree never changes while it is mounted.
struct Mounted {
  const MountTree& tree;
  FileCache& cache;
  uid_t uid = 0;
  gid_t gid = 0;
};

constexpr const char* kXattrDeleted = "user.vqu.deleted";
constexpr const char* kXattrRecoverable = "user.vqu.recoverable";
constexpr const char* kXattrId = "user.vqu.id";

Mounted& State() { return *static_cast<Mounted*>(fuse_get_context()->private_data); }

// The first known of the instants, else the start of the epoch: every item needs some time.
timespec FirstKnown(std::initializer_list<Instant> instants) {
  for (const Instant instant : instants) {
    if (const std::optional<timespec> time = UnixTime(instant)) return *time;
  }
  return timespec{};
}

void FillStat(const Mounted& m, std::uint64_t inode, struct stat& st) {
  const NODE& node = m.tree.Node(inode);
  st = {};
  st.st_ino = inode;
  st.st_uid = m.uid;
  st.st_gid = m.gid;
  if (node.IsFolder() || inode == MountTree::kRootInode) {
    st.st_mode = S_IFDIR | 0555;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | 0444;
    st.st_nlink = 1;
    st.st_size = static_cast<off_t>(node.size);
    st.st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
  }
  st.st_blksize = 65536;
  const ItemTimes times = node.Times();
  st.st_mtim = FirstKnown({times.modified, times.created});
  st.st_atim = FirstKnown({times.accessed, times.modified, times.created});
  st.st_ctim = FirstKnown({times.changed, times.modified, times.created});
}

std::optional<std::uint64_t> Find(const char* path) { return State().tree.Find(path); }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  Mounted& m = State();
  // The path names the item, except for an open file whose path the kernel no longer gives.
  const std::optional<std::uint64_t> inode =
      path == nullptr && fi != nullptr ? std::optional<std::uint64_t>(fi->fh) : Find(path);
  if (!inode || !m.tree.Has(*inode)) return -ENOENT;
  FillStat(m, *inode, *st);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags flags) {
  Mounted& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  if (!m.tree.Node(*inode).IsFolder() && *inode != MountTree::kRootInode) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
  struct stat st {};
  for (const std::uint64_t child : m.tree.Children(*inode)) {
    if (plus) FillStat(m, child, st);
    if (fill(buffer, m.tree.Name(child).c_str(), plus ? &st : nullptr, 0,
             plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{}) != 0) {
      return -ENOMEM;
    }
  }
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
  Mounted& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  if (m.tree.Node(*inode).IsFolder() || *inode == MountTree::kRootInode) return -EISDIR;
  fi->fh = *inode;
  // The content never changes while mounted: what the kernel cached from an earlier open stays good.
  fi->keep_cache = 1;
  m.cache.Open(*inode);
  return 0;
}

// The bytes as a stretch of the copy's descriptor: libfuse splices them to the kernel without copying
// them through a buffer of this program.
int ReadBuf(const char*, fuse_bufvec** out, std::size_t size, off_t offset, fuse_file_info* fi) {
  Mounted& m = State();
  if (offset < 0) return -EINVAL;
  int fd = -1;
  const ssize_t length = m.cache.Locate(fi->fh, m.tree.Node(fi->fh), size, static_cast<std::uint64_t>(offset), fd);
  if (length < 0) return static_cast<int>(length);
  // libfuse releases the vector with free().
  auto* vector = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
  if (vector == nullptr) return -ENOMEM;
  *vector = FUSE_BUFVEC_INIT(static_cast<std::size_t>(length));
  vector->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
  vector->buf[0].fd = fd;
  vector->buf[0].pos = offset;
  *out = vector;
  return 0;
}

int Release(const char*, fuse_file_info* fi) {
  State().cache.Release(fi->fh);
  return 0;
}

// The extended attributes of an item, in listing order.
std::vector<std::pair<const char*, std::string>> Attributes(const NODE& node) {
  std::vector<std::pair<const char*, std::string>> attributes;
  attributes.emplace_back(kXattrDeleted, node.IsLive() ? "0" : "1");
  const std::uint8_t percent = node.Recoverable();
  if (!node.IsLive() && !node.IsFolder() && percent != RECOVERABLE_UNKNOWN) {
    attributes.emplace_back(kXattrRecoverable, std::to_string(percent));
  }
  attributes.emplace_back(kXattrId, std::to_string(node.id));
  return attributes;
}

// The size of `bytes` when `size` is 0 (the caller asks how much room it needs), else `bytes` copied
// into `buffer`.
int Answer(std::string_view bytes, char* buffer, std::size_t size) {
  if (size == 0) return static_cast<int>(bytes.size());
  if (size < bytes.size()) return -ERANGE;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

int GetXattr(const char* path, const char* name, char* value, std::size_t size) {
  Mounted& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  for (const auto& [key, text] : Attributes(m.tree.Node(*inode))) {
    if (std::strcmp(key, name) == 0) return Answer(text, value, size);
  }
  return -ENODATA;
}

int ListXattr(const char* path, char* list, std::size_t size) {
  Mounted& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  std::string names;
  for (const auto& attribute : Attributes(m.tree.Node(*inode))) {
    names.append(attribute.first);
    names.push_back('\0');
  }
  return Answer(names, list, size);
}

// Every change is refused here too, not only by the kernel's read-only mount.
int ReadOnly() { return -EROFS; }

fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = [](fuse_conn_info* conn, fuse_config* cfg) -> void* {
    // Requests of up to 1 MiB (the kernel sizes them by the largest write): a quarter as many trips.
    conn->max_write = 1U << 20;
    conn->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
    cfg->use_ino = 1;
    cfg->kernel_cache = 1;
    // Nothing changes while mounted, so the kernel may keep names and attributes as long as it likes.
    cfg->entry_timeout = 3600;
    cfg->attr_timeout = 3600;
    cfg->negative_timeout = 3600;
    return fuse_get_context()->private_data;
  };
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read_buf = ReadBuf;
  ops.release = Release;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.write = [](const char*, const char*, std::size_t, off_t, fuse_file_info*) { return ReadOnly(); };
  ops.create = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
  ops.mknod = [](const char*, mode_t, dev_t) { return ReadOnly(); };
  ops.mkdir = [](const char*, mode_t) { return ReadOnly(); };
  ops.unlink = [](const char*) { return ReadOnly(); };
  ops.rmdir = [](const char*) { return ReadOnly(); };
  ops.symlink = [](const char*, const char*) { return ReadOnly(); };
  ops.link = [](const char*, const char*) { return ReadOnly(); };
  ops.rename = [](const char*, const char*, unsigned) { return ReadOnly(); };
  ops.chmod = [](const char*, mode_t, fuse_file_info*) { return ReadOnly(); };
  ops.chown = [](const char*, uid_t, gid_t, fuse_file_info*) { return ReadOnly(); };
  ops.truncate = [](const char*, off_t, fuse_file_info*) { return ReadOnly(); };
  ops.utimens = [](const char*, const timespec*, fuse_file_info*) { return ReadOnly(); };
  ops.setxattr = [](const char*, const char*, const char*, std::size_t, int) { return ReadOnly(); };
  ops.removexattr = [](const char*, const char*) { return ReadOnly(); };
  ops.fallocate = [](const char*, int, off_t, off_t, fuse_file_info*) { return ReadOnly(); };
  return ops;
}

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
    const bool number = args[i] == "--lost" || args[i] == "--partition";
    if (number && i + 1 == args.size()) return QuotedArgument(args[i]) + " needs a value";
    if (args[i] == "--deleted") {
      options.deletedOnly = true;
    } else if (args[i] == "--foreground") {
      options.foreground = true;
    } else if (args[i] == "--lost" && !options.lost) {
      options.lost = ParseNumber<std::size_t>(args[++i]);
      if (!options.lost) return "--lost " + QuotedArgument(args[i]) + " is not a number";
    } else if (args[i] == "--partition" && !options.partition) {
      options.partition = ParseNumber<std::size_t>(args[++i]);
      if (!options.partition) return "--partition " + QuotedArgument(args[i]) + " is not a number";
    } else if (number) {
      return QuotedArgument(args[i]) + " is given twice";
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
  if (options.lost && options.partition) return std::string("give either '--lost N' or '--partition N', not both");
  return std::nullopt;
}

// The mount point as an absolute path, or nothing after the message: it must be a folder, and not one
// on the medium being recovered from.
std::optional<std::string> CheckMountPoint(const ScanSession& s, std::string_view given) {
  const std::string shown = TerminalSafe(std::string(given));
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::path(given), error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    std::fprintf(stderr, "vqu mount: %s is not a folder\n", shown.c_str());
    return std::nullopt;
  }
  if (FolderIsOnSource(folder.string(), SourcePath(s.label))) {
    std::fprintf(stderr, "vqu mount: the mount point %s lies on the medium being recovered from.\n", shown.c_str());
    return std::nullopt;
  }
  return folder.string();
}

// Serves the tree at `mountPoint` until it is unmounted or interrupted; the exit status.
int Serve(const MountTree& tree, FileCache& cache, const std::string& mountPoint, bool foreground) {
  Mounted mounted{tree, cache, ::getuid(), ::getgid()};
  const fuse_operations ops = Operations();
  // Read-only for the kernel as well, so every change is refused before it reaches this program.
  const char* argv[] = {"vqu", "-o", "ro,default_permissions,fsname=vqu,subtype=vqu"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse* f = fuse_new(&args, &ops, sizeof ops, &mounted);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    std::fprintf(stderr, "vqu mount: cannot start the file system\n");
    return 1;
  }
  if (fuse_mount(f, mountPoint.c_str()) != 0) {
    std::fprintf(stderr, "vqu mount: cannot mount on %s\n", TerminalSafe(mountPoint).c_str());
    fuse_destroy(f);
    return 1;
  }
  fuse_session* session = fuse_get_session(f);
  // Only after the scan and the mount worked, so that every error reached the terminal.
  if (fuse_daemonize(foreground ? 1 : 0) != 0 || fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(f);
    fuse_destroy(f);
    return 1;
  }
  if (foreground) {
    std::fprintf(stderr, "vqu mount: mounted on %s; `fusermount3 -u %s` or Ctrl+C ends it\n",
                 TerminalSafe(mountPoint).c_str(), TerminalSafe(mountPoint).c_str());
  }
  // Positive: the number of the signal (Ctrl+C) that ended the loop, the way the user ends a mount.
  const int status = fuse_loop_mt(f, 0);
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  fuse_destroy(f);
  return status >= 0 ? 0 : 1;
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
  if (options.lost) {
    if (!OpenLostVolume(s, options.source, *options.lost)) return 1;
  } else if (const int failed = OpenVolumeOrPartition(s, options.source, options.partition)) {
    return failed;
  }
  const std::optional<std::string> mountPoint = CheckMountPoint(s, options.mountPoint);
  if (!mountPoint) return 1;
  if (ScanWithProgress(s, options.lost ? SCAN_LOST_PARTITION : SCAN_LOGICAL_DRIVE) != 1) {
    std::fprintf(stderr, "vqu mount: the scan did not complete\n");
    return 1;
  }
  if (options.deletedOnly) MarkDeletedView(s.tree.root);
  // The copies read through the session while the callbacks run on several threads.
  std::mutex sessionMutex;
  const MountTree tree(*s.tree.root, options.deletedOnly);
  FileCache cache(s, sessionMutex);
  return Serve(tree, cache, *mountPoint, options.foreground);
}
