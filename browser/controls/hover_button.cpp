/*
 * Draws a button from one third of a picture strip and picks the third from the mouse state.
 * Loading a strip recolours its greys and fixes the widget's size to one frame; mouse events then
 * set the hover flag through SetHover, which asks for a repaint, and paintEvent copies the frame
 * that CurrentFrame names.
 */
#include "browser/controls/hover_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vqu {

namespace {

constexpr int FRAMES = 3;

}  // namespace

CHoverButton::CHoverButton(QWidget* parent) : QAbstractButton(parent) {
  // Without tracking, move events would arrive just while a mouse button is held.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

bool CHoverButton::SetPictureStrip(const QString& pictureName) {
  QImage image;
  if (!image.load(pictureName)) {
    SetPictureStrip(QPixmap());
    return false;
  }
  SetPictureStrip(QPixmap::fromImage(MapGreysToPalette(std::move(image), palette())));
  return true;
}

void CHoverButton::SetPictureStrip(const QPixmap& strip) {
  strip_ = strip;
  // Whole-number division: a strip 70 pixels wide gives frames of 23, and the last pixel column is
  // not drawn. A null strip leaves the widget at its former fixed size.
  frameSize_ = strip.isNull() ? QSize() : QSize(strip.width() / FRAMES, strip.height());
  if (!strip.isNull()) setFixedSize(frameSize_);
  update();
}

void CHoverButton::SetTooltipText(const QString& text, bool activate) {
  tooltipText_ = text;
  setToolTip(activate ? text : QString());
}

int CHoverButton::CurrentFrame() const {
  // Pressed wins over hover.
  if (isDown()) return FRAME_PRESSED;
  return hover_ ? FRAME_HOVER : FRAME_NORMAL;
}

void CHoverButton::paintEvent(QPaintEvent*) {
  if (strip_.isNull()) return;
  QPainter painter(this);
  const QRect frame(QPoint(CurrentFrame() * frameSize_.width(), 0), frameSize_);
  painter.drawPixmap(QRect(QPoint(0, 0), frameSize_), strip_, frame);
}

void CHoverButton::mouseMoveEvent(QMouseEvent* event) {
  // During a press the button keeps receiving moves from outside its area, so the position
  // decides, not the arrival of the event.
  SetHover(rect().contains(event->position().toPoint()));
  QAbstractButton::mouseMoveEvent(event);
}

void CHoverButton::enterEvent(QEnterEvent* event) {
  SetHover(true);
  QAbstractButton::enterEvent(event);
}

void CHoverButton::leaveEvent(QEvent* event) {
  SetHover(false);
  QAbstractButton::leaveEvent(event);
}

void CHoverButton::SetHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  update();
}

QImage MapGreysToPalette(QImage image, const QPalette& palette) {
  struct Mapping {
    QRgb grey;
    QRgb colour;
  };
  const Mapping mappings[] = {
      {qRgb(128, 128, 128), palette.color(QPalette::Dark).rgb()},
      {qRgb(192, 192, 192), palette.color(QPalette::Button).rgb()},
      {qRgb(223, 223, 223), palette.color(QPalette::Midlight).rgb()},
  };
  image = std::move(image).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      for (const Mapping& mapping : mappings) {
        // The comparison includes alpha, so just fully opaque greys match. Stopping at the first
        // match keeps a new colour from being mapped again, for example when Dark is itself
        // RGB(192, 192, 192).
        if (line[x] == mapping.grey) {
          line[x] = mapping.colour;
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace vqu
