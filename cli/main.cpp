#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "Usage: vqu COMMAND [ARGUMENTS]\n\nRecovers deleted and lost files from FAT16, FAT32 and NTFS volumes.\n"
                    "Sources are opened read-only: a device name (sda1), a device path or a disk image file.\n\n"
                    "Commands:\n");
  for (const Command& command : AllCommands()) {
    std::fprintf(out, "  %-12.*s %.*s\n", static_cast<int>(command.name.size()), command.name.data(),
                 static_cast<int>(command.summary.size()), command.summary.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  for (const Command& command : AllCommands()) {
    if (command.name == args[0]) return command.run(Arguments(args).subspan(1));
  }
  std::fprintf(stderr, "vqu: unknown command '%.*s'\n", static_cast<int>(args[0].size()), args[0].data());
  PrintUsage(stderr);
  return 2;
}
