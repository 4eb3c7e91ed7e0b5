// Boot sectors: the three tests, the geometry both paths take from a recognised sector, and the drive
// path's recognition of an image that starts with the sector.

#include "engine/boot_sector.h"

#include <algorithm>
#include <vector>

#include "engine/mft.h"
#include "engine/volume.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/test_session.h"

namespace vqu {

namespace {

// The image around the sector: room for the FAT32 backup at sector 6 and an NTFS backup at the end.
constexpr std::uint64_t IMAGE_SECTORS = 64;

// The clusters of a FAT volume lie in its sectors after the reserved sectors and the two FATs; a damaged
// count must give fewer clusters, never a wrapped-around number.
void CheckFatClusters(const VOLUME& v) {
  FuzzCheck(v.sectorsPerCluster != 0, "a recognised FAT volume has sectors per cluster");
  const std::uint64_t total = v.totalSectors & 0xFFFFFFFF;
  const std::uint64_t dataSectors = total > v.dataStart ? total - v.dataStart : 0;
  FuzzCheck(static_cast<std::uint64_t>(v.clusterCount) * v.sectorsPerCluster <= dataSectors,
            "the clusters of a FAT volume fit in its data area");
}

}  // namespace

int FuzzBootSector(FuzzInput input) {
  FuzzSession session;
  const std::uint8_t fsType = DetectBootSector(input);
  const bool fat16 = TestFat16BootSector(input);
  const bool fat32 = TestFat32BootSector(input);
  const bool ntfs = TestNtfsBootSector(input);
  FuzzCheck(input.size() >= BOOT_SECTOR_SIZE || (!fat16 && !fat32 && !ntfs), "a short buffer passed a test");
  FuzzCheck(fsType == (fat16   ? FS_FAT16
                       : fat32 ? FS_FAT32
                       : ntfs  ? FS_NTFS
                               : FS_NONE),
            "DetectBootSector takes the first test that holds");
  FuzzCheck(IsFat16BootSector(input) == fat16 && IsFat32BootSector(input) == fat32 && IsNtfsBootSector(input) == ntfs,
            "the volume's tests are the boot-sector tests");
  const std::uint32_t imageSectorSize = ImageSectorSize(input);
  FuzzCheck(imageSectorSize == 512 || imageSectorSize == 1024 || imageSectorSize == 2048 || imageSectorSize == 4096,
            "an image has 512- to 4096-byte sectors");

  for (const std::uint16_t bytesPerSector : {512, 4096}) {
    VOLUME drive;
    drive.bytesPerSector = bytesPerSector;
    FuzzCheck(FillVolumeFromBootSector(input, drive) == (fsType != FS_NONE), "the fill follows the tests");
    FuzzCheck(drive.bytesPerSector == bytesPerSector, "the drive path keeps the system's sector size");
    if (fsType == FS_FAT16 || fsType == FS_FAT32) CheckFatClusters(drive);
  }
  if (fsType != FS_NONE) {
    VOLUME lost;
    FillLostVolumeFromBootSector(input, fsType, lost);
    FuzzCheck(lost.fsType == fsType, "the lost fill keeps the file system");
    if (fsType != FS_NTFS) CheckFatClusters(lost);
  }

  // The image path: the sector (padded to a whole sector) at 0, as a medium of IMAGE_SECTORS sectors.
  MemoryImage& image = SharedImage();
  const std::uint64_t sectorBytes = imageSectorSize;
  image.Reset(IMAGE_SECTORS * sectorBytes);
  image.Write(0, input.first(std::min<std::size_t>(input.size(), sectorBytes)));
  if (image.OpenRecognized()) {
    FuzzCheck(TestSession().volume.fsType == fsType || fsType == FS_NONE, "recognition follows the tests");
    if (TestSession().volume.fsType == FS_FAT16 || TestSession().volume.fsType == FS_FAT32) {
      for (std::uint32_t cluster : {2U, 3U, TestSession().volume.clusterCount})
        FatClusterSector(TestSession().volume, cluster);
    } else {
      for (std::uint32_t record : {0U, 5U, 1000U}) MftRecordSector(TestSession(), record);
    }
  }
  return 0;
}

}  // namespace vqu
