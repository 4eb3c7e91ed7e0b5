#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output_text.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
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
