#pragma once
// The vqu subcommands. Each lives in its own file and returns the process exit code.

#include "cli/arguments.h"

namespace vqu {

int RunInfo(Arguments args);
int RunScan(Arguments args);
int RunSearchLost(Arguments args);
int RunCat(Arguments args);
int RunRecover(Arguments args);
int RunMount(Arguments args);
int RunDrives(Arguments args);
int RunDisks(Arguments args);
int RunPartitions(Arguments args);

struct Command {
  std::string_view name;
  std::string_view summary;
  int (*run)(Arguments args);
};

std::span<const Command> AllCommands();

}  // namespace vqu
