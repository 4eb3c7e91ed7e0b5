#pragma once
// A small FAT16/FAT32 image made in memory, for damaged cases no formatter would write: boot sector,
// FAT entries and directory entries (short, long-name, deleted) placed byte by byte.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqu {

using DirEntry = std::array<std::uint8_t, 32>;

// A short entry; `name83` is the 11-byte name field as stored ("README  TXT").
DirEntry ShortEntry(std::string_view name83, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size = 0,
                    std::uint16_t createDate = 0, std::uint16_t accessDate = 0);
// The "." and ".." entries that open a folder's first cluster.
DirEntry DotEntry(std::uint32_t cluster, std::uint16_t createDate);
DirEntry DotDotEntry(std::uint32_t cluster, std::uint16_t createDate);
// One long-name entry holding exactly the 13 given characters (no NUL or padding added).
DirEntry LongNameEntry(std::uint8_t sequence, std::u16string_view thirteen);
// The long-name entries of `name` in disk order (last piece first), padded as formatters do.
std::vector<DirEntry> LongNameEntries(std::u16string_view name);
// The entry with its first byte overwritten by the deleted mark.
DirEntry Deleted(DirEntry entry);

constexpr std::uint8_t ATTR_FILE = 0x20;  // archive
constexpr std::uint8_t ATTR_DIR = 0x10;
constexpr std::uint8_t ATTR_LABEL = 0x08;
constexpr std::uint8_t ATTR_LFN = 0x0F;

class FatImageBuilder {
 public:
  // FAT16: 65,600 sectors of 512 bytes (its 32-bit sector count needs a non-zero high half), 4 sectors
  // per cluster. FAT32: 20,480 sectors of 512 bytes, 1 sector per cluster.
  explicit FatImageBuilder(std::uint8_t fsType);

  std::uint8_t FsType() const { return fsType_; }
  std::uint32_t ClusterCount() const { return clusterCount_; }
  std::size_t ClusterBytes() const { return static_cast<std::size_t>(sectorsPerCluster_) * SECTOR; }
  std::uint64_t ClusterOffset(std::uint32_t cluster) const;
  // FAT16: the fixed root directory; FAT32: cluster 2.
  std::uint64_t RootOffset() const;
  std::uint64_t FatOffset() const { return static_cast<std::uint64_t>(reserved_) * SECTOR; }
  std::uint64_t DataOffset() const;
  // The saved image's size.
  std::uint64_t ImageBytes() const { return std::uint64_t{totalSectors_} * SECTOR; }

  // Sets the entry in both FATs.
  void SetFat(std::uint32_t cluster, std::uint32_t value);
  // Sets the entry in the second FAT only.
  void SetSecondFat(std::uint32_t cluster, std::uint32_t value);
  // Links the clusters in order and ends the chain with the end marker.
  void Chain(std::initializer_list<std::uint32_t> clusters);

  void WriteBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void WriteEntries(std::uint64_t offset, std::span<const DirEntry> entries);
  // A folder's first cluster: "." and ".." followed by `entries`.
  void WriteFolder(std::uint32_t cluster, std::uint32_t parentCluster, std::uint16_t createDate,
                   std::span<const DirEntry> entries);
  void Fill(std::uint64_t offset, std::size_t length, std::uint8_t value);

  // Writes the image (sparse up to its full size) to dir/name and returns its path.
  std::filesystem::path Save(const std::filesystem::path& dir, const std::string& name = "fat.img") const;
  // Saves and opens the image as the scanned volume, as a logical drive.
  bool SaveAndOpen(const std::filesystem::path& dir);

  static constexpr std::uint32_t SECTOR = 512;

 private:
  std::uint8_t fsType_;
  std::uint8_t sectorsPerCluster_;
  std::uint16_t reserved_;
  std::uint32_t fatSize_;
  std::uint32_t totalSectors_;
  std::uint32_t clusterCount_;
  std::vector<std::uint8_t> bytes_;

  void WriteFatEntry(std::uint64_t fatOffset, std::uint32_t cluster, std::uint32_t value);
};

}  // namespace vqu
