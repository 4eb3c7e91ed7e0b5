#include "cli/commands.h"

std::span<const Command> AllCommands() {
  static constexpr Command kCommands[] = {
      {"info", "print the geometry of a volume", RunInfo},
  };
  return kCommands;
}
