/*
 * Turns a byte count into a figure with two decimals and a unit. One shared helper picks the unit;
 * the public functions differ only in the kilobyte figure they hand it, fractional or whole.
 */
#include "platform/size_text.h"

#include <cstdio>

namespace vqu {

namespace {

constexpr std::uint64_t KILOBYTE = 1'024;
constexpr std::uint64_t MEGABYTE = 1'048'576;
constexpr std::uint64_t GIGABYTE = 1'073'741'824;

std::string Format(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%-.2f %s", value, unit);
  return text;
}

// MB and GB alike for both rules; only the KB case differs.
std::string SizeText(std::uint64_t bytes, double kilobytes) {
  // The unit is chosen before rounding, so 1,048,575 bytes with fractional kilobytes still read
  // "1024.00 KB".
  if (bytes < MEGABYTE) return Format(kilobytes, "KB");
  const double n = static_cast<double>(bytes);
  if (bytes < GIGABYTE) return Format(n / static_cast<double>(MEGABYTE), "MB");
  return Format(n / static_cast<double>(GIGABYTE), "GB");
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  return SizeText(bytes, static_cast<double>(bytes) / static_cast<double>(KILOBYTE));
}

std::string WholeKilobyteSizeText(std::uint64_t bytes) { return SizeText(bytes, static_cast<double>(bytes >> 10)); }

}  // namespace vqu
