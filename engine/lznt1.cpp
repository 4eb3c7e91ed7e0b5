#include "engine/lznt1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/le.h"

namespace vqu {

namespace {

struct BackReference {
  std::size_t length;
  std::size_t displacement;
};

// The split of a back-reference token between length and displacement widens the displacement as the
// chunk's output grows: every doubling of the position past 16 moves one bit from length to
// displacement.
BackReference SplitToken(std::uint16_t token, std::size_t position) {
  unsigned narrowing = 0;
  if (position > lznt1::SPLIT_STEP) {
    // One bit for each halving of position - 1 that stays at or above 16. A position past 64 KiB
    // would take the length field below zero bits; it stays empty.
    narrowing = std::min(12U, static_cast<unsigned>(std::bit_width(position - 1)) - 4U);
  }
  const unsigned shift = 12 - narrowing;
  const std::uint32_t mask = lznt1::HEADER_SIZE_MASK >> narrowing;
  return {(token & mask) + lznt1::MIN_MATCH, static_cast<std::size_t>(token >> shift) + 1};
}

// Copies a back reference as a byte-by-byte copy would (an overlapping copy repeats the bytes just
// written), stopping at the output's end. Returns the bytes written.
std::size_t CopyReference(std::span<std::uint8_t> output, std::size_t chunkStart, std::size_t at,
                          BackReference reference) {
  const std::size_t within = at - chunkStart;
  // A reference before the chunk's first byte reads from the chunk's start instead.
  const std::size_t from = reference.displacement > within ? chunkStart : at - reference.displacement;
  const std::size_t length = std::min(reference.length, output.size() - at);
  const std::size_t distance = at - from;
  // From the position itself every byte is copied onto itself.
  if (distance == 0) return length;
  std::uint8_t* const target = output.data() + at;
  const std::uint8_t* const source = output.data() + from;
  // The copied bytes repeat the `distance` bytes before the position: copy them in blocks that double,
  // each one taken from what is already in place.
  for (std::size_t done = 0; done < length;) {
    const std::size_t block = std::min(distance + done, length - done);
    std::memcpy(target + done, source, block);
    done += block;
  }
  return length;
}

// Decodes one compressed chunk's tokens from `data` into `output` at `chunkStart`; returns the bytes
// written.
std::size_t DecompressChunk(std::span<const std::uint8_t> data, std::span<std::uint8_t> output,
                            std::size_t chunkStart) {
  std::size_t in = 0;
  std::size_t out = chunkStart;
  while (in < data.size()) {
    const std::uint8_t flags = data[in++];
    for (std::size_t bit = 0; bit < lznt1::TOKENS_PER_FLAG_BYTE && in < data.size(); ++bit) {
      if (out >= output.size()) return out - chunkStart;
      if ((flags & (1U << bit)) == 0) {
        output[out++] = data[in++];
        continue;
      }
      if (!le::Fits(data, in, 2)) return out - chunkStart;
      const std::uint16_t token = le::U16(data, in);
      in += 2;
      out += CopyReference(output, chunkStart, out, SplitToken(token, out - chunkStart));
    }
  }
  return out - chunkStart;
}

}  // namespace

std::size_t DecompressUnit(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  const std::size_t capacity = output.size();
  std::size_t in = 0;
  std::size_t position = 0;
  while (le::Fits(input, in, lznt1::HEADER_BYTES) && position < capacity) {
    const std::uint16_t header = le::U16(input, in);
    const std::size_t sizeField = header & lznt1::HEADER_SIZE_MASK;
    // A zero size field marks the unit's end. (A size field of 3 is a real four-byte chunk: the
    // encoding of 4096 equal bytes, such as a block of zeros, with more chunks after it.)
    if (sizeField == 0) break;
    in += lznt1::HEADER_BYTES;
    // A chunk that claims more bytes than the input holds is cut at the input's end.
    const std::size_t dataSize = std::min(sizeField + 1, input.size() - in);
    const std::span<const std::uint8_t> data = input.subspan(in, dataSize);
    in += dataSize;
    if ((header & lznt1::HEADER_COMPRESSED) == 0) {
      if (dataSize > capacity - position) return capacity;
      std::memcpy(output.data() + position, data.data(), dataSize);
      position += dataSize;
    } else {
      position = std::min(capacity, position + DecompressChunk(data, output, position));
    }
  }
  return position;
}

}  // namespace vqu
