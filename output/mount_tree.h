#pragma once
// The found tree as a mounted file system shows it: an inode number per shown item, given once after the
// scan in tree order (so the same image gives the same numbers), and each folder's entries under the
// distinct safe names of output/folder_names.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/node.h"

namespace vqu {

class MountTree {
 public:
  static constexpr std::uint64_t kRootInode = 1;

  // The tree below `root` (which must outlive this object); with `deletedOnly`, only the items the
  // deleted view shows (MarkDeletedView must have marked them).
  MountTree(const NODE& root, bool deletedOnly);

  bool Has(std::uint64_t inode) const { return inode >= kRootInode && inode - kRootInode < entries_.size(); }
  const NODE& Node(std::uint64_t inode) const { return *At(inode).node; }
  const std::string& Name(std::uint64_t inode) const { return At(inode).name; }
  std::uint64_t Parent(std::uint64_t inode) const { return At(inode).parent; }
  // A folder's entries in list order; empty for a file.
  std::span<const std::uint64_t> Children(std::uint64_t inode) const;
  // The inode of entry `name` of folder `inode`.
  std::optional<std::uint64_t> Child(std::uint64_t inode, std::string_view name) const;
  // The inode at an absolute path ("/", "/Documents/a.txt").
  std::optional<std::uint64_t> Find(std::string_view path) const;
  // The path of a shown folder below the root ("Documents/Old"; empty for the root), or nothing when
  // `folder` is not one.
  std::optional<std::string> FolderPath(const NODE& folder) const;

 private:
  struct Entry {
    const NODE* node = nullptr;
    std::uint64_t parent = kRootInode;
    std::string name;
    // Index into folders_, or npos for a file.
    std::size_t folder = static_cast<std::size_t>(-1);
  };
  struct Folder {
    std::vector<std::uint64_t> children;
    std::unordered_map<std::string_view, std::uint64_t> byName;
  };
  const Entry& At(std::uint64_t inode) const { return entries_[inode - kRootInode]; }

  std::vector<Entry> entries_;
  std::vector<Folder> folders_;
  std::unordered_map<const NODE*, std::uint64_t> folderInodes_;
};

}  // namespace vqu
