#pragma once
// What a copy of a found file delivered. Bytes the medium could not give (a bad sector, a read past the
// medium's end) are written as zeros so that the file keeps its size and every later byte its place,
// and they are listed here, so that nobody calls such a file saved whole.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vqu {

// Bytes [offset, offset + length) of the file, written as zeros; `error` is the errno of the failed read
// (EIO for a bad sector, ENXIO for bytes past the end of the medium or the file's recorded clusters,
// EUCLEAN for a part whose extension record is damaged).
struct UnreadRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  int error = 0;

  bool operator==(const UnreadRange&) const = default;
};

struct CopyOutcome {
  std::uint64_t bytesWritten = 0;
  std::vector<UnreadRange> unread;
  // The job was stopped before the file was complete.
  bool stopped = false;
  // The file's metadata could not be read again (an unreadable or torn record): nothing trustworthy
  // was written.
  bool metadataUnreadable = false;
  // The errno of the write that ended the copy (a full disk), or 0.
  int writeError = 0;

  bool Whole() const { return !stopped && !metadataUnreadable && writeError == 0 && unread.empty(); }
  std::uint64_t UnreadBytes() const;
  // Adds a range, joined to the last one when it continues it with the same error.
  void AddUnread(std::uint64_t offset, std::uint64_t length, int error);
};

// Told after each write of a copy in progress: the bytes of the file written so far and the unread
// ranges recorded so far. Every unread byte below `written` is among them (a range is recorded before its
// zeros are written), so what lies below `written` and outside them is the file's. Returning false ends
// the copy as a failed write with ECANCELED.
using CopyListener = std::function<bool(std::uint64_t written, std::span<const UnreadRange> unread)>;

// A short text for an unread range's error: "bad sector (Input/output error)", "past the end of the
// medium".
std::string UnreadReason(int error);
// The unread ranges in one line: "bytes 512-1023 unreadable (Input/output error); bytes 4096-8191 past
// the end of the medium" (first and last byte of each range).
std::string DescribeUnread(const std::vector<UnreadRange>& unread);

}  // namespace vqu
