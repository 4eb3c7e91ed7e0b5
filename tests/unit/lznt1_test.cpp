#include "engine/lznt1.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/lznt1_compressor.h"

namespace vqu {

namespace {

using Bytes = std::vector<std::uint8_t>;
using lznt1_test::CompressedHeader;
using lznt1_test::ReferenceToken;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

void AppendU16(Bytes& to, std::uint16_t value) {
  to.push_back(static_cast<std::uint8_t>(value));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A compressed chunk from its token bytes (flag bytes included).
Bytes Chunk(const Bytes& tokens) {
  Bytes chunk;
  AppendU16(chunk, CompressedHeader(tokens.size()));
  Append(chunk, tokens);
  return chunk;
}

Bytes Decompress(const Bytes& input, std::size_t capacity, std::uint8_t fill = 0) {
  Bytes output(capacity, fill);
  output.resize(DecompressUnit(input, output));
  return output;
}

// `length` distinct bytes: a literal run whose every byte is distinguishable.
Bytes Distinct(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// A chunk of `prefix` literals followed by one back reference, and the output a correct decoder makes.
struct ReferenceCase {
  std::size_t position;  // literals before the reference
  std::size_t displacement;
  std::size_t length;
};

Bytes TokensFor(const Bytes& literals, std::uint16_t token) {
  Bytes tokens;
  for (std::size_t i = 0; i < literals.size(); i += 8) {
    tokens.push_back(0);
    for (std::size_t j = i; j < std::min(i + 8, literals.size()); ++j) tokens.push_back(literals[j]);
  }
  // The reference takes the first bit of a new flag byte when the literals filled the last one.
  if (literals.size() % 8 == 0) {
    tokens.push_back(1);
  } else {
    tokens[literals.size() / 8 * 9] |= static_cast<std::uint8_t>(1U << (literals.size() % 8));
  }
  AppendU16(tokens, token);
  return tokens;
}

Bytes Expected(const Bytes& literals, std::size_t displacement, std::size_t length) {
  Bytes out = literals;
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - displacement]);
  return out;
}

class BackReferenceSplit : public testing::TestWithParam<ReferenceCase> {};

TEST_P(BackReferenceSplit, DecodesLengthAndDisplacementForThePosition) {
  const ReferenceCase c = GetParam();
  const Bytes literals = Distinct(c.position);
  const Bytes input = Chunk(TokensFor(literals, ReferenceToken(c.position, c.displacement, c.length)));
  EXPECT_EQ(Decompress(input, 8192), Expected(literals, c.displacement, c.length));
}

// The split moves one bit from length to displacement each time the position passes 16, 32, 64, ...:
// cases sit on both sides of those edges with the widest displacement and length each split allows.
INSTANTIATE_TEST_SUITE_P(Positions, BackReferenceSplit,
                         testing::Values(ReferenceCase{1, 1, 4098},        // 12 length bits
                                         ReferenceCase{16, 16, 4098},      // still 12 bits at 16
                                         ReferenceCase{17, 17, 2050},      // 11 bits from 17
                                         ReferenceCase{17, 3, 2050},       //
                                         ReferenceCase{32, 32, 2050},      // 11 bits up to 32
                                         ReferenceCase{33, 33, 1026},      // 10 bits from 33
                                         ReferenceCase{64, 64, 1026},      //
                                         ReferenceCase{65, 65, 514},       // 9 bits
                                         ReferenceCase{129, 100, 258},     // 8 bits
                                         ReferenceCase{600, 513, 66},      // 6 bits (513..1024)
                                         ReferenceCase{2048, 2048, 18},    // 4 bits at 2048
                                         ReferenceCase{2049, 2049, 10},    // 3 bits from 2049
                                         ReferenceCase{3600, 3599, 10}));  // the chunk stays within 4096 bytes

struct UnitCase {
  const char* name;
  Bytes input;
  std::size_t capacity;
  Bytes expected;
};

class UnitCases : public testing::TestWithParam<UnitCase> {};

TEST_P(UnitCases, Decompress) {
  const UnitCase& c = GetParam();
  EXPECT_EQ(Decompress(c.input, c.capacity), c.expected);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) Append(all, part);
  return all;
}

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

// The six bytes that encode 4096 zeros: a literal 0 and a reference of length 4095 at distance 1.
const Bytes kZeroChunk = {0x03, 0xB0, 0x02, 0x00, 0xFC, 0x0F};

std::vector<UnitCase> Cases() {
  const Bytes literalsOnly = Chunk(Concat({{0x00}, B("abcdefgh"), {0x00}, B("ij")}));
  const Bytes overlapping = Chunk(Concat({{0x04}, B("ab"), {0}, {0}}));
  Bytes overlappingInput = overlapping;
  // Token: distance 2, length 7, at position 2.
  const std::uint16_t token = ReferenceToken(2, 2, 7);
  overlappingInput[2 + 1 + 2] = static_cast<std::uint8_t>(token);
  overlappingInput[2 + 1 + 3] = static_cast<std::uint8_t>(token >> 8);
  // At position 2 a distance of 5 reaches before the chunk: the copy starts at the chunk's start.
  Bytes pastStart = Chunk(Concat({{0x04}, B("xy"), {0, 0}}));
  {
    const std::uint16_t t = static_cast<std::uint16_t>(((5 - 1) << 12) | (4 - 3));
    pastStart[5] = static_cast<std::uint8_t>(t);
    pastStart[6] = static_cast<std::uint8_t>(t >> 8);
  }
  const Bytes stored = lznt1_test::StoredChunk(B("plain bytes"));
  Bytes tooLong;
  AppendU16(tooLong, CompressedHeader(100));
  Append(tooLong, Concat({{0x00}, B("abcdefgh"), {0x00}, B("z")}));
  Bytes storedTooLong;
  AppendU16(storedTooLong, 0x3000 | 99);
  Append(storedTooLong, B("short"));
  Bytes halfToken = Chunk(Concat({{0x02}, B("q"), {0x01}}));
  return {
      {"LiteralsOnly", literalsOnly, 4096, B("abcdefghij")},
      {"OverlappingCopyRepeats", overlappingInput, 4096, B("ababababa")},
      {"DisplacementPastPositionCopiesFromChunkStart", pastStart, 4096, B("xyxyxy")},
      {"StoredChunk", stored, 4096, B("plain bytes")},
      {"ZeroHeaderEndsUnit", Concat({literalsOnly, Zeros(2), stored}), 4096, B("abcdefghij")},
      {"ZeroSizeFieldEndsUnit", Concat({literalsOnly, {0x00, 0xB0}, stored}), 4096, B("abcdefghij")},
      // The chunk of 4096 zeros is a chunk like any other: what follows it is decoded too.
      {"ZeroChunkThenMoreChunks", Concat({stored, kZeroChunk, literalsOnly}), 65536,
       Concat({B("plain bytes"), Zeros(4096), B("abcdefghij")})},
      {"RunOfOneByteIsNotZeros", {0x03, 0xB0, 0x02, 0x41, 0xFC, 0x0F}, 65536, Bytes(4096, 0x41)},
      {"ChunkSizePastInputDecodesWhatIsThere", tooLong, 4096, B("abcdefghz")},
      {"StoredChunkPastInputCopiesWhatIsThere", storedTooLong, 4096, B("short")},
      {"ReferenceCutByInputEndEndsChunk", halfToken, 4096, B("q")},
      {"SecondChunkReferencesAreChunkRelative", Concat({stored, pastStart}), 4096, B("plain bytesxyxyxy")},
      {"EmptyInput", {}, 4096, {}},
      {"OneByteInput", {0x05}, 4096, {}},
      {"ZeroCapacity", literalsOnly, 0, {}},
      {"LiteralAtCapacityEndsChunk", literalsOnly, 4, B("abcd")},
      {"ReferenceCutAtCapacity", overlappingInput, 5, B("ababa")},
      {"CapacityReachedEndsUnit", Concat({literalsOnly, literalsOnly}), 12, B("abcdefghijab")},
  };
}

INSTANTIATE_TEST_SUITE_P(Chunks, UnitCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

TEST(DecompressUnit, StoredChunkThatDoesNotFitFillsTheOutputWithoutCopying) {
  const Bytes input = Concat({lznt1_test::StoredChunk(B("abc")), lznt1_test::StoredChunk(B("0123456789"))});
  Bytes output(8, 0xEE);
  EXPECT_EQ(DecompressUnit(input, output), 8U);
  EXPECT_EQ(output, Concat({B("abc"), Bytes(5, 0xEE)}));
}

TEST(DecompressUnit, ReferenceAtChunkStartReadsTheOutputAsTheCallerLeftIt) {
  // A reference before any byte of the chunk copies the bytes already in place: they must be defined.
  Bytes input;
  AppendU16(input, CompressedHeader(3));
  Append(input, {0x01, 0x00, 0x00});
  EXPECT_EQ(Decompress(input, 16, 0x00), Zeros(3));
  EXPECT_EQ(Decompress(input, 16, 0x5A), Bytes(3, 0x5A));
}

TEST(DecompressUnit, VeryLongChunkOutputKeepsAValidSplit) {
  // Past 64 KiB of one chunk's output the length field is empty: every reference copies 3 bytes.
  Bytes tokens = {0x02, 'r'};
  AppendU16(tokens, ReferenceToken(1, 1, 4098));
  const std::size_t chunks = 17;
  Bytes input;
  for (std::size_t i = 0; i < chunks; ++i) Append(input, lznt1_test::StoredChunk(Bytes(4096, 'r')));
  Bytes big = {0x00};
  for (int i = 0; i < 8; ++i) big.push_back('r');
  Append(input, Chunk(big));
  const Bytes out = Decompress(input, 70000);
  EXPECT_EQ(out, Bytes(chunks * 4096 + 8, 'r'));
}

TEST(DecompressUnit, RoundTripsTheReferenceCompressor) {
  std::mt19937 random(7);
  const auto text = [&](std::size_t n, int alphabet) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>('a' + random() % alphabet);
    return bytes;
  };
  const std::vector<Bytes> units = {
      text(65536, 256 - 'a'),  // incompressible: stored chunks
      text(65536, 4),          // compressible
      Concat({text(5000, 3), Zeros(9000), text(40000, 26), Bytes(11536, 0xFF)}),
      text(10000, 2),  // a short last unit
      Bytes(65536, 0),
  };
  for (const Bytes& unit : units) {
    const Bytes compressed = lznt1_test::CompressUnit(unit);
    EXPECT_EQ(Decompress(compressed, 65536), unit) << "unit of " << unit.size() << " bytes";
  }
}

TEST(DecompressUnit, NeverWritesPastCapacityOnRandomInput) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    Bytes input(random() % 600);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
    // Mostly compressed chunks of plausible sizes, so the token decoder runs.
    if (input.size() >= 2) {
      input[1] = static_cast<std::uint8_t>(0xB0 | (input[1] & 0x01));
    }
    const std::size_t capacity = random() % 5000;
    Bytes output(capacity + 64, 0xCC);
    const std::size_t produced = DecompressUnit(input, std::span(output).first(capacity));
    ASSERT_LE(produced, capacity);
    for (std::size_t i = capacity; i < output.size(); ++i) ASSERT_EQ(output[i], 0xCC);
  }
}

}  // namespace

}  // namespace vqu
