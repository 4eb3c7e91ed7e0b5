/*
 * Prints help from the command table and from the commands themselves. PrintOverview lists the
 * table, PrintCommandUsage runs the named command with "--help" as its only argument, and RunHelp
 * picks one of the two by the number of its arguments. This works only as long as each command
 * answers that lone argument with its usage.
 */
#include "cli/help.h"

#include <algorithm>
#include <array>

#include "cli/output_text.h"

namespace vqu {

namespace {

constexpr std::string_view HELP_OPTION = "--help";

const Command* FindCommand(std::string_view name) {
  const std::span<const Command> commands = AllCommands();
  const auto it = std::find_if(commands.begin(), commands.end(), [name](const Command& c) { return c.name == name; });
  // The pointer leads into the static command table, so it outlives the span.
  return it == commands.end() ? nullptr : &*it;
}

}  // namespace

void PrintOverview(std::FILE* out) {
  std::fprintf(out,
               "Usage: vqu COMMAND [ARGUMENTS]\n"
               "       vqu help [COMMAND]\n"
               "       vqu COMMAND --help\n\n"
               "Recovers deleted and lost files from FAT12, FAT16, FAT32, exFAT and NTFS volumes.\n"
               "Sources are opened read-only: a device name (sda1), a device path or a disk image file.\n\n"
               "Commands:\n");
  for (const Command& command : AllCommands()) {
    // A string_view need not end in a zero byte, so the precision passes its length.
    std::fprintf(out, "  %-12.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                 static_cast<int>(command.summary.size()), command.summary.data());
  }
  std::fprintf(out,
               "\nOption for every command:\n"
               "  --codepage N  decode 8.3 names from OEM code page N (default 437)\n"
               "\nSee vqu(1) for examples.\n");
}

// "--help" anywhere (a source or path never starts with "--"), or "-h" as the only argument.
bool AsksForHelp(Arguments args) {
  // Beside other arguments "-h" is left to the command's own parser.
  if (args.size() == 1 && args[0] == "-h") return true;
  return std::find(args.begin(), args.end(), HELP_OPTION) != args.end();
}

int PrintCommandUsage(std::string_view name) {
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "vqu: unknown command '%s'\n", TerminalSafe(std::string(name)).c_str());
    PrintOverview(stderr);
    return 2;
  }
  // Given "--help", RunHelp would look that up as a command name and end with status 2, so the
  // overview is printed here instead.
  if (command->run == RunHelp) {
    PrintOverview(stdout);
    return 0;
  }
  // Every command answers "--help" alone with its usage on standard output.
  const std::array<std::string_view, 1> help{HELP_OPTION};
  return command->run(help);
}

int RunHelp(Arguments args) {
  if (args.empty()) {
    PrintOverview(stdout);
    return 0;
  }
  if (args.size() > 1) {
    std::fprintf(stderr, "Usage: vqu help [COMMAND]\n");
    return 2;
  }
  return PrintCommandUsage(args[0]);
}

}  // namespace vqu
