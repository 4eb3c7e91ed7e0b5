#pragma once
// The bytes of found files for reads through a mount. On its first read a file is copied once, by the
// engine's copy, into an anonymous memory file (never a file on disk, which could lie on the source),
// and every open handle of it reads from there until the last one is closed. Copies take turns on the
// one session; reads of copied files run side by side.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/node.h"

struct ScanSession;

class FileCache {
 public:
  // `sessionMutex` serializes every engine call on `session`; both outlive the cache.
  FileCache(ScanSession& session, std::mutex& sessionMutex) : session_(session), sessionMutex_(sessionMutex) {}

  // One more open handle of `inode`.
  void Open(std::uint64_t inode);
  // One handle fewer; the copy goes with the last.
  void Release(std::uint64_t inode);
  // Where the `size` bytes of `node` (open as `inode`) at `offset` are: sets `fd` to the descriptor that
  // holds the copy (open until the handle's Release) and returns how many of them to hand out from there
  // (0 past the end), or -errno. Bytes the copy could not read from the medium are never handed out as
  // zeros: a read that touches them fails with EIO, as does every read of a file whose copy failed.
  ssize_t Locate(std::uint64_t inode, const NODE& node, std::size_t size, std::uint64_t offset, int& fd);

 private:
  struct Copy {
    ~Copy();
    std::mutex fill;
    bool filled = false;
    int fd = -1;
    // errno for every read once the copy failed, else 0.
    int error = 0;
    std::vector<UnreadRange> unread;
    unsigned handles = 0;
  };
  // Copies the file into `copy` (its fill mutex held).
  void Fill(Copy& copy, const NODE& node);

  ScanSession& session_;
  std::mutex& sessionMutex_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Copy>> copies_;
};
