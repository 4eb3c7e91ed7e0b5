/*
 * Puts questions to the user on standard error and turns one line of input into each answer. Ask
 * repeats a question until ReadLine brings a usable answer or reports the end of the input. Show
 * prints every box but waits for a reply only to a Yes/No question on a terminal. TerminalBoxes
 * registers itself on construction and withdraws on destruction, so it has to outlive the work
 * that shows boxes.
 */
#include "cli/terminal_prompts.h"

#include <unistd.h>

#include "cli/output_text.h"
#include "engine/volume.h"
#include "output/excluded_types.h"
#include "output/rename_rules.h"
#include "platform/utf.h"

namespace vqu {

namespace {

// Every line of `text` with its control characters escaped.
std::string SafeLines(std::string_view text) {
  // Splits at line feeds so that the text's own breaks survive the escaping. A trailing one is
  // kept, since the last piece is then empty.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += TerminalSafe(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

bool TerminalRenamePrompt::ReadLine(std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::fgetc(input_)) != EOF && c != '\n') line += static_cast<char>(c);
  // A last line without a line feed still counts; only an end of input with nothing read gives
  // false.
  return c != EOF || !line.empty();
}

RenameAnswer TerminalRenamePrompt::Ask(std::u16string_view currentName, std::uint32_t reason) {
  std::fprintf(stderr, "\n\"%s\": %s\n", TerminalSafe(ToUtf8(currentName)).c_str(),
               std::string(RenameReasonText(reason)).c_str());
  std::string line;
  while (true) {
    std::fputs("[r] Rename  [s] Skip  [a] Skip All  [e] Rename All: ", stderr);
    std::fflush(stderr);
    if (!ReadLine(line)) return {RenameChoice::Skip, {}};
    if (line == "s") return {RenameChoice::Skip, {}};
    if (line == "a") return {RenameChoice::SkipAll, {}};
    if (line == "e") return {RenameChoice::RenameAll, {}};
    if (line == "r") break;
  }
  while (true) {
    std::fputs("New Name: ", stderr);
    std::fflush(stderr);
    if (!ReadLine(line)) return {RenameChoice::Skip, {}};
    const std::u16string name = ToUtf16(line);
    // Has to come before name.back() below, which is undefined on an empty string.
    if (name.empty()) continue;
    // size() counts UTF-16 units, so a character stored as a surrogate pair uses up two.
    if (name.size() > RENAME_NAME_LIMIT) {
      std::fprintf(stderr, "At most %zu characters.\n", RENAME_NAME_LIMIT);
      continue;
    }
    if (IsForbiddenNameEnd(name.back())) {
      std::fprintf(stderr, "Error: %s\n", SafeLines(TEXT_EXTENSION_BAD_CHARACTER).c_str());
      continue;
    }
    return {RenameChoice::Rename, name};
  }
}

TerminalBoxes::TerminalBoxes() : interactive_(isatty(STDIN_FILENO) == 1) { SetMessageBoxes(this); }

// Leaves no boxes installed, whatever was set before the constructor ran.
TerminalBoxes::~TerminalBoxes() { SetMessageBoxes(nullptr); }

BoxAnswer TerminalBoxes::Show(BoxOwner, std::string_view text, std::string_view caption, BoxIcon, BoxButtons buttons) {
  // The wizard's text points at its button; on a command line the command does that work.
  if (text == TEXT_OPEN_FAILED) text = TEXT_OPEN_FAILED_COMMAND_LINE;
  std::fprintf(stderr, "\n%s: %s\n", SafeLines(caption).c_str(), SafeLines(text).c_str());
  if (buttons != BoxButtons::YesNo) return BoxAnswer::Ok;
  // Returns before reading, so the question takes nothing from piped input.
  if (!interactive_) return BoxAnswer::No;
  std::fputs("[y/N] ", stderr);
  std::fflush(stderr);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return BoxAnswer::No;
  // Only the first character decides: "yes" is Yes, an empty line is No.
  return answer[0] == 'y' || answer[0] == 'Y' ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace vqu
