#pragma once
// An edit box that shows a grey hint until the user first clicks into it, types or gives it focus;
// then the hint goes for good (unless the dialog puts it back with ShowHint).

#include <QLineEdit>

namespace vqu {

class CXEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CXEdit(QWidget* parent = nullptr);
  explicit CXEdit(const QString& hint, QWidget* parent = nullptr);

  // Sets the hint; while the box is in hint mode it shows it at once.
  void SetHintText(const QString& hint);
  const QString& HintText() const { return hint_; }
  bool InHintMode() const { return hintMode_; }
  // What the user entered: empty while the hint shows (the hint never counts as input).
  QString UserText() const;
  // Puts the hint back (a dialog does so when the box is left empty).
  void ShowHint();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void EndHint();

  QString hint_;
  bool hintMode_ = true;
};

// The colour of the hint, RGB(192, 192, 192).
QColor HintColour();

}  // namespace vqu
