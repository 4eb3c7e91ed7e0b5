#pragma once
// The rename dialog's rules that need no window: the texts it shows, the check of a typed name, the
// completion of an entered name with the old extension, and what each answer does to a save's clash
// answers. The save applies every RenamePrompt's answer (the wizard's dialog, the terminal, a test)
// through ApplyRenameAnswer, so they all behave the same.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports.h"

namespace vqu {

// Set by the answers below, read by the save that asked. An answer is about that save: every save
// forgets them when it ends (ForgetClashAnswers), so a later save asks again.
struct ClashAnswers {
  std::atomic<int> renameAll{0};       // Rename All, whatever the reason
  std::atomic<int> skipAllClashes{0};  // Skip All for a clash (reasons 80, 183)
  std::atomic<int> skipAllTooLong{0};  // Skip All for a name too long (reasons 3, 206)
};

inline constexpr std::string_view TEXT_RENAME_CAPTION = "Rename";
inline constexpr std::string_view TEXT_RENAME_TOO_LONG = "name too long to save, please provide new name.";
inline constexpr std::string_view TEXT_RENAME_EXISTS = "name already exists, please provide new name.";
// The new-name box takes at most this many characters.
inline constexpr std::size_t RENAME_NAME_LIMIT = 40;
// Characters of the completed extension taken from the old name.
inline constexpr std::size_t RENAME_EXTENSION_KEPT = 3;

// The reason line for an error code; empty for codes the dialog has no text for.
std::string_view RenameReasonText(std::uint32_t reason);

// Clears the three answers.
void ForgetClashAnswers(ClashAnswers& answers);

// True when `c` may not end a typed name: one of " * / : < > ? \ |. The dialog then shows
// TEXT_EXTENSION_BAD_CHARACTER (output/excluded_types.h) and removes the character. Only the last
// character is looked at. A space is an ordinary character of a name.
bool IsForbiddenNameEnd(char16_t c);

// Rename: the entered name, followed, when the current name holds a ".", by "." and at most three
// characters that follow its last ".". ("letter.jpeg" + "summer" -> "summer.jpe"). An entered name that
// already ends with that extension, or with the whole old one, is taken as it is (letters compared
// without case): the extension is never there twice.
std::u16string CompleteNewName(std::u16string_view currentName, std::u16string_view entered);

// Under Rename All, the name a clashing item tries next: "name (2).ext", "name (3).ext", ... for a file
// (the extension is what follows the last "." that does not start the name), "name (2)" for a folder.
std::u16string NumberedName(std::u16string_view name, std::uint64_t number, bool folder);
// Rename All tries numbers up to this one; an item that clashes with every one is skipped.
inline constexpr std::uint64_t RENAME_ALL_LAST_NUMBER = 100'000;

// What an answer about `currentName` (failed with `reason`) does: Rename returns the completed new name
// to try; Skip All sets skipAllClashes (80, 183) or skipAllTooLong (3, 206); Rename All sets renameAll.
// Every answer but Rename returns nothing: the caller then tries again only when renameAll is set.
std::optional<std::u16string> ApplyRenameAnswer(ClashAnswers& answers, const RenameAnswer& answer,
                                                std::u16string_view currentName, std::uint32_t reason);

// Asks `prompt` about a clash; without a prompt every clash is skipped.
RenameAnswer AskAboutClash(RenamePrompt* prompt, std::u16string_view currentName, std::uint32_t reason);

}  // namespace vqu
