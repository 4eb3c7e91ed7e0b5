#pragma once
// Finding items of the found tree by name pattern, size and date, without a window: the criteria the
// find dialog stores, the search order and the Find / Find Next / forget rules of one browser's search. The caller
// shows the match (reveal its folder, highlight its row) and the "not found" box.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/node.h"

namespace vqu {

inline constexpr std::u16string_view FIND_SIZE_AT_MOST = u"At most";
inline constexpr std::u16string_view FIND_SIZE_AT_LEAST = u"At least";
inline constexpr int FIND_DATE_ACCESS = 0;
inline constexpr int FIND_DATE_CREATION = 1;
inline constexpr int FIND_DATE_MODIFIED = 2;
// The size box takes 1 KB to 4,194,304 KB (4 GB).
inline constexpr std::uint64_t FIND_SIZE_MIN_KB = 1;
inline constexpr std::uint64_t FIND_SIZE_MAX_KB = 4'194'304;

inline constexpr std::string_view TEXT_FIND_SIZE_EMPTY = "Please provide file size in KB.";
inline constexpr std::string_view TEXT_FIND_SIZE_RANGE = "Please provide file size in range 1 KB to 4 GB.";
inline constexpr std::string_view TEXT_FIND_NOT_FOUND = "Search item not found";

// The criteria of a confirmed find dialog. The initial values are those of a filter that is off.
struct FindCriteria {
  std::u16string pattern;
  int matchCase = 0;
  int sizeOn = 0;
  std::u16string sizeKind{FIND_SIZE_AT_MOST};
  std::uint64_t sizeLimit = 1024;  // bytes: KB value times 1,024
  int dateOn = 0;
  int dateKind = FIND_DATE_ACCESS;
  std::uint16_t dateFrom = 0;  // DOS dates, inclusive
  std::uint16_t dateTo = 0;
  // Only deleted files with at least this recoverable share (0 to 100); off when none.
  std::optional<unsigned> minRecoverable;
};

enum class FindSizeEntry { Ok, Empty, OutOfRange };
// Reads the KB box as a C library decimal conversion does (leading white space, an optional sign, then
// the leading digits; anything after them is ignored): Empty for an empty text, OutOfRange unless the
// value lies in 1..4,194,304 (then `kb` is left alone), else Ok with the value in `kb`.
FindSizeEntry ReadFindSizeKb(std::u16string_view text, std::uint64_t& kb);

// True when `node` meets `criteria`: its name matches the pattern, in VIEW_DELETED its inDeletedView is
// set, the size filter (when on) passes it (folders never; files strictly below the limit for "At most",
// strictly above for "At least", any other kind text passes) and the date filter (when on) passes it
// (from <= date <= to, the creation date for kind 1, the modified time's day for kind 2, else the
// last-access date), and the recoverable filter (when on) passes only deleted files whose recoverable share
// is known and at least its minimum.
bool MeetsFindCriteria(const FindCriteria& criteria, const NODE& node, int viewMode);

// Every item below `root` that meets `criteria`, in search order: depth first in chain order, a folder
// before the items inside it, those before its next sibling; only folders are searched into.
std::vector<NODE*> AllFindMatches(const NODE* root, const FindCriteria& criteria, int viewMode);

enum class FindOutcome {
  Found,     // LastFound() is the match; Find Next is now available
  NotFound,  // no (further) match: the caller shows TEXT_FIND_NOT_FOUND; the search is over
  Idle,      // Find Next while no search is going on: nothing happened, show nothing
};

// One browser's search: the criteria its find dialog stored, the items reported since the search began,
// in order, and the one reported last.
class FindSession {
 public:
  FindCriteria criteria;

  NODE* LastFound() const { return lastFound_; }
  const std::vector<NODE*>& Found() const { return found_; }
  // The item the browser shows as the current match (one chosen from the list of all matches).
  void SetLastFound(NODE* node) { lastFound_ = node; }

  // MeetsFindCriteria, and not reported yet.
  bool IsMatch(const NODE& node, int viewMode) const;
  // Searches in search order (the root itself is never tested); the first match is appended to Found()
  // and becomes LastFound(), and is returned. Returns nullptr and changes nothing when there is none.
  NODE* Search(const NODE* root, int viewMode);
  // Find, after the dialog was confirmed and the criteria stored: forgets what was reported, then
  // searches. NotFound leaves LastFound() none.
  FindOutcome First(const NODE* root, int viewMode);
  // Find Next: Idle when NextAvailable() is false. Otherwise the next match in search order is found;
  // NotFound forgets the search.
  FindOutcome Next(const NODE* root, int viewMode);
  // True while a search is going on (the last Find or Find Next found an item).
  bool NextAvailable() const { return lastFound_ != nullptr; }
  // A cancelled find dialog: LastFound() becomes none (the highlight goes, Find Next is disabled); the
  // reported items are kept until the next confirmed Find.
  void Cancel() { lastFound_ = nullptr; }
  // A view switch: the reported items and the last one are forgotten.
  void Forget();
  // Every criterion back to its initial value, and the search forgotten.
  void Reset();

 private:
  std::vector<NODE*> found_;
  std::unordered_set<const NODE*> reported_;  // found_, for the lookup of each candidate
  NODE* lastFound_ = nullptr;
};

}  // namespace vqu
