/*
 * Turns the result of each saved item into tallies, a bounded list of problems and text. A
 * finished item goes through RecordOutcome, which counts it, hands it to the sink and then keeps
 * it unless it was whole; RecordMarkedBelow sends a folder's marked items down the same path. The
 * tallies are atomics read without a lock, while the list of problems is touched only under
 * problemsLock.
 */
#include "output/item_outcome.h"

#include <utility>

#include "engine/node_path.h"
#include "engine/tree_walk.h"
#include "platform/json_text.h"

namespace vqu {

std::string_view ItemResultName(ItemResult result) {
  switch (result) {
    case ItemResult::Whole:
      return "whole";
    case ItemResult::Partial:
      return "partial";
    case ItemResult::Skipped:
      return "skipped";
    case ItemResult::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, which then reads as a failure.
  return "failed";
}

std::string OutcomeJson(const ItemOutcome& outcome) {
  std::string json = "{\"path\":";
  json += JsonString(outcome.path);
  json += ",\"id\":" + std::to_string(outcome.id);
  json += ",\"folder\":";
  json += outcome.folder ? "true" : "false";
  json += ",\"size\":" + std::to_string(outcome.size);
  json += ",\"bytes_written\":" + std::to_string(outcome.bytesWritten);
  json += ",\"outcome\":";
  json += JsonString(ItemResultName(outcome.result));
  json += ",\"reason\":";
  json += JsonString(outcome.reason);
  json += ",\"unread\":[";
  for (std::size_t i = 0; i < outcome.unread.size(); ++i) {
    const UnreadRange& range = outcome.unread[i];
    if (i != 0) json += ',';
    json +=
        "{\"offset\":" + std::to_string(range.offset) + ",\"length\":" + std::to_string(range.length) + ",\"error\":";
    json += JsonString(UnreadReason(range.error));
    json += '}';
  }
  json += "]}";
  return json;
}

// The tallies and the list are not cleared in one step, so this belongs before any thread records
// an outcome.
void ResetOutcomes(SaveOutcomes& outcomes) {
  outcomes.whole = 0;
  outcomes.partial = 0;
  outcomes.skipped = 0;
  outcomes.failed = 0;
  const std::lock_guard lock(outcomes.problemsLock);
  outcomes.problems.clear();
}

void RecordOutcome(SaveOutcomes& outcomes, ItemOutcome outcome) {
  switch (outcome.result) {
    case ItemResult::Whole:
      ++outcomes.whole;
      break;
    case ItemResult::Partial:
      ++outcomes.partial;
      break;
    case ItemResult::Skipped:
      ++outcomes.skipped;
      break;
    case ItemResult::Failed:
      ++outcomes.failed;
      break;
  }
  // The sink comes before the move below, which empties the outcome, and gets whole items too. It
  // is called outside problemsLock, so a sink shared by several threads must do its own locking.
  if (outcomes.sink != nullptr) outcomes.sink->Record(outcome);
  if (outcome.result == ItemResult::Whole) return;
  const std::lock_guard lock(outcomes.problemsLock);
  if (outcomes.problems.size() < KEPT_PROBLEMS_LIMIT) outcomes.problems.push_back(std::move(outcome));
}

ItemOutcome OutcomeOf(const NODE& node, ItemResult result, std::string_view reason) {
  ItemOutcome outcome;
  outcome.path = NodePath(node);
  outcome.id = node.id;
  outcome.folder = node.IsFolder();
  outcome.size = node.IsFolder() ? 0 : node.size;
  outcome.result = result;
  outcome.reason = std::string(reason);
  return outcome;
}

void RecordMarkedBelow(SaveOutcomes& outcomes, const NODE& node, ItemResult result, std::string_view reason) {
  WalkChain(node.firstChild, [&](const NODE& item) {
    // An unmarked item is passed over with everything below it, so marked items are reached only
    // through marked parents.
    if (item.checked == 0) return WalkStep::SkipChildren;
    RecordOutcome(outcomes, OutcomeOf(item, result, reason));
    return WalkStep::Continue;
  });
}

std::string OutcomeCounts(const SaveOutcomes& outcomes) {
  return "Partial: " + std::to_string(outcomes.partial.load()) +
         ", skipped: " + std::to_string(outcomes.skipped.load()) +
         ", failed: " + std::to_string(outcomes.failed.load());
}

std::string ProblemDetails(const SaveOutcomes& outcomes) {
  const std::lock_guard lock(outcomes.problemsLock);
  std::string text;
  for (const ItemOutcome& item : outcomes.problems) {
    text += item.path + ": " + std::string(ItemResultName(item.result));
    if (!item.reason.empty()) text += ", " + item.reason;
    text += '\n';
  }
  // With 10,003 problems counted and 10,000 kept, the text ends in "... and 3 more". The
  // comparison also keeps the unsigned subtraction from wrapping.
  const std::uint64_t total = outcomes.partial.load() + outcomes.skipped.load() + outcomes.failed.load();
  if (total > outcomes.problems.size()) {
    text += "... and " + std::to_string(total - outcomes.problems.size()) + " more\n";
  }
  return text;
}

}  // namespace vqu
