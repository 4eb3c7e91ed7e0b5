// One MFT record: CheckMftRecord with its update-sequence fixups, then, for a checked base record, the
// sweep's parse of it and the views every NTFS reader takes of its attributes. No volume is open, so
// lookups of extension records find nothing.

#include <algorithm>
#include <vector>

#include "engine/content.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/ntfs_scan.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint32_t RECORD_SIZES[] = {1024, 4096, 512, 2048};
constexpr std::uint32_t SECTOR_SIZES[] = {512, 4096, 1024, 256};

void CheckAttributeViews(RecordBytes record) {
  ForEachAttribute(record, [&](const Attribute& attribute) {
    FuzzCheck(attribute.offset + attribute.length <= record.size(), "an attribute passes the record's end");
    const RecordBytes value = ResidentValue(record, attribute);
    FuzzCheck(value.empty() ||
                  (value.data() >= record.data() && value.data() + value.size() <= record.data() + record.size()),
              "a resident value lies outside the record");
    if (attribute.nonResident == 1) {
      const RunList runs = AttributeRuns(record, attribute);
      // Each run takes at least two bytes of the attribute's mapping pairs.
      FuzzCheck(runs.size() <= attribute.length / 2, "more runs than the attribute's bytes can hold");
    }
    if (attribute.type == mft::ATTR_ATTRIBUTE_LIST) {
      const std::vector<ListEntry> entries = CollectListEntries(TestSession(), record, attribute);
      if (attribute.nonResident == 0) {
        FuzzCheck(entries.size() <= attribute.length / LIST_ENTRY_MIN_SIZE + 1, "more list entries than bytes");
      }
    }
    return true;
  });
}

}  // namespace

int FuzzMftRecord(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const std::uint8_t config = reader.U8();
  const std::uint32_t size = RECORD_SIZES[config & 3];
  const std::uint32_t bytesPerSector = SECTOR_SIZES[(config >> 2) & 3];
  const FuzzInput bytes = reader.Rest();
  // The record buffer: the input, cut or padded with zeros to the record size (a shorter buffer must
  // be refused, so that case is tried as it is).
  std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
  if ((config & 0x10) == 0) record.resize(size, 0);
  if (!CheckMftRecord(record, size, bytesPerSector)) return 0;
  FuzzCheck(record.size() >= size, "a buffer shorter than the record passed the check");
  const RecordBytes checked = RecordBytes(record).first(size);
  const MftHeader header = ReadMftHeader(checked);
  FuzzCheck(header.bytesInUse <= size && header.firstAttribute < size, "a checked header points past the record");

  TestSession().volume.mftRecordSize = static_cast<std::uint16_t>(size);
  TestSession().volume.bytesPerSector = static_cast<std::uint16_t>(bytesPerSector);
  CheckAttributeViews(checked);
  NODE node;
  const int result = ParseMftRecord(TestSession(), checked, node);
  FuzzCheck(result == 0 || result == 1, "ParseMftRecord returns 0 or 1");
  FuzzCheck(node.name.size() % 256 == node.nameLength, "nameLength is the name's length modulo 256");
  return 0;
}

}  // namespace vqu
