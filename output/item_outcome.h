#pragma once
// Every marked item of a save ends with one outcome: written whole, written with unread ranges
// (zeros where the medium could not be read), skipped with a reason, or failed with the system's text.
// The job tallies them, keeps the ones that were not whole for the completion message, and hands each
// one to an optional sink as it happens (vqu's --report).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/copy_outcome.h"
#include "engine/node.h"

namespace vqu {

enum class ItemResult { Whole, Partial, Skipped, Failed };

// "whole", "partial", "skipped", "failed".
std::string_view ItemResultName(ItemResult result);

struct ItemOutcome {
  // The item's path in the found tree, "/" between names (UTF-8).
  std::string path;
  std::uint32_t id = 0;
  bool folder = false;
  std::uint64_t size = 0;
  std::uint64_t bytesWritten = 0;
  ItemResult result = ItemResult::Whole;
  std::string reason;
  std::vector<UnreadRange> unread;
};

// One JSON object on one line: path, id, size, bytes_written, outcome, reason, unread (a list of
// {offset, length, error}). Names from the disk are escaped, never taken as they are.
std::string OutcomeJson(const ItemOutcome& outcome);

class OutcomeSink {
 public:
  virtual ~OutcomeSink() = default;
  virtual void Record(const ItemOutcome& outcome) = 0;
};

// The items kept for the completion message; the tallies count every item beyond it.
inline constexpr std::size_t KEPT_PROBLEMS_LIMIT = 10'000;

// The outcomes of one save.
struct SaveOutcomes {
  std::atomic<std::uint64_t> whole{0};
  std::atomic<std::uint64_t> partial{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};
  mutable std::mutex problemsLock;
  std::vector<ItemOutcome> problems;
  // The sink the outcomes go to as well (null: none). The caller keeps it alive while the job runs.
  OutcomeSink* sink = nullptr;

  bool AllWhole() const { return partial.load() == 0 && skipped.load() == 0 && failed.load() == 0; }
};

// Clears the tallies before a job (the sink stays).
void ResetOutcomes(SaveOutcomes& outcomes);
// Counts the outcome, keeps it when it was not whole, and passes it to the sink.
void RecordOutcome(SaveOutcomes& outcomes, ItemOutcome outcome);

// An outcome for `node` without bytes: skipped or failed with `reason`.
ItemOutcome OutcomeOf(const NODE& node, ItemResult result, std::string_view reason);
// Records `result` with `reason` for every marked item below `node` (not `node` itself): the items a
// skipped or failed folder, or a stopped job, never reached.
void RecordMarkedBelow(SaveOutcomes& outcomes, const NODE& node, ItemResult result, std::string_view reason);

// The summary line of a job that did not write everything whole: "Partial: 1, skipped: 2, failed: 0".
std::string OutcomeCounts(const SaveOutcomes& outcomes);
// The kept problems, one per line: "path: outcome, reason".
std::string ProblemDetails(const SaveOutcomes& outcomes);

}  // namespace vqu
