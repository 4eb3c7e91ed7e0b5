#include "engine/name_pattern.h"

#include <cstddef>

namespace vqu {

namespace {

constexpr char16_t kAnyRun = u'*';
constexpr char16_t kAnyOne = u'?';
constexpr char16_t kCaseBit = 0x20;

}  // namespace

bool NameMatchesPattern(std::u16string_view pattern, std::u16string_view name, bool matchCase) {
  const auto fold = [matchCase](char16_t c) { return matchCase ? c : static_cast<char16_t>(c | kCaseBit); };
  const auto same = [&](std::size_t p, std::size_t n) {
    return pattern[p] == kAnyOne || fold(pattern[p]) == fold(name[n]);
  };
  const auto restIsStars = [&](std::size_t p) {
    while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
    return p == pattern.size();
  };

  std::size_t p = 0;
  std::size_t n = 0;
  // Up to the first "*" the pattern and the name go in step.
  while (n < name.size() && (p == pattern.size() || pattern[p] != kAnyRun)) {
    if (p == pattern.size() || !same(p, n)) return false;
    ++p;
    ++n;
  }
  if (n == name.size()) return restIsStars(p);

  // From a "*" on: try each place the run could end, coming back to the last "*" on a mismatch. A pattern
  // used up here matches whatever is left of the name.
  std::size_t resumePattern = p;
  std::size_t resumeName = n;
  while (n < name.size()) {
    if (p == pattern.size()) return true;
    if (pattern[p] == kAnyRun) {
      ++p;
      if (p == pattern.size()) return true;
      resumePattern = p;
      resumeName = n + 1;
    } else if (same(p, n)) {
      ++p;
      ++n;
    } else {
      p = resumePattern;
      n = resumeName++;
    }
  }
  return restIsStars(p);
}

}  // namespace vqu
