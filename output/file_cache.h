#pragma once
// The bytes of found files for reads through a mount. A file's bytes are copied by the engine's copy into
// an anonymous memory file (never a file on disk, which could lie on the source), which every open handle
// of it reads from until the last one is closed. The memory file holds a window of the file, not all of
// it: the copy runs only so far ahead of the furthest byte asked for, the bytes furthest behind it are let
// go once the window is full, and a read outside the window starts the copy over at its offset, passing
// over the bytes before it. So files larger than the free memory read too, and a reader that jumps waits
// only for the bytes it asks for. The copies run on the cache's own thread, one after another, since they
// take turns on the one session.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/node.h"

namespace vqu {

struct ScanSession;

// How much of a file the cache holds and how far its copy runs ahead.
struct FileCacheLimits {
  // The most bytes of one file held in memory at once.
  std::uint64_t window = 0;
  // How far a copy runs past the furthest byte asked for before it pauses: `firstAhead` when it starts,
  // doubling each time a reader takes it up again, up to `ahead`. A read more than `ahead` past the bytes
  // copied and past what the window holds from its start starts the copy over at its offset.
  std::uint64_t firstAhead = 0;
  std::uint64_t ahead = 0;

  // A window of a sixteenth of the memory available now (64 MiB to 1 GiB); 1 MiB ahead at first, 16 MiB at
  // most.
  static FileCacheLimits ForThisMachine();
};

class FileCache {
 public:
  // Told on the copy thread after each write of a copy with the file's offset reached, and once more when
  // the copy's run has ended (`ended`; a paused copy ends its run too). Tests use it to hold a copy at a
  // known point; the mount passes none.
  using Observer = std::function<void(std::uint64_t inode, std::uint64_t written, bool ended)>;

  // `sessionMutex` serializes every engine call on `session`; both outlive the cache.
  FileCache(ScanSession& session, std::mutex& sessionMutex, Observer observer = {},
            FileCacheLimits limits = FileCacheLimits::ForThisMachine());
  // Ends the copy under way and drops those waiting.
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // One more open handle of `inode`.
  void Open(std::uint64_t inode);
  // One handle fewer; the last one ends the file's copy (if it still runs) and lets its memory go.
  void Release(std::uint64_t inode);
  // Reads bytes of `node` (open as `inode`) at `offset` into `buffer`, waiting until the copy has them:
  // how many (0 past the end), or -errno. Bytes the copy could not read from the medium are never handed
  // out as zeros: a read that touches them fails with EIO, and a read past where a failed copy ended fails
  // with the copy's error.
  ssize_t Read(std::uint64_t inode, const NODE& node, std::span<std::uint8_t> buffer, std::uint64_t offset);

 private:
  // One file's copy. `handles` is guarded by the cache's mutex, the rest by `mutex`.
  struct Copy {
    ~Copy();
    // Whether bytes [from, to) are in the memory file.
    bool Holds(std::uint64_t from, std::uint64_t to) const { return start <= from && to <= written; }
    // Whether a read in progress, or one waiting whose bytes are there, needs bytes below `to`.
    bool Needed(std::uint64_t to) const;

    unsigned handles = 0;
    std::mutex mutex;
    // Told when bytes come, go or are taken, and when a run ends.
    std::condition_variable changed;
    int fd = -1;
    // Bytes [start, written) of the file are in `fd`.
    std::uint64_t start = 0;
    std::uint64_t written = 0;
    // The unread ranges among them; those from `runUnreadFrom` on are the current run's.
    std::vector<UnreadRange> unread;
    std::size_t runUnreadFrom = 0;
    // The end of the furthest read since the copy started at `start`, and how far past it the copy runs.
    std::uint64_t wanted = 0;
    std::uint64_t ahead = 0;
    // A read outside the window asked for the copy to start over here.
    std::optional<std::uint64_t> restartAt;
    // A run is queued or under way.
    bool scheduled = false;
    // The run under way ends at its next write: paused, starting over, or its last handle closed.
    bool pausing = false;
    bool closed = false;
    // The copy reached its end: nothing comes past `written`, and `error` (errno, or 0 when the file is
    // whole) tells why it ended there.
    bool complete = false;
    int error = 0;
    // Reads taking bytes out of `fd` now (their offsets), and reads waiting for bytes (their ranges).
    std::vector<std::uint64_t> taking;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting;
  };
  struct Queued {
    std::uint64_t inode = 0;
    const NODE* node = nullptr;
    std::weak_ptr<Copy> copy;
  };

  // Queues a run of `copy`; false (with errno) when the copy thread cannot start.
  int Schedule(std::uint64_t inode, const NODE& node, const std::shared_ptr<Copy>& copy);
  // The copy thread: runs the queued copies in turn until the cache goes.
  void RunCopies();
  // One run of a copy, from where it stands or from where a read asked it to start over; false when
  // there is nothing to run.
  bool StartRun(Copy& copy);
  void RunCopy(const Queued& queued, Copy& copy);
  // Takes in one write of a run: its bytes and unread ranges, the window slid on; whether the run goes on.
  bool TakeWrite(std::uint64_t inode, Copy& copy, std::uint64_t written, std::span<const UnreadRange> unread);

  ScanSession& session_;
  std::mutex& sessionMutex_;
  Observer observer_;
  const FileCacheLimits limits_;
  std::mutex mutex_;
  std::condition_variable queuedOrClosing_;
  bool closing_ = false;
  std::unordered_map<std::uint64_t, std::shared_ptr<Copy>> copies_;
  // Runs asked for and not started; a copy whose handles all closed meanwhile is gone and skipped.
  std::deque<Queued> queue_;
  std::thread thread_;
};

}  // namespace vqu
