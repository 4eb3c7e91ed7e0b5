/*
 * Classifies raw bytes as text or binary and turns them into a QString. TextEncodingOf looks for
 * UTF-16 marks, then counts control codes, then tells UTF-8 from Latin-1; DecodeText takes that
 * answer and skips the mark belonging to it. Neither keeps state between calls.
 */
#include "browser/text_preview.h"

#include <QStringDecoder>
#include <array>

namespace vqu {

namespace {

constexpr std::array<std::uint8_t, 3> UTF8_MARK = {0xEF, 0xBB, 0xBF};
constexpr std::array<std::uint8_t, 2> UTF16_LE_MARK = {0xFF, 0xFE};
constexpr std::array<std::uint8_t, 2> UTF16_BE_MARK = {0xFE, 0xFF};
// Text may carry a few stray control codes (a form feed's cousins, a damaged byte); one in this many
// bytes is allowed before the data counts as binary.
constexpr std::size_t CONTROL_CODES_ALLOWED_PER = 200;

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> data, const std::array<std::uint8_t, N>& mark) {
  // The size test comes first, so std::equal cannot read past the end of data shorter than the
  // mark.
  return data.size() >= N && std::equal(mark.begin(), mark.end(), data.begin());
}

bool IsTextControl(std::uint8_t byte) {
  return byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r' || byte == 0x1B;
}

std::size_t MarkLength(std::span<const std::uint8_t> data, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return StartsWith(data, UTF8_MARK) ? UTF8_MARK.size() : 0;
    case TextEncoding::Utf16LittleEndian:
      return StartsWith(data, UTF16_LE_MARK) ? UTF16_LE_MARK.size() : 0;
    case TextEncoding::Utf16BigEndian:
      return StartsWith(data, UTF16_BE_MARK) ? UTF16_BE_MARK.size() : 0;
    case TextEncoding::Latin1:
      return 0;
  }
  return 0;
}

QByteArrayView View(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())};
}

}  // namespace

std::optional<TextEncoding> TextEncodingOf(std::span<const std::uint8_t> data) {
  // UTF-16 is settled before the count below, because plain Latin letters in it carry a zero byte
  // each and would count as control codes.
  if (StartsWith(data, UTF16_LE_MARK)) return TextEncoding::Utf16LittleEndian;
  if (StartsWith(data, UTF16_BE_MARK)) return TextEncoding::Utf16BigEndian;
  std::size_t controls = 0;
  for (const std::uint8_t byte : data) {
    if ((byte < 0x20 && !IsTextControl(byte)) || byte == 0x7F) ++controls;
  }
  // Integer division: below 200 bytes not one control code is allowed, while 400 bytes allow two
  // and a third makes them binary. Empty data passes (0 > 0 is false) and ends up as UTF-8.
  if (controls > data.size() / CONTROL_CODES_ALLOWED_PER) return std::nullopt;
  if (StartsWith(data, UTF8_MARK)) return TextEncoding::Utf8;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Storing the result as a QString is what runs the decoder; hasError means nothing before that.
  const QString decoded = utf8.decode(View(data));
  return utf8.hasError() ? TextEncoding::Latin1 : TextEncoding::Utf8;
}

QString DecodeText(std::span<const std::uint8_t> data, TextEncoding encoding) {
  // The mark is cut only when it matches `encoding`; otherwise the length is 0 and the data stays
  // whole.
  data = data.subspan(MarkLength(data, encoding));
  switch (encoding) {
    case TextEncoding::Utf8:
      return QString::fromUtf8(View(data));
    case TextEncoding::Utf16LittleEndian:
    case TextEncoding::Utf16BigEndian: {
      QStringDecoder utf16(
          encoding == TextEncoding::Utf16LittleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
          QStringDecoder::Flag::Stateless);
      // Clearing the lowest bit rounds down to whole 16-bit units: 7 bytes become 6.
      return utf16.decode(View(data.first(data.size() & ~std::size_t{1})));
    }
    case TextEncoding::Latin1:
      return QString::fromLatin1(View(data));
  }
  return {};
}

}  // namespace vqu
