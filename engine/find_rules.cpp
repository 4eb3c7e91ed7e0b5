/*
 * Decides which nodes of the found tree meet a search and hands them out all at once or one at a
 * time. Both ways walk the tree in the same order and apply the same criteria. A session starts
 * again at the root for each step and skips the nodes it has already reported, rather than
 * resuming from the last match. It remembers nodes by address, so its record must be cleared
 * before the tree's nodes are freed.
 */
#include "engine/find_rules.h"

#include <algorithm>

#include "engine/name_pattern.h"
#include "engine/tree_walk.h"

namespace vqu {

// Reads optional white space, one optional sign and then digits, ignoring whatever follows them:
// "12abc" gives the value 12. `kb` is written only when the result is Ok.
FindSizeEntry ReadFindSizeKb(std::u16string_view text, std::uint64_t& kb) {
  if (text.empty()) return FindSizeEntry::Empty;
  std::size_t i = 0;
  const auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Saturates: any value past the range is refused alike.
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = std::min<std::uint64_t>(value * 10 + (text[i] - u'0'), FIND_SIZE_MAX_KB + 1);
  }
  if (negative || value < FIND_SIZE_MIN_KB || value > FIND_SIZE_MAX_KB) return FindSizeEntry::OutOfRange;
  kb = value;
  return FindSizeEntry::Ok;
}

namespace {

bool PassesSizeFilter(const FindCriteria& criteria, const NODE& node) {
  // A folder fails whenever the size filter is on, whatever the limit.
  if (node.IsFolder()) return false;
  if (criteria.sizeKind == FIND_SIZE_AT_MOST) return node.size < criteria.sizeLimit;
  if (criteria.sizeKind == FIND_SIZE_AT_LEAST) return node.size > criteria.sizeLimit;
  return true;
}

bool PassesDateFilter(const FindCriteria& criteria, const NODE& node) {
  // Any dateKind other than creation or modified compares the access date. Both ends of the range
  // are included.
  std::uint16_t date = node.accessDate;
  if (criteria.dateKind == FIND_DATE_CREATION) date = node.createDate;
  if (criteria.dateKind == FIND_DATE_MODIFIED) date = DosDayOf(node.Times().modified);
  return criteria.dateFrom <= date && date <= criteria.dateTo;
}

// An unknown share is refused by its own test, so it fails even a minimum of 0.
bool PassesRecoverableFilter(unsigned minimum, const NODE& node) {
  return !node.IsLive() && !node.IsFolder() && node.Recoverable() != RECOVERABLE_UNKNOWN &&
         node.Recoverable() >= minimum;
}

// The search order: depth first below the root, a folder before what is inside it; only folders are
// searched into. `visit` returns false to end the walk.
template <typename Visit>
void WalkFindOrder(const NODE* root, Visit&& visit) {
  if (root == nullptr) return;
  WalkChain(root->firstChild, [&](NODE& node) {
    if (!visit(node)) return WalkStep::Stop;
    return node.IsFolder() ? WalkStep::Continue : WalkStep::SkipChildren;
  });
}

}  // namespace

bool MeetsFindCriteria(const FindCriteria& criteria, const NODE& node, int viewMode) {
  if (!NameMatchesPattern(criteria.pattern, NameText(node.name), criteria.matchCase != 0)) return false;
  if (viewMode == VIEW_DELETED && node.inDeletedView == 0) return false;
  if (criteria.sizeOn != 0 && !PassesSizeFilter(criteria, node)) return false;
  if (criteria.dateOn != 0 && !PassesDateFilter(criteria, node)) return false;
  // Tests whether a minimum is set, not its value: a minimum of 0 still drops live files and
  // folders.
  if (criteria.minRecoverable && !PassesRecoverableFilter(*criteria.minRecoverable, node)) return false;
  return true;
}

std::vector<NODE*> AllFindMatches(const NODE* root, const FindCriteria& criteria, int viewMode) {
  std::vector<NODE*> matches;
  WalkFindOrder(root, [&](NODE& node) {
    if (MeetsFindCriteria(criteria, node, viewMode)) matches.push_back(&node);
    // Goes on whether or not the node matched, so matches inside a folder that fails the criteria
    // are still found.
    return true;
  });
  return matches;
}

bool FindSession::IsMatch(const NODE& node, int viewMode) const {
  return MeetsFindCriteria(criteria, node, viewMode) && !reported_.contains(&node);
}

NODE* FindSession::Search(const NODE* root, int viewMode) {
  NODE* match = nullptr;
  WalkFindOrder(root, [&](NODE& node) {
    if (!IsMatch(node, viewMode)) return true;
    match = &node;
    return false;
  });
  if (match != nullptr) {
    lastFound_ = match;
    found_.push_back(match);
    // Without this the next walk from the root would stop at the same node again.
    reported_.insert(match);
  }
  return match;
}

FindOutcome FindSession::First(const NODE* root, int viewMode) {
  // Cleared before the search, since IsMatch would otherwise pass over nodes found by an earlier
  // run.
  found_.clear();
  reported_.clear();
  if (Search(root, viewMode) != nullptr) return FindOutcome::Found;
  lastFound_ = nullptr;
  return FindOutcome::NotFound;
}

FindOutcome FindSession::Next(const NODE* root, int viewMode) {
  if (!NextAvailable()) return FindOutcome::Idle;
  if (Search(root, viewMode) != nullptr) return FindOutcome::Found;
  // Once the matches run out the record is dropped, but the criteria stay; Reset clears those too.
  Forget();
  return FindOutcome::NotFound;
}

void FindSession::Forget() {
  found_.clear();
  reported_.clear();
  lastFound_ = nullptr;
}

void FindSession::Reset() {
  criteria = {};
  Forget();
}

}  // namespace vqu
