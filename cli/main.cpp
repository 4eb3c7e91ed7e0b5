#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output_text.h"
#include "cli/terminal_prompts.h"
#include "engine/oem_names.h"
#include "platform/error_codes.h"

namespace vqu {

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

// Whether everything printed reached standard output (a full disk or a closed pipe lose it); says so on
// standard error when not.
bool OutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return true;
  std::fprintf(stderr, "vqu: cannot write the output: %s\n", std::strerror(!flushed && error != 0 ? error : EIO));
  return false;
}

}  // namespace

int RunProgram(int argc, char** argv) {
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
  // A closed pipe is a write error to report, not a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Every command's boxes speak the command line's language (a command may install its own).
  TerminalBoxes boxes;
  const Arguments rest = Arguments(args).subspan(1);
  for (const Command& command : AllCommands()) {
    if (command.name != args[0]) continue;
    // Answered here so that every command takes "--help" in any position, whatever its own parser does.
    if (AsksForHelp(rest)) return PrintCommandUsage(command.name);
    int status = 1;
    try {
      status = command.run(rest);
    } catch (const std::bad_alloc&) {
      // Memory ran out where no job caught it: the command ends with the system's text, not an abort.
      std::fprintf(stderr, "vqu: %s\n", SystemErrorText(ErrorCodeFromErrno(ENOMEM)).c_str());
      return 1;
    }
    return OutputWritten() ? status : 1;
  }
  std::fprintf(stderr, "vqu: unknown command '%s'\n", TerminalSafe(std::string(args[0])).c_str());
  PrintOverview(stderr);
  return 2;
}

}  // namespace vqu

int main(int argc, char** argv) { return vqu::RunProgram(argc, argv); }
