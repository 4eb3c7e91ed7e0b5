// vqu's usage texts: the overview, `vqu help [COMMAND]`, and `--help` in any position, which must print
// the usage and do nothing else (no source is opened).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/vqu_run.h"

namespace vqu {

namespace {

// Checks what the vqu binary prints and how it exits when it is asked for help or given a wrong
// command line. Each run gets a TempDir that lives only for that call, so no case sees what an
// earlier one left. The arguments are shell text, and some rows rely on quoting and command
// substitution in them. Two tests walk a table of command lines with the expected first line and
// status, while another reads the command names from the overview through ListedCommands, so a
// newly listed command is checked without touching the test.
VquRun Vqu(const std::string& arguments) {
  const TempDir dir;
  return RunVqu(dir.path(), arguments);
}

// Without a newline, find gives npos and substr returns the whole text, so empty output gives an
// empty line and not an exception.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The command names of the overview's "Commands:" list.
std::vector<std::string> ListedCommands() {
  // The names come from real output: the list opens at the exact line "Commands:", gives the first
  // word of each line indented by at least two spaces, and ends at the first line without that
  // indent, such as a blank one. A description wrapped onto an indented line would add its first
  // word as a command.
  std::istringstream lines(Vqu("--help").out);
  std::vector<std::string> names;
  std::string line;
  bool inList = false;
  while (std::getline(lines, line)) {
    if (line == "Commands:") {
      inList = true;
    } else if (inList && line.starts_with("  ")) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      names.push_back(name);
    } else if (inList) {
      break;
    }
  }
  return names;
}

// One command line and how it must end. Usage that was asked for goes to standard output with
// standard error empty; a mistake is the reverse.
struct UsageCase {
  const char* arguments;
  int status;
  const char* stdoutFirstLine;  // nullptr: nothing on standard output
};

TEST(HelpCommand, AnswersEachWayOfAskingOnStandardOutput) {
  const UsageCase cases[] = {
      {"--help", 0, "Usage: vqu COMMAND [ARGUMENTS]"},
      {"-h", 0, "Usage: vqu COMMAND [ARGUMENTS]"},
      {"help", 0, "Usage: vqu COMMAND [ARGUMENTS]"},
      {"help help", 0, "Usage: vqu COMMAND [ARGUMENTS]"},
      {"help --help", 0, "Usage: vqu COMMAND [ARGUMENTS]"},
      {"help scan", 0, "Usage: vqu scan SOURCE [--deleted] [--json] [--lost N]"},
      {"scan --help", 0, "Usage: vqu scan SOURCE [--deleted] [--json] [--lost N]"},
      {"info -h", 0, "Usage: vqu info SOURCE"},
      // After other arguments, even a source that does not exist: the usage, and nothing opened.
      {"cat /nonexistent/disk.img Some/File.txt --help", 0, "Usage: vqu cat SOURCE (PATH | --id N) [--lost N]"},
      {"recover /nonexistent/disk.img --to /nonexistent/out --help", 0, "Usage: vqu recover SOURCE"},
      // Mistakes: the overview on standard error, exit status 2.
      {"", 2, nullptr},
      {"nosuch", 2, nullptr},
      {"help nosuch", 2, nullptr},
      {"help scan cat", 2, nullptr},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(std::string("vqu ") + c.arguments);
    const VquRun run = Vqu(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // The null pointer has to be sorted out before starts_with, which cannot take one.
    if (c.stdoutFirstLine == nullptr) {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("Usage: vqu"), std::string::npos) << run.err;
    } else {
      // Only a prefix is compared: the recover row stops at "Usage: vqu recover SOURCE", so its
      // options can change without a change to the table.
      EXPECT_TRUE(FirstLine(run.out).starts_with(c.stdoutFirstLine)) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(HelpCommand, EveryListedCommandHasItsOwnUsage) {
  const std::vector<std::string> names = ListedCommands();
  // These fixed names keep the loop below from passing on nothing: if the list were parsed as
  // empty, it would run no checks at all.
  for (const char* expected :
       {"info", "scan", "partitions", "search-lost", "cat", "recover", "mount", "drives", "disks", "help"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const VquRun asked = Vqu("help " + name);
    const VquRun flagged = Vqu(name + " --help");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(flagged.status, 0);
    EXPECT_EQ(asked.out, flagged.out);
    // Both ways of asking for help on `help` print the overview, which starts with "Usage: vqu
    // COMMAND", so the check for its own name would fail.
    if (name == "help") continue;
    // The space or newline after the name makes the match end at a whole word; the newline is for
    // a command whose usage shows no arguments.
    EXPECT_TRUE(asked.out.starts_with("Usage: vqu " + name + " ") || asked.out.starts_with("Usage: vqu " + name + "\n"))
        << asked.out;
  }
}

// The shell's printf turns the octal escapes into real ESC and BEL bytes, so vqu receives a
// terminal title sequence as its command name. The test asks only that neither byte comes back; it
// does not fix how they are shown instead.
TEST(HelpCommand, UnknownCommandNameIsNotSentToTheTerminalRaw) {
  const VquRun run = Vqu("\"$(printf '\\033]0;title\\007')\"");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.find('\033'), std::string::npos);
  EXPECT_EQ(run.err.find('\007'), std::string::npos);
}

}  // namespace

namespace {

// A wrong command line ends with status 2, says what is wrong in words that name it, then shows the
// command's usage; nothing is opened.
TEST(HelpCommand, UsageErrorsNameWhatIsWrong) {
  // The test creates none of the images these rows name, so the expected complaint has to come
  // from the arguments alone.
  const struct {
    const char* arguments;
    const char* says;
  } cases[] = {
      {"scan disk.img --bogus", "vqu scan: unknown option '--bogus'"},
      {"scan disk.img other.img", "vqu scan: unexpected argument 'other.img'"},
      {"scan disk.img --lost q", "vqu scan: --lost 'q' is not a number"},
      {"scan disk.img --lost", "vqu scan: '--lost' needs a value"},
      {"scan disk.img --lost 1 --lost 2", "vqu scan: '--lost' is given twice"},
      {"scan", "vqu scan: no source given"},
      {"scan disk.img --partition x", "vqu scan: --partition 'x' is not a number"},
      {"scan disk.img --partition", "vqu scan: '--partition' needs a value"},
      {"scan disk.img --partition 1 --partition 2", "vqu scan: '--partition' is given twice"},
      {"scan disk.img --lost 0 --partition 1", "vqu scan: give either '--lost N' or '--partition N', not both"},
      {"cat disk.img a.txt --partition -1", "vqu cat: --partition '-1' is not a number"},
      {"cat disk.img a.txt --lost 0 --partition 1", "vqu cat: give either '--lost N' or '--partition N', not both"},
      {"info disk.img --partition", "vqu info: '--partition' needs a value"},
      {"recover disk.img --to out --partition 1 --lost 0",
       "vqu recover: give either '--lost N' or '--partition N', not both"},
      {"partitions", "vqu partitions: no source given"},
      {"partitions disk.img --deleted", "vqu partitions: unknown option '--deleted'"},
      {"partitions a.img b.img", "vqu partitions: unexpected argument 'b.img'"},
      {"cat disk.img", "vqu cat: give the file's PATH or '--id N'"},
      {"cat disk.img a.txt --id 3", "vqu cat: give either PATH or '--id N', not both"},
      {"cat disk.img --id x", "vqu cat: --id 'x' is not a number"},
      {"cat disk.img a.txt b.txt", "vqu cat: unexpected argument 'b.txt'"},
      {"info", "vqu info: no source given"},
      {"info a.img b.img", "vqu info: unexpected argument 'b.img'"},
      {"info --json", "vqu info: unknown option '--json'"},
      {"search-lost", "vqu search-lost: no disk given"},
      {"search-lost disk.img --deleted", "vqu search-lost: unknown option '--deleted'"},
      {"drives --all", "vqu drives: unknown option '--all'"},
      {"disks sda", "vqu disks: unexpected argument 'sda'"},
      {"recover disk.img --to out --bogus", "vqu recover: unknown option '--bogus'"},
      {"recover disk.img other.img --to out", "vqu recover: unexpected argument 'other.img'"},
      // A name from the command line is never sent to the terminal raw.
      {"scan disk.img \"$(printf -- '--\\033[2J')\"", "vqu scan: unknown option '--\\x1b[2J'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const VquRun run = Vqu(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The whole first line must be equal, quotes included, so rewording a message means changing
    // its row. The usage may follow anywhere after it.
    EXPECT_EQ(FirstLine(run.err), c.says) << run.err;
    EXPECT_NE(run.err.find("Usage: vqu "), std::string::npos) << run.err;
  }
}

}  // namespace

}  // namespace vqu
