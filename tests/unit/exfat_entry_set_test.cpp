// exFAT entry sets: the sets exfat-fuse wrote into the fixture's root folder, and the damage a set may
// carry on a disk.

#include "engine/exfat/exfat_entry_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/exfat/exfat_boot.h"
#include "engine/le.h"
#include "engine/volume.h"
#include "platform/utf.h"
#include "support/images.h"

namespace vqu {

namespace {

// The first cluster of the fixture's root folder.
std::vector<std::uint8_t> RootCluster() {
  TempDir dir;
  const std::vector<std::uint8_t> image = ReadFileBytes(UnpackFixture("exfat", dir.path()));
  VOLUME v;
  // An ASSERT would not compile here, as it returns without a value from a function that has to
  // return one.
  EXPECT_TRUE(FillExfatVolume(image, v));
  // Cluster 2 is the first of the data area, hence the subtraction: with 8 sectors per cluster,
  // cluster 5 starts 24 sectors after dataStart. The ULL keeps the product in 64 bits. The 512 is
  // the fixture's sector size.
  const std::size_t at = static_cast<std::size_t>((v.dataStart + (v.rootCluster - 2ULL) * v.sectorsPerCluster) * 512);
  return {image.begin() + static_cast<std::ptrdiff_t>(at),
          image.begin() + static_cast<std::ptrdiff_t>(at + v.bytesPerCluster)};
}

// The entries from the file entry of the set named `name` to the end of the folder's cluster.
std::span<const std::uint8_t> SetNamed(const std::vector<std::uint8_t>& folder, const std::string& name) {
  // Tries every entry as a possible start. Stream and name entries inside a set don't parse as
  // one, so they are passed over without having to know each set's length.
  for (std::size_t at = 0; at + exdir::ENTRY_SIZE <= folder.size(); at += exdir::ENTRY_SIZE) {
    const auto rest = std::span(folder).subspan(at);
    const std::optional<ExfatEntrySet> set = ParseExfatEntrySet(rest);
    // The result is a view into `folder`, so the caller's vector must outlive it.
    if (set && ToUtf8(set->name) == name) return rest;
  }
  // Marks the test as failed but lets it go on; the caller gets an empty span and has to stop by
  // itself.
  ADD_FAILURE() << "no set named " << name;
  return {};
}

TEST(ExfatEntrySetTest, EverySetExfatFuseWroteParsesWithAMatchingChecksum) {
  const std::vector<std::uint8_t> root = RootCluster();
  std::vector<std::string> names;
  for (std::size_t at = 0; at + exdir::ENTRY_SIZE <= root.size(); at += exdir::ENTRY_SIZE) {
    // The top bit of the type byte says whether an entry is in use. Masking it on both sides picks
    // up live and deleted file entries alike.
    if ((root[at] & 0x7F) != (exdir::TYPE_FILE & 0x7F)) continue;
    const std::optional<ExfatEntrySet> set = ParseExfatEntrySet(std::span(root).subspan(at));
    ASSERT_TRUE(set) << "entry " << at / exdir::ENTRY_SIZE;
    EXPECT_TRUE(set->checksumMatches) << ToUtf8(set->name);
    // The suffix puts the live flag into the name, so the search below also fails if a deleted set
    // is taken for a live one.
    names.push_back(ToUtf8(set->name) + (set->live ? "" : " (deleted)"));
  }
  // The deleted ones keep the checksum they had in use, with the in-use bits restored.
  for (const char* expected :
       {"readme.txt", "big.bin", "Documents", "deleted-small.txt (deleted)", "Old Folder (deleted)"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

TEST(ExfatEntrySetTest, AFileSetCarriesItsNameExtentAndAttributes) {
  const std::vector<std::uint8_t> root = RootCluster();
  const std::optional<ExfatEntrySet> big = ParseExfatEntrySet(SetNamed(root, "big.bin"));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->live);
  EXPECT_FALSE(big->IsFolder());
  EXPECT_EQ(big->extent.dataLength, 300000U);
  EXPECT_EQ(big->extent.validDataLength, 300000U);
  EXPECT_GE(big->extent.firstCluster, 2U);
  // The file entry, the stream extension and one name entry, which has room for 15 characters.
  EXPECT_EQ(big->entryCount, 3U);
  const std::optional<ExfatEntrySet> folder = ParseExfatEntrySet(SetNamed(root, "Documents"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->IsFolder());
  const std::optional<ExfatEntrySet> deleted = ParseExfatEntrySet(SetNamed(root, "deleted-small.txt"));
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->live);
  EXPECT_EQ(deleted->extent.dataLength, 450U);
}

TEST(ExfatEntrySetTest, ASetWhosePartsDisagreeIsNoSetButABadChecksumAloneIsKept) {
  const std::vector<std::uint8_t> root = RootCluster();
  const auto found = SetNamed(root, "readme.txt");
  ASSERT_FALSE(found.empty());
  // A copy of just the three entries of this set, so that a count reaching further runs past the
  // buffer.
  const std::vector<std::uint8_t> original(found.begin(), found.begin() + 3 * exdir::ENTRY_SIZE);
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    bool kept;
  };
  // The file entry is at offset 0, the stream extension at 32 and the name entry at 64. The first
  // two changes leave the structure whole and spoil only the checksum. The others break a count: a
  // set has at most 18 secondaries (a stream and 17 names), 3 secondaries need a fourth entry, and
  // a 16-character name needs a second name entry.
  const Case cases[] = {
      {"a name unit changed", 2 * 32 + exdir::NAME, 'R', true},
      {"the size changed", 32 + exdir::DATA_LENGTH + 1, 0x7F, true},
      {"no secondary entries", exdir::SECONDARY_COUNT, 1, false},
      {"more secondaries than a set holds", exdir::SECONDARY_COUNT, 19, false},
      {"secondary count past the buffer", exdir::SECONDARY_COUNT, 3, false},
      {"no stream extension", 32, exdir::TYPE_NAME, false},
      {"a name longer than its entries", 32 + exdir::NAME_LENGTH, 16, false},
      {"an empty name", 32 + exdir::NAME_LENGTH, 0, false},
      {"a deleted name entry in a live set", 2 * 32, exdir::TYPE_NAME & 0x7F, false},
      {"a primary entry inside the set", 2 * 32, exdir::TYPE_FILE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> set = original;
    set[c.offset] = c.value;
    const std::optional<ExfatEntrySet> parsed = ParseExfatEntrySet(set);
    ASSERT_EQ(parsed.has_value(), c.kept);
    if (parsed) {
      EXPECT_FALSE(parsed->checksumMatches);
    }
  }
  // The unchanged bytes have to parse with a matching checksum; otherwise the refusals above would
  // prove nothing about the changed byte.
  const std::optional<ExfatEntrySet> intact = ParseExfatEntrySet(original);
  ASSERT_TRUE(intact);
  EXPECT_TRUE(intact->checksumMatches);
}

TEST(ExfatEntrySetTest, AValidLengthPastTheDataLengthIsCutToIt) {
  std::vector<std::uint8_t> stream(exdir::ENTRY_SIZE, 0);
  stream[0] = exdir::TYPE_STREAM;
  // Lowest and highest byte of a little-endian 64-bit length: a huge value that is still positive
  // when read as signed.
  stream[exdir::VALID_DATA_LENGTH] = 0xFF;
  stream[exdir::VALID_DATA_LENGTH + 7] = 0x7F;
  stream[exdir::DATA_LENGTH + 1] = 0x10;  // 4096
  stream[exdir::STREAM_FLAGS] = exdir::FLAG_NO_FAT_CHAIN;
  const std::optional<ExfatExtent> extent = ParseStreamEntry(stream);
  ASSERT_TRUE(extent);
  EXPECT_EQ(extent->dataLength, 4096U);
  EXPECT_EQ(extent->validDataLength, 4096U);
  EXPECT_TRUE(extent->noFatChain);
  // The same bytes under another entry type give no extent, so the type is checked and not just
  // the fields.
  stream[0] = exdir::TYPE_NAME;
  EXPECT_FALSE(ParseStreamEntry(stream));
}

TEST(ExfatEntrySetTest, TimestampsKeepTheirTenMillisecondPartAndUtcOffset) {
  struct Case {
    // The date is in the upper 16 bits, the time in the lower 16.
    std::uint32_t stamp;
    // Counts hundredths of a second from 0 to 199, as the time itself has only two-second steps:
    // 199 on top of 44 s gives 45 s and 99 hundredths.
    std::uint8_t tenMs;
    // The top bit marks the offset as valid, and the low seven are a signed number of quarter
    // hours. 0xEC holds 0x6C, which is 108 - 128 = -20 and so -300 minutes. 0x80 is a valid offset
    // of zero, unlike 0x00, which has none.
    std::uint8_t utc;
    unsigned year, month, day, hour, minute, second, centiseconds;
    std::optional<int> offset;
  };
  // 2009-06-15 10:30:44 is date 0x3ACF, time 0x53D6 (44 s = 22 two-second steps).
  const Case cases[] = {
      {0x3ACF53D6, 0, 0x00, 2009, 6, 15, 10, 30, 44, 0, std::nullopt},
      {0x3ACF53D6, 199, 0x80, 2009, 6, 15, 10, 30, 45, 99, 0},
      {0x3ACF53D6, 150, 0x84, 2009, 6, 15, 10, 30, 45, 50, 60},         // UTC+1
      {0x3ACF53D6, 5, 0xEC, 2009, 6, 15, 10, 30, 44, 5, -300},          // UTC-5
      {0x3ACF53D6, 0, 0x04, 2009, 6, 15, 10, 30, 44, 0, std::nullopt},  // offset not marked valid
      {0x00210000, 0, 0xC0, 1980, 1, 1, 0, 0, 0, 0, -16 * 60},          // the most negative offset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    // The offset is only reported beside the time: the expected hour stays 10 whatever the offset
    // is.
    const ExfatTimestamp t = DecodeExfatTimestamp(c.stamp, c.tenMs, c.utc);
    EXPECT_EQ(t.Year(), c.year);
    EXPECT_EQ(t.Month(), c.month);
    EXPECT_EQ(t.Day(), c.day);
    EXPECT_EQ(t.Hour(), c.hour);
    EXPECT_EQ(t.Minute(), c.minute);
    EXPECT_EQ(t.Second(), c.second);
    EXPECT_EQ(t.Centiseconds(), c.centiseconds);
    EXPECT_EQ(t.utcOffsetMinutes, c.offset);
  }
}

}  // namespace

}  // namespace vqu
