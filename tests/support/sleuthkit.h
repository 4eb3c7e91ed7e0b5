#pragma once
// The Sleuth Kit as an oracle: the files `fls` lists on an image and their bytes through `icat`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vqu {

struct PeerFile {
  std::string path;  // from the volume root, as fls -p prints it
  std::string address;
  bool deleted = false;
  std::uint64_t size = 0;
};

// Regular files below the root (fls -r -p -l, live then deleted), without The Sleuth Kit's virtual
// files ($MBR, $FAT1, $OrphanFiles...). An empty list and a failed test when fls fails. A volume inside a
// disk image starts `sectorOffset` sectors of 512 bytes in.
std::vector<PeerFile> SleuthKitFiles(const std::filesystem::path& image, std::uint64_t sectorOffset = 0);

// The bytes icat gives for a file (icat -r for a deleted one, which reads on from its first cluster).
std::vector<std::uint8_t> SleuthKitBytes(const std::filesystem::path& image, const PeerFile& file,
                                         std::uint64_t sectorOffset = 0);

// A path from fls matched to the scan's: a deleted 8.3 name lost its first byte, which The Sleuth Kit
// shows as "_" and the scan as "X". Returns the path with that first character as the scan shows it.
std::string ScanPathOfDeleted(std::string path);

}  // namespace vqu
