// A mapping-pairs array: DecodeRuns, then the decoded runs as the MFT's run list (record-to-sector
// mapping) and as a file's data runs, copied plainly and as compression units from a small volume.

#include <algorithm>

#include "engine/content.h"
#include "engine/content_io.h"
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
constexpr std::uint64_t VOLUME_SECTORS = 2048;
constexpr std::uint8_t SECTORS_PER_RECORD[] = {2, 1, 8, 0};
// The copied file's size is the input's 16-bit value times this: at most 256 KiB, so a copy stays cheap.
constexpr std::uint64_t SIZE_UNIT = 4;

}  // namespace

int FuzzDecodeRuns(FuzzInput input) {
  FuzzSession session;
  InputReader reader(input);
  const std::uint8_t start = reader.U8();
  const std::uint8_t geometry = reader.U8();
  // Real compression units are 2^4 clusters; up to 2^7 tries larger ones without megabytes of buffers.
  const unsigned exponent = reader.U8() & 7;
  const std::uint64_t fileSize = reader.U16() * SIZE_UNIT;
  const FuzzInput pairs = reader.Rest();

  RunList runs;
  DecodeRuns(pairs, start, runs);
  const std::size_t available = start < pairs.size() ? pairs.size() - start : 0;
  FuzzCheck(runs.size() <= available / 2, "more runs than the mapping pairs' bytes can hold");

  MemoryImage& image = SharedImage();
  if (!image.OpenUnrecognized()) return 0;
  image.Reset(VOLUME_SECTORS * SECTOR);
  image.Write(0, input);
  VOLUME& v = TestSession().volume;
  v.fsType = FS_NTFS;
  v.bytesPerSector = SECTOR;
  v.sectorsPerCluster = static_cast<std::uint8_t>(1U << (geometry & 3));
  v.bytesPerCluster = static_cast<std::uint32_t>(SECTOR) * v.sectorsPerCluster;
  v.sectorsPerMftRecord = SECTORS_PER_RECORD[(geometry >> 3) & 3];
  v.mftRecordSize = static_cast<std::uint16_t>(v.sectorsPerMftRecord * SECTOR);
  v.totalSectors = VOLUME_SECTORS;

  TestSession().mftRuns = runs;
  // Records the runs' clusters can hold in all, whatever runs they straddle.
  std::uint64_t clusters = 0;
  for (const Run& run : runs) clusters += run.clusters;
  // A record size of 0 maps no record at all.
  const std::uint64_t records = v.sectorsPerMftRecord == 0 ? 0 : clusters * v.sectorsPerCluster / v.sectorsPerMftRecord;
  for (const std::uint64_t number :
       {std::uint64_t{0}, std::uint64_t{5}, records / 2, records, records + 1, std::uint64_t{0xFFFFFFFF}}) {
    const auto sector = MftRecordSector(TestSession(), static_cast<std::uint32_t>(number));
    FuzzCheck(!sector || static_cast<std::uint32_t>(number) < records, "a record past the runs was mapped");
  }

  for (const bool compressed : {false, true}) {
    DescriptorSink output(NullOutput());
    CopyTarget copy(TestSession().job, output, fileSize);
    try {
      if (compressed) {
        CopyCompressedRuns(TestSession(), copy, runs, exponent);
      } else {
        CopyRuns(TestSession(), copy, runs);
      }
    } catch (const UserAbort&) {
      // A fatal read ends the copy as it ends the job that runs it.
    } catch (const WriteFailed&) {
      FuzzCheck(false, "a write to the null output failed");
    }
    FuzzCheck(copy.Written() <= fileSize, "a copy wrote more than the file's size");
  }
  return 0;
}

}  // namespace vqu
