/*
 * Words the complaints about a command line, passing the offending argument through TerminalSafe
 * before it is shown.
 */
#include "cli/arguments.h"

#include <cstdio>

#include "cli/output_text.h"

namespace vqu {

std::string QuotedArgument(std::string_view text) { return "'" + TerminalSafe(text) + "'"; }

std::string UnexpectedArgument(std::string_view arg) {
  return (arg.starts_with("-") ? "unknown option " : "unexpected argument ") + QuotedArgument(arg);
}

int UsageError(std::string_view command, const std::string& problem, int (*usage)(bool asked)) {
  // A string_view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "vqu %.*s: %s\n", static_cast<int>(command.size()), command.data(), problem.c_str());
  return usage(false);
}

}  // namespace vqu
