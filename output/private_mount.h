#pragma once
// A scan's found tree mounted in a private folder for as long as this object lives, so that the desktop's
// own tools can open what was found: the folder (0700, the user's alone) is made for it where the source
// does not lie, the mount is served on a thread of its own and read through a session of its own, and it
// ends with this object: unmounted and the folder removed. Should the program die first, fusermount3
// unmounts it.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/node.h"

namespace vqu {

struct ScanSession;
class TreeMount;

class PrivateMount {
 public:
  // Mounts the tree of `s` (which must stay scanned while this object lives); with `deletedOnly`, only
  // what the deleted view shows. Null with the reason in `error` when it cannot.
  static std::unique_ptr<PrivateMount> Open(const ScanSession& s, bool deletedOnly, std::string& error);
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;
  PrivateMount(PrivateMount&&) = delete;
  PrivateMount& operator=(PrivateMount&&) = delete;
  ~PrivateMount();

  // The mounted folder's absolute path.
  const std::string& Folder() const { return folder_; }
  // Where a folder of the tree is in the mount; the mount's own folder when it is not shown there.
  std::string PathOf(const NODE& folder) const;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit PrivateMount(Key /*unused*/);

 private:
  std::string folder_;
  std::unique_ptr<ScanSession> reader_;
  std::unique_ptr<TreeMount> mount_;
  std::thread serving_;
};

// Where private mounts may be made, in order of preference: the user's runtime folder (memory, private
// already), then the temporary folders.
std::optional<std::string> PrivateMountBase(const std::string& sourcePath);

}  // namespace vqu
