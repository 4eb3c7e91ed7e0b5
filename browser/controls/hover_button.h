#pragma once
// A picture button with a hover state: its picture strip holds three frames side by side (normal,
// mouse over, pressed), and the button is exactly one frame large. It carries its own tooltip.

#include <QAbstractButton>
#include <QPixmap>
#include <QString>

namespace vqu {

class CHoverButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int FRAME_NORMAL = 0;
  static constexpr int FRAME_HOVER = 1;
  static constexpr int FRAME_PRESSED = 2;

  explicit CHoverButton(QWidget* parent = nullptr);

  // Loads the strip (a resource name such as ":/pictures/help_strip.png", or a file) and resizes the
  // button to one frame where it stands. False when the picture cannot be loaded: the button then
  // paints nothing.
  bool SetPictureStrip(const QString& pictureName);
  void SetPictureStrip(const QPixmap& strip);
  // Sets the tooltip's text and turns the tooltip on or off.
  void SetTooltipText(const QString& text, bool activate = true);

  QSize FrameSize() const { return frameSize_; }
  // The frame the button shows now.
  int CurrentFrame() const;
  bool IsHovered() const { return hover_; }

  QSize sizeHint() const override { return frameSize_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void SetHover(bool hover);

  QPixmap strip_;
  QSize frameSize_;
  bool hover_ = false;
  QString tooltipText_;
};

// Pictures drawn in the classic grey shades take the colours of the widget's palette, so they sit on
// any theme: RGB(128, 128, 128) becomes the shadow, RGB(192, 192, 192) the button face and
// RGB(223, 223, 223) the light colour.
QImage MapGreysToPalette(QImage image, const QPalette& palette);

}  // namespace vqu
