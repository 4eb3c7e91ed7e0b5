#pragma once
// vqu's own usage text and the help command; each command keeps its usage in its own file and prints
// it when given "--help" alone, so there is one text per command.

#include <cstdio>

#include "cli/commands.h"

namespace vqu {

// The overview: how vqu is called and the one-line summary of every command.
void PrintOverview(std::FILE* out);

// True when the arguments after a command ask for its usage.
bool AsksForHelp(Arguments args);

// Prints the usage of the named command; 0, or 2 when no command has that name.
int PrintCommandUsage(std::string_view name);

// vqu help [COMMAND]
int RunHelp(Arguments args);

}  // namespace vqu
