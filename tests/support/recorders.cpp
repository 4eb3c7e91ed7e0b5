/*
 * Stores each call before answering it, so a test can inspect the calls afterwards; scripted
 * answers are taken from the front of a queue.
 */
#include "support/recorders.h"

namespace vqu {

std::intptr_t RecordingJobWindow::Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  all.push_back({message, wParam, lParam});
  // The reference points into all, so it holds only until the next message is appended.
  if (onSend) onSend(all.back());
  return 0;
}

std::vector<SentMessage> RecordingJobWindow::Sent(std::uint32_t message) const {
  std::vector<SentMessage> result;
  for (const SentMessage& m : all) {
    if (m.message == message) result.push_back(m);
  }
  return result;
}

RecordingMessageBoxes::RecordingMessageBoxes() { SetMessageBoxes(this); }
// Clears the registration instead of restoring an earlier one, so lifetimes must not overlap.
RecordingMessageBoxes::~RecordingMessageBoxes() { SetMessageBoxes(nullptr); }

BoxAnswer RecordingMessageBoxes::Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                                      BoxButtons buttons) {
  std::lock_guard lock(mutex_);
  shown_.push_back({owner, std::string(text), std::string(caption), icon, buttons});
  // An Ok box uses up no scripted answer: with one queued, an Ok box and then a question leave it
  // for the question.
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  if (answers.empty()) return BoxAnswer::No;
  const BoxAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

std::vector<ShownBox> RecordingMessageBoxes::Shown() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller can read it while Show appends.
  return shown_;
}

RenameAnswer ScriptedRenamePrompt::Ask(std::u16string_view currentName, std::uint32_t reason) {
  asked.push_back({std::u16string(currentName), reason});
  if (answers.empty()) return {};
  RenameAnswer answer = answers.front();
  answers.pop_front();
  return answer;
}

}  // namespace vqu
