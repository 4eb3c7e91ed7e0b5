#pragma once
// The excluded-types controls both saving options pages carry: the ignore box, the extension edit and
// the Add / View / Clear buttons, with their rules (output/excluded_types.h).

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vqu {

class ExcludedTypesBox : public QWidget {
  Q_OBJECT

 public:
  // `allowSpace`: whether an extension may hold a space (the burning page allows it, the local drive
  // page does not). `focusEditOnTick`: the local drive page moves the focus to the edit on ticking.
  ExcludedTypesBox(bool allowSpace, bool focusEditOnTick, QWidget* parent = nullptr);

  QCheckBox& IgnoreBox() { return *m_ignore; }
  QLineEdit& ExtensionEdit() { return *m_edit; }
  QPushButton& AddButton() { return *m_add; }
  QPushButton& ViewButton() { return *m_view; }
  QPushButton& ClearButton() { return *m_clear; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnIgnoreClicked(bool ticked);
  void EnableEntry(bool enabled);
  void OnTextEdited(const QString& text);
  void OnAdd();
  void OnView();

  bool m_allowSpace;
  bool m_focusEditOnTick;
  QCheckBox* m_ignore = nullptr;
  QLineEdit* m_edit = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_view = nullptr;
  QPushButton* m_clear = nullptr;
};

}  // namespace vqu
