#include "engine/find_rules.h"

#include <algorithm>

#include "engine/name_pattern.h"
#include "engine/tree_walk.h"

void ResetFindState() {
  g_findPattern.clear();
  g_findMatchCase = 0;
  g_findSizeOn = 0;
  g_findSizeKind = FIND_SIZE_AT_MOST;
  g_findSizeLimit = 1024;
  g_findDateOn = 0;
  g_findDateKind = FIND_DATE_ACCESS;
  g_findDateFrom = 0;
  g_findDateTo = 0;
  ForgetFind();
}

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

bool InFoundList(const NODE& node) {
  return std::find(g_foundList.begin(), g_foundList.end(), &node) != g_foundList.end();
}

bool PassesSizeFilter(const NODE& node) {
  if (node.IsFolder()) return false;
  if (g_findSizeKind == FIND_SIZE_AT_MOST) return node.size < g_findSizeLimit;
  if (g_findSizeKind == FIND_SIZE_AT_LEAST) return node.size > g_findSizeLimit;
  return true;
}

bool PassesDateFilter(const NODE& node) {
  const std::uint16_t date = g_findDateKind == FIND_DATE_CREATION ? node.createDate : node.accessDate;
  return g_findDateFrom <= date && date <= g_findDateTo;
}

// The search order: depth first below the root, a folder before what is inside it; only folders are
// searched into. `visit` returns false to end the walk.
template <typename Visit>
void WalkFindOrder(Visit&& visit) {
  if (g_rootNode == nullptr) return;
  WalkChain(g_rootNode->firstChild, [&](NODE& node) {
    if (!visit(node)) return WalkStep::Stop;
    return node.IsFolder() ? WalkStep::Continue : WalkStep::SkipChildren;
  });
}

}  // namespace

bool MeetsFindCriteria(const NODE& node, int viewMode) {
  if (!NameMatchesPattern(g_findPattern, node.name, g_findMatchCase != 0)) return false;
  if (viewMode == VIEW_DELETED && node.inDeletedView == 0) return false;
  if (g_findSizeOn != 0 && !PassesSizeFilter(node)) return false;
  if (g_findDateOn != 0 && !PassesDateFilter(node)) return false;
  return true;
}

bool IsFindMatch(const NODE& node, int viewMode) { return MeetsFindCriteria(node, viewMode) && !InFoundList(node); }

NODE* SearchFoundTree(int viewMode) {
  NODE* match = nullptr;
  WalkFindOrder([&](NODE& node) {
    if (!IsFindMatch(node, viewMode)) return true;
    match = &node;
    return false;
  });
  if (match != nullptr) {
    g_lastFound = match;
    g_foundList.push_back(match);
  }
  return match;
}

std::vector<NODE*> AllFindMatches(int viewMode) {
  std::vector<NODE*> matches;
  WalkFindOrder([&](NODE& node) {
    if (MeetsFindCriteria(node, viewMode)) matches.push_back(&node);
    return true;
  });
  return matches;
}

FindOutcome FindFirst(int viewMode) {
  g_foundList.clear();
  if (SearchFoundTree(viewMode) != nullptr) return FindOutcome::Found;
  g_lastFound = nullptr;
  return FindOutcome::NotFound;
}

FindOutcome FindNext(int viewMode) {
  if (!FindNextAvailable()) return FindOutcome::Idle;
  if (SearchFoundTree(viewMode) != nullptr) return FindOutcome::Found;
  ForgetFind();
  return FindOutcome::NotFound;
}

bool FindNextAvailable() { return g_lastFound != nullptr; }

void CancelFind() { g_lastFound = nullptr; }

void ForgetFind() {
  g_foundList.clear();
  g_lastFound = nullptr;
}
