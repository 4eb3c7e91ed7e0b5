/*
 * Decides what a clashing name becomes and how an answer affects the rest of the save.
 * CreateItemResolvingClashes asks through AskAboutClash, hands the reply to ApplyRenameAnswer and
 * retries with the name it returns; once Rename All is set, it takes names from NumberedName
 * instead. The lasting answers live in the caller's ClashAnswers, so no state is kept here.
 */
#include "output/rename_rules.h"

#include <algorithm>
#include <string>

#include "platform/error_codes.h"

namespace vqu {

namespace {

bool IsTooLongReason(std::uint32_t reason) {
  return reason == ERROR_PATH_NOT_FOUND || reason == ERROR_FILENAME_EXCED_RANGE;
}

// TryCreate reports a taken folder name as ERROR_ALREADY_EXISTS and a taken file name as
// ERROR_FILE_EXISTS; both are answered alike.
bool IsClashReason(std::uint32_t reason) { return reason == ERROR_FILE_EXISTS || reason == ERROR_ALREADY_EXISTS; }

// Folds only A to Z, so accented letters that differ in case still count as different.
char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view end) {
  if (end.size() > text.size()) return false;
  // The length check above keeps this start from falling before the text.
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char16_t a, char16_t b) { return FoldCase(a) == FoldCase(b); });
}

}  // namespace

std::string_view RenameReasonText(std::uint32_t reason) {
  if (IsTooLongReason(reason)) return TEXT_RENAME_TOO_LONG;
  if (IsClashReason(reason)) return TEXT_RENAME_EXISTS;
  return {};
}

void ForgetClashAnswers(ClashAnswers& answers) {
  answers.renameAll = 0;
  answers.skipAllClashes = 0;
  answers.skipAllTooLong = 0;
}

bool IsForbiddenNameEnd(char16_t c) { return std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos; }

std::u16string CompleteNewName(std::u16string_view currentName, std::u16string_view entered) {
  std::u16string name(entered);
  const std::size_t dot = currentName.rfind(u'.');
  if (dot == std::u16string_view::npos) return name;
  const std::u16string_view whole = currentName.substr(dot);
  const std::u16string_view kept = whole.substr(0, 1 + RENAME_EXTENSION_KEPT);
  // For "letter.jpeg", kept is ".jpe" and whole is ".jpeg": "summer.JPEG" stays as entered, while
  // "summer.png" becomes "summer.png.jpe".
  if (!EndsWithIgnoringCase(entered, kept) && !EndsWithIgnoringCase(entered, whole)) name += kept;
  return name;
}

std::u16string NumberedName(std::u16string_view name, std::uint64_t number, bool folder) {
  std::size_t end = name.size();
  if (!folder) {
    const std::size_t dot = name.rfind(u'.');
    // A leading dot belongs to the name: ".profile" becomes ".profile (2)", while "a.tar.gz"
    // becomes "a.tar (2).gz".
    if (dot != std::u16string_view::npos && dot > 0) end = dot;
  }
  const std::string digits = " (" + std::to_string(number) + ")";
  std::u16string numbered(name.substr(0, end));
  numbered.append(digits.begin(), digits.end());
  numbered += name.substr(end);
  return numbered;
}

std::optional<std::u16string> ApplyRenameAnswer(ClashAnswers& answers, const RenameAnswer& answer,
                                                std::u16string_view currentName, std::uint32_t reason) {
  switch (answer.choice) {
    case RenameChoice::Rename:
      return CompleteNewName(currentName, answer.newName);
    case RenameChoice::SkipAll:
      if (IsTooLongReason(reason)) answers.skipAllTooLong = 1;
      if (IsClashReason(reason)) answers.skipAllClashes = 1;
      break;
    case RenameChoice::RenameAll:
      // No name is returned; the caller sees the flag and goes on with numbered names.
      answers.renameAll = 1;
      break;
    case RenameChoice::Skip:
      break;
  }
  return std::nullopt;
}

RenameAnswer AskAboutClash(RenamePrompt* prompt, std::u16string_view currentName, std::uint32_t reason) {
  return prompt != nullptr ? prompt->Ask(currentName, reason) : RenameAnswer{};
}

}  // namespace vqu
