#pragma once
// Finding items of the found tree by name pattern, size and date, without a window: the criteria the
// find dialog stores, the search order and the Find / Find Next / forget rules. The caller shows the
// match (reveal its folder, highlight its row) and the "not found" box.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/node.h"

inline constexpr std::u16string_view FIND_SIZE_AT_MOST = u"At most";
inline constexpr std::u16string_view FIND_SIZE_AT_LEAST = u"At least";
inline constexpr int FIND_DATE_ACCESS = 0;
inline constexpr int FIND_DATE_CREATION = 1;
// The size box takes 1 KB to 4,194,304 KB (4 GB).
inline constexpr std::uint64_t FIND_SIZE_MIN_KB = 1;
inline constexpr std::uint64_t FIND_SIZE_MAX_KB = 4'194'304;

inline constexpr std::string_view TEXT_FIND_SIZE_EMPTY = "Please provide file size in KB.";
inline constexpr std::string_view TEXT_FIND_SIZE_RANGE = "Please provide file size in range 1 KB to 4 GB.";
inline constexpr std::string_view TEXT_FIND_NOT_FOUND = "Search item not found";

// The criteria of the last confirmed find dialog. The initial values are those of a filter that is off.
inline std::u16string g_findPattern;
inline int g_findMatchCase = 0;
inline int g_findSizeOn = 0;
inline std::u16string g_findSizeKind{FIND_SIZE_AT_MOST};
inline std::uint64_t g_findSizeLimit = 1024;  // bytes: KB value times 1,024
inline int g_findDateOn = 0;
inline int g_findDateKind = FIND_DATE_ACCESS;
inline std::uint16_t g_findDateFrom = 0;  // DOS dates, inclusive
inline std::uint16_t g_findDateTo = 0;

// The items reported since the search began, in order, and the one reported last (none: nullptr).
inline std::vector<NODE*> g_foundList;
inline NODE* g_lastFound = nullptr;

// Puts every criterion back to its initial value and forgets the search.
void ResetFindState();

enum class FindSizeEntry { Ok, Empty, OutOfRange };
// Reads the KB box as a C library decimal conversion does (leading white space, an optional sign, then
// the leading digits; anything after them is ignored): Empty for an empty text, OutOfRange unless the
// value lies in 1..4,194,304 (then `kb` is left alone), else Ok with the value in `kb`.
FindSizeEntry ReadFindSizeKb(std::u16string_view text, std::uint64_t& kb);

// True when `node` is the match under the stored criteria: its name matches g_findPattern, in
// VIEW_DELETED its inDeletedView is set, it is not in g_foundList, the size filter (when on) passes it
// (folders never; files strictly below the limit for "At most", strictly above for "At least", any other
// kind text passes) and the date filter (when on) passes it (from <= date <= to, the creation date for
// kind 1, else the last-access date).
bool IsFindMatch(const NODE& node, int viewMode);
// IsFindMatch without the test against g_foundList.
bool MeetsFindCriteria(const NODE& node, int viewMode);

// Searches the tree below g_rootNode (the root itself is never tested): depth first in chain order, a
// folder before the items inside it, those before its next sibling; only folders are searched into. The
// first match is appended to g_foundList and becomes g_lastFound, and is returned. Returns nullptr and
// changes nothing when there is no match (or no tree).
NODE* SearchFoundTree(int viewMode);

// Every item that meets the stored criteria, in search order; g_foundList and g_lastFound are not
// looked at or changed.
std::vector<NODE*> AllFindMatches(int viewMode);

enum class FindOutcome {
  Found,     // g_lastFound is the match; Find Next is now available
  NotFound,  // no (further) match: the caller shows TEXT_FIND_NOT_FOUND; the search is over
  Idle,      // Find Next while no search is going on: nothing happened, show nothing
};

// Find, after the dialog was confirmed and the criteria stored: empties g_foundList, then searches.
// NotFound leaves g_lastFound none.
FindOutcome FindFirst(int viewMode);
// Find Next: Idle when FindNextAvailable() is false. Otherwise searches again from the top, skipping the
// items already reported, so the next match in search order is found; NotFound empties g_foundList and
// sets g_lastFound to none.
FindOutcome FindNext(int viewMode);
// True while a search is going on (the last Find or Find Next found an item): Find Next is enabled
// exactly then.
bool FindNextAvailable();
// A cancelled find dialog: g_lastFound becomes none (the highlight goes, Find Next is disabled);
// g_foundList is kept until the next confirmed Find.
void CancelFind();
// A view switch: empties g_foundList and sets g_lastFound to none.
void ForgetFind();
