#pragma once
// The three ways UI-free code reaches the user. Each front end (the wizard, vqu, the test recorders)
// supplies its own implementation; the engine and the jobs only see these interfaces.

#include <cstdint>
#include <string>
#include <string_view>

namespace vqu {

// The processing or search dialog, reached by synchronous messages (values in the shell's messages
// header). Send returns once the receiver has handled the message. Counts are 64-bit: a disk of more than
// 2^32 sectors reports its progress as it is.
class JobWindow {
 public:
  virtual ~JobWindow() = default;
  virtual std::intptr_t Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) = 0;
};

enum class BoxOwner { None, MainWindow };
enum class BoxIcon { Error, Warning, Information, Question };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // May be called from any thread; returns once the user answered.
  virtual BoxAnswer Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                         BoxButtons buttons) = 0;
};

enum class RenameChoice { Rename, Skip, SkipAll, RenameAll };

struct RenameAnswer {
  RenameChoice choice = RenameChoice::Skip;
  std::u16string newName;  // with Rename: the name as entered, before the extension is completed
};

// The rename dialog's contract: asked about an item that could not be created under currentName
// because of `reason` (an error code of platform/error_codes.h).
class RenamePrompt {
 public:
  virtual ~RenamePrompt() = default;
  virtual RenameAnswer Ask(std::u16string_view currentName, std::uint32_t reason) = 0;
};

// The process-wide message boxes. Without a front end, boxes go to standard error and questions are
// answered No.
MessageBoxes& Boxes();
void SetMessageBoxes(MessageBoxes* boxes);

// Convenience for the most common box: an error text with caption "Error".
void ShowErrorBox(BoxOwner owner, std::string_view text);
// Memory ran out: the system's text for it in an "Error" box. Every job and command ends with it rather
// than with an abort.
void ShowOutOfMemoryBox();

}  // namespace vqu
