#include "output/file_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "engine/content.h"
#include "engine/run_flag.h"
#include "engine/session.h"

FileCache::Copy::~Copy() {
  if (fd >= 0) ::close(fd);
}

FileCache::FileCache(ScanSession& session, std::mutex& sessionMutex, Observer observer)
    : session_(session), sessionMutex_(sessionMutex), observer_(std::move(observer)) {}

FileCache::~FileCache() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [inode, copy] : copies_) {
      const std::lock_guard copyLock(copy->mutex);
      copy->cancelled = true;
    }
  }
  queuedOrClosing_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Copies that never got their turn: nobody may be left waiting for them.
  for (const auto& [inode, copy] : copies_) {
    const std::lock_guard copyLock(copy->mutex);
    if (copy->ended) continue;
    copy->ended = true;
    copy->error = ECANCELED;
    copy->progressed.notify_all();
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
  // Nobody reads this copy any more: it ends at its next write. A read still running and the copy
  // thread keep it through their own references; the memory file goes with the last of them.
  const std::lock_guard copyLock(last->mutex);
  last->cancelled = true;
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
    {
      const std::lock_guard lock(copy->mutex);
      written = copy->written;
    }
    copy.reset();
    if (observer_) observer_(next.inode, written, true);
  }
}

void FileCache::RunCopy(const Queued& queued, Copy& copy) {
  const int fd = ::memfd_create("vqu-file", MFD_CLOEXEC);
  const int memfdError = errno;
  {
    const std::lock_guard lock(copy.mutex);
    if (fd < 0 || copy.cancelled) {
      if (fd >= 0) ::close(fd);
      copy.ended = true;
      copy.error = fd < 0 ? memfdError : ECANCELED;
      copy.progressed.notify_all();
      return;
    }
    copy.fd = fd;
  }
  CopyOptions options;
  options.listener = [this, &copy, inode = queued.inode](std::uint64_t written, std::span<const UnreadRange> unread) {
    {
      const std::lock_guard lock(copy.mutex);
      copy.written = written;
      // Ranges are only appended, and only the last one grows: the rest are already here.
      if (!copy.unread.empty()) copy.unread.pop_back();
      const std::size_t known = std::min(copy.unread.size(), unread.size());
      copy.unread.insert(copy.unread.end(), unread.begin() + static_cast<std::ptrdiff_t>(known), unread.end());
    }
    copy.progressed.notify_all();
    if (observer_) observer_(inode, written, false);
    const std::lock_guard lock(copy.mutex);
    return !copy.cancelled;
  };
  int error = 0;
  std::optional<CopyOutcome> outcome;
  try {
    const std::lock_guard lock(sessionMutex_);
    outcome = CopyFoundFile(session_, *queued.node, fd, options);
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
  {
    const std::lock_guard lock(copy.mutex);
    if (outcome) {
      copy.written = outcome->bytesWritten;
      copy.unread = std::move(outcome->unread);
    }
    copy.error = error;
    copy.ended = true;
  }
  copy.progressed.notify_all();
}

ssize_t FileCache::Locate(std::uint64_t inode, const NODE& node, std::size_t size, std::uint64_t offset, int& fd) {
  std::shared_ptr<Copy> copy;
  {
    const std::lock_guard lock(mutex_);
    const auto it = copies_.find(inode);
    if (it == copies_.end()) return -EBADF;
    copy = it->second;
    if (!copy->queued) {
      // Started with the first copy, not with the cache: the mount goes to the background by forking,
      // and a thread started before that would be missing in the child.
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread(&FileCache::RunCopies, this);
        } catch (const std::system_error& failure) {
          return -failure.code().value();
        }
      }
      copy->queued = true;
      queue_.push_back({inode, &node, copy});
      queuedOrClosing_.notify_one();
    }
  }
  if (offset >= node.size) return 0;
  const std::uint64_t end = offset + std::min<std::uint64_t>(size, node.size - offset);
  std::unique_lock lock(copy->mutex);
  copy->progressed.wait(lock, [&] { return copy->written >= end || copy->ended; });
  for (const UnreadRange& range : copy->unread) {
    if (range.offset < end && offset < range.offset + range.length) return -EIO;
  }
  if (copy->written < end) return -(copy->error != 0 ? copy->error : EIO);
  fd = copy->fd;
  return static_cast<ssize_t>(end - offset);
}
