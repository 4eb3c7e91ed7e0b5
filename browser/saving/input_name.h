#pragma once
// The rename dialog: asked when an item the save job writes cannot be created under its own name. It
// offers Rename (with a new name), Skip, Skip All and Rename All, and completes a new name with the rules
// of output/rename_rules.h; the save that asked applies the other answers to its own clash answers.

#include <QDialog>
#include <cstdint>
#include <string>

#include "platform/ports.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vqu {

class CXStatic;

class CInputName : public QDialog {
  Q_OBJECT

 public:
  CInputName(QWidget* owner, std::u16string_view currentName, std::uint32_t reason);

  // The answer after exec(): Accepted only for Rename. m_newName is then the completed name.
  RenameChoice Choice() const { return m_choice; }
  const std::u16string& EnteredName() const { return m_enteredName; }
  std::u16string m_newName;

  QLineEdit& NameEdit() { return *m_edit; }
  QPushButton& RenameButton() { return *m_rename; }
  QPushButton& SkipButton() { return *m_skip; }
  QPushButton& SkipAllButton() { return *m_skipAll; }
  QPushButton& RenameAllButton() { return *m_renameAll; }
  CXStatic& NameLine() { return *m_nameLine; }
  QLabel& ReasonLine() { return *m_reasonLine; }

  // Escape and the close box: Skip.
  void reject() override;

 private:
  void OnTextChanged(const QString& text);
  void Finish(RenameChoice choice);

  std::u16string m_currentName;
  std::uint32_t m_reason;
  RenameChoice m_choice = RenameChoice::Skip;
  std::u16string m_enteredName;

  CXStatic* m_nameLine = nullptr;
  QLabel* m_reasonLine = nullptr;
  QLineEdit* m_edit = nullptr;
  QPushButton* m_rename = nullptr;
  QPushButton* m_skip = nullptr;
  QPushButton* m_skipAll = nullptr;
  QPushButton* m_renameAll = nullptr;
};

// The wizard's rename prompt: shows CInputName on the user-interface thread. Asked from a worker, the
// worker waits until the user answered; asked on the user-interface thread, the dialog runs at once.
class QtRenamePrompt final : public RenamePrompt {
 public:
  RenameAnswer Ask(std::u16string_view currentName, std::uint32_t reason) override;
};

}  // namespace vqu
