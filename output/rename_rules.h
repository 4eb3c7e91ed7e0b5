#pragma once
// The rename dialog's rules that need no window: the texts it shows, the check of a typed name, the
// completion of an entered name with the old extension, and what each answer does to the process-wide
// flags. Every RenamePrompt (the wizard's dialog, the terminal, a test) goes through ApplyRenameAnswer,
// so they all behave the same.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports.h"

// Set by the answers below, read by the save jobs; never cleared while the program runs, so they govern
// every later save of the run.
inline std::atomic<int> g_renameAll{0};       // Rename All, whatever the reason
inline std::atomic<int> g_skipAllClashes{0};  // Skip All for a clash (reasons 80, 183)
inline std::atomic<int> g_skipAllTooLong{0};  // Skip All for a name too long (reasons 3, 206)

inline constexpr std::string_view TEXT_RENAME_CAPTION = "Rename";
inline constexpr std::string_view TEXT_RENAME_TOO_LONG = "name too long to save, please provide new name.";
inline constexpr std::string_view TEXT_RENAME_EXISTS = "name already exists, please provide new name.";
// The new-name box takes at most this many characters.
inline constexpr std::size_t RENAME_NAME_LIMIT = 40;
// Characters of the completed extension taken from the old name.
inline constexpr std::size_t RENAME_EXTENSION_KEPT = 3;

// The reason line for an error code; empty for codes the dialog has no text for.
std::string_view RenameReasonText(std::uint32_t reason);

// True when `c` may not end a typed name: a space or one of " * / : < > ? \ |. The dialog then shows
// TEXT_EXTENSION_BAD_CHARACTER (output/excluded_types.h) and removes the character. Only the last
// character is looked at.
bool IsForbiddenNameEnd(char16_t c);

// Rename: the entered name, followed, when the current name holds a ".", by "." and at most three
// characters that follow its last ".". ("letter.jpeg" + "summer" -> "summer.jpe").
std::u16string CompleteNewName(std::u16string_view currentName, std::u16string_view entered);

// What an answer about `currentName` (failed with `reason`) does: Rename returns the completed new name
// to try; Skip All sets g_skipAllClashes (80, 183) or g_skipAllTooLong (3, 206); Rename All sets
// g_renameAll. Every answer but Rename returns nothing: the caller then tries again only when
// g_renameAll is set.
std::optional<std::u16string> ApplyRenameAnswer(const RenameAnswer& answer, std::u16string_view currentName,
                                                std::uint32_t reason);

// The prompt the save jobs ask about clashes. Without one set, every clash is skipped.
RenamePrompt& ActiveRenamePrompt();
void SetRenamePrompt(RenamePrompt* prompt);
