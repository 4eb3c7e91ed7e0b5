#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/output_text.h"
#include "cli/source.h"
#include "cli/tree_paths.h"
#include "engine/node.h"
#include "engine/session.h"
#include "output/selection.h"
#include "platform/utf.h"

namespace vqu {

namespace {

struct ScanOptions {
  std::string_view source;
  bool deletedOnly = false;
  bool json = false;
  VolumeChoice volume;
};

// ISO 8601 with "Z" for UTC; a FAT time has none, being the writing machine's local time.
std::string JsonTime(Instant instant) {
  const std::string text = IsoText(instant);
  return text.empty() ? "null" : "\"" + text + "\"";
}

std::string JsonRecoverable(const NODE& node) {
  const std::uint8_t percent = node.Recoverable();
  return node.IsLive() || percent == RECOVERABLE_UNKNOWN ? "null" : std::to_string(percent);
}

// "2024-05-17 09:30" of the modified time, as the tree shows it.
std::string ModifiedText(const NODE& node) {
  std::string text = IsoText(node.Times().modified);
  if (text.empty()) return "-";
  text[10] = ' ';
  return text.substr(0, 16);
}

// One JSON line per item, written at once. `escapedPath` is the item's path, already escaped: escaping
// works character by character, so a path's escape is its folder's escape, "/" and the name's escape.
void PrintJson(const NODE& node, std::string_view escapedPath, std::string_view escapedName, std::string& line) {
  line.assign("{\"path\": \"").append(escapedPath).append("\", \"name\": \"").append(escapedName);
  line.append("\", \"id\": ").append(std::to_string(node.id)).append(", \"size\": ").append(std::to_string(node.size));
  line.append(", \"folder\": ").append(node.IsFolder() ? "true" : "false");
  line.append(", \"deleted\": ").append(node.IsLive() ? "false" : "true");
  const ItemTimes times = node.Times();
  line.append(", \"created\": ").append(JsonTime(times.created));
  line.append(", \"modified\": ").append(JsonTime(times.modified));
  line.append(", \"accessed\": ").append(JsonTime(times.accessed));
  line.append(", \"recoverable\": ").append(JsonRecoverable(node));
  // Only where it applies, so the lines of every other item stay as they were.
  if (node.IsDamaged()) line.append(", \"damaged\": true");
  line.append("}\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// JsonString without its quotes.
std::string EscapedName(const NODE& node) {
  std::string quoted = JsonString(ToUtf8(node.name));
  return quoted.substr(1, quoted.size() - 2);
}

void PrintLine(const NODE& node, std::size_t depth) {
  const std::string created = IsoDate(node.createDate);
  const std::string accessed = IsoDate(node.accessDate);
  const std::string size = node.IsFolder() ? "-" : std::to_string(node.size);
  std::printf("%-8s %-10s  %-10s  %-16s  %14s  %*s%s%s\n", node.IsLive() ? "live" : "deleted",
              created.empty() ? "-" : created.c_str(), accessed.empty() ? "-" : accessed.c_str(),
              ModifiedText(node).c_str(), size.c_str(), static_cast<int>(depth * 2), "",
              TerminalSafe(ToUtf8(node.name)).c_str(), node.IsFolder() ? "/" : "");
}

// Depth first in list order, without recursion.
void PrintTree(ScanSession& s, const ScanOptions& options) {
  if (!options.json) {
    std::printf("%-8s %-10s  %-10s  %-16s  %14s  %s\n", "STATE", "CREATED", "ACCESSED", "MODIFIED", "SIZE", "NAME");
  }
  std::vector<std::pair<const NODE*, std::size_t>> stack;
  const auto pushChildren = [&](const NODE* folder, std::size_t depth) {
    std::vector<const NODE*> children;
    for (const NODE* c = folder->firstChild; c != nullptr; c = c->next) {
      if (!options.deletedOnly || c->inDeletedView != 0) children.push_back(c);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth);
  };
  pushChildren(s.tree.root, 0);
  // The escaped path of the item last printed at each depth: a folder's stays while its items print.
  std::vector<std::string> escapedPaths;
  std::string line;
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (options.json) {
      const std::string name = EscapedName(*node);
      escapedPaths.resize(depth + 1);
      escapedPaths[depth] = depth == 0 ? name : escapedPaths[depth - 1] + "/" + name;
      PrintJson(*node, escapedPaths[depth], name, line);
    } else {
      PrintLine(*node, depth);
    }
    pushChildren(node, depth + 1);
  }
}

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "Usage: vqu scan SOURCE [--deleted] [--json] [--lost N] [--partition N]\n\n"
               "Scans SOURCE (a device name, device path or disk image, opened read-only) and prints every\n"
               "live and deleted file and folder found.\n\n"
               "  --deleted        only deleted items and the folders above them\n"
               "  --json           one JSON object per line: path, name, id, size, folder, deleted, created,\n"
               "                   modified, accessed (ISO 8601; \"Z\" for UTC, none for FAT's local times),\n"
               "                   recoverable (a deleted file's percent in clusters no live file claims),\n"
               "                   and damaged (true for an exFAT entry set that fails its checksum)\n"
               "  --lost N         SOURCE is a whole disk: scan its lost logical drive N (numbered from 0 as\n"
               "                   `vqu search-lost` lists them)\n"
               "  --partition N    SOURCE is a partitioned disk: scan its partition N (numbered as\n"
               "                   `vqu partitions` lists them)\n");
  return asked ? 0 : 2;
}

}  // namespace

int RunScan(Arguments args) {
  ScanSession s;
  ScanOptions options;
  const auto problem = [](const std::string& text) { return UsageError("scan", text, Usage); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") return Usage(true);
    if (const OptionTaken taken = TakeVolumeChoice(args, i, options.volume); taken.matched) {
      if (!taken.problem.empty()) return problem(taken.problem);
    } else if (args[i] == "--deleted") {
      options.deletedOnly = true;
    } else if (args[i] == "--json") {
      options.json = true;
    } else if (options.source.empty() && !args[i].starts_with("-")) {
      options.source = args[i];
    } else {
      return problem(UnexpectedArgument(args[i]));
    }
  }
  if (options.source.empty()) return problem("no source given");
  if (const std::optional<std::string> wrong = VolumeChoiceProblem(options.volume)) return problem(*wrong);
  if (const int failed = OpenChosenVolume(s, options.source, options.volume)) return failed;
  const int completed = ScanWithProgress(s, ScanKindOf(options.volume));
  if (options.deletedOnly) MarkDeletedView(s.tree.root);
  PrintTree(s, options);
  s.Reset();
  return completed == 1 ? 0 : 1;
}

}  // namespace vqu
