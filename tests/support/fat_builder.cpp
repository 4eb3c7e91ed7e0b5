/*
 * Builds small FAT16 or FAT32 volumes in memory for tests, byte by byte, so that a test can lay
 * out exactly the entries, chains and data it needs. The free functions make 32-byte directory
 * entries; the builder's constructor writes a boot sector and the first FAT entries, and later
 * calls add folders, chains and contents at byte offsets. Entries and FAT links are independent:
 * writing a folder or file data allocates nothing, so the test links clusters itself. Saving
 * writes the bytes and extends the file to the full volume size.
 */
#include "support/fat_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "engine/volume.h"
#include "support/images.h"

namespace vqu {

namespace {

void Put16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  Put16(bytes, offset, static_cast<std::uint16_t>(value));
  Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// A long-name entry holds its 13 UTF-16 units in runs of 5, 6 and 2, stepping round the attribute,
// type and checksum bytes at 11 to 13 and the cluster field at 26.
constexpr std::size_t LONG_NAME_OFFSETS[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

// The name goes in raw, without splitting at a dot: the caller pads it, as in "README  TXT".
// Shorter names are filled with spaces and longer ones cut at 11 bytes.
DirEntry ShortEntry(std::string_view name83, std::uint8_t attributes, std::uint32_t cluster, std::uint32_t size,
                    std::uint16_t createDate, std::uint16_t accessDate) {
  DirEntry entry{};
  std::fill_n(entry.begin(), 11, ' ');
  std::copy_n(name83.begin(), std::min<std::size_t>(name83.size(), 11), entry.begin());
  entry[11] = attributes;
  Put16(entry, 16, createDate);
  Put16(entry, 18, accessDate);
  // The cluster number is split, high half at 20 and low half at 26: 0x00012345 is stored as
  // 0x0001 and 0x2345.
  Put16(entry, 20, static_cast<std::uint16_t>(cluster >> 16));
  Put16(entry, 26, static_cast<std::uint16_t>(cluster));
  Put32(entry, 28, size);
  return entry;
}

DirEntry DotEntry(std::uint32_t cluster, std::uint16_t createDate) {
  return ShortEntry(".", ATTR_DIR, cluster, 0, createDate, createDate);
}

DirEntry DotDotEntry(std::uint32_t cluster, std::uint16_t createDate) {
  return ShortEntry("..", ATTR_DIR, cluster, 0, createDate, createDate);
}

DirEntry LongNameEntry(std::uint8_t sequence, std::u16string_view thirteen) {
  DirEntry entry{};
  entry[0] = sequence;
  entry[11] = ATTR_LFN;
  for (std::size_t i = 0; i < 13 && i < thirteen.size(); ++i) Put16(entry, LONG_NAME_OFFSETS[i], thirteen[i]);
  return entry;
}

// Entries come out in disk order, last piece first, ready to stand before their short entry. A
// 20-character name gives two: 0x42 with the last 7 characters, then 0x01 with the first 13. An
// empty name gives none.
std::vector<DirEntry> LongNameEntries(std::u16string_view name) {
  const std::size_t pieces = (name.size() + 12) / 13;
  std::vector<DirEntry> entries;
  for (std::size_t piece = pieces; piece-- > 0;) {
    std::u16string chars(name.substr(piece * 13, 13));
    // The terminator is added only to a piece that is not full, so a name of exactly 13 characters
    // has none; 0xFFFF fills what follows it.
    if (chars.size() < 13) chars.push_back(u'\0');
    while (chars.size() < 13) chars.push_back(u'\uFFFF');
    auto sequence = static_cast<std::uint8_t>(piece + 1);
    if (piece + 1 == pieces) sequence |= 0x40;
    entries.push_back(LongNameEntry(sequence, chars));
  }
  return entries;
}

// Only the first byte changes, so cluster and size survive as on a real deletion; in a long-name
// entry this overwrites the sequence number.
DirEntry Deleted(DirEntry entry) {
  entry[0] = 0xE5;
  return entry;
}

FatImageBuilder::FatImageBuilder(std::uint8_t fsType) : fsType_(fsType) {
  if (fsType == FS_FAT16) {
    sectorsPerCluster_ = 4;
    reserved_ = 4;
    totalSectors_ = 65600;
    fatSize_ = 64;
  } else {
    sectorsPerCluster_ = 1;
    reserved_ = 32;
    totalSectors_ = 20480;
    fatSize_ = 160;
  }
  clusterCount_ = (totalSectors_ - 2 * fatSize_ - reserved_) / sectorsPerCluster_;
  bytes_.assign(DataOffset() + 16 * ClusterBytes(), 0);

  std::span<std::uint8_t> boot(bytes_.data(), SECTOR);
  boot[0] = 0xEB;
  boot[1] = fsType == FS_FAT16 ? 0x3C : 0x58;
  boot[2] = 0x90;
  std::copy_n("VQUTEST ", 8, boot.begin() + 3);
  Put16(boot, 11, SECTOR);
  boot[13] = sectorsPerCluster_;
  Put16(boot, 14, reserved_);
  boot[16] = 2;
  // 65600 sectors do not fit the 16-bit count at 19, which stays zero, so both types use the
  // 32-bit field.
  Put32(boot, 32, totalSectors_);
  if (fsType == FS_FAT16) {
    // 512 root entries of 32 bytes fill the 32 sectors that ClusterOffset skips; the two must
    // change together.
    Put16(boot, 17, 512);
    boot[21] = 0xF8;
    Put16(boot, 22, static_cast<std::uint16_t>(fatSize_));
    boot[38] = 0x29;
    Put32(boot, 39, 0x12345678);
    std::copy_n("FAT16   ", 8, boot.begin() + 54);
  } else {
    boot[21] = 0xF8;
    // The 16-bit FAT size at 22 and the root entry count at 17 stay zero here, which marks the
    // volume as FAT32.
    Put32(boot, 36, fatSize_);
    Put32(boot, 44, 2);
    Put16(boot, 48, 1);
    Put16(boot, 50, 6);
    boot[66] = 0x29;
    Put32(boot, 67, 0x12345678);
    std::copy_n("FAT32   ", 8, boot.begin() + 82);
  }
  boot[510] = 0x55;
  boot[511] = 0xAA;

  SetFat(0, fsType == FS_FAT16 ? 0xFFF8 : 0x0FFFFFF8);
  SetFat(1, fsType == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF);
  // The FAT32 root is an ordinary chain starting at cluster 2, here one cluster long; a longer
  // root needs Chain.
  if (fsType == FS_FAT32) SetFat(2, 0x0FFFFFFF);
}

std::uint64_t FatImageBuilder::DataOffset() const {
  return (static_cast<std::uint64_t>(reserved_) + 2ULL * fatSize_) * SECTOR;
}

// Data clusters count from 2, and on FAT16 they begin after the fixed root directory: cluster 3
// starts at sector 132 + 4 + 32 = 168. Clusters 0 and 1 wrap to a huge offset, which WriteBytes
// refuses.
std::uint64_t FatImageBuilder::ClusterOffset(std::uint32_t cluster) const {
  std::uint64_t offset = DataOffset() + static_cast<std::uint64_t>(cluster - 2) * ClusterBytes();
  if (fsType_ == FS_FAT16) offset += 32ULL * SECTOR;
  return offset;
}

std::uint64_t FatImageBuilder::RootOffset() const { return fsType_ == FS_FAT16 ? DataOffset() : ClusterOffset(2); }

// The value is little-endian, so its first two bytes are the whole FAT16 entry.
void FatImageBuilder::WriteFatEntry(std::uint64_t fatOffset, std::uint32_t cluster, std::uint32_t value) {
  std::array<std::uint8_t, 4> raw{};
  Put32(raw, 0, value);
  const std::size_t width = fsType_ == FS_FAT16 ? 2 : 4;
  WriteBytes(fatOffset + static_cast<std::uint64_t>(cluster) * width, std::span(raw).first(width));
}

void FatImageBuilder::SetFat(std::uint32_t cluster, std::uint32_t value) {
  WriteFatEntry(FatOffset(), cluster, value);
  SetSecondFat(cluster, value);
}

// Called after SetFat, this makes the two FAT copies differ for one cluster.
void FatImageBuilder::SetSecondFat(std::uint32_t cluster, std::uint32_t value) {
  WriteFatEntry(FatOffset() + static_cast<std::uint64_t>(fatSize_) * SECTOR, cluster, value);
}

// {5, 6, 9} links 5 to 6 and 6 to 9, then ends the chain at 9.
void FatImageBuilder::Chain(std::initializer_list<std::uint32_t> clusters) {
  const std::uint32_t end = fsType_ == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF;
  const auto* it = clusters.begin();
  for (; it + 1 < clusters.end(); ++it) SetFat(*it, *(it + 1));
  if (it != clusters.end()) SetFat(*it, end);
}

void FatImageBuilder::WriteBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset + bytes.size() > static_cast<std::uint64_t>(totalSectors_) * SECTOR) {
    throw std::out_of_range("write past the image");
  }
  // The buffer grows with zeros only as far as something is written, up to the volume size checked
  // above.
  if (offset + bytes.size() > bytes_.size()) bytes_.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void FatImageBuilder::WriteEntries(std::uint64_t offset, std::span<const DirEntry> entries) {
  for (const DirEntry& entry : entries) {
    WriteBytes(offset, entry);
    offset += entry.size();
  }
}

// Entries follow the two dot entries without a bound at the cluster's end: a one-sector FAT32
// cluster has room for 14 more, and further ones run into the next cluster on disk.
void FatImageBuilder::WriteFolder(std::uint32_t cluster, std::uint32_t parentCluster, std::uint16_t createDate,
                                  std::span<const DirEntry> entries) {
  const DirEntry dots[] = {DotEntry(cluster, createDate), DotDotEntry(parentCluster, createDate)};
  WriteEntries(ClusterOffset(cluster), dots);
  WriteEntries(ClusterOffset(cluster) + sizeof dots, entries);
}

void FatImageBuilder::Fill(std::uint64_t offset, std::size_t length, std::uint8_t value) {
  const std::vector<std::uint8_t> bytes(length, value);
  WriteBytes(offset, bytes);
}

std::filesystem::path FatImageBuilder::Save(const std::filesystem::path& dir, const std::string& name) const {
  const std::filesystem::path path = dir / name;
  WriteFileBytes(path, bytes_);
  // The buffer never exceeds the volume size, so this only extends the file, with zeros.
  std::filesystem::resize_file(path, static_cast<std::uint64_t>(totalSectors_) * SECTOR);
  return path;
}

bool FatImageBuilder::SaveAndOpen(const std::filesystem::path& dir) { return OpenImageVolume(Save(dir)); }

}  // namespace vqu
