#include "cli/commands.h"

std::span<const Command> AllCommands() {
  static constexpr Command kCommands[] = {
      {"info", "print the geometry of a volume", RunInfo},
      {"scan", "list the live and deleted files and folders of a volume", RunScan},
  };
  return kCommands;
}
