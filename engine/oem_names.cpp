#include "engine/oem_names.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

namespace vqu {

namespace {

constexpr char16_t REPLACEMENT = u'\uFFFD';
constexpr std::uint8_t FIRST_PRINTABLE = 0x20;
constexpr std::uint8_t DELETE_BYTE = 0x7F;
constexpr std::uint8_t FIRST_HIGH = 0x80;

// Glyphs of bytes 0x01 to 0x1F, the same in every OEM code page (0x00 never reaches here: it ends a
// folder or a name).
constexpr std::array<char16_t, 32> CONTROL_GLYPHS = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t DELETE_GLYPH = 0x2302;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A control character a conversion gave: the glyph for C0 codes and DEL, the replacement for C1 codes.
char16_t Printable(char32_t c) {
  if (c < FIRST_PRINTABLE) return CONTROL_GLYPHS[c];
  if (c == DELETE_BYTE) return DELETE_GLYPH;
  if (c >= 0x80 && c < 0xA0) return REPLACEMENT;
  return static_cast<char16_t>(c);
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(Printable(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// A conversion from `codePage` to UTF-32, or nothing when the system has none.
std::optional<iconv_t> OpenConverter(unsigned codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t opened = iconv_open("UTF-32LE", name.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  return opened;
}

// The current code page and, for any but 437, its open conversion. Scans and tests may change it
// from different threads, so it is used under a lock.
class OemDecoder {
 public:
  ~OemDecoder() { Close(); }

  bool Set(unsigned codePage) {
    std::lock_guard lock(mutex_);
    if (codePage == DEFAULT_OEM_CODE_PAGE) {
      Close();
      codePage_ = codePage;
      return true;
    }
    const std::optional<iconv_t> opened = OpenConverter(codePage);
    if (!opened) return false;
    Close();
    converter_ = *opened;
    codePage_ = codePage;
    return true;
  }

  unsigned CodePage() {
    std::lock_guard lock(mutex_);
    return codePage_;
  }

  std::u16string Decode(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::u16string out;
    out.reserve(bytes.size());
    if (converter_ == nullptr) {
      for (const std::uint8_t byte : bytes)
        out.push_back(byte < FIRST_HIGH ? Printable(byte) : CP437_HIGH[byte - FIRST_HIGH]);
      return out;
    }
    DecodeWithIconv(bytes, out);
    return out;
  }

 private:
  // Converts byte by byte where it must: a byte the code page cannot convert shows as U+FFFD and the
  // conversion goes on after it.
  void DecodeWithIconv(std::span<const std::uint8_t> bytes, std::u16string& out) {
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::array<char32_t, 16> wide{};
      char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + at));
      std::size_t inLeft = bytes.size() - at;
      char* outPtr = reinterpret_cast<char*>(wide.data());
      std::size_t outLeft = sizeof wide;
      const std::size_t result = iconv(converter_, &in, &inLeft, &outPtr, &outLeft);
      const std::size_t produced = (sizeof wide - outLeft) / sizeof(char32_t);
      for (std::size_t i = 0; i < produced; ++i) AppendUtf16(out, wide[i]);
      at = bytes.size() - inLeft;
      if (result != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a lead byte at the end): this byte has no character.
      out.push_back(REPLACEMENT);
      ++at;
      iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void Close() {
    if (converter_ != nullptr) iconv_close(converter_);
    converter_ = nullptr;
  }

  std::mutex mutex_;
  unsigned codePage_ = DEFAULT_OEM_CODE_PAGE;
  iconv_t converter_ = nullptr;
};

OemDecoder& Decoder() {
  static OemDecoder decoder;
  return decoder;
}

}  // namespace

bool SetOemCodePage(unsigned codePage) { return Decoder().Set(codePage); }

unsigned OemCodePage() { return Decoder().CodePage(); }

bool OemCodePageAvailable(unsigned codePage) {
  if (codePage == DEFAULT_OEM_CODE_PAGE) return true;
  const std::optional<iconv_t> opened = OpenConverter(codePage);
  if (!opened) return false;
  iconv_close(*opened);
  return true;
}

std::u16string DecodeOemName(std::span<const std::uint8_t> bytes) { return Decoder().Decode(bytes); }

}  // namespace vqu
