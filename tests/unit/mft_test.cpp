// MFT records and runs: the record check with its fixups, run-list decoding, the record-to-sector
// mapping and the loading of the MFT's own run list.

#include "engine/mft.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/le.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "support/images.h"
#include "support/mft_builder.h"
#include "support/recorders.h"
#include "support/test_session.h"

namespace vqu {

using namespace ntfs_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs print in field order, cluster count before start, so {{16, 300}} reads "{16,300}". An empty
// list gives an empty string.
std::string Describe(const RunList& runs) {
  std::string text;
  for (const Run& run : runs) {
    text += '{';
    text += std::to_string(run.clusters);
    text += ',';
    text += std::to_string(run.lcn);
    text += '}';
  }
  return text;
}

// Low byte first, as NTFS stores its fields: 0x28 becomes 28 00. The caller must keep offset + 1
// inside the buffer, since the index is not checked.
void Put16(Bytes& b, std::size_t offset, std::uint16_t value) {
  b[offset] = static_cast<std::uint8_t>(value);
  b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& b, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The offset is read from the record instead of being fixed, because it differs between the two
// layouts. A mutation that uses it must therefore run before anything overwrites bytes 20 and 21.
std::size_t FirstAttribute(const Bytes& r) { return le::U16(r, 20); }

// A typical file record: standard information, file name, resident data of 600 bytes that crosses the
// first sector's end (so the fixup of that sector lands inside the data).
RecordBuilder TypicalRecord(RecordLayout layout = RecordLayout::Ntfs31, std::uint32_t size = 1024,
                            std::size_t dataBytes = 600) {
  Bytes content(dataBytes);
  // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so content left unrepaired
  // shows up: the update-sequence number 1 is stored as 01 00, a pair this pattern cannot produce.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 3);
  RecordBuilder r(42, layout, size);
  r.StandardInformation(FileTimeOf(2020, 1, 2), FileTimeOf(2021, 3, 4)).FileName(5, u"file.txt").ResidentData(content);
  return r;
}

struct CheckCase {
  std::string name;
  // A factory, not the bytes themselves, so that each test builds its own record inside the test
  // body.
  std::function<Bytes()> record;
  bool passes;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CheckCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckMftRecordTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckMftRecordTest, FollowsTheRecordRules) {
  // A modifiable local is needed because the check repairs the record in place. The record size
  // passed next is the buffer's real size, so a header that claims another allocated size
  // disagrees with it.
  Bytes record = GetParam().record();
  EXPECT_EQ(CheckMftRecord(record, static_cast<std::uint32_t>(record.size()), 512), GetParam().passes);
}

// A record mutated after it was built (and protected).
std::function<Bytes()> Mutated(std::function<void(Bytes&)> change, RecordBuilder base = TypicalRecord()) {
  // The captures are copies because the returned function outlives both parameters. Changes go in
  // after the build has protected the sector ends. The header and attribute edits in the table all
  // fall below offset 510, so they leave the update-sequence numbers intact and the case turns on
  // the edited field alone; only the "Torn" cases touch a sector's last two bytes.
  return [=] {
    Bytes r = base.Build();
    change(r);
    return r;
  };
}

std::function<Bytes()> Built(RecordBuilder builder) {
  return [=] { return builder.Build(); };
}

RecordBuilder WithAttributes(std::vector<AttributePlan> attributes, bool endMarker = true) {
  RecordBuilder r(42);
  // The plan is filled directly, so a record can be built with an odd set of attributes, or with
  // none. With endMarker false the list has no terminator, which changes how few attributes the
  // check accepts.
  r.plan.attributes = std::move(attributes);
  r.plan.endMarker = endMarker;
  return r;
}

// This attribute takes 96 bytes in a record. Cases that edit the second attribute reach it as
// FirstAttribute(r) + 96, so a value of another size would send those edits to the wrong field.
const AttributePlan kInformation = {.type = mft::ATTR_STANDARD_INFORMATION, .value = StandardInformationValue(1, 2)};
const AttributePlan kName = {.type = mft::ATTR_FILE_NAME, .value = FileNameValue(FileReference(5), u"x")};

// Most bad values break one rule at a time. A 1024-byte record needs three update-sequence
// entries, one number plus one per sector, so 2 is too few. 1032 bytes in use is a multiple of 8
// yet above 1024, while adding 4 breaks the alignment. A resident value as long as its whole
// attribute must run past the end, because the header comes first. Type 0x100 is still accepted
// and 0x110 is not. Without an end marker one attribute fails and two pass; with the marker one is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Records, CheckMftRecordTest,
    testing::Values(
        CheckCase{"Good31", Built(TypicalRecord()), true},
        CheckCase{"Good30", Built(TypicalRecord(RecordLayout::Ntfs30)), true},
        CheckCase{"Good31FourSectors", Built(TypicalRecord(RecordLayout::Ntfs31, 2048)), true},
        CheckCase{"Good30EightSectors", Built(TypicalRecord(RecordLayout::Ntfs30, 4096)), true},
        // 728 bytes of data fill the record to its last byte.
        CheckCase{"TornSecondSector",
                  Mutated([](Bytes& r) { r[1022] ^= 0x40; }, TypicalRecord(RecordLayout::Ntfs31, 1024, 728)), false},
        CheckCase{"FullRecord", Built(TypicalRecord(RecordLayout::Ntfs31, 1024, 728)), true},
        CheckCase{"TornFirstSector", Mutated([](Bytes& r) { r[511] ^= 0x01; }), false},
        // Sectors past bytes in use are not examined.
        CheckCase{"TornSectorBeyondBytesInUse",
                  Mutated([](Bytes& r) { r[1022] ^= 0x40; }, WithAttributes({kInformation, kName})), true},
        CheckCase{"WrongSignature", Mutated([](Bytes& r) { r[0] = 'B'; }), false},
        CheckCase{"UsaOffsetOther", Mutated([](Bytes& r) { Put16(r, 4, 0x28); }), false},
        CheckCase{"UsaCountTooSmall", Mutated([](Bytes& r) { Put16(r, 6, 2); }), false},
        CheckCase{"UsaCountZero", Mutated([](Bytes& r) { Put16(r, 6, 0); }), false},
        CheckCase{"FirstAttributeOneSlotLate", Mutated([](Bytes& r) { Put16(r, 20, 0x40); }), false},
        CheckCase{"FirstAttributeUnaligned", Mutated([](Bytes& r) { Put16(r, 20, 0x3A); }), false},
        CheckCase{"BytesInUseAboveAllocated", Mutated([](Bytes& r) { Put32(r, 24, 1032); }), false},
        CheckCase{"BytesInUseUnaligned", Mutated([](Bytes& r) { Put32(r, 24, le::U32(r, 24) + 4); }), false},
        CheckCase{"AllocatedNotRecordSize", Mutated([](Bytes& r) { Put32(r, 28, 2048); }), false},
        CheckCase{"UnknownAttributeType",
                  Built(WithAttributes({kInformation, {.type = 0x55, .value = Bytes(8)}, kName})), false},
        CheckCase{"AttributeTypeBeyondLast", Built(WithAttributes({kInformation, {.type = 0x110, .value = Bytes(8)}})),
                  false},
        CheckCase{"AttributeOfLastKnownType", Built(WithAttributes({kInformation, {.type = 0x100, .value = Bytes(8)}})),
                  true},
        CheckCase{"AttributeLengthZero", Mutated([](Bytes& r) { Put32(r, FirstAttribute(r) + 4, 0); }), false},
        CheckCase{"AttributeLengthUnaligned",
                  Mutated([](Bytes& r) { Put32(r, FirstAttribute(r) + 4, le::U32(r, FirstAttribute(r) + 4) + 4); }),
                  false},
        CheckCase{"NonResidentStandardInformation",
                  Built(WithAttributes(
                      {{.type = mft::ATTR_STANDARD_INFORMATION, .nonResident = true, .runs = {{1, 40}}}, kName})),
                  false},
        CheckCase{"ResidentValuePastAttribute",
                  Mutated([](Bytes& r) { Put32(r, FirstAttribute(r) + 16, le::U32(r, FirstAttribute(r) + 4)); }),
                  false},
        CheckCase{
            "NonResidentRunsPastAttribute",
            Mutated([](Bytes& r) { Put16(r, FirstAttribute(r) + 96 + 32, 0x200); },
                    WithAttributes({kInformation, {.type = mft::ATTR_DATA, .nonResident = true, .runs = {{3, 90}}}})),
            false},
        CheckCase{"NonResidentFlagTwo", Mutated([](Bytes& r) { r[FirstAttribute(r) + 96 + 8] = 2; }), false},
        CheckCase{"MarkerWithoutAttribute", Built(WithAttributes({})), false},
        CheckCase{"NoMarkerOneAttribute", Built(WithAttributes({kInformation}, false)), false},
        CheckCase{"NoMarkerTwoAttributes", Built(WithAttributes({kInformation, kName}, false)), true},
        CheckCase{"MarkerAfterOneAttribute", Built(WithAttributes({kInformation})), true}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(CheckMftRecord, RepairsEverySectorInPlace) {
  const RecordBuilder builder = TypicalRecord(RecordLayout::Ntfs31, 2048);
  Bytes record = builder.Build();
  // The protected record carries the update-sequence number at every sector's end.
  for (std::size_t end = 512; end <= 2048; end += 512) EXPECT_EQ(le::U16(record, end - 2), 1) << end;
  // An assertion that stops the test, because the attribute walk below reads content that is right
  // only after the repair.
  ASSERT_TRUE(CheckMftRecord(record, 2048, 512));
  // The data value lies at its attribute's value offset; after the repair its bytes are the original ones,
  // including the two at the first sector's end.
  const std::optional<Attribute> info = ReadAttribute(record, FirstAttribute(record));
  ASSERT_TRUE(info);
  // Attributes lie back to back, so the next one starts at the offset plus the length of the one
  // before. Each result is asserted before it is dereferenced for the next step.
  const std::optional<Attribute> name = ReadAttribute(record, info->offset + info->length);
  ASSERT_TRUE(name);
  const std::optional<Attribute> data = ReadAttribute(record, name->offset + name->length);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->type, mft::ATTR_DATA);
  const RecordBytes value = ResidentValue(record, *data);
  ASSERT_EQ(value.size(), 600U);
  // These two checks guard the test itself: the value has to start before byte 510 and end after
  // byte 512. If a change to the builder moved it, the comparison below would no longer cover
  // repaired bytes.
  ASSERT_LT(data->offset + data->valueOffset, 510U);
  ASSERT_GT(data->offset + data->valueOffset + 600, 512U);
  for (std::size_t i = 0; i < value.size(); ++i) ASSERT_EQ(value[i], static_cast<std::uint8_t>(i * 7 + 3)) << i;
}

TEST(CheckMftRecord, FirstAttributeOffsetsOfBothLayouts) {
  Bytes v30 = TypicalRecord(RecordLayout::Ntfs30).Build();
  Bytes v31 = TypicalRecord(RecordLayout::Ntfs31).Build();
  // With three two-byte entries the array takes 6 bytes. The older layout starts it at 0x2A and
  // ends at 0x30; the newer one starts at 0x30, ends at 0x36 and rounds up to the next multiple of
  // 8, 0x38.
  EXPECT_EQ(FirstAttribute(v30), 0x30U);
  EXPECT_EQ(FirstAttribute(v31), 0x38U);
  // Each layout's offset is wrong for the other one.
  Put16(v30, 20, 0x38);
  // Both swapped offsets are multiples of 8, so alignment alone cannot reject them. In the newer
  // layout 0x30 is where the update-sequence array itself begins.
  Put16(v31, 20, 0x30);
  EXPECT_FALSE(CheckMftRecord(v30, 1024, 512));
  EXPECT_FALSE(CheckMftRecord(v31, 1024, 512));
}

TEST(CheckMftRecord, LargeSectorsKeepThe512ByteStride) {
  // A 4096-byte record on a volume with 4096-byte sectors carries nine update-sequence entries.
  Bytes record = TypicalRecord(RecordLayout::Ntfs31, 4096).Build();
  EXPECT_EQ(le::U16(record, 6), 9);
  // Copied before the check, which would replace the protected sector ends in the record. The copy
  // has to be still protected for the changed byte to count as a tear.
  Bytes torn = record;
  EXPECT_TRUE(CheckMftRecord(record, 4096, 4096));
  // Byte 510 ends the first 512-byte stride but lies in the middle of a 4096-byte sector, so this
  // fails only if the check keeps to 512 whatever sector size it is given.
  torn[510] ^= 1;
  EXPECT_FALSE(CheckMftRecord(torn, 4096, 4096));
  // One entry per 4096-byte sector is no NTFS layout.
  RecordBuilder wide(42, RecordLayout::Ntfs31, 4096, 4096);
  wide.StandardInformation(1, 2).FileName(5, u"x");
  Bytes wideRecord = wide.Build();
  // This record has 4096 / 4096 + 1 = 2 entries where the check wants 4096 / 512 + 1 = 9.
  EXPECT_FALSE(CheckMftRecord(wideRecord, 4096, 4096));
}

TEST(CheckMftRecord, ShortBufferOrZeroGeometryFails) {
  Bytes record = TypicalRecord().Build();
  // The header describes 1024 bytes but the span holds 512, so the stated record size must be
  // compared with the buffer before the second sector is touched.
  EXPECT_FALSE(CheckMftRecord(std::span(record).first(512), 1024, 512));
  EXPECT_FALSE(CheckMftRecord(record, 1024, 0));
  EXPECT_FALSE(CheckMftRecord(record, 0, 512));
}

// The offset is where the encoded array starts within the bytes. The expected list leaves out the
// run that the test puts in beforehand.
struct DecodeCase {
  std::string name;
  Bytes bytes;
  std::size_t offset;
  RunList expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRunsTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRunsTest, Decodes) {
  // The seed also shows that the first offset counts from zero and not from a run already in the
  // list: "Single" must give 0x20, not 7 + 0x20.
  RunList runs = {{7, 7}};  // decoding appends
  DecodeRuns(GetParam().bytes, GetParam().offset, runs);
  RunList expected = {{7, 7}};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  EXPECT_EQ(runs, expected) << Describe(runs);
}

// The low half of a header byte is the size of the length field, the high half the size of the
// offset field. Lengths are unsigned (FF 80 is 0x80FF), while offsets are signed and relative: F0
// is -16, so 0x40 becomes 0x30, and 00 FF is -256, so 0x20000 becomes 0x1FF00. A header without an
// offset, such as 0x01, is a sparse run and is stored with cluster 0. Bad or cut-off input ends
// decoding and keeps the runs found before it.
INSTANTIATE_TEST_SUITE_P(
    MappingPairs, DecodeRunsTest,
    testing::Values(
        DecodeCase{"Single", {0x11, 0x30, 0x20, 0x00}, 0, {{0x30, 0x20}}},
        DecodeCase{"AtOffset", {0xAA, 0xBB, 0x21, 0x08, 0x34, 0x12, 0x00}, 2, {{8, 0x1234}}},
        DecodeCase{"NegativeOffset", {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}, 0, {{0x10, 0x40}, {8, 0x30}}},
        DecodeCase{"WideNegativeOffset",
                   {0x31, 0x01, 0x00, 0x00, 0x02, 0x21, 0x02, 0x00, 0xFF, 0x00},
                   0,
                   {{1, 0x20000}, {2, 0x1FF00}}},
        DecodeCase{"UnsignedLength", {0x12, 0xFF, 0x80, 0x10, 0x00}, 0, {{0x80FF, 0x10}}},
        // A sparse run keeps its length; the next offset counts from the run before it.
        DecodeCase{"Sparse", {0x11, 0x04, 0x10, 0x01, 0x08, 0x11, 0x02, 0x02, 0x00}, 0, {{4, 0x10}, {8, 0}, {2, 0x12}}},
        DecodeCase{"FourByteLength", {0x14, 0x01, 0x00, 0x00, 0x01, 0x05, 0x00}, 0, {{0x01000001, 5}}},
        DecodeCase{"LengthSizeFive", {0x15, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00}, 0, {}},
        DecodeCase{"OffsetSizeFive", {0x51, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, {}},
        DecodeCase{"StopsAtBadHeaderAfterRuns", {0x11, 0x02, 0x03, 0x61, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0, {{2, 3}}},
        DecodeCase{"LengthAllOnes", {0x11, 0x10, 0x20, 0x12, 0xFF, 0xFF, 0x05, 0x00}, 0, {{0x10, 0x20}}},
        DecodeCase{"OffsetAllOnes", {0x11, 0x10, 0x20, 0x21, 0x05, 0xFF, 0xFF, 0x00}, 0, {{0x10, 0x20}}},
        DecodeCase{"TruncatedAtBufferEnd", {0x11, 0x10, 0x20, 0x31, 0x05, 0x01}, 0, {{0x10, 0x20}}},
        DecodeCase{"HeaderIsLastByte", {0x11, 0x10, 0x20, 0x11}, 0, {{0x10, 0x20}}},
        DecodeCase{"OffsetPastBuffer", {0x11, 0x10, 0x20}, 9, {}},
        DecodeCase{"EmptyArray", {0x00, 0x11, 0x10, 0x20}, 0, {}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// The list includes a backward jump across a hole: the fourth run is encoded as 0x10 - 0x7FFFFF,
// relative to the second run because the sparse third one has no position. The last step,
// 0x71234557, needs all four offset bytes. The length 200 has its top bit set within one byte, so
// it must not come back negative.
TEST(DecodeRuns, EncoderRoundTrip) {
  // Offsets of up to four bytes: wider ones end the array.
  const RunList runs = {{1, 0x10}, {0x12345, 0x7FFFFF}, {3, 0}, {200, 0x10}, {9, 0x71234567}};
  RunList decoded;
  DecodeRuns(EncodeRuns(runs), 0, decoded);
  EXPECT_EQ(decoded, runs) << Describe(decoded);
}

class MftVolumeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The session is shared by all tests in the program, so it is cleared on both sides of each
    // test. The run flag is set again after each reset, because zero means a stopped job.
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }
  void TearDown() override {
    TestSession().Reset();
    TestSession().job.runFlag = 1;
  }

  // Writes the image and opens it as a volume, which also loads the MFT's runs; the tests read
  // them from the session afterwards. The file name is fixed, so a second call within one test
  // replaces the earlier image.
  bool Open(NtfsVolumeBuilder& builder) {
    const auto path = dir_.path() / "volume.img";
    builder.WriteImage(path);
    return OpenImageVolume(path);
  }

  // Members are destroyed after TearDown, so the session is reset while the image's directory
  // still exists.
  TempDir dir_;
  RecordingMessageBoxes boxes_;
};

TEST_F(MftVolumeTest, RecordSectorFollowsTheRuns) {
  TestSession().volume.bytesPerSector = 512;
  TestSession().volume.sectorsPerCluster = 1;
  TestSession().volume.sectorsPerMftRecord = 2;
  TestSession().volume.mftRecordSize = 1024;
  // At one sector per cluster and two per record, the runs hold records 0-3, 4-6, 7-8 (the hole)
  // and 9. Record 6 is the third of its run: 200 + 2 * 2 = 204. Record 10 is past the end.
  TestSession().mftRuns = {{8, 50}, {6, 200}, {4, 0}, {2, 300}};
  struct {
    std::uint32_t record;
    std::optional<std::uint64_t> sector;
  } const cases[] = {{0, 50},
                     {3, 56},
                     {4, 200},  // the first run's record count: the second run's first record
                     {6, 204},
                     {7, std::nullopt},  // a sparse run holds no sectors
                     {8, std::nullopt},
                     {9, 300},  // after the hole
                     {10, std::nullopt},
                     {0xFFFFFFFF, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(MftRecordSector(TestSession(), c.record), c.sector) << c.record;

  TestSession().volume.sectorsPerCluster = 8;
  // Now a cluster holds four records, so the first run covers records 0-7 and the second 8-11.
  // Record 7 lies 14 sectors into the first run, which starts at sector 10 * 8 = 80; record 8
  // starts the second at 40 * 8 = 320.
  TestSession().mftRuns = {{2, 10}, {1, 40}};
  EXPECT_EQ(MftRecordSector(TestSession(), 7), 80 + 14U);
  EXPECT_EQ(MftRecordSector(TestSession(), 8), 320U);
  EXPECT_EQ(MftRecordSector(TestSession(), 12), std::nullopt);
  TestSession().mftRuns.clear();
  EXPECT_EQ(MftRecordSector(TestSession(), 0), std::nullopt);
}

TEST_F(MftVolumeTest, LoadsRunsFromTheBaseRecord) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {16, 300}, {32, 120}}});
  ASSERT_TRUE(Open(builder));
  EXPECT_EQ(TestSession().mftRuns, (RunList{{16, 16}, {16, 300}, {32, 120}})) << Describe(TestSession().mftRuns);
  // 64 clusters of 4 KiB hold 256 records of 1 KiB.
  EXPECT_EQ(TestSession().mftRecordTotal, 256U);
}

TEST_F(MftVolumeTest, KeepsASparseRunOfTheMft) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 0}, {16, 300}}});
  ASSERT_TRUE(Open(builder));
  EXPECT_EQ(TestSession().mftRuns, (RunList{{16, 16}, {8, 0}, {16, 300}})) << Describe(TestSession().mftRuns);
  // The hole counts towards the total, (16 + 8 + 16) * 4 = 160, so that the records behind it keep
  // their numbers.
  EXPECT_EQ(TestSession().mftRecordTotal, 160U);
}

TEST_F(MftVolumeTest, FallsBackToTheMirror) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 200}}});
  builder.Finish();
  builder.Image()[*builder.RecordOffset(0) + 700] ^= 0xFF;  // torn: fails its fixup
  ASSERT_TRUE(Open(builder));
  EXPECT_EQ(TestSession().mftRuns, (RunList{{16, 16}, {8, 200}})) << Describe(TestSession().mftRuns);
}

TEST_F(MftVolumeTest, FailsWhenRecordZeroAndMirrorAreDamaged) {
  NtfsVolumeBuilder builder;
  // The image is completed before it is damaged, so the damage goes into the final bytes and is
  // what gets written to disk.
  builder.Finish();
  builder.Image()[*builder.RecordOffset(0)] = 'X';
  // Overwrites the first signature byte of the mirror's copy of record 0. Both copies must be bad,
  // since a good mirror would be enough to open the volume.
  builder.Image()[builder.layout().mirrorCluster * builder.BytesPerCluster()] = 'X';
  EXPECT_FALSE(Open(builder));
  // A failed load must leave no runs behind, because record lookups would otherwise work with a
  // partial list.
  EXPECT_TRUE(TestSession().mftRuns.empty());
}

TEST_F(MftVolumeTest, ConcatenatesPiecesOfAFragmentedMft) {
  for (const AttributeListKind kind : {AttributeListKind::Resident, AttributeListKind::NonResident}) {
    SCOPED_TRACE(kind == AttributeListKind::Resident ? "resident list" : "non-resident list");
    // Extension records 20 to 22 lie in the first run, whose 16 clusters hold records 0 to 63.
    // They have to be readable while the later runs are still unknown, so numbers of 64 or more
    // would not fit this setup.
    NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 300}, {4, 0}, {8, 400}, {4, 500}},
                               .mftExtensionRecords = {20, 21, 22},
                               .mftAttributeList = kind});
    ASSERT_TRUE(Open(builder));
    EXPECT_EQ(TestSession().mftRuns, (RunList{{16, 16}, {8, 300}, {4, 0}, {8, 400}, {4, 500}}))
        << Describe(TestSession().mftRuns);
    EXPECT_EQ(TestSession().mftRecordTotal, 40U * 4);
    // Clears the runs of the first pass, so the second kind of list cannot succeed on what was
    // left over.
    TestSession().Reset();
  }
}

TEST_F(MftVolumeTest, TakesPiecesInListOrder) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 300}}});
  // Record 0 with an attribute list naming its second piece (in record 20) before the first.
  const RunList first = {{16, 16}};
  const RunList second = {{8, 300}};
  RecordBuilder zero = builder.NewRecord(0);
  // The entry's attributeId 3 has to match the id of the data attribute added below. The list puts
  // cluster 16 of the MFT ahead of cluster 0, yet record 20 itself lies in the piece listed
  // second, so that piece is needed to find the record before its own turn comes.
  zero.StandardInformation(1, 1)
      .ResidentAttributeList({{.type = mft::ATTR_DATA, .startVcn = 16, .fileReference = FileReference(20)},
                              {.type = mft::ATTR_DATA, .fileReference = FileReference(0), .attributeId = 3}})
      .FileName(5, u"$MFT")
      .Add({.type = mft::ATTR_DATA, .id = 3, .nonResident = true, .runs = first, .dataSize = 24 * 4096});
  builder.PutRecord(zero);
  // Holds the second piece: it names record 0 as its base and starts at cluster 16, right after
  // the 16 clusters of the first piece.
  RecordBuilder extension = builder.NewRecord(20);
  extension.BaseRecord(FileReference(0))
      .Add({.type = mft::ATTR_DATA, .id = 0, .nonResident = true, .runs = second, .startVcn = 16});
  builder.PutRecord(extension);
  ASSERT_TRUE(Open(builder));
  // The pieces are joined as listed and not sorted by starting cluster, which would have put {16,
  // 16} first.
  EXPECT_EQ(TestSession().mftRuns, (RunList{{8, 300}, {16, 16}})) << Describe(TestSession().mftRuns);
}

TEST_F(MftVolumeTest, ListNamingItselfOrMissingRecordsEnds) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 300}}});
  const RunList own = {{16, 16}, {8, 300}};
  RecordBuilder zero = builder.NewRecord(0);
  // Only the entry with attributeId 3 leads to runs. The others name the list itself, two records
  // past the 96 that 24 clusters hold, and an attribute id that record 0 does not have. Each must
  // be passed over without looping or losing the good piece.
  zero.StandardInformation(1, 1)
      .ResidentAttributeList({
          {.type = mft::ATTR_ATTRIBUTE_LIST, .fileReference = FileReference(0), .attributeId = 1},
          {.type = mft::ATTR_DATA, .fileReference = FileReference(0), .attributeId = 3},
          {.type = mft::ATTR_DATA, .startVcn = 24, .fileReference = FileReference(0xFFFFFFF0)},
          {.type = mft::ATTR_DATA, .startVcn = 24, .fileReference = FileReference(5000)},
          {.type = mft::ATTR_DATA, .startVcn = 24, .fileReference = FileReference(0), .attributeId = 77},
      })
      .FileName(5, u"$MFT")
      .Add({.type = mft::ATTR_DATA, .id = 3, .nonResident = true, .runs = own, .dataSize = 24 * 4096});
  builder.PutRecord(zero);
  ASSERT_TRUE(Open(builder));
  // The runs must appear exactly once, although several entries point back to record 0.
  EXPECT_EQ(TestSession().mftRuns, own) << Describe(TestSession().mftRuns);
  EXPECT_EQ(TestSession().mftRecordTotal, 96U);
}

TEST_F(MftVolumeTest, NonResidentListOverTheMftItselfEnds) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}}});
  // Reading this list would yield MFT records in place of list entries, and its claimed size is 1
  // TiB, so loading must end without trusting that size. Record 0 also has a plain data run at
  // cluster 16, but the volume is still expected not to open.
  RecordBuilder zero = builder.NewRecord(0);
  // The list's runs name the MFT's own clusters and its size claims far more than any list holds.
  zero.StandardInformation(1, 1)
      .NonResidentAttributeList({{16, 16}, {0x7FFFFFFF, 1}}, 1ULL << 40)
      .FileName(5, u"$MFT")
      .NonResidentData({{16, 16}}, 16 * 4096);
  builder.PutRecord(zero);
  EXPECT_FALSE(Open(builder));
  EXPECT_TRUE(TestSession().mftRuns.empty());
}

TEST_F(MftVolumeTest, ReloadingReplacesTheRuns) {
  NtfsVolumeBuilder builder({.mftRuns = {{16, 16}, {8, 300}}});
  ASSERT_TRUE(Open(builder));
  // Opening has already filled the list, so a loader that appended without clearing would leave
  // four runs and 192 records instead of two and 96.
  ASSERT_TRUE(LoadMftRuns(TestSession()));
  EXPECT_EQ(TestSession().mftRuns, (RunList{{16, 16}, {8, 300}})) << Describe(TestSession().mftRuns);
  EXPECT_EQ(TestSession().mftRecordTotal, 96U);
}

}  // namespace

}  // namespace vqu
