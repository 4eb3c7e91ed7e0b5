#include "output/file_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <system_error>

#include "engine/content.h"
#include "engine/run_flag.h"
#include "engine/session.h"

namespace vqu {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Bytes are let go in whole pages, so that the memory file gives back what it held.
constexpr std::uint64_t kPage = 4096;

// Ends a file's copy early: the run returns as a failed write with this error, which is no failure.
constexpr int kRunPaused = ECANCELED;

}  // namespace

FileCacheLimits FileCacheLimits::ForThisMachine() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t memory =
      pages > 0 && pageBytes > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes) : 0;
  return {std::clamp<std::uint64_t>(memory / 16, 64 * kMiB, 1024 * kMiB), kMiB, 16 * kMiB};
}

FileCache::Copy::~Copy() {
  if (fd >= 0) ::close(fd);
}

bool FileCache::Copy::Needed(std::uint64_t to) const {
  if (std::any_of(taking.begin(), taking.end(), [to](std::uint64_t offset) { return offset < to; })) return true;
  return std::any_of(waiting.begin(), waiting.end(),
                     [&](const auto& range) { return range.first < to && Holds(range.first, range.second); });
}

FileCache::FileCache(ScanSession& session, std::mutex& sessionMutex, Observer observer, FileCacheLimits limits)
    : session_(session), sessionMutex_(sessionMutex), observer_(std::move(observer)), limits_(limits) {}

FileCache::~FileCache() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [inode, copy] : copies_) {
      const std::lock_guard copyLock(copy->mutex);
      copy->closed = true;
      copy->pausing = true;
    }
  }
  queuedOrClosing_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Runs that never got their turn: nobody may be left waiting for them.
  for (const auto& [inode, copy] : copies_) {
    const std::lock_guard copyLock(copy->mutex);
    copy->restartAt.reset();
    copy->scheduled = false;
    if (!copy->complete) {
      copy->complete = true;
      copy->error = ECANCELED;
    }
    copy->changed.notify_all();
  }
}

void FileCache::Open(std::uint64_t inode) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Copy>& copy = copies_[inode];
  if (!copy) copy = std::make_shared<Copy>();
  ++copy->handles;
}

void FileCache::Release(std::uint64_t inode) {
  std::shared_ptr<Copy> last;
  {
    const std::lock_guard lock(mutex_);
    const auto it = copies_.find(inode);
    if (it == copies_.end() || --it->second->handles != 0) return;
    last = std::move(it->second);
    copies_.erase(it);
  }
  // Nobody reads this copy any more: its run ends at its next write. The copy thread keeps it through its
  // own reference; the memory file goes with the last one.
  const std::lock_guard copyLock(last->mutex);
  last->closed = true;
  last->pausing = true;
}

int FileCache::Schedule(std::uint64_t inode, const NODE& node, const std::shared_ptr<Copy>& copy) {
  const std::lock_guard lock(mutex_);
  // Started with the first run, not with the cache: the mount goes to the background by forking, and a
  // thread started before that would be missing in the child.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&FileCache::RunCopies, this);
    } catch (const std::system_error& failure) {
      return failure.code().value();
    }
  }
  queue_.push_back({inode, &node, copy});
  queuedOrClosing_.notify_one();
  return 0;
}

ssize_t FileCache::Read(std::uint64_t inode, const NODE& node, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::shared_ptr<Copy> copy;
  {
    const std::lock_guard lock(mutex_);
    const auto it = copies_.find(inode);
    if (it == copies_.end()) return -EBADF;
    copy = it->second;
  }
  if (offset >= node.size || buffer.empty()) return 0;
  const std::uint64_t end = offset + std::min<std::uint64_t>(buffer.size(), node.size - offset);
  std::unique_lock lock(copy->mutex);
  copy->waiting.emplace_back(offset, end);
  const auto stopWaiting = [&] {
    copy->waiting.erase(std::find(copy->waiting.begin(), copy->waiting.end(), std::pair{offset, end}));
    copy->changed.notify_all();
  };
  for (;;) {
    if (copy->Holds(offset, end)) break;
    if (copy->complete && copy->error != 0 && offset >= copy->start) {
      stopWaiting();
      return -copy->error;
    }
    // A read behind the window, or past what the window can hold from its start and far past the copy,
    // starts the copy over at its offset; any other waits for the copy to come, so that a file the window
    // holds whole is copied once however it is read.
    if (offset < copy->start || offset > std::max(copy->written + limits_.ahead, copy->start + limits_.window)) {
      if (copy->restartAt != offset) {
        copy->restartAt = offset;
        copy->pausing = true;
      }
    } else {
      copy->wanted = std::max(copy->wanted, end);
    }
    if (!copy->scheduled && !copy->closed) {
      copy->scheduled = true;
      lock.unlock();
      const int error = Schedule(inode, node, copy);
      lock.lock();
      if (error != 0) {
        copy->scheduled = false;
        stopWaiting();
        return -error;
      }
      continue;
    }
    if (copy->closed) {
      stopWaiting();
      return -ECANCELED;
    }
    copy->changed.wait(lock);
  }
  for (const UnreadRange& range : copy->unread) {
    if (range.offset < end && offset < range.offset + range.length) {
      stopWaiting();
      return -EIO;
    }
  }
  // The bytes stay in the memory file while this read takes them: the copy thread lets no bytes go below
  // a read that is taking its own.
  copy->taking.push_back(offset);
  stopWaiting();
  const int fd = copy->fd;
  // A paused copy is taken up again once a reader comes within its distance ahead, so that the next bytes
  // are copied while these are read.
  const bool runOn = !copy->scheduled && !copy->complete && !copy->closed && end + copy->ahead > copy->written;
  if (runOn) {
    copy->wanted = std::max(copy->wanted, end);
    copy->scheduled = true;
  }
  lock.unlock();
  if (runOn && Schedule(inode, node, copy) != 0) {
    // The reads that need the bytes ask again.
    const std::lock_guard again(copy->mutex);
    copy->scheduled = false;
  }
  const auto length = static_cast<std::size_t>(end - offset);
  std::size_t done = 0;
  int error = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  lock.lock();
  copy->taking.erase(std::find(copy->taking.begin(), copy->taking.end(), offset));
  copy->changed.notify_all();
  return error != 0 ? -error : static_cast<ssize_t>(done);
}

void FileCache::RunCopies() {
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(mutex_);
      queuedOrClosing_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    std::shared_ptr<Copy> copy = next.copy.lock();
    if (!copy) continue;
    RunCopy(next, *copy);
    std::uint64_t written = 0;
    bool again = false;
    {
      const std::lock_guard lock(copy->mutex);
      written = copy->written;
      // Readers still waiting past what the run brought, or one asking to start over, get another run,
      // after the copies queued meanwhile had theirs.
      again = !copy->closed && (copy->restartAt || (!copy->complete && copy->wanted > copy->written));
      copy->scheduled = again;
    }
    copy->changed.notify_all();
    if (again) {
      const std::lock_guard lock(mutex_);
      queue_.push_back(next);
    }
    copy.reset();
    if (observer_) observer_(next.inode, written, true);
  }
}

bool FileCache::StartRun(Copy& copy) {
  std::unique_lock lock(copy.mutex);
  if (copy.closed) return false;
  if (copy.fd < 0) {
    copy.fd = ::memfd_create("vqu-file", MFD_CLOEXEC);
    if (copy.fd < 0) {
      copy.complete = true;
      copy.error = errno;
      copy.restartAt.reset();
      return false;
    }
  }
  copy.pausing = false;
  if (!copy.restartAt) {
    if (copy.complete) return false;
    copy.ahead = std::min(copy.ahead == 0 ? limits_.firstAhead : copy.ahead * 2, limits_.ahead);
    copy.runUnreadFrom = copy.unread.size();
    return true;
  }
  // Starting over: the window goes once no read needs its bytes. Readers waiting for bytes that are there
  // take them first, so that two readers far apart in one file both get on.
  copy.changed.notify_all();
  copy.changed.wait(lock, [&] { return !copy.Needed(std::numeric_limits<std::uint64_t>::max()); });
  copy.start = copy.written = *copy.restartAt;
  copy.restartAt.reset();
  copy.unread.clear();
  copy.runUnreadFrom = 0;
  copy.complete = false;
  copy.error = 0;
  copy.ahead = limits_.firstAhead;
  copy.wanted = copy.start;
  for (const auto& [from, to] : copy.waiting) {
    if (from >= copy.start && from <= copy.start + limits_.ahead) copy.wanted = std::max(copy.wanted, to);
  }
  // Nothing below the new start is read any more, and the run writes from there on.
  if (::ftruncate(copy.fd, 0) != 0) {
    copy.complete = true;
    copy.error = errno;
    copy.written = copy.start;
    return false;
  }
  return true;
}

bool FileCache::TakeWrite(std::uint64_t inode, Copy& copy, std::uint64_t written, std::span<const UnreadRange> unread) {
  std::uint64_t dropFrom = 0;
  std::uint64_t dropTo = 0;
  {
    std::unique_lock lock(copy.mutex);
    copy.written = written;
    // A run's ranges are only appended, and only its last one grows: the rest are already here.
    if (copy.unread.size() > copy.runUnreadFrom) copy.unread.pop_back();
    const std::size_t known = std::min(copy.unread.size() - copy.runUnreadFrom, unread.size());
    copy.unread.insert(copy.unread.end(), unread.begin() + static_cast<std::ptrdiff_t>(known), unread.end());
    if (written - copy.start > limits_.window) {
      const std::uint64_t slid = (written - limits_.window) / kPage * kPage;
      if (slid > copy.start) {
        copy.changed.notify_all();
        copy.changed.wait(lock, [&] { return !copy.Needed(slid); });
        dropFrom = copy.start;
        dropTo = slid;
        copy.start = slid;
      }
    }
  }
  copy.changed.notify_all();
  if (dropTo > dropFrom) {
    // Nothing reads below the window's start any more. Should the hole not be made, the bytes only stay
    // in memory longer.
    (void)::fallocate(copy.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(dropFrom),
                      static_cast<off_t>(dropTo - dropFrom));
  }
  if (observer_) observer_(inode, written, false);
  const std::lock_guard lock(copy.mutex);
  if (written >= copy.wanted && written - copy.wanted >= copy.ahead) copy.pausing = true;
  return !copy.pausing;
}

void FileCache::RunCopy(const Queued& queued, Copy& copy) {
  if (!StartRun(copy)) return;
  std::uint64_t from = 0;
  {
    const std::lock_guard lock(copy.mutex);
    from = copy.written;
  }
  CopyOptions options;
  options.startAt = from;
  options.listener = [this, &copy, inode = queued.inode](std::uint64_t written, std::span<const UnreadRange> unread) {
    return TakeWrite(inode, copy, written, unread);
  };
  int error = 0;
  std::optional<CopyOutcome> outcome;
  if (::lseek(copy.fd, static_cast<off_t>(from), SEEK_SET) < 0) {
    error = errno;
  } else {
    try {
      const std::lock_guard lock(sessionMutex_);
      outcome = CopyFoundFile(session_, *queued.node, copy.fd, options);
      if (outcome->writeError != 0) {
        error = outcome->writeError;
      } else if (outcome->metadataUnreadable || outcome->stopped) {
        error = EIO;
      }
    } catch (const UserAbort&) {
      error = EIO;
    } catch (const std::bad_alloc&) {
      error = ENOMEM;
    } catch (const std::exception&) {
      error = EIO;
    }
  }
  const std::lock_guard lock(copy.mutex);
  if (outcome) {
    copy.written = std::max(copy.start, outcome->bytesWritten);
    copy.unread.resize(copy.runUnreadFrom);
    copy.unread.insert(copy.unread.end(), outcome->unread.begin(), outcome->unread.end());
  }
  // A run the cache ended itself leaves the copy to be taken up again.
  if (error == kRunPaused && copy.pausing) return;
  copy.complete = true;
  copy.error = error;
}

}  // namespace vqu
