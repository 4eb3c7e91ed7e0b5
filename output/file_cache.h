#pragma once
// The bytes of found files for reads through a mount. On its first read a file is copied once, by the
// engine's copy, into an anonymous memory file (never a file on disk, which could lie on the source),
// and every open handle of it reads from there until the last one is closed. The copies run on the
// cache's own thread, one after another, since they take turns on the one session; a read waits only
// until the copy has written the bytes it asks for, so reads of a big file start at once.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/node.h"

struct ScanSession;

class FileCache {
 public:
  // Told on the copy thread after each write of a copy with the bytes written so far, and once more
  // after the copy ended and let go of its memory file (`ended`). Tests use it to hold a copy at a known
  // point; the mount passes none.
  using Observer = std::function<void(std::uint64_t inode, std::uint64_t written, bool ended)>;

  // `sessionMutex` serializes every engine call on `session`; both outlive the cache.
  FileCache(ScanSession& session, std::mutex& sessionMutex, Observer observer = {});
  // Ends the copy under way and drops those waiting.
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // One more open handle of `inode`.
  void Open(std::uint64_t inode);
  // One handle fewer; the last one ends the file's copy (if it still runs) and lets its memory go.
  void Release(std::uint64_t inode);
  // Where the `size` bytes of `node` (open as `inode`) at `offset` are: waits until the copy has written
  // them, sets `fd` to the descriptor that holds the copy (open until the handle's Release) and returns
  // how many of them to hand out from there (0 past the end), or -errno. Bytes the copy could not read
  // from the medium are never handed out as zeros: a read that touches them fails with EIO, and a read
  // past where a failed copy ended fails with the copy's error.
  ssize_t Locate(std::uint64_t inode, const NODE& node, std::size_t size, std::uint64_t offset, int& fd);

 private:
  // One file's copy. `handles` and `queued` are guarded by the cache's mutex, the rest by `mutex`.
  struct Copy {
    ~Copy();
    unsigned handles = 0;
    bool queued = false;
    std::mutex mutex;
    std::condition_variable progressed;
    // The copy is to end at its next write: its last handle was closed.
    bool cancelled = false;
    bool ended = false;
    int fd = -1;
    std::uint64_t written = 0;
    // errno for reads past `written` once the copy ended short, else 0.
    int error = 0;
    std::vector<UnreadRange> unread;
  };
  struct Queued {
    std::uint64_t inode = 0;
    const NODE* node = nullptr;
    std::weak_ptr<Copy> copy;
  };

  // The copy thread: runs the queued copies in turn until the cache goes.
  void RunCopies();
  void RunCopy(const Queued& queued, Copy& copy);

  ScanSession& session_;
  std::mutex& sessionMutex_;
  Observer observer_;
  std::mutex mutex_;
  std::condition_variable queuedOrClosing_;
  bool closing_ = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Copy>> copies_;
  // Copies asked for and not started; a copy whose handles all closed meanwhile is gone and skipped.
  std::deque<Queued> queue_;
  std::thread thread_;
};
