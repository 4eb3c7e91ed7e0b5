#define FUSE_USE_VERSION 31
#include "output/tree_mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/item_times.h"
#include "engine/node.h"

namespace vqu {

// What the file system's callbacks share; the tree never changes while it is mounted.
struct MountedTree {
  MountedTree(const MountTree& shown, FileCache& files, uid_t owner, gid_t group)
      : tree(shown), cache(files), uid(owner), gid(group) {}

  const MountTree& tree;
  FileCache& cache;
  uid_t uid = 0;
  gid_t gid = 0;
  // Folders a reader has open: libfuse keeps each one's listing until the kernel says it was closed.
  std::atomic<int> openFolders = 0;
};

namespace {

constexpr const char* kXattrDeleted = "user.vqu.deleted";
constexpr const char* kXattrRecoverable = "user.vqu.recoverable";
constexpr const char* kXattrId = "user.vqu.id";
// Threads answering the kernel: a read waiting for its file's copy holds one, and listings must not
// wait behind it.
constexpr unsigned kServingThreads = 8;

MountedTree& State() { return *static_cast<MountedTree*>(fuse_get_context()->private_data); }

// The first known of the instants, else the start of the epoch: every item needs some time.
timespec FirstKnown(std::initializer_list<Instant> instants) {
  for (const Instant instant : instants) {
    if (const std::optional<timespec> time = UnixTime(instant)) return *time;
  }
  return timespec{};
}

void FillStat(const MountedTree& m, std::uint64_t inode, struct stat& st) {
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
  MountedTree& m = State();
  // The path names the item, except for an open file whose path the kernel no longer gives.
  const std::optional<std::uint64_t> inode =
      path == nullptr && fi != nullptr ? std::optional<std::uint64_t>(fi->fh) : Find(path);
  if (!inode || !m.tree.Has(*inode)) return -ENOENT;
  FillStat(m, *inode, *st);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags flags) {
  MountedTree& m = State();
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
  MountedTree& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  if (m.tree.Node(*inode).IsFolder() || *inode == MountTree::kRootInode) return -EISDIR;
  fi->fh = *inode;
  // The content never changes while mounted: what the kernel cached from an earlier open stays good.
  fi->keep_cache = 1;
  m.cache.Open(*inode);
  return 0;
}

int Read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
  MountedTree& m = State();
  if (offset < 0) return -EINVAL;
  const ssize_t length =
      m.cache.Read(fi->fh, m.tree.Node(fi->fh), std::span(reinterpret_cast<std::uint8_t*>(buffer), size),
                   static_cast<std::uint64_t>(offset));
  return static_cast<int>(length);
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
  MountedTree& m = State();
  const std::optional<std::uint64_t> inode = Find(path);
  if (!inode) return -ENOENT;
  for (const auto& [key, text] : Attributes(m.tree.Node(*inode))) {
    if (std::strcmp(key, name) == 0) return Answer(text, value, size);
  }
  return -ENODATA;
}

int ListXattr(const char* path, char* list, std::size_t size) {
  MountedTree& m = State();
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
  ops.opendir = [](const char*, fuse_file_info*) {
    ++State().openFolders;
    return 0;
  };
  ops.releasedir = [](const char*, fuse_file_info*) {
    --State().openFolders;
    return 0;
  };
  ops.open = Open;
  ops.read = Read;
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

}  // namespace

TreeMount::TreeMount(Key /*unused*/, const NODE& root, ScanSession& reader, bool deletedOnly)
    : tree_(root, deletedOnly),
      cache_(reader, readerMutex_),
      state_(std::make_unique<MountedTree>(tree_, cache_, ::getuid(), ::getgid())) {}

std::unique_ptr<TreeMount> TreeMount::Mount(const NODE& root, ScanSession& reader, const std::string& folder,
                                            const Options& options, std::string& error) {
  auto mount = std::make_unique<TreeMount>(Key{}, root, reader, options.deletedOnly);
  mount->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mount->wake_ < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // Read-only for the kernel as well, so every change is refused before it reaches this program.
  std::string mountOptions = "ro,default_permissions,fsname=vqu,subtype=vqu";
  if (options.autoUnmount) mountOptions += ",auto_unmount";
  const char* argv[] = {"vqu", "-o", mountOptions.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_operations ops = Operations();
  mount->fuse_ = fuse_new(&args, &ops, sizeof ops, mount->state_.get());
  fuse_opt_free_args(&args);
  if (mount->fuse_ == nullptr) {
    error = "cannot start the file system";
    return nullptr;
  }
  if (fuse_mount(mount->fuse_, folder.c_str()) != 0) {
    error = "cannot mount on " + folder;
    return nullptr;
  }
  mount->mounted_ = true;
  // Each serving thread waits in poll for a request or Stop; a read that finds no request (another
  // thread took it) must come back instead of blocking past Stop.
  const int fd = fuse_session_fd(fuse_get_session(mount->fuse_));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return mount;
}

TreeMount::~TreeMount() {
  if (fuse_ != nullptr) {
    if (mounted_) fuse_unmount(fuse_);
    fuse_destroy(fuse_);
  }
  if (wake_ >= 0) ::close(wake_);
}

fuse_session* TreeMount::Session() const { return fuse_get_session(fuse_); }

void TreeMount::AwaitClosedFolders(std::chrono::milliseconds limit) {
  // The kernel tells of a closed folder a moment after its reader closed it.
  constexpr auto kStep = std::chrono::milliseconds(2);
  for (auto waited = std::chrono::milliseconds(0); state_->openFolders.load() > 0 && waited < limit; waited += kStep) {
    std::this_thread::sleep_for(kStep);
  }
}

void TreeMount::Stop() {
  stopping_ = true;
  // The counter stays above zero, so every poll on it returns at once from now on.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void TreeMount::Serve() {
  std::vector<std::thread> helpers;
  helpers.reserve(kServingThreads - 1);
  for (unsigned i = 1; i < kServingThreads; ++i) helpers.emplace_back([this] { ServeRequests(); });
  ServeRequests();
  for (std::thread& helper : helpers) helper.join();
}

void TreeMount::ServeRequests() {
  fuse_session* session = Session();
  const int fd = fuse_session_fd(session);
  fuse_buf buffer{};
  while (!stopping_ && fuse_session_exited(session) == 0) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    // The kernel ended the connection: the folder was unmounted.
    if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received == -EAGAIN || received == -EINTR) continue;
    if (received <= 0) break;
    fuse_session_process_buf(session, &buffer);
  }
  std::free(buffer.mem);
  // Whatever ended this thread ends the others.
  Stop();
}

}  // namespace vqu
