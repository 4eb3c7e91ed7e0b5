#pragma once
// A found tree served read-only through FUSE at a folder: folders and files with their sizes and times,
// the bytes read on demand through the engine's copy (file_cache.h), and extended attributes that tell
// deleted items apart. Every change is refused. The serving loop can be ended from any thread, so a
// window can keep a mount open for as long as it is shown.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "output/file_cache.h"
#include "output/mount_tree.h"

struct fuse;
struct fuse_session;

namespace vqu {

struct ScanSession;
struct MountedTree;

class TreeMount {
 public:
  struct Options {
    // Only the items the deleted view shows (MarkDeletedView must have marked them).
    bool deletedOnly = false;
    // The mount goes with this process even when it ends without unmounting (a crash): fusermount3
    // watches it and unmounts.
    bool autoUnmount = false;
  };

  // Mounts the tree below `root` at `folder`, its files read through `reader`; both must outlive the
  // mount. Null on failure, with the reason in `error`.
  static std::unique_ptr<TreeMount> Mount(const NODE& root, ScanSession& reader, const std::string& folder,
                                          const Options& options, std::string& error);
  TreeMount(const TreeMount&) = delete;
  TreeMount& operator=(const TreeMount&) = delete;
  TreeMount(TreeMount&&) = delete;
  TreeMount& operator=(TreeMount&&) = delete;
  // Unmounts; Serve must have returned.
  ~TreeMount();

  // Answers the kernel's requests on several threads, this one among them, until the folder is unmounted,
  // Stop is called, or the session is told to exit (the signal handlers of libfuse).
  void Serve();
  // Ends Serve soon; callable from any thread, also before Serve started.
  void Stop();
  // Waits, at most `limit`, until the kernel has told of every folder readers closed: a mount stopped
  // before that leaves libfuse's listings of those folders unfreed. A folder a reader still holds open
  // (a file manager showing it) keeps it waiting the whole limit.
  void AwaitClosedFolders(std::chrono::milliseconds limit);

  const MountTree& Tree() const { return tree_; }
  fuse_session* Session() const;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  TreeMount(Key /*unused*/, const NODE& root, ScanSession& reader, bool deletedOnly);

 private:
  void ServeRequests();

  MountTree tree_;
  // The copies read through the reader session while the callbacks run on several threads.
  std::mutex readerMutex_;
  FileCache cache_;
  // What the callbacks see.
  std::unique_ptr<MountedTree> state_;
  fuse* fuse_ = nullptr;
  bool mounted_ = false;
  // An eventfd that wakes every serving thread once Stop was called.
  int wake_ = -1;
  std::atomic<bool> stopping_ = false;
};

}  // namespace vqu
