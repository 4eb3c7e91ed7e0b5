#pragma once
// The found-item tree: one NODE per file or folder a scan found, live or deleted.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class JobWindow;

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

inline NODE* g_rootNode = nullptr;
inline std::unordered_map<std::uint32_t, NODE*> g_nodeIndex;
inline std::uint64_t g_filesFound = 0;
inline std::uint64_t g_filesVisited = 0;

// A new, unlinked node. Nodes are owned by the tree and released only by FreeNodeTree or FreeNode.
NODE* NewNode();
void FreeNode(NODE* node);

// "#" and the decimal number: the name of an item whose own name is unknown.
std::u16string NumberName(std::uint32_t id);
// Sets name and nameLength (kept modulo 256).
void SetNodeName(NODE& node, std::u16string_view name);

NODE* FindOrAddNode(NODE* node);
// Links `node` and the siblings that follow it through `next` at the head of the folder its parentId
// names, made as a placeholder "#id" when none is indexed. A run that would close a parent cycle goes
// under "Lost" instead; a node already in a list moves there alone; the root and "Lost" never move.
void AttachToParent(NODE* node);
// Puts every indexed node with an unknown parent that is not in the tree yet under "Lost".
void AdoptOrphans();
void FreeNodeTree(NODE* node);
void ReleaseNodeIndex();
void ResetVolumeState();

// Builds the tree of the volume in g_volume; returns the run flag.
int ScanVolume(int scanKind, JobWindow* progressWindow);

// Releases the current tree (root included, with any placeholder not adopted yet) and the node index,
// and clears g_rootNode.
void ReleaseTree();
// Makes the root and "Lost" for a new scan with the given root id; used by ScanVolume and by tests.
void StartTree(std::uint32_t rootId);
NODE* LostFolder();
