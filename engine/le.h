#pragma once
// Little-endian reads from on-disk buffers. A read that would pass the buffer's end yields 0, so a
// damaged structure can never make the engine read outside its buffer; parsers still check ranges
// explicitly where a 0 would be taken for a real value.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vqu {

namespace le {

using Bytes = std::span<const std::uint8_t>;

inline bool Fits(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

template <typename T>
inline T Read(Bytes bytes, std::uint64_t offset) {
  if (!Fits(bytes, offset, sizeof(T))) return 0;
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[offset + i]);
  return value;
}

inline std::uint8_t U8(Bytes b, std::uint64_t off) { return Read<std::uint8_t>(b, off); }
inline std::uint16_t U16(Bytes b, std::uint64_t off) { return Read<std::uint16_t>(b, off); }
inline std::uint32_t U32(Bytes b, std::uint64_t off) { return Read<std::uint32_t>(b, off); }
inline std::uint64_t U64(Bytes b, std::uint64_t off) { return Read<std::uint64_t>(b, off); }

// Unsigned little-endian value of `width` bytes (0 to 8).
inline std::uint64_t UN(Bytes b, std::uint64_t off, unsigned width) {
  if (width > 8 || !Fits(b, off, width)) return 0;
  std::uint64_t value = 0;
  for (unsigned i = width; i-- > 0;) value = (value << 8) | b[off + i];
  return value;
}

}  // namespace le

}  // namespace vqu
