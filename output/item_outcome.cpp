#include "output/item_outcome.h"

#include <utility>

#include "engine/node_path.h"
#include "engine/tree_walk.h"
#include "platform/json_text.h"

namespace {

OutcomeSink* g_outcomeSink = nullptr;

}  // namespace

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

void ResetOutcomes() {
  g_saveOutcomes.whole = 0;
  g_saveOutcomes.partial = 0;
  g_saveOutcomes.skipped = 0;
  g_saveOutcomes.failed = 0;
  const std::lock_guard lock(g_saveOutcomes.problemsLock);
  g_saveOutcomes.problems.clear();
}

void RecordOutcome(ItemOutcome outcome) {
  switch (outcome.result) {
    case ItemResult::Whole:
      ++g_saveOutcomes.whole;
      break;
    case ItemResult::Partial:
      ++g_saveOutcomes.partial;
      break;
    case ItemResult::Skipped:
      ++g_saveOutcomes.skipped;
      break;
    case ItemResult::Failed:
      ++g_saveOutcomes.failed;
      break;
  }
  if (g_outcomeSink != nullptr) g_outcomeSink->Record(outcome);
  if (outcome.result == ItemResult::Whole) return;
  const std::lock_guard lock(g_saveOutcomes.problemsLock);
  if (g_saveOutcomes.problems.size() < KEPT_PROBLEMS_LIMIT) g_saveOutcomes.problems.push_back(std::move(outcome));
}

void SetOutcomeSink(OutcomeSink* sink) { g_outcomeSink = sink; }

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

void RecordMarkedBelow(const NODE& node, ItemResult result, std::string_view reason) {
  WalkChain(node.firstChild, [&](const NODE& item) {
    if (item.checked == 0) return WalkStep::SkipChildren;
    RecordOutcome(OutcomeOf(item, result, reason));
    return WalkStep::Continue;
  });
}

std::string OutcomeCounts() {
  return "Partial: " + std::to_string(g_saveOutcomes.partial.load()) +
         ", skipped: " + std::to_string(g_saveOutcomes.skipped.load()) +
         ", failed: " + std::to_string(g_saveOutcomes.failed.load());
}

std::string ProblemDetails() {
  const std::lock_guard lock(g_saveOutcomes.problemsLock);
  std::string text;
  for (const ItemOutcome& item : g_saveOutcomes.problems) {
    text += item.path + ": " + std::string(ItemResultName(item.result));
    if (!item.reason.empty()) text += ", " + item.reason;
    text += '\n';
  }
  const std::uint64_t total =
      g_saveOutcomes.partial.load() + g_saveOutcomes.skipped.load() + g_saveOutcomes.failed.load();
  if (total > g_saveOutcomes.problems.size()) {
    text += "... and " + std::to_string(total - g_saveOutcomes.problems.size()) + " more\n";
  }
  return text;
}
