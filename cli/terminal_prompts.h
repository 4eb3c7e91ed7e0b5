#pragma once
// The questions of the save job on a terminal: the rename dialog's four answers for a name clash, and
// message boxes whose Yes/No questions are asked when standard input is a terminal. Names in the texts
// come off a disk: every line is shown with its control characters escaped.

#include <cstdio>
#include <string>

#include "platform/ports.h"

namespace vqu {

// Asks on standard error and reads the answer from `input` (standard input), one line per answer. The
// new name follows the rename dialog's rules: not empty, at most RENAME_NAME_LIMIT characters, and no
// space or " * / : < > ? \ | at its end. At the end of the input every question is answered Skip.
class TerminalRenamePrompt final : public RenamePrompt {
 public:
  explicit TerminalRenamePrompt(std::FILE* input = stdin) : input_(input) {}
  RenameAnswer Ask(std::u16string_view currentName, std::uint32_t reason) override;

 private:
  bool ReadLine(std::string& line);
  std::FILE* input_;
};

// Message boxes on standard error: "Caption: text". A Yes/No question is put to the user when standard
// input is a terminal and answered No otherwise. Installs itself while it lives.
inline constexpr std::string_view TEXT_OPEN_FAILED_COMMAND_LINE =
    "Failed to open drive.\nUse `vqu search-lost DISK` to look for lost partitions on its disk.";

class TerminalBoxes final : public MessageBoxes {
 public:
  TerminalBoxes();
  ~TerminalBoxes() override;
  TerminalBoxes(const TerminalBoxes&) = delete;
  TerminalBoxes& operator=(const TerminalBoxes&) = delete;
  BoxAnswer Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                 BoxButtons buttons) override;

 private:
  bool interactive_;
};

}  // namespace vqu
