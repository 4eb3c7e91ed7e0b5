#include "output/file_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "engine/content.h"
#include "engine/run_flag.h"
#include "engine/session.h"

FileCache::Copy::~Copy() {
  if (fd >= 0) ::close(fd);
}

void FileCache::Open(std::uint64_t inode) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Copy>& copy = copies_[inode];
  if (!copy) copy = std::make_shared<Copy>();
  ++copy->handles;
}

void FileCache::Release(std::uint64_t inode) {
  const std::lock_guard lock(mutex_);
  const auto it = copies_.find(inode);
  // A read still running keeps its copy through its own reference.
  if (it != copies_.end() && --it->second->handles == 0) copies_.erase(it);
}

void FileCache::Fill(Copy& copy, const NODE& node) {
  copy.filled = true;
  copy.fd = ::memfd_create("vqu-file", MFD_CLOEXEC);
  if (copy.fd < 0) {
    copy.error = errno;
    return;
  }
  try {
    const std::lock_guard lock(sessionMutex_);
    const CopyOutcome outcome = CopyFoundFile(session_, node, copy.fd);
    if (outcome.writeError != 0) {
      copy.error = outcome.writeError;
    } else if (outcome.metadataUnreadable || outcome.stopped) {
      copy.error = EIO;
    }
    copy.unread = outcome.unread;
  } catch (const UserAbort&) {
    copy.error = EIO;
  } catch (const std::bad_alloc&) {
    copy.error = ENOMEM;
  } catch (const std::exception&) {
    copy.error = EIO;
  }
}

ssize_t FileCache::Locate(std::uint64_t inode, const NODE& node, std::size_t size, std::uint64_t offset, int& fd) {
  std::shared_ptr<Copy> copy;
  {
    const std::lock_guard lock(mutex_);
    const auto it = copies_.find(inode);
    if (it == copies_.end()) return -EBADF;
    copy = it->second;
  }
  {
    const std::lock_guard lock(copy->fill);
    if (!copy->filled) Fill(*copy, node);
  }
  if (copy->error != 0) return -copy->error;
  fd = copy->fd;
  if (offset >= node.size) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(size, node.size - offset);
  for (const UnreadRange& range : copy->unread) {
    if (range.offset < offset + length && offset < range.offset + range.length) return -EIO;
  }
  return static_cast<ssize_t>(length);
}
