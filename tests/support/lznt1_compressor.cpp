/*
 * Compresses bytes into LZNT1 chunks and offers the chunk, header and token pieces separately.
 * CompressUnit cuts the input into chunks, and CompressChunk looks for earlier matches through a
 * table of three-byte keys, writes literals and tokens behind flag bytes, and fills in the header
 * last. The split of a token between displacement and length depends on the position in the chunk,
 * so the search limits and ReferenceToken both take it from LengthBits.
 */
#include "support/lznt1_compressor.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace vqu {

namespace lznt1_test {

namespace {

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kCandidates = 64;

// Needs three readable bytes from at; callers check this first.
std::uint32_t Key(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16);
}

void PutU16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

unsigned LengthBits(std::size_t position) {
  unsigned bits = 12;
  if (position == 0) return bits;
  // One bit moves from length to displacement each time the position passes 16, 32, 64 and so on.
  // Positions up to 16 give 12 bits, 17 to 32 give 11, and 4096 gives 4.
  for (std::size_t q = position - 1; q >= 16 && bits > 0; q >>= 1) --bits;
  return bits;
}

std::uint16_t ReferenceToken(std::size_t position, std::size_t displacement, std::size_t length) {
  const unsigned bits = LengthBits(position);
  // Displacement is stored less 1 and length less 3. At position 20 there are 11 length bits, so
  // displacement 5 and length 7 give 4 << 11 | 4 = 0x2004.
  if (displacement == 0 || length < kMinMatch || length - kMinMatch >= (std::size_t{1} << bits) ||
      displacement - 1 >= (std::size_t{1} << (16 - bits))) {
    throw std::invalid_argument("back reference does not fit its token");
  }
  return static_cast<std::uint16_t>(((displacement - 1) << bits) | (length - kMinMatch));
}

std::uint16_t CompressedHeader(std::size_t dataSize) {
  // The low 12 bits hold the size less 1, without the header itself: 100 token bytes give 0xB063.
  return static_cast<std::uint16_t>(0xB000 | ((dataSize - 1) & 0x0FFF));
}

std::vector<std::uint8_t> StoredChunk(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(2 + data.size());
  PutU16(out, 0, static_cast<std::uint16_t>(0x3000 | ((data.size() - 1) & 0x0FFF)));
  std::copy(data.begin(), data.end(), out.begin() + 2);
  return out;
}

std::vector<std::uint8_t> CompressChunk(std::span<const std::uint8_t> data) {
  data = data.first(std::min(data.size(), CHUNK_BYTES));
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> earlier;
  std::vector<std::uint8_t> out(2);
  std::size_t flagAt = 0;
  // Starting at 8 makes the first pass open a flag byte, as after each full group of eight.
  unsigned tokens = 8;
  for (std::size_t p = 0; p < data.size();) {
    if (tokens == 8) {
      flagAt = out.size();
      out.push_back(0);
      tokens = 0;
    }
    const unsigned bits = LengthBits(p);
    const std::size_t maxLength = (std::size_t{1} << bits) - 1 + kMinMatch;
    const std::size_t maxDisplacement = std::size_t{1} << (16 - bits);
    std::size_t bestLength = 0;
    std::size_t bestDisplacement = 0;
    // Candidates are the earlier positions that start with the same three bytes, newest first.
    const auto found = p + kMinMatch <= data.size() ? earlier.find(Key(data, p)) : earlier.end();
    if (found != earlier.end()) {
      const std::vector<std::size_t>& starts = found->second;
      std::size_t tried = 0;
      for (auto it = starts.rbegin(); it != starts.rend() && tried < kCandidates; ++it, ++tried) {
        const std::size_t d = p - *it;
        // Displacements grow from here on, so the remaining candidates are too far away as well.
        if (d > maxDisplacement) break;
        std::size_t length = 0;
        while (length < maxLength && p + length < data.size() && data[p + length] == data[*it + length]) ++length;
        // A tie keeps the nearer match. A match may run past p into its own output: eight equal
        // bytes become one literal and a reference with displacement 1 and length 7.
        if (length > bestLength) {
          bestLength = length;
          bestDisplacement = d;
        }
      }
    }
    const std::size_t step = bestLength >= kMinMatch ? bestLength : 1;
    // Positions inside a match are recorded too, so later matches can start there.
    for (std::size_t i = p; i < p + step && i + kMinMatch <= data.size(); ++i) earlier[Key(data, i)].push_back(i);
    if (bestLength >= kMinMatch) {
      out[flagAt] = static_cast<std::uint8_t>(out[flagAt] | (1U << tokens));
      const std::uint16_t token = ReferenceToken(p, bestDisplacement, bestLength);
      out.push_back(static_cast<std::uint8_t>(token));
      out.push_back(static_cast<std::uint8_t>(token >> 8));
      p += bestLength;
    } else {
      out.push_back(data[p++]);
    }
    ++tokens;
  }
  // The fallback also keeps the token bytes below 4096, within the header's 12 bits.
  if (out.size() - 2 >= data.size()) return StoredChunk(data);
  PutU16(out, 0, CompressedHeader(out.size() - 2));
  return out;
}

std::vector<std::uint8_t> CompressUnit(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < data.size(); at += CHUNK_BYTES) {
    // The rest of the data is passed on, and CompressChunk takes at most one chunk of it.
    const std::vector<std::uint8_t> chunk = CompressChunk(data.subspan(at));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace lznt1_test

}  // namespace vqu
