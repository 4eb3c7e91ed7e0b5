/*
 * Shows the found tree as a mount in a freshly made folder for as long as a PrivateMount lives.
 * Open picks a base folder, makes the mount folder in it, shares the scanned volume with a reader
 * session of its own and serves the mount on a separate thread. The destructor takes this down
 * again, in an order that matters.
 */
#include "output/private_mount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/session.h"
#include "engine/volume.h"
#include "output/tree_mount.h"
#include "platform/same_device.h"

namespace vqu {

namespace {

constexpr const char* kFolderPattern = "/velquor-undelete-XXXXXX";
// How long the end of a mount waits for the folders its readers closed (TreeMount::AwaitClosedFolders).
constexpr std::chrono::milliseconds kClosingWait(500);

}  // namespace

std::optional<std::string> PrivateMountBase(const std::string& sourcePath) {
  std::vector<std::string> candidates;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    candidates.emplace_back(runtime);
  }
  if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && temporary[0] == '/') {
    candidates.emplace_back(temporary);
  }
  candidates.emplace_back("/tmp");
  candidates.emplace_back("/dev/shm");
  // The first usable candidate wins, so the environment's folders go before the fixed ones.
  for (const std::string& base : candidates) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(base.c_str(), W_OK | X_OK) != 0) continue;
    // Making the folder writes to the file system that holds it: never the one being recovered from.
    if (FolderIsOnSource(base, sourcePath)) continue;
    return base;
  }
  return std::nullopt;
}

PrivateMount::PrivateMount(Key /*unused*/) : reader_(std::make_unique<ScanSession>()) {}

std::unique_ptr<PrivateMount> PrivateMount::Open(const ScanSession& s, bool deletedOnly, std::string& error) {
  if (s.tree.root == nullptr) {
    error = "nothing was found to show";
    return nullptr;
  }
  const std::optional<std::string> base = PrivateMountBase(SourcePath(s.label));
  if (!base) {
    error = "every folder it could be shown in lies on the drive being recovered from";
    return nullptr;
  }
  // mkdtemp replaces the X's in place, so afterwards this string is the real folder's path.
  std::string pattern = *base + kFolderPattern;
  // mkdtemp makes the folder 0700: only its owner may look inside.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = *base + ": " + std::strerror(errno);
    return nullptr;
  }
  auto mount = std::make_unique<PrivateMount>(Key{});
  // Set before mounting, so that when the mount fails the destructor still removes the folder.
  mount->folder_ = pattern;
  ShareVolume(s, *mount->reader_);
  mount->mount_ = TreeMount::Mount(*s.tree.root, *mount->reader_, mount->folder_,
                                   {.deletedOnly = deletedOnly, .autoUnmount = true}, error);
  if (!mount->mount_) return nullptr;
  // The thread holds a plain pointer, which stays valid because the destructor joins it before
  // mount_ is reset.
  mount->serving_ = std::thread([served = mount->mount_.get()] { served->Serve(); });
  return mount;
}

PrivateMount::~PrivateMount() {
  if (mount_) {
    mount_->AwaitClosedFolders(kClosingWait);
    mount_->Stop();
  }
  if (serving_.joinable()) serving_.join();
  mount_.reset();
  // Comes last because rmdir removes only an empty folder that is no longer a mount point.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::string PrivateMount::PathOf(const NODE& folder) const {
  const std::optional<std::string> path = mount_->Tree().FolderPath(folder);
  // The root, and a folder the mount does not show, both give the mount folder itself.
  if (!path || path->empty()) return folder_;
  return folder_ + "/" + *path;
}

}  // namespace vqu
