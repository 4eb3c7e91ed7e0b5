#include "engine/ntfs_scan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/content.h"
#include "engine/dos_date.h"
#include "engine/item_times.h"
#include "engine/le.h"
#include "engine/mft_map.h"
#include "engine/ntfs_streams.h"
#include "engine/run_flag.h"
#include "engine/session.h"
#include "engine/volume.h"
#include "platform/job_messages.h"
#include "platform/ports.h"

namespace vqu {

namespace {

// One MFT read covers at most this many sectors.
constexpr std::uint32_t BATCH_SECTORS = 128;

// Offsets inside attribute values.
constexpr std::size_t SI_CREATED = 0;
constexpr std::size_t SI_MODIFIED = 8;
constexpr std::size_t SI_RECORD_CHANGED = 16;
constexpr std::size_t SI_ACCESSED = 24;
constexpr std::size_t FN_PARENT = 0;
constexpr std::size_t FN_NAME_LENGTH = 64;
constexpr std::size_t FN_NAME = 66;
// The namespace byte, read from the attribute with the value taken to start at 24 (where it always does).
constexpr std::size_t FN_NAMESPACE_IN_ATTRIBUTE = 24 + 65;
constexpr std::size_t IR_INDEXED_TYPE = 0;
constexpr std::size_t IR_ENTRIES_TOTAL = 20;
constexpr std::size_t IR_ENTRIES_ALLOCATED = 24;
constexpr std::size_t IR_FIRST_ENTRY_PARENT = 48;
// Entries of an index root that holds more than its end marker take more than this.
constexpr std::uint32_t IR_EMPTY_ENTRIES_MAX = 40;
constexpr std::uint64_t LAST_VCN_NONE = ~0ULL;
// The length recorded for a "#<id>" name, whatever its digits.
constexpr std::uint8_t NUMBERED_NAME_LENGTH = 10;
// Entries of a non-resident attribute list up to this type are passed over.
constexpr std::uint32_t LIST_PASSED_TYPE_MAX = 0x70;

constexpr std::array<std::u16string_view, 11> SYSTEM_NAMES = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                                              u"$AttrDef", u".",        u"$Bitmap",  u"$Boot",
                                                              u"$BadClus", u"$Secure",  u"$UpCase"};

bool HasName(const NODE& node) { return !node.name.empty(); }

bool IsSystemName(std::u16string_view name) {
  return std::find(SYSTEM_NAMES.begin(), SYSTEM_NAMES.end(), name) != SYSTEM_NAMES.end();
}

struct FileNameValue {
  std::uint32_t parent = 0;
  std::uint8_t length = 0;
  RecordBytes name;
};

// A file-name attribute outside the DOS namespace whose name lies inside its value.
std::optional<FileNameValue> ReadFileName(RecordBytes record, const Attribute& attribute) {
  const RecordBytes value = ResidentValue(record, attribute);
  if (value.size() < FN_NAME) return std::nullopt;
  FileNameValue name;
  name.length = le::U8(value, FN_NAME_LENGTH);
  if (FN_NAME + std::size_t{2} * name.length > value.size()) return std::nullopt;
  if (le::U8(record.subspan(attribute.offset, attribute.length), FN_NAMESPACE_IN_ATTRIBUTE) == mft::NAMESPACE_DOS) {
    return std::nullopt;
  }
  name.parent = le::U32(value, FN_PARENT);
  name.name = value.subspan(FN_NAME, std::size_t{2} * name.length);
  return name;
}

void TakeFileName(FoundTree& tree, const FileNameValue& value, NODE& node) {
  node.parentId = value.parent;
  std::array<char16_t, std::numeric_limits<std::uint8_t>::max()> units{};
  for (std::size_t i = 0; i < value.length; ++i) units[i] = static_cast<char16_t>(le::U16(value.name, 2 * i));
  tree.SetName(node, std::u16string_view(units.data(), value.length));
}

// The buffer for extension records read during the sweep; reused so a lookup costs no allocation.
std::vector<std::uint8_t>& ExtensionRecordBuffer() {
  thread_local std::vector<std::uint8_t> buffer;
  return buffer;
}

// Reads and checks the MFT record an attribute-list entry names.
bool ReadExtensionRecord(ScanSession& s, const ListEntry& entry, std::vector<std::uint8_t>& record) {
  return ReadMftRecord(s, entry.fileReference, record);
}

bool IsUnnamedFirstData(const ListEntry& entry) {
  return entry.type == mft::ATTR_DATA && entry.startVcn == 0 && !entry.HasName();
}

// Result of walking a resident attribute list: the walk's result, or the end of the whole parse.
struct ListOutcome {
  int result = 0;
  bool endParse = false;
};

ListOutcome WalkResidentList(ScanSession& s, RecordBytes list, NODE& node) {
  ListOutcome outcome;
  std::size_t offset = 0;
  while (const std::optional<ListEntry> entry = ReadListEntry(list, offset)) {
    if (entry->type == mft::ATTR_FILE_NAME) {
      if (!HasName(node)) {
        outcome.result = NameFromExtension(s, *entry, node);
        if (outcome.result == 0) {
          outcome.endParse = true;
          return outcome;
        }
      }
    } else if (IsUnnamedFirstData(*entry)) {
      outcome.result = SizeFromExtension(s, *entry, node);
      return outcome;
    } else if (entry->type > mft::ATTR_DATA) {
      return outcome;
    }
    if (entry->length < LIST_ENTRY_MIN_SIZE) return outcome;
    offset += entry->length;
  }
  return outcome;
}

// A folder record: joins a placeholder made for it earlier, or is indexed and linked.
void AddFolder(ScanSession& s, NODE& scratch) {
  scratch.size = 0;
  NODE* node = nullptr;
  const auto found = s.tree.index.find(scratch.id);
  if (found == s.tree.index.end()) {
    node = s.tree.NewNode();
    *node = scratch;
    s.tree.FindOrAdd(node);
  } else {
    node = found->second;
    // Only a placeholder (not yet linked) takes the record over; a second record with the id of a folder
    // already in the tree, of the root or of "Lost" would put that folder in two places.
    if (node->parent != nullptr || node == s.tree.root) return;
    node->accessDate = scratch.accessDate;
    node->createDate = scratch.createDate;
    node->id = scratch.id;
    node->flags = scratch.flags;
    node->nameLength = scratch.nameLength;
    node->name = scratch.name;
    if (scratch.parentId != 0) node->parentId = scratch.parentId;
  }
  if (node->parentId != NODE_UNKNOWN_PARENT) s.tree.Attach(node);
}

void AddFile(ScanSession& s, NODE& scratch, std::uint64_t sector, RecordBytes record) {
  if (scratch.size == 0) return;
  // The record is at hand: its runs give the share without reading it again after the scan.
  if (!scratch.IsLive() && !s.clusterUse.Empty()) {
    s.tree.SetRecoverable(scratch, BaseRecordRecoverable(s.clusterUse, record, {}));
  }
  NODE* node = s.tree.NewNode();
  *node = scratch;
  node->recordSector = sector;
  s.tree.Attach(node);
}

// Each named stream of a record that became an item is an item beside it, named "item:stream".
void AddStreams(ScanSession& s, const NODE& item, std::vector<NamedStream>& streams, std::uint64_t sector,
                RecordBytes record) {
  for (NamedStream& stream : streams) {
    NODE* node = s.tree.NewNode();
    std::u16string name = item.name.ToU16();
    name.append(1, u':').append(stream.name);
    s.tree.SetName(*node, name, stream.name.size());
    s.tree.SetTimes(*node, item.Times());
    node->size = stream.size;
    node->id = item.id;
    node->parentId = item.parentId;
    node->createDate = item.createDate;
    node->accessDate = item.accessDate;
    node->flags = static_cast<std::uint8_t>(item.flags & NODE_LIVE);
    node->recordSector = sector;
    if (!node->IsLive() && !s.clusterUse.Empty()) {
      s.tree.SetRecoverable(*node, BaseRecordRecoverable(s.clusterUse, record, stream.name));
    }
    s.tree.Attach(node);
  }
}

void TakeRecord(ScanSession& s, std::span<std::uint8_t> record, std::uint64_t index, std::uint64_t sector,
                NODE& scratch) {
  if (ReadMftHeader(record).baseRecord != 0) return;
  if (!CheckMftRecord(record, s.volume.mftRecordSize, s.volume.bytesPerSector)) return;
  scratch = NODE{};
  if (ParseMftRecord(s, record, scratch) == 0) return;
  const MftHeader header = ReadMftHeader(record);
  if (header.usaOffset == mft::USA_OFFSET_NTFS31) {
    scratch.id = header.recordNumber;
  } else if (scratch.id == 0) {
    scratch.id = static_cast<std::uint32_t>(index);
  }
  if (!HasName(scratch)) {
    s.tree.SetName(scratch, NumberName(scratch.id));
    scratch.nameLength = NUMBERED_NAME_LENGTH;
  }
  std::vector<NamedStream> streams = NamedStreamsOf(s, record);
  // The item's fields, kept for its streams before the item takes them over.
  NODE item;
  if (!streams.empty()) {
    item.name = scratch.name;
    item.id = scratch.id;
    item.parentId = scratch.parentId;
    item.createDate = scratch.createDate;
    item.accessDate = scratch.accessDate;
    item.flags = scratch.flags;
  }
  if ((header.flags & mft::RECORD_IS_DIRECTORY) != 0) {
    AddFolder(s, scratch);
  } else {
    AddFile(s, scratch, sector, record);
  }
  AddStreams(s, item, streams, sector, record);
}

}  // namespace

int SweepMft(ScanSession& s, JobWindow* window) {
  const VOLUME& volume = s.volume;
  if (volume.mftRecordSize == 0 || volume.bytesPerSector == 0 || volume.sectorsPerMftRecord == 0) return 0;
  // A copy: the lookups of extension records during the sweep use the same map.
  const MftMap map = MftMap::Of(s);
  const std::uint64_t recordBytes = map.RecordBytes();
  if (recordBytes == 0) return s.job.runFlag.load();
  const std::uint64_t batchRecords = std::max<std::uint32_t>(1, BATCH_SECTORS / volume.sectorsPerMftRecord);
  std::vector<std::uint8_t> batch(static_cast<std::size_t>(batchRecords * recordBytes));
  NODE scratch;
  const std::vector<MftMap::Piece>& pieces = map.Pieces();
  LoadClusterUse(s);
  for (std::size_t i = 0; i < pieces.size();) {
    // A stretch of pieces that follow each other in the stream: the records wholly inside it are read
    // in batches, each from as many pieces as it spans.
    const std::uint64_t from = pieces[i].offset;
    std::uint64_t to = from + pieces[i].bytes;
    for (++i; i < pieces.size() && pieces[i].offset == to; ++i) to += pieces[i].bytes;
    const std::uint64_t end = to / recordBytes;
    for (std::uint64_t number = (from + recordBytes - 1) / recordBytes; number < end;) {
      if (!s.job.GoesOn()) return s.job.runFlag.load();
      const std::uint64_t count = std::min(batchRecords, end - number);
      const std::span<std::uint8_t> bytes = std::span(batch).first(static_cast<std::size_t>(count * recordBytes));
      std::fill(bytes.begin(), bytes.end(), 0);
      if (!map.Read(s, number * recordBytes, bytes)) return s.job.runFlag.load();
      if (window != nullptr) window->Send(UWM_JOB_PROGRESS, number, s.mftRecordTotal);
      for (std::uint64_t k = 0; k < count; ++k) {
        TakeRecord(s, bytes.subspan(static_cast<std::size_t>(k * recordBytes), static_cast<std::size_t>(recordBytes)),
                   number + k, map.RecordSector(number + k).value_or(0), scratch);
      }
      number += count;
    }
  }
  return s.job.runFlag.load();
}

int ParseMftRecord(ScanSession& s, RecordBytes record, NODE& node) {
  const MftHeader header = ReadMftHeader(record);
  const bool folder = (header.flags & mft::RECORD_IS_DIRECTORY) != 0;
  // Taken here rather than with the standard information, so a record without one still keeps a folder
  // a folder.
  node.flags = static_cast<std::uint8_t>(header.flags & (NODE_LIVE | NODE_FOLDER));
  int result = 0;
  bool endParse = false;
  std::optional<ItemTimes> times;
  ForEachAttribute(record, [&](const Attribute& attribute) {
    switch (attribute.type) {
      case mft::ATTR_STANDARD_INFORMATION: {
        const RecordBytes value = ResidentValue(record, attribute);
        node.createDate = DosDateFromFileTime(le::U64(value, SI_CREATED));
        node.accessDate = DosDateFromFileTime(le::U64(value, SI_MODIFIED));
        times = ItemTimes{
            InstantFromFileTime(le::U64(value, SI_CREATED)), InstantFromFileTime(le::U64(value, SI_MODIFIED)),
            InstantFromFileTime(le::U64(value, SI_ACCESSED)), InstantFromFileTime(le::U64(value, SI_RECORD_CHANGED))};
        return true;
      }
      case mft::ATTR_ATTRIBUTE_LIST: {
        if (attribute.nonResident != 0) {
          result = ScanListClusters(s, AttributeRuns(record, attribute), node, attribute.dataSize);
        } else {
          const ListOutcome outcome = WalkResidentList(s, ResidentValue(record, attribute), node);
          if (outcome.endParse) {
            endParse = true;
            return false;
          }
          result = outcome.result;
        }
        if (result == 0 || !folder) return false;
        // A folder goes on to its other attributes. It is an item when it has a name by now: a file name
        // met later is passed over, so a name taken from the list must count here.
        result = HasName(node) ? 1 : 0;
        return true;
      }
      case mft::ATTR_FILE_NAME: {
        if (HasName(node)) return true;
        if (const std::optional<FileNameValue> name = ReadFileName(record, attribute)) {
          TakeFileName(s.tree, *name, node);
          result = 1;
        }
        return true;
      }
      case mft::ATTR_DATA: {
        if (attribute.HasName()) return true;
        if (folder) {
          result = 0;
          return false;
        }
        node.size = attribute.nonResident != 0 ? attribute.dataSize : attribute.valueLength;
        result = 1;
        return false;
      }
      case mft::ATTR_INDEX_ROOT: {
        if (!folder) {
          result = 0;
          return false;
        }
        const RecordBytes value = ResidentValue(record, attribute);
        const std::uint32_t total = le::U32(value, IR_ENTRIES_TOTAL);
        if (le::U32(value, IR_INDEXED_TYPE) == mft::ATTR_FILE_NAME && total == le::U32(value, IR_ENTRIES_ALLOCATED) &&
            total > IR_EMPTY_ENTRIES_MAX && le::Fits(value, IR_FIRST_ENTRY_PARENT, 4)) {
          node.id = le::U32(value, IR_FIRST_ENTRY_PARENT);
        }
        return false;
      }
      default:
        return true;
    }
  });
  if (endParse) return 0;
  // Kept once the name is known, so that the name's pool entry holds them.
  if (times) s.tree.SetTimes(node, *times);
  // The system files are not listed, nor the root folder (its own parent). An id of 0 is not known yet,
  // so a parent reference of 0 does not count as the root: such an item goes under "Lost".
  if (HasName(node) && (IsSystemName(NameText(node.name)) || (node.id != 0 && node.parentId == node.id))) {
    node.name = NodeName{};
    node.nameLength = 0;
    return 0;
  }
  return result;
}

int NameFromExtension(ScanSession& s, const ListEntry& entry, NODE& node) {
  std::vector<std::uint8_t>& record = ExtensionRecordBuffer();
  if (!ReadExtensionRecord(s, entry, record)) return 0;
  int result = 0;
  ForEachAttribute(record, [&](const Attribute& attribute) {
    if (attribute.type > mft::ATTR_FILE_NAME) return false;
    if (attribute.type != mft::ATTR_FILE_NAME) return true;
    if (const std::optional<FileNameValue> name = ReadFileName(record, attribute)) {
      result = 1;
      if (!HasName(node)) TakeFileName(s.tree, *name, node);
    }
    return true;
  });
  return result;
}

int SizeFromExtension(ScanSession& s, const ListEntry& entry, NODE& node) {
  std::vector<std::uint8_t>& record = ExtensionRecordBuffer();
  if (!ReadExtensionRecord(s, entry, record)) return 0;
  int result = 0;
  ForEachAttribute(record, [&](const Attribute& attribute) {
    if (attribute.type != mft::ATTR_DATA) return true;
    if (attribute.nonResident != 0) {
      if (attribute.lastVcn != LAST_VCN_NONE && attribute.dataSize != 0 && attribute.startVcn == 0) {
        node.size = attribute.dataSize;
        result = 1;
      }
    } else if (attribute.valueLength != 0) {
      node.size = attribute.valueLength;
      result = 1;
    }
    return false;
  });
  return result;
}

int ScanListClusters(ScanSession& s, const RunList& runs, NODE& node, std::uint64_t dataSize) {
  const std::vector<std::uint8_t> list = ReadNonResidentList(s, runs, dataSize);
  int result = 0;
  std::size_t offset = 0;
  while (const std::optional<ListEntry> entry = ReadListEntry(list, offset)) {
    if (entry->type == mft::ATTR_FILE_NAME) {
      if (!HasName(node)) result = NameFromExtension(s, *entry, node);
    } else if (entry->type == mft::ATTR_DATA) {
      if (IsUnnamedFirstData(*entry)) return SizeFromExtension(s, *entry, node);
    } else if (entry->type < mft::ATTR_STANDARD_INFORMATION || entry->type > LIST_PASSED_TYPE_MAX) {
      break;
    }
    if (entry->length < LIST_ENTRY_MIN_SIZE) break;
    offset += entry->length;
  }
  return result;
}

}  // namespace vqu
