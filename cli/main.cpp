#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output_text.h"
#include "engine/oem_names.h"

namespace {

constexpr std::string_view CODEPAGE_OPTION = "--codepage";

// Takes "--codepage N" out of the arguments, wherever it stands, and makes N the code page of 8.3
// names. False after a message when the value is missing or the system cannot decode that code page.
bool TakeCodePage(std::vector<std::string_view>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != CODEPAGE_OPTION) continue;
    const std::string_view value = i + 1 < args.size() ? args[i + 1] : std::string_view();
    const std::optional<unsigned> codePage = ParseNumber<unsigned>(value);
    if (!codePage) {
      std::fprintf(stderr, "vqu: --codepage needs a code page number, such as 437 or 850\n");
      return false;
    }
    if (!SetOemCodePage(*codePage)) {
      std::fprintf(stderr, "vqu: --codepage %u: this system cannot decode that code page\n", *codePage);
      return false;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    --i;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!TakeCodePage(args)) return 2;
  if (args.empty()) {
    PrintOverview(stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    PrintOverview(stdout);
    return 0;
  }
  const Arguments rest = Arguments(args).subspan(1);
  for (const Command& command : AllCommands()) {
    if (command.name != args[0]) continue;
    // Answered here so that every command takes "--help" in any position, whatever its own parser does.
    if (AsksForHelp(rest)) return PrintCommandUsage(command.name);
    return command.run(rest);
  }
  std::fprintf(stderr, "vqu: unknown command '%s'\n", TerminalSafe(std::string(args[0])).c_str());
  PrintOverview(stderr);
  return 2;
}
