/*
 * Serves reads at any offset of a found file from a full copy in a memory file, which the first
 * read makes. Open and Release count the handles per inode, and Read looks the copy up, has Fill
 * make it if needed and answers with pread. mutex_ guards the map and the counts, a copy's fill
 * lock its single filling, and sessionMutex_ the use of the session.
 */
#include "cli/file_cache.h"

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

// Runs with copy.fill held. filled is set before anything can fail, so a failed copy is not tried
// again: later reads get the same error until the last handle is released.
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

ssize_t FileCache::Read(std::uint64_t inode, const NODE& node, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  std::shared_ptr<Copy> copy;
  {
    // Held for the lookup only, so a long fill blocks neither Open nor Release.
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
  if (offset >= node.size) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(buffer.size(), node.size - offset);
  for (const UnreadRange& range : copy->unread) {
    // Touching an unread range fails the whole read. With 512 bytes unread at 4096, 96 bytes from
    // 4000 end at 4096 and pass, while 97 fail.
    if (range.offset < offset + length && offset < range.offset + range.length) return -EIO;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(copy->fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    // The copy always has the file's size; a short copy is an error, never a silent end.
    if (got == 0) return -EIO;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}
