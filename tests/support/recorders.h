#pragma once
// Test doubles for the three ports: they record what the code under test showed and answer as told.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace vqu {

struct SentMessage {
  std::uint32_t message;
  std::uint64_t wParam;
  std::uint64_t lParam;
};

class RecordingJobWindow final : public JobWindow {
 public:
  std::intptr_t Send(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override;
  std::vector<SentMessage> Sent(std::uint32_t message) const;
  std::vector<SentMessage> all;
  // Called for every message after it is recorded (e.g. to clear the run flag mid-job).
  std::function<void(const SentMessage&)> onSend;
};

struct ShownBox {
  BoxOwner owner;
  std::string text;
  std::string caption;
  BoxIcon icon;
  BoxButtons buttons;
};

// Installs itself as the process's message boxes for its lifetime.
class RecordingMessageBoxes final : public MessageBoxes {
 public:
  RecordingMessageBoxes();
  ~RecordingMessageBoxes() override;
  BoxAnswer Show(BoxOwner owner, std::string_view text, std::string_view caption, BoxIcon icon,
                 BoxButtons buttons) override;
  std::vector<ShownBox> Shown() const;
  // Answers to questions, in order; when empty, questions are answered No.
  std::deque<BoxAnswer> answers;

 private:
  mutable std::mutex mutex_;
  std::vector<ShownBox> shown_;
};

class ScriptedRenamePrompt final : public RenamePrompt {
 public:
  RenameAnswer Ask(std::u16string_view currentName, std::uint32_t reason) override;
  struct Question {
    std::u16string name;
    std::uint32_t reason;
  };
  std::vector<Question> asked;
  std::deque<RenameAnswer> answers;  // when empty: Skip
};

}  // namespace vqu
