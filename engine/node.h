#pragma once
// The found-item tree: one NODE per file or folder a scan found, live or deleted.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/item_times.h"
#include "platform/populated_memory.h"

namespace vqu {

inline constexpr std::uint8_t NODE_LIVE = 1;
inline constexpr std::uint8_t NODE_FOLDER = 2;
// Listed although its record failed its check (an exFAT entry set whose checksum disagrees), because its
// parts agree with one another.
inline constexpr std::uint8_t NODE_DAMAGED = 4;
// parentId of a placeholder folder whose own parent is not known.
inline constexpr std::uint32_t NODE_UNKNOWN_PARENT = 0xFFFFFFFF;
// Id under which "Lost" is indexed.
inline constexpr std::uint32_t LOST_FOLDER_ID = 0;

// A found item's name: UTF-16 units kept in its tree's name pool (FoundTree::SetName), read through a
// NameText. A name whose units all fit a byte (most names are ASCII) is kept one byte per unit. So that a
// node stays small, the pool holds before each name the item's record: its times and recoverable share,
// then the name's length and, for an NTFS named data stream ("file:stream"), the length of the stream's
// name. Only the tree makes one, so a name cannot refer to a string that goes away while the tree stays.
class NodeName {
 public:
  NodeName() = default;

  // Names kept one byte per unit are at most this long, so that a NameText can hold one widened.
  static constexpr std::size_t kNarrowMax = 512;

  std::size_t size() const { return data_[-2]; }
  bool empty() const { return size() == 0; }
  char16_t operator[](std::size_t i) const { return Narrow() ? char16_t{Bytes()[i]} : data_[i]; }
  char16_t back() const { return (*this)[size() - 1]; }
  // NTFS: this many units at the end are a named data stream's name. 0 for a file's own data.
  std::size_t StreamLength() const { return data_[-1] & kStreamMask; }
  std::u16string ToU16() const;
  // Asks the memory for the name ahead of its use: a walk over a folder's items can so fetch their names
  // side by side.
  void Prefetch() const { __builtin_prefetch(data_); }

  friend bool operator==(const NodeName& a, std::u16string_view b);

 private:
  friend class FoundTree;
  friend struct NODE;
  explicit NodeName(const char16_t* data) : data_(data) {}

  // The record, just before the name's length: a unit that says how each of the four instants is kept
  // (3 bits each: absent, kept here, or the same as an earlier one), a unit with the instants' local bits
  // in its low byte and the recoverable share in its high byte, and before those the instants kept here,
  // four units each (their ticks, low units first), in order. An item's times often repeat (NTFS keeps
  // the creation time as the access time; exFAT often has one time three times), and FAT and exFAT keep no
  // record-changed time: each kept only once, they take 8 to 24 bytes of the pool instead of 32.
  // The stream length unit's top bit: the name is kept one byte per unit, two to a pool unit.
  static constexpr char16_t kNarrowBit = 0x8000;
  static constexpr char16_t kStreamMask = 0x7FFF;
  static constexpr std::size_t kFlagsUnit = 3;  // counted back from the name
  static constexpr std::size_t kKindsUnit = 4;
  static constexpr std::size_t kFixedUnits = 4;
  static constexpr char16_t kEmpty[kFixedUnits + 1] = {0, char16_t{RECOVERABLE_UNKNOWN << 8}, 0, 0, 0};
  char16_t Kinds() const { return data_[-static_cast<std::ptrdiff_t>(kKindsUnit)]; }
  char16_t Flags() const { return data_[-static_cast<std::ptrdiff_t>(kFlagsUnit)]; }
  // Units of the record and the two lengths, before the name.
  std::size_t HeaderUnits() const;
  bool HasEntry() const { return data_ != kEmpty + kFixedUnits; }
  bool Narrow() const { return (data_[-1] & kNarrowBit) != 0; }
  // Pool units the name's characters take.
  std::size_t StoredUnits() const { return Narrow() ? (size() + 1) / 2 : size(); }
  const std::uint8_t* Bytes() const {
    return reinterpret_cast<const std::uint8_t*>(data_);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  }
  friend class NameText;
  const char16_t* data_ = kEmpty + kFixedUnits;
};

// A found name's UTF-16 units for as long as this lives: a view of the pool, or the name widened into this
// object's own buffer when the pool keeps it one byte per unit.
class NameText {
 public:
  explicit NameText(const NodeName& name);
  NameText(const NameText&) = delete;
  NameText& operator=(const NameText&) = delete;

  std::u16string_view View() const { return view_; }
  operator std::u16string_view() const { return view_; }  // NOLINT(google-explicit-constructor)

 private:
  std::array<char16_t, NodeName::kNarrowMax> buffer_;
  std::u16string_view view_;
};

struct NODE {
  std::uint64_t recordSector = 0;
  std::uint64_t size = 0;
  NODE* next = nullptr;
  NODE* firstChild = nullptr;
  NODE* parent = nullptr;
  std::uint32_t id = 0;
  std::uint32_t parentId = 0;
  NodeName name;
  std::uint16_t createDate = 0;
  std::uint16_t accessDate = 0;
  std::uint8_t flags = 0;
  std::uint8_t nameLength = 0;
  std::uint8_t checked = 0;
  std::uint8_t inDeletedView = 0;

  bool IsFolder() const { return (flags & NODE_FOLDER) != 0; }
  bool IsLive() const { return (flags & NODE_LIVE) != 0; }
  bool IsDamaged() const { return (flags & NODE_DAMAGED) != 0; }
  // What FoundTree::SetTimes and SetRecoverable kept for this item.
  ItemTimes Times() const;
  // 0 to 100, or RECOVERABLE_UNKNOWN.
  std::uint8_t Recoverable() const { return static_cast<std::uint8_t>(name.Flags() >> 8); }
};
// A scan keeps one node per item found, millions on a large volume: a node fills one cache line.
static_assert(sizeof(NODE) <= 64);
// Blocks of nodes are let go without a destructor call for each node.
static_assert(std::is_trivially_destructible_v<NODE>);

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

  // Gives `node` the name `name`, kept in this tree's pool, and its nameLength; `streamLength` units at
  // its end are an NTFS named data stream's name. A name longer than a node can say is cut.
  // The node keeps the times and recoverable share it had.
  void SetName(NODE& node, std::u16string_view name, std::size_t streamLength = 0);
  // Keeps `times` with the node's name; they stay when it is named again. Called on a node just named,
  // it writes the name's entry again in place: a NodeName copied from the node before then no longer
  // holds its name, so a node is timed before its name is handed on.
  void SetTimes(NODE& node, const ItemTimes& times);
  void SetRecoverable(NODE& node, std::uint8_t percent);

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
  // Room for `units` units in the pool.
  char16_t* Allocate(std::size_t units);
  // Writes a record at `entry`: the `kept` instants, `kinds`, `flags` and the name's two length units as
  // they are kept. Returns where the name goes.
  static const char16_t* WriteRecord(char16_t* entry, std::span<const std::uint64_t> kept, char16_t kinds,
                                     char16_t flags, char16_t lengthUnit, char16_t streamLength);

  std::vector<PopulatedMemory> blocks_;
  // The name pool: chunks that never move, filled one after another.
  static constexpr std::size_t kNameChunkUnits = std::size_t{1} << 16;
  std::vector<PopulatedMemory> nameChunks_;
  char16_t* NameChunk() const { return static_cast<char16_t*>(nameChunks_.back().data()); }
  std::size_t nameChunkUsed_ = 0;
  std::size_t nameChunkSize_ = 0;
  std::size_t usedInLastBlock_ = kBlockNodes;
  std::vector<NODE*> spare_;
};

// "Lost" of a finished scan: the last child of its root (null for no root).
NODE* LostFolderBelow(const NODE* root);

// "#" and the decimal number: the name of an item whose own name is unknown.
std::u16string NumberName(std::uint32_t id);

}  // namespace vqu
