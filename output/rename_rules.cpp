#include "output/rename_rules.h"

#include "platform/error_codes.h"

namespace {

class SkipPrompt final : public RenamePrompt {
 public:
  RenameAnswer Ask(std::u16string_view, std::uint32_t) override { return {}; }
};

SkipPrompt g_skipPrompt;
std::atomic<RenamePrompt*> g_renamePrompt{&g_skipPrompt};

bool IsTooLongReason(std::uint32_t reason) {
  return reason == ERROR_PATH_NOT_FOUND || reason == ERROR_FILENAME_EXCED_RANGE;
}

bool IsClashReason(std::uint32_t reason) { return reason == ERROR_FILE_EXISTS || reason == ERROR_ALREADY_EXISTS; }

}  // namespace

std::string_view RenameReasonText(std::uint32_t reason) {
  if (IsTooLongReason(reason)) return TEXT_RENAME_TOO_LONG;
  if (IsClashReason(reason)) return TEXT_RENAME_EXISTS;
  return {};
}

bool IsForbiddenNameEnd(char16_t c) {
  return std::u16string_view(u" \"*/:<>?\\|").find(c) != std::u16string_view::npos;
}

std::u16string CompleteNewName(std::u16string_view currentName, std::u16string_view entered) {
  std::u16string name(entered);
  const std::size_t dot = currentName.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    name += u'.';
    name += currentName.substr(dot + 1, RENAME_EXTENSION_KEPT);
  }
  return name;
}

std::optional<std::u16string> ApplyRenameAnswer(const RenameAnswer& answer, std::u16string_view currentName,
                                                std::uint32_t reason) {
  switch (answer.choice) {
    case RenameChoice::Rename:
      return CompleteNewName(currentName, answer.newName);
    case RenameChoice::SkipAll:
      if (IsTooLongReason(reason)) g_skipAllTooLong = 1;
      if (IsClashReason(reason)) g_skipAllClashes = 1;
      break;
    case RenameChoice::RenameAll:
      g_renameAll = 1;
      break;
    case RenameChoice::Skip:
      break;
  }
  return std::nullopt;
}

RenamePrompt& ActiveRenamePrompt() { return *g_renamePrompt.load(); }

void SetRenamePrompt(RenamePrompt* prompt) { g_renamePrompt = prompt != nullptr ? prompt : &g_skipPrompt; }
