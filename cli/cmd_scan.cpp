#include <array>
#include <charconv>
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

// "2024-05-17 09:30" of the modified time, as the tree shows it.
std::string ModifiedText(const NODE& node) {
  std::string text = IsoText(node.Times().modified);
  if (text.empty()) return "-";
  text[10] = ' ';
  return text.substr(0, 16);
}

// The JSON lines of a listing, formatted into one buffer that is written out in large pieces: a volume
// of a million items would otherwise cost several heap strings and a write per item.
class JsonLines {
 public:
  JsonLines() { out_.reserve(kFlushBytes + kFlushBytes / 4); }
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;
  ~JsonLines() { Flush(); }

  // One item's line. The escaped path of the item last written at each depth stays in `path_` while the
  // items below it are written: escaping works character by character, so a path's escape is its
  // folder's escape, "/" and the name's escape.
  void Write(const NODE& node, std::size_t depth) {
    path_.resize(depth == 0 ? 0 : pathEnds_[depth - 1]);
    if (depth != 0) path_ += '/';
    const std::size_t nameStart = path_.size();
    utf8_.clear();
    AppendToUtf8(utf8_, NameText(node.name));
    AppendJsonEscaped(path_, utf8_);
    pathEnds_.resize(depth + 1);
    pathEnds_[depth] = path_.size();

    out_.append("{\"path\": \"").append(path_).append("\", \"name\": \"");
    out_.append(std::string_view(path_).substr(nameStart));
    out_.append("\", \"id\": ");
    AppendNumber(node.id);
    out_.append(", \"size\": ");
    AppendNumber(node.size);
    out_.append(", \"folder\": ").append(node.IsFolder() ? "true" : "false");
    out_.append(", \"deleted\": ").append(node.IsLive() ? "false" : "true");
    const ItemTimes times = node.Times();
    out_.append(", \"created\": ");
    AppendTime(times.created);
    out_.append(", \"modified\": ");
    AppendTime(times.modified);
    out_.append(", \"accessed\": ");
    AppendTime(times.accessed);
    out_.append(", \"recoverable\": ");
    const std::uint8_t percent = node.Recoverable();
    if (node.IsLive() || percent == RECOVERABLE_UNKNOWN) {
      out_.append("null");
    } else {
      AppendNumber(percent);
    }
    // Only where it applies, so the lines of every other item stay as they were.
    if (node.IsDamaged()) out_.append(", \"damaged\": true");
    out_.append("}\n");
    if (out_.size() >= kFlushBytes) Flush();
  }

  void Flush() {
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = std::size_t{16} * 1024;

  void AppendNumber(std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out_.append(digits.data(), end);
  }

  // ISO 8601 with "Z" for UTC; a FAT time has none, being the writing machine's local time.
  void AppendTime(Instant instant) {
    if (!instant.Known()) {
      out_.append("null");
      return;
    }
    out_ += '"';
    AppendIsoText(out_, instant);
    out_ += '"';
  }

  std::string out_;
  std::string path_;
  std::vector<std::size_t> pathEnds_;
  std::string utf8_;
};

void PrintLine(const NODE& node, std::size_t depth) {
  const std::string created = IsoDate(node.createDate);
  const std::string accessed = IsoDate(node.accessDate);
  const std::string size = node.IsFolder() ? "-" : std::to_string(node.size);
  std::printf("%-8s %-10s  %-10s  %-16s  %14s  %*s%s%s\n", node.IsLive() ? "live" : "deleted",
              created.empty() ? "-" : created.c_str(), accessed.empty() ? "-" : accessed.c_str(),
              ModifiedText(node).c_str(), size.c_str(), static_cast<int>(depth * 2), "",
              TerminalSafe(ToUtf8(NameText(node.name))).c_str(), node.IsFolder() ? "/" : "");
}

// Depth first in list order, without recursion.
void PrintTree(ScanSession& s, const ScanOptions& options) {
  if (!options.json) {
    std::printf("%-8s %-10s  %-10s  %-16s  %14s  %s\n", "STATE", "CREATED", "ACCESSED", "MODIFIED", "SIZE", "NAME");
  }
  std::vector<std::pair<const NODE*, std::size_t>> stack;
  std::vector<const NODE*> children;  // reused: one heap block for the whole walk
  const auto pushChildren = [&](const NODE* folder, std::size_t depth) {
    children.clear();
    for (const NODE* c = folder->firstChild; c != nullptr; c = c->next) {
      if (!options.deletedOnly || c->inDeletedView != 0) {
        children.push_back(c);
        // A folder's items lie far apart in the pool: asked for now, their names arrive side by side
        // instead of one after another as each line is written.
        c->name.Prefetch();
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth);
  };
  pushChildren(s.tree.root, 0);
  JsonLines json;
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (options.json) {
      json.Write(*node, depth);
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
