/*
 * Keeps a grey hint in the edit box as real text, with hintMode_ telling it apart from input.
 * Callers therefore read UserText() and not text(); a click, a key or focus runs EndHint, which
 * empties the box and restores the colours.
 */
#include "browser/controls/x_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vqu {

QColor HintColour() { return QColor(192, 192, 192); }

CXEdit::CXEdit(QWidget* parent) : CXEdit(QString(), parent) {}

CXEdit::CXEdit(const QString& hint, QWidget* parent) : QLineEdit(parent) { SetHintText(hint); }

void CXEdit::SetHintText(const QString& hint) {
  hint_ = hint;
  if (hintMode_) ShowHint();
}

QString CXEdit::UserText() const { return hintMode_ ? QString() : text(); }

void CXEdit::ShowHint() {
  hintMode_ = true;
  QPalette hinted = palette();
  hinted.setColor(QPalette::Text, HintColour());
  setPalette(hinted);
  setText(hint_);
}

void CXEdit::EndHint() {
  // Without this test, each later click or key would erase what the user has typed.
  if (!hintMode_) return;
  hintMode_ = false;
  // An empty palette drops the hint colour and lets the inherited colours through again.
  setPalette(QPalette());
  clear();
}

void CXEdit::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  EndHint();
}

// The key must reach the emptied box, so the hint goes before the key is handled.
void CXEdit::keyPressEvent(QKeyEvent* event) {
  EndHint();
  QLineEdit::keyPressEvent(event);
}

void CXEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  EndHint();
}

}  // namespace vqu
