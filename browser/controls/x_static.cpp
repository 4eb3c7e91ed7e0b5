/*
 * Sets up a label that fills its own background, and changes its colour or weight by altering a
 * copy of the current palette or font, so other settings survive.
 */
#include "browser/controls/x_static.h"

namespace vqu {

CXStatic::CXStatic(QWidget* parent) : CXStatic(QString(), parent) {}

CXStatic::CXStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
}

void CXStatic::SetTextColor(const QColor& colour) {
  QPalette own = palette();
  own.setColor(QPalette::WindowText, colour);
  setPalette(own);
}

void CXStatic::SetBold(bool bold) {
  QFont own = font();
  own.setBold(bold);
  setFont(own);
  update();
}

}  // namespace vqu
