// A small NTFS volume whose MFT and other clusters come from the input: LoadMftRuns (the MFT's own run
// list, through an attribute list and extension records when record 0 has one), the attribute lists of
// every record (resident, or non-resident and read from the volume, pointing anywhere, themselves
// included), the MFT sweep with its extension-record lookups, and the copy and preview of every found
// file. Clusters and records are 1 KiB, so record n of the MFT is cluster MFT + n:
//
//   u32 MFT cluster | u16 MFT records | { u32 cluster | u16 length | bytes } ...

#include <algorithm>
#include <vector>

#include "engine/content.h"
#include "engine/mft.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

constexpr std::uint16_t SECTOR = 512;
constexpr std::uint8_t SECTORS_PER_CLUSTER = 2;
constexpr std::uint32_t RECORD_BYTES = 1024;
constexpr std::uint32_t MAX_MFT_CLUSTER = 65536;
constexpr std::uint32_t MAX_RECORDS = 1024;
// The volume: the MFT and this many clusters after it (zeros unless patched).
constexpr std::uint64_t SPARE_CLUSTERS = 4096;
// Files copied per scan (see CopyFoundFiles).
constexpr std::size_t MAX_COPIES = 8;
// Files up to this size are copied; the volume is far smaller.
constexpr std::uint64_t COPY_LIMIT = 1024 * 1024;

void SetGeometry(std::uint64_t mftCluster, std::uint32_t records) {
  VOLUME& v = TestSession().volume;
  v.fsType = FS_NTFS;
  v.bytesPerSector = SECTOR;
  v.sectorsPerCluster = SECTORS_PER_CLUSTER;
  v.bytesPerCluster = SECTOR * SECTORS_PER_CLUSTER;
  v.mftCluster = mftCluster;
  v.mftMirrorCluster = mftCluster + records;
  v.mftRecordSize = RECORD_BYTES;
  v.sectorsPerMftRecord = RECORD_BYTES / SECTOR;
  v.totalSectors = (mftCluster + records + SPARE_CLUSTERS) * SECTORS_PER_CLUSTER;
}

void CheckListsOfEveryRecord(std::uint32_t records) {
  std::vector<std::uint8_t> record;
  for (std::uint32_t n = 0; n < records; ++n) {
    if (!ReadCheckedRecord(TestSession(), ClusterSectorOnVolume(TestSession(), TestSession().volume.mftCluster + n),
                           record))
      continue;
    ForEachAttribute(record, [&](const Attribute& attribute) {
      if (attribute.type != mft::ATTR_ATTRIBUTE_LIST) return true;
      const std::vector<ListEntry> entries = CollectListEntries(TestSession(), record, attribute);
      FuzzCheck(entries.size() <= MAX_ATTRIBUTE_LIST_BYTES / LIST_ENTRY_MIN_SIZE + 1,
                "an attribute list gave more entries than its bounded size holds");
      return true;
    });
  }
}

}  // namespace

int FuzzAttributeList(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const std::uint64_t mftCluster = reader.U32() % MAX_MFT_CLUSTER;
  const std::uint32_t records = std::clamp<std::uint32_t>(reader.U16(), 1, MAX_RECORDS);

  MemoryImage& image = SharedImage();
  if (!image.OpenUnrecognized()) return 0;
  SetGeometry(mftCluster, records);
  const std::uint64_t clusterBytes = TestSession().volume.bytesPerCluster;
  image.Reset(TestSession().volume.totalSectors * SECTOR);
  while (!reader.AtEnd()) {
    const std::uint64_t cluster = reader.U32();
    const std::uint16_t length = reader.U16();
    image.Write(cluster * clusterBytes, reader.Take(length));
  }

  try {
    if (!LoadMftRuns(TestSession())) {
      // Without a usable record 0 the records are still swept, as if $MFT had named them.
      TestSession().mftRuns = {{records, mftCluster}};
    }
    // Every run of the MFT's run list comes from the mapping pairs of some record: a list assembled
    // from more runs than the volume has bytes repeats the same records over and over.
    FuzzCheck(TestSession().mftRuns.size() <= image.Size() / 2, "the MFT's run list is larger than the volume");
    CheckListsOfEveryRecord(records);
  } catch (const UserAbort&) {
    // A fatal read ends the job that reads; the engine's own entry points catch it the same way.
  }
  ScanVolume(TestSession(), SCAN_LOGICAL_DRIVE, nullptr);
  CopyFoundFiles(MAX_COPIES, COPY_LIMIT, true);
  return 0;
}

}  // namespace vqu
