#pragma once
// In-memory NTFS for tests: MFT records with their update-sequence protection, the common attributes,
// run-list encoding, and whole small volume images that OpenImageVolume recognises.
//
// Records:
//   RecordBuilder r(12);                       // record number 12, NTFS 3.1, 1024 bytes, 512-byte sectors
//   r.StandardInformation(FileTimeOf(2021, 3, 4), FileTimeOf(2022, 5, 6))
//    .FileName(5, u"notes.txt")                // parent record 5, Win32 namespace
//    .ResidentData(bytes);
//   std::vector<std::uint8_t> bytes = r.Build();  // protected: CheckMftRecord repairs it back
//
// Volumes:
//   NtfsVolumeBuilder v;                       // 4 MiB, 4 KiB clusters, MFT of 256 records at cluster 16
//   v.AddRootFolder();
//   v.AddFolder(64, 5, u"docs");
//   v.AddFile(65, 64, u"a.bin", content);      // resident when small, else clusters from WriteData
//   v.WriteImage(dir / "ntfs.img");            // boot sector, backup, $MFT record 0, mirror
//
// Record 0 ($MFT, with the volume's MFT run list) is made by WriteImage unless the test put its own.
// A fragmented MFT (VolumeLayout::mftExtensionRecords) keeps its first run in record 0 and spreads the
// other runs over extension records, reached through a resident or non-resident attribute list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/mft.h"

namespace vqu {

namespace ntfs_test {

inline constexpr std::uint8_t NAMESPACE_POSIX = 0;
inline constexpr std::uint8_t NAMESPACE_WIN32 = 1;
inline constexpr std::uint8_t NAMESPACE_DOS = 2;
inline constexpr std::uint8_t NAMESPACE_WIN32_AND_DOS = 3;

inline constexpr std::uint16_t IN_USE = 1;
inline constexpr std::uint16_t DIRECTORY = 2;
inline constexpr std::uint16_t ATTR_FLAG_COMPRESSED = 0x0001;
inline constexpr std::uint16_t ATTR_FLAG_SPARSE = 0x8000;

// NTFS 3.0 records keep the update-sequence array at 0x2A; 3.1 ones at 0x30, after their own number.
enum class RecordLayout { Ntfs30, Ntfs31 };

// A file reference: the record number in the low 48 bits, a sequence number above.
std::uint64_t FileReference(std::uint32_t record, std::uint16_t sequence = 1);
// A FILETIME at noon UTC of the given day.
std::uint64_t FileTimeOf(int year, unsigned month, unsigned day);

// The mapping-pairs array of `runs` with its terminating 0 (a run whose lcn is 0 is written sparse).
std::vector<std::uint8_t> EncodeRuns(const RunList& runs);

// Attribute values.
std::vector<std::uint8_t> StandardInformationValue(std::uint64_t created, std::uint64_t modified);
std::vector<std::uint8_t> FileNameValue(std::uint64_t parentReference, std::u16string_view name,
                                        std::uint8_t nameSpace = NAMESPACE_WIN32);
// An index root over `indexedType`. With `firstEntryParent`, one file-name entry whose parent reference
// is that value precedes the end entry; `allocatedExtra` makes the allocated size differ from the total.
std::vector<std::uint8_t> IndexRootValue(std::uint32_t indexedType = mft::ATTR_FILE_NAME,
                                         std::optional<std::uint64_t> firstEntryParent = std::nullopt,
                                         std::uint32_t allocatedExtra = 0);

struct ListEntryPlan {
  std::uint32_t type = 0;
  std::uint64_t startVcn = 0;
  std::uint64_t fileReference = 0;  // use FileReference(record)
  std::uint16_t attributeId = 0;
  std::u16string name = {};
};
std::vector<std::uint8_t> AttributeListValue(const std::vector<ListEntryPlan>& entries);

// One attribute as laid into a record.
struct AttributePlan {
  std::uint32_t type = 0;
  std::u16string name = {};
  std::uint16_t flags = 0;
  std::optional<std::uint16_t> id = {};  // default: the attribute's position in the record
  bool nonResident = false;
  // Resident.
  std::vector<std::uint8_t> value = {};
  // Non-resident. lastVcn defaults to startVcn + clusters of `runs` - 1; the mapping pairs default to
  // EncodeRuns(runs); compressionUnit is the exponent (4 for compressed data).
  RunList runs = {};
  std::uint64_t startVcn = 0;
  std::optional<std::uint64_t> lastVcn = {};
  std::uint64_t dataSize = 0;
  std::uint64_t allocatedSize = 0;
  std::optional<std::uint64_t> initializedSize = {};  // default: the data size
  std::uint16_t compressionUnit = 0;
  std::optional<std::vector<std::uint8_t>> mappingPairs = {};
};

struct RecordPlan {
  RecordLayout layout = RecordLayout::Ntfs31;
  std::uint32_t size = 1024;
  // The update-sequence stride: 512 on every real volume, whatever its sector size.
  std::uint32_t bytesPerSector = 512;
  std::uint32_t number = 0;
  std::uint16_t flags = IN_USE;
  std::uint64_t baseRecord = 0;
  std::uint16_t updateSequence = 0x0001;
  std::vector<AttributePlan> attributes = {};
  bool endMarker = true;
};

// Lays out a record and protects it: the last two bytes of every sector go into the update-sequence
// array and are replaced by the update-sequence number, so CheckMftRecord's repair gives the record back.
std::vector<std::uint8_t> BuildRecord(const RecordPlan& plan);

class RecordBuilder {
 public:
  explicit RecordBuilder(std::uint32_t number, RecordLayout layout = RecordLayout::Ntfs31, std::uint32_t size = 1024,
                         std::uint32_t bytesPerSector = 512);

  RecordBuilder& Flags(std::uint16_t flags);
  RecordBuilder& BaseRecord(std::uint64_t reference);
  RecordBuilder& Add(AttributePlan attribute);
  RecordBuilder& StandardInformation(std::uint64_t created, std::uint64_t modified);
  RecordBuilder& FileName(std::uint32_t parent, std::u16string_view name, std::uint8_t nameSpace = NAMESPACE_WIN32);
  RecordBuilder& ResidentData(std::span<const std::uint8_t> content, std::u16string_view streamName = {});
  RecordBuilder& NonResidentData(const RunList& runs, std::uint64_t dataSize, std::u16string_view streamName = {},
                                 std::uint16_t flags = 0);
  RecordBuilder& IndexRoot(std::optional<std::uint32_t> firstEntryParent = std::nullopt);
  RecordBuilder& ResidentAttributeList(const std::vector<ListEntryPlan>& entries);
  RecordBuilder& NonResidentAttributeList(const RunList& runs, std::uint64_t dataSize);

  std::vector<std::uint8_t> Build() const { return BuildRecord(plan); }
  RecordPlan plan;
};

enum class AttributeListKind { None, Resident, NonResident };

struct VolumeLayout {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 8;
  std::uint32_t mftRecordSize = 1024;
  RecordLayout recordLayout = RecordLayout::Ntfs31;
  std::uint64_t totalSectors = 8192;  // the image's size in sectors; the boot sector's count is one less
  // The MFT's data runs (lcn 0: a sparse run). Default: 64 clusters at cluster 16.
  RunList mftRuns = {{64, 16}};
  std::uint64_t mirrorCluster = 8;
  // When not empty, record 0's $DATA holds the first run only and each further run goes, in order, into
  // one of these records (which must lie in the first run), reached through record 0's attribute list.
  std::vector<std::uint32_t> mftExtensionRecords = {};
  AttributeListKind mftAttributeList = AttributeListKind::Resident;
  std::uint64_t serialNumber = 0x1234'5678'9ABC'DEF0;
};

class NtfsVolumeBuilder {
 public:
  explicit NtfsVolumeBuilder(VolumeLayout layout = {});

  const VolumeLayout& layout() const { return layout_; }
  std::uint32_t BytesPerCluster() const;

  // A record builder with the volume's record layout and size.
  RecordBuilder NewRecord(std::uint32_t number) const;
  // Places a record (as built) into the MFT; the record must lie in a non-sparse run.
  void PutRecord(std::uint32_t number, std::span<const std::uint8_t> record);
  void PutRecord(const RecordBuilder& record) { PutRecord(record.plan.number, record.Build()); }

  // Record 5: the root folder ".", its own parent.
  void AddRootFolder();
  // A folder record (in use unless flags say otherwise) with $STANDARD_INFORMATION, a Win32 $FILE_NAME
  // and an empty index root.
  void AddFolder(std::uint32_t number, std::uint32_t parent, std::u16string_view name,
                 std::uint16_t flags = IN_USE | DIRECTORY);
  // A file record with its unnamed $DATA: resident up to 256 bytes, otherwise in clusters of WriteData.
  void AddFile(std::uint32_t number, std::uint32_t parent, std::u16string_view name,
               std::span<const std::uint8_t> content, std::uint16_t flags = IN_USE);

  // Clusters handed out after the MFT, its mirror and the attribute list, one run per call.
  std::uint64_t AllocateClusters(std::uint64_t count);
  // Copies `content` into newly allocated clusters; returns their run (empty for no content).
  RunList WriteData(std::span<const std::uint8_t> content);
  void WriteClusters(std::uint64_t lcn, std::span<const std::uint8_t> bytes);

  // Byte offset in the image of an MFT record's first byte, or nothing when no non-sparse run covers it.
  std::optional<std::uint64_t> RecordOffset(std::uint32_t number) const;
  // (image offset, length) of each piece of a record: more than one when it straddles runs (clusters
  // smaller than records); empty when a hole or the MFT's end cuts it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> RecordPieces(std::uint32_t number) const;

  // Writes record 0 (unless put), the extension records of a fragmented MFT, the mirror and both boot
  // sectors; returns the image. Image() after that gives the bytes for further damage.
  std::vector<std::uint8_t>& Finish();
  std::vector<std::uint8_t>& Image() { return image_; }
  // Finish (once) and write the image to `path`.
  void WriteImage(const std::filesystem::path& path);

  // Standard dates of AddFolder/AddFile records.
  std::uint64_t created = 0;
  std::uint64_t modified = 0;

 private:
  void WriteMftRecordZero();
  std::vector<std::uint8_t> BootSector() const;

  VolumeLayout layout_;
  std::vector<std::uint8_t> image_;
  std::vector<bool> recordPut_;
  std::uint64_t nextFreeCluster_ = 0;
  std::uint64_t attributeListCluster_ = 0;
  bool finished_ = false;
};

}  // namespace ntfs_test

}  // namespace vqu
