#include "engine/copy_outcome.h"

#include <cerrno>
#include <cstring>

namespace vqu {

std::uint64_t CopyOutcome::UnreadBytes() const {
  std::uint64_t total = 0;
  for (const UnreadRange& range : unread) total += range.length;
  return total;
}

void CopyOutcome::AddUnread(std::uint64_t offset, std::uint64_t length, int error) {
  if (length == 0) return;
  if (!unread.empty()) {
    UnreadRange& last = unread.back();
    if (last.error == error && last.offset + last.length == offset) {
      last.length += length;
      return;
    }
  }
  unread.push_back({offset, length, error});
}

std::string UnreadReason(int error) {
  if (error == ENXIO) return "past the end of the medium";
  if (error == EUCLEAN) return "lost with a damaged file record";
  char buffer[256] = {};
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return "unreadable (" + std::string(text) + ")";
}

std::string DescribeUnread(const std::vector<UnreadRange>& unread) {
  std::string text;
  for (const UnreadRange& range : unread) {
    if (!text.empty()) text += "; ";
    text += "bytes " + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1) + " " +
            UnreadReason(range.error);
  }
  return text;
}

}  // namespace vqu
