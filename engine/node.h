#pragma once
// The found-item tree: one NODE per file or folder a scan found, live or deleted.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr std::uint8_t NODE_LIVE = 1;
inline constexpr std::uint8_t NODE_FOLDER = 2;
// parentId of a placeholder folder whose own parent is not known.
inline constexpr std::uint32_t NODE_UNKNOWN_PARENT = 0xFFFFFFFF;
// Id under which "Lost" is indexed.
inline constexpr std::uint32_t LOST_FOLDER_ID = 0;

struct NODE {
  std::uint64_t recordSector = 0;
  std::uint64_t size = 0;
  NODE* next = nullptr;
  NODE* firstChild = nullptr;
  NODE* parent = nullptr;
  std::uint32_t id = 0;
  std::uint32_t parentId = 0;
  std::u16string name;
  std::uint16_t createDate = 0;
  std::uint16_t accessDate = 0;
  std::uint8_t flags = 0;
  std::uint8_t nameLength = 0;
  std::uint8_t checked = 0;
  std::uint8_t inDeletedView = 0;
  // NTFS: a named data stream is an item "file:stream" beside its file; this many characters at the end of
  // `name` are the stream's name. 0 for a file's own data.
  std::uint8_t streamNameLength = 0;

  bool IsFolder() const { return (flags & NODE_FOLDER) != 0; }
  bool IsLive() const { return (flags & NODE_LIVE) != 0; }
};

inline constexpr int SCAN_LOST_PARTITION = 0;
inline constexpr int SCAN_LOGICAL_DRIVE = 1;

// The tree one scan found. It owns its nodes, which it allocates in blocks, so that releasing a tree of
// a million items frees a few hundred blocks; while a scan runs, the index finds a node by its id.
class FoundTree {
 public:
  FoundTree() = default;
  FoundTree(const FoundTree&) = delete;
  FoundTree& operator=(const FoundTree&) = delete;
  ~FoundTree() { Release(); }

  // A new, unlinked node owned by this tree.
  NODE* NewNode();
  // Gives back a node that was never linked (a record that yielded no item), for the next NewNode.
  void FreeNode(NODE* node);
  // Gives back `node` and everything below it, once they are out of the tree and the index.
  void FreeSubtree(NODE* node);

  NODE* FindOrAdd(NODE* node);
  // Links `node` and the siblings that follow it through `next` at the head of the folder its parentId
  // names, made as a placeholder "#id" when none is indexed. A run that would close a parent cycle goes
  // under "Lost" instead; a node already in a list moves there alone; the root and "Lost" never move.
  void Attach(NODE* node);
  // Puts every indexed node with an unknown parent that is not in the tree yet under "Lost".
  void AdoptOrphans();
  // Drops the index (the scan is over); the nodes stay.
  void ReleaseIndex();
  // Releases every node and the index, and clears the root.
  void Release();
  // Makes the root and "Lost" for a new scan with the given root id.
  void Start(std::uint32_t rootId);
  NODE* Lost() const;

  NODE* root = nullptr;
  std::unordered_map<std::uint32_t, NODE*> index;
  std::uint64_t filesFound = 0;
  std::uint64_t filesVisited = 0;

 private:
  static constexpr std::size_t kBlockNodes = 4096;
  NODE* FolderOrPlaceholder(std::uint32_t id);

  std::vector<std::unique_ptr<NODE[]>> blocks_;
  std::size_t usedInLastBlock_ = kBlockNodes;
  std::vector<NODE*> spare_;
};

// "Lost" of a finished scan: the last child of its root (null for no root).
NODE* LostFolderBelow(const NODE* root);

// "#" and the decimal number: the name of an item whose own name is unknown.
std::u16string NumberName(std::uint32_t id);
// Sets name and nameLength (kept modulo 256).
void SetNodeName(NODE& node, std::u16string_view name);
