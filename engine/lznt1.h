#pragma once
// LZNT1, the compression format of NTFS compressed files: one compression unit is a sequence of chunks,
// each behind a 16-bit header (bit 15: compressed; low 12 bits: the chunk's data size - 1).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vqu {

namespace lznt1 {
inline constexpr std::uint16_t HEADER_COMPRESSED = 0x8000;
inline constexpr std::uint16_t HEADER_SIZE_MASK = 0x0FFF;
inline constexpr std::size_t HEADER_BYTES = 2;
inline constexpr std::size_t TOKENS_PER_FLAG_BYTE = 8;
inline constexpr std::size_t MIN_MATCH = 3;
// Positions up to this many bytes into a chunk's output keep the widest length field.
inline constexpr std::size_t SPLIT_STEP = 16;
}  // namespace lznt1

// Decompresses the chunks in `input` into `output` (its size is the capacity) and returns the number
// of bytes produced. Never reads or writes outside the two spans, whatever the input holds. Bytes of
// `output` that a back reference reads before they were produced keep what the caller put there.
std::size_t DecompressUnit(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace vqu
