/*
 * Lays a tree of nodes out as a flat vector of entries, where an inode number is the entry's index
 * plus kRootInode. The constructor does all the building: it walks the tree with the growing
 * vector itself as the queue, then indexes names and folders once nothing moves any more. The
 * lookups only read these tables; At checks no range, so callers need an inode for which Has is
 * true.
 */
#include "output/mount_tree.h"

#include "output/folder_names.h"

namespace vqu {

MountTree::MountTree(const NODE& root, bool deletedOnly) {
  entries_.push_back(Entry{&root, kRootInode, std::string(), 0});
  folders_.emplace_back();
  std::vector<const NODE*> shown;
  std::vector<std::u16string> texts;  // the shown items' names, as the folder's entries need them
  std::vector<FolderItem> items;
  // Breadth first: a folder's entries are numbered together, folders in the order they were numbered.
  for (std::uint64_t inode = kRootInode; inode - kRootInode < entries_.size(); ++inode) {
    // Kept as an index, not a reference, because both entries_ and folders_ may reallocate while
    // this folder's children are added.
    const std::size_t folderIndex = At(inode).folder;
    if (folderIndex == static_cast<std::size_t>(-1)) continue;
    shown.clear();
    texts.clear();
    items.clear();
    for (const NODE* c = At(inode).node->firstChild; c != nullptr; c = c->next) {
      // An item left out here gets no entry, so nothing below it is visited or shown either.
      if (deletedOnly && c->inDeletedView == 0) continue;
      shown.push_back(c);
      texts.push_back(c->name.ToU16());
    }
    // The views are taken once every name has its place.
    for (std::size_t i = 0; i < shown.size(); ++i) items.push_back(FolderItem{texts[i], shown[i]->IsFolder()});
    std::vector<std::string> names = DistinctFolderNames(items);
    std::vector<std::uint64_t> children;
    children.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      std::size_t folder = static_cast<std::size_t>(-1);
      if (shown[i]->IsFolder()) {
        folder = folders_.size();
        folders_.emplace_back();
      }
      // The number is taken before the entry is pushed: with only the root stored, the first child
      // gets 1 + 1 = 2.
      children.push_back(kRootInode + entries_.size());
      entries_.push_back(Entry{shown[i], inode, std::move(names[i]), folder});
    }
    folders_[folderIndex].children = std::move(children);
  }
  // The name indexes view the entries' names, which move while the vector of entries grows.
  for (Folder& folder : folders_) {
    folder.byName.reserve(folder.children.size());
    for (const std::uint64_t child : folder.children) folder.byName.emplace(At(child).name, child);
  }
  folderInodes_.reserve(folders_.size());
  for (std::uint64_t inode = kRootInode; inode - kRootInode < entries_.size(); ++inode) {
    if (At(inode).folder != static_cast<std::size_t>(-1)) folderInodes_.emplace(At(inode).node, inode);
  }
}

std::optional<std::string> MountTree::FolderPath(const NODE& folder) const {
  const auto it = folderInodes_.find(&folder);
  if (it == folderInodes_.end()) return std::nullopt;
  std::vector<std::string_view> names;
  // Climbing gives the innermost name first, such as "Old" and then "Documents", so the names are
  // joined in reverse. The root adds no name, which leaves its path empty.
  for (std::uint64_t inode = it->second; inode != kRootInode; inode = Parent(inode)) names.push_back(Name(inode));
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path.push_back('/');
    path.append(*name);
  }
  return path;
}

std::span<const std::uint64_t> MountTree::Children(std::uint64_t inode) const {
  const std::size_t folder = At(inode).folder;
  if (folder == static_cast<std::size_t>(-1)) return {};
  return folders_[folder].children;
}

std::optional<std::uint64_t> MountTree::Child(std::uint64_t inode, std::string_view name) const {
  const std::size_t folder = At(inode).folder;
  if (folder == static_cast<std::size_t>(-1)) return std::nullopt;
  const auto it = folders_[folder].byName.find(name);
  if (it == folders_[folder].byName.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint64_t> MountTree::Find(std::string_view path) const {
  std::uint64_t inode = kRootInode;
  while (!path.empty()) {
    const std::size_t start = path.find_first_not_of('/');
    // Runs of slashes and a trailing one are ignored, and an empty path gives the root. For
    // "/Documents/a.txt" the first turn looks up "Documents" and leaves "/a.txt".
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    const std::size_t end = path.find('/');
    const std::optional<std::uint64_t> child = Child(inode, path.substr(0, end));
    if (!child) return std::nullopt;
    inode = *child;
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return inode;
}

}  // namespace vqu
