#pragma once
// A plain LZNT1 compressor for tests: greedy longest matches, chunks of 4096 bytes, a chunk stored
// uncompressed when compressing does not make it smaller. Slow (quadratic search), small inputs only.

#include <cstdint>
#include <span>
#include <vector>

namespace vqu {

namespace lznt1_test {

inline constexpr std::size_t CHUNK_BYTES = 4096;

// One chunk (header included) of at most CHUNK_BYTES of `data`.
std::vector<std::uint8_t> CompressChunk(std::span<const std::uint8_t> data);
// A whole compression unit: the chunks of `data`, then a zero header.
std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data);

// Hand-made chunks for table tests.
std::vector<std::uint8_t> StoredChunk(std::span<const std::uint8_t> data);
// A compressed chunk's header for `dataSize` bytes of tokens.
std::uint16_t CompressedHeader(std::size_t dataSize);
// The two-byte token of a back reference made at position `position` of a chunk's output.
std::uint16_t ReferenceToken(std::size_t position, std::size_t displacement, std::size_t length);
// Bits of the length field at `position`.
unsigned LengthBits(std::size_t position);

}  // namespace lznt1_test

}  // namespace vqu
