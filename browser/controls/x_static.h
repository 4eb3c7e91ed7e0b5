#pragma once
// A text label with its own text colour and weight, on the button-face colour.

#include <QLabel>

namespace vqu {

class CXStatic : public QLabel {
  Q_OBJECT

 public:
  explicit CXStatic(QWidget* parent = nullptr);
  explicit CXStatic(const QString& text, QWidget* parent = nullptr);

  void SetTextColor(const QColor& colour);
  QColor TextColor() const { return palette().color(QPalette::WindowText); }
  // Rebuilds the font bold or normal and repaints.
  void SetBold(bool bold);
  bool IsBold() const { return font().bold(); }
};

}  // namespace vqu
