// Draws every picture of Velquor Undelete: the application icon (SVG, and PNG exports of it), the
// banner and side pictures, the button pictures, the hover strips, the tree and check-box pictures,
// the job animations (animated GIFs) and the pictures of the help topics. Everything is drawn here
// from shapes and the DejaVu fonts, so running the tool again gives the same files.
//
// Usage: make-pictures RESOURCES_FOLDER   (run on any Qt platform; tools/make-pictures.sh uses offscreen)

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// The palette: calm blues, with one muted red for "deleted" and "stop".
const QColor DEEP(0x1d, 0x4a, 0x85);
const QColor BLUE(0x2f, 0x67, 0xad);
const QColor MID(0x5b, 0x8f, 0xd0);
const QColor SOFT(0x7f, 0xa7, 0xd9);
const QColor PALE(0xa9, 0xc8, 0xee);
const QColor MIST(0xdc, 0xe8, 0xf6);
const QColor SNOW(0xf4, 0xf8, 0xfd);
const QColor LINE(0x9d, 0xbb, 0xe3);
const QColor STEEL(0x6b, 0x7d, 0x92);
const QColor ASH(0xb4, 0xbd, 0xc8);
const QColor RED(0xb8, 0x44, 0x3f);

const char* const SANS = "DejaVu Sans";

// Set once in main before anything is drawn; Target puts it in front of each relative path.
QString g_root;
// Counts finished files for the closing message of main. A failed write ends the program before it
// is counted.
int g_written = 0;

// The fill is needed because a new QImage holds uninitialised memory, and most drawings leave part
// of the image uncovered.
QImage NewImage(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A QPainter that starts with smoothing switched on. The draw helpers take a plain QPainter
// reference, so they rely on the caller having created one of these.
struct Painter : QPainter {
  explicit Painter(QImage* image) : QPainter(image) {
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::TextAntialiasing);
    setRenderHint(QPainter::SmoothPixmapTransform);
  }
};

// Does not return, so callers need no path for failure. Files written before the failure stay on
// disk.
void Fail(const QString& what) {
  std::fprintf(stderr, "make-pictures: %s\n", qPrintable(what));
  std::exit(1);
}

// Creates the folders above the file, so callers can name a new subfolder freely: "icons/app.svg"
// first makes "icons" below the root.
QString Target(const QString& relative) {
  const QString path = g_root + QLatin1Char('/') + relative;
  QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
  return path;
}

// Converts to plain ARGB32 before saving. Qt's quality scale runs from 0 for the smallest PNG to
// 100 for an uncompressed one, so 9 asks for strong compression, without any loss of picture data.
void SavePng(const QImage& image, const QString& relative) {
  // PNGs carry no time stamps or text chunks, so identical drawings give identical files.
  if (!image.convertToFormat(QImage::Format_ARGB32).save(Target(relative), "PNG", 9)) Fail("cannot write " + relative);
  ++g_written;
}

// The size is in pixels, not points, so the text does not grow with the screen's resolution.
// Hinting is off to keep the glyph outlines from being bent to the pixel grid.
QFont Font(int pixels, bool bold = false) {
  QFont font(QString::fromLatin1(SANS));
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// ---------------------------------------------------------------------------------------------------
// The application icon, written as SVG and rendered from it.

QString IconSvg() {
  // Centre and radius of the restore arrow in the 256-unit drawing. The radius also stands as 86
  // in the path text below, so the two must change together.
  const double cx = 128;
  const double cy = 128;
  const double r = 86;
  // Angles run counter-clockwise from the right, as in mathematics, while y grows downwards in
  // SVG, hence the minus. For example, 212 degrees gives about (55.1, 173.6), at the lower left.
  const auto point = [&](double degrees) {
    const double a = qDegreesToRadians(degrees);
    return QPointF(cx + r * std::cos(a), cy - r * std::sin(a));
  };
  // The restore arrow runs counter-clockwise from the lower right over the top to the lower left.
  const QPointF start = point(-38);
  const QPointF end = point(212);
  const double a = qDegreesToRadians(212.0);
  // The derivative of the circle formula in point, already of length 1. At 212 degrees it is about
  // (0.53, 0.85), which heads down and to the right.
  const QPointF along(-std::sin(a), -std::cos(a));  // direction of travel at the end
  const QPointF across(along.y(), -along.x());
  // The head reaches 24 units past the end of the arc and starts 4 units before it, so it overlaps
  // the stroke. With 19 units to each side it is 28 long and 38 wide.
  const QPointF tip = end + along * 24;
  const QPointF left = end - along * 4 + across * 19;
  const QPointF right = end - along * 4 - across * 19;
  const auto xy = [](QPointF p) { return QString::asprintf("%.1f %.1f", p.x(), p.y()); };

  QString svg;
  svg += QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      "  <title>Velquor Undelete</title>\n"
      "  <defs>\n"
      "    <linearGradient id=\"back\" x1=\"0\" y1=\"12\" x2=\"0\" y2=\"244\" gradientUnits=\"userSpaceOnUse\">\n"
      "      <stop offset=\"0\" stop-color=\"#3b79c3\"/>\n"
      "      <stop offset=\"1\" stop-color=\"#1b467f\"/>\n"
      "    </linearGradient>\n"
      "    <linearGradient id=\"page\" x1=\"0\" y1=\"74\" x2=\"0\" y2=\"182\" gradientUnits=\"userSpaceOnUse\">\n"
      "      <stop offset=\"0\" stop-color=\"#ffffff\"/>\n"
      "      <stop offset=\"1\" stop-color=\"#e2ebf7\"/>\n"
      "    </linearGradient>\n"
      "  </defs>\n"
      "  <rect x=\"12\" y=\"12\" width=\"232\" height=\"232\" rx=\"46\" fill=\"url(#back)\"/>\n"
      "  <rect x=\"12.5\" y=\"12.5\" width=\"231\" height=\"231\" rx=\"45.5\" fill=\"none\" stroke=\"#ffffff\" "
      "stroke-opacity=\"0.18\"/>\n"
      "  <circle cx=\"128\" cy=\"128\" r=\"104\" fill=\"none\" stroke=\"#ffffff\" stroke-opacity=\"0.07\" "
      "stroke-width=\"12\"/>\n");
  // The arc flags matter: the sweep from -38 to 212 degrees is 250, more than half a circle, so
  // the large-arc flag is 1, and the sweep flag 0 selects the counter-clockwise way round.
  svg += QStringLiteral(
             "  <path d=\"M %1 A 86 86 0 1 0 %2\" fill=\"none\" stroke=\"#a9c8ee\" stroke-width=\"15\" "
             "stroke-linecap=\"round\"/>\n")
             .arg(xy(start), xy(end));
  svg += QStringLiteral(
             "  <path d=\"M %1 L %2 L %3 Z\" fill=\"#a9c8ee\" stroke=\"#a9c8ee\" stroke-width=\"4\" "
             "stroke-linejoin=\"round\"/>\n")
             .arg(xy(tip), xy(left), xy(right));
  // Drawn after the arrow so that the page lies on top. Its top and bottom, 74 and 182, are also
  // the ends of the "page" gradient, which has to move with it.
  svg += QStringLiteral(
      "  <path d=\"M 98 74 H 144 L 166 96 V 182 H 98 Z\" fill=\"url(#page)\"/>\n"
      "  <path d=\"M 144 74 V 96 H 166 Z\" fill=\"#b7cdea\"/>\n"
      "  <rect x=\"110\" y=\"108\" width=\"44\" height=\"7\" rx=\"3.5\" fill=\"#7fa7d9\"/>\n"
      "  <rect x=\"110\" y=\"124\" width=\"44\" height=\"7\" rx=\"3.5\" fill=\"#7fa7d9\"/>\n"
      "  <rect x=\"110\" y=\"140\" width=\"44\" height=\"7\" rx=\"3.5\" fill=\"#7fa7d9\"/>\n"
      "  <rect x=\"110\" y=\"156\" width=\"28\" height=\"7\" rx=\"3.5\" fill=\"#7fa7d9\"/>\n"
      "</svg>\n");
  return svg;
}

// Draws the vector shapes afresh at the wanted size, so small icons are not shrunk copies of a
// large bitmap. An SVG that does not parse ends the program.
QImage RenderSvg(const QByteArray& svg, int size) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) Fail("the icon SVG does not render");
  QImage image = NewImage(size, size);
  Painter painter(&image);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return image;
}

QImage g_icon;  // 256 x 256, for the banner and the side picture

void MakeIcon() {
  const QByteArray svg = IconSvg().toUtf8();
  QFile file(Target("icons/app.svg"));
  // A short write counts as a failure too, because the written length is compared with the whole
  // text.
  if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size()) Fail("cannot write icons/app.svg");
  ++g_written;
  // The pattern uses %1 twice and one arg call fills both, so 16 gives
  // "icons/hicolor/16x16/apps/velquor-undelete.png".
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    SavePng(RenderSvg(svg, size), QStringLiteral("icons/hicolor/%1x%1/apps/velquor-undelete.png").arg(size));
  }
  g_icon = RenderSvg(svg, 256);
}

// Needs MakeIcon to have run, since g_icon is a null image until then. The 256-pixel picture is
// scaled to the given rectangle, for instance to 88 x 88 in the banner.
void DrawIcon(QPainter& painter, const QRectF& where) { painter.drawImage(where, g_icon); }

// ---------------------------------------------------------------------------------------------------
// Shapes shared by several pictures.

// A page with a folded corner; `lines` draws text lines on it.
void DrawPage(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline, bool lines = true) {
  // The fold follows the shorter side, so it keeps its shape on narrow pages: a 10.5 x 14 page
  // gets a fold of 3.36.
  const double fold = std::min(r.width(), r.height()) * 0.32;
  QPainterPath page;
  page.moveTo(r.left(), r.top());
  page.lineTo(r.right() - fold, r.top());
  page.lineTo(r.right(), r.top() + fold);
  page.lineTo(r.right(), r.bottom());
  page.lineTo(r.left(), r.bottom());
  page.closeSubpath();
  // The outline scales with the page but never drops below one pixel. At a width of 10.5 the
  // formula alone would give 0.75.
  p.setPen(QPen(outline, std::max(1.0, r.width() / 14.0)));
  p.setBrush(fill);
  p.drawPath(page);
  QPainterPath corner;
  corner.moveTo(r.right() - fold, r.top());
  corner.lineTo(r.right() - fold, r.top() + fold);
  corner.lineTo(r.right(), r.top() + fold);
  corner.closeSubpath();
  p.setBrush(outline.lighter(150));
  p.drawPath(corner);
  // Pages narrower than 10 pixels go without text lines. A travelling page in the animations gets
  // there near the end of its flight, when 18 pixels have shrunk to just under 10.
  if (!lines || r.width() < 10) return;
  p.setPen(QPen(outline.lighter(130), std::max(1.0, r.height() / 16.0), Qt::SolidLine, Qt::RoundCap));
  const double left = r.left() + r.width() * 0.22;
  // Three lines at 45, 62 and 79 percent of the height; the last one is shorter, like the end of a
  // paragraph.
  for (int i = 0; i < 3; ++i) {
    const double y = r.top() + r.height() * (0.45 + 0.17 * i);
    const double right = r.right() - r.width() * (i == 2 ? 0.45 : 0.22);
    p.drawLine(QPointF(left, y), QPointF(right, y));
  }
}

// Draws the back with its tab first and the front flap over it. Both share one pen, and only the
// fill changes in between, so the outlines match.
void DrawFolder(QPainter& p, const QRectF& r, const QColor& fill, const QColor& outline, bool open) {
  const double w = r.width();
  const double h = r.height();
  const double pen = std::max(1.0, w / 16.0);
  QPainterPath back;
  back.moveTo(r.left(), r.top() + h * 0.12);
  back.lineTo(r.left() + w * 0.38, r.top() + h * 0.12);
  back.lineTo(r.left() + w * 0.48, r.top() + h * 0.26);
  back.lineTo(r.right(), r.top() + h * 0.26);
  back.lineTo(r.right(), r.bottom());
  back.lineTo(r.left(), r.bottom());
  back.closeSubpath();
  p.setPen(QPen(outline, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill.darker(112));
  p.drawPath(back);
  QPainterPath front;
  if (open) {
    // The open flap leans: its top edge is moved to the right and sticks out by 4 percent of the
    // width. Callers must leave room for that; in the 16-pixel pictures it ends at 15.56, before
    // the pen's own width.
    front.moveTo(r.left() + w * 0.16, r.top() + h * 0.44);
    front.lineTo(r.right() + w * 0.04, r.top() + h * 0.44);
    front.lineTo(r.right() - w * 0.12, r.bottom());
    front.lineTo(r.left(), r.bottom());
  } else {
    front.moveTo(r.left(), r.top() + h * 0.38);
    front.lineTo(r.right(), r.top() + h * 0.38);
    front.lineTo(r.right(), r.bottom());
    front.lineTo(r.left(), r.bottom());
  }
  front.closeSubpath();
  p.setBrush(fill);
  p.drawPath(front);
}

// A small red cross in the lower right corner: the item was deleted.
void DrawDeletedMark(QPainter& p, const QRectF& r) {
  // Each stroke is drawn twice, first wide in white and then half as wide in red, which leaves a
  // white rim that separates the cross from the picture below. It has to be called after the item
  // is drawn.
  const double size = r.width() * 0.42;
  const QRectF box(r.right() - size, r.bottom() - size, size, size);
  p.setPen(QPen(Qt::white, r.width() / 5.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(box.topLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomLeft());
  p.setPen(QPen(RED, r.width() / 10.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(box.topLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomLeft());
}

// The lamp, slots, corners and pen are measured by the height alone, so a wider drive gets a
// longer body without stretched details.
void DrawDrive(QPainter& p, const QRectF& r) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, QColor(0xe9, 0xee, 0xf4));
  body.setColorAt(1, QColor(0xb9, 0xc4, 0xd2));
  p.setPen(QPen(STEEL, std::max(1.0, r.height() / 12.0)));
  p.setBrush(body);
  p.drawRoundedRect(r, r.height() * 0.18, r.height() * 0.18);
  const double led = r.height() * 0.16;
  p.setPen(Qt::NoPen);
  p.setBrush(MID);
  p.drawEllipse(QPointF(r.right() - r.height() * 0.4, r.center().y()), led, led);
  p.setPen(QPen(STEEL.lighter(140), std::max(1.0, r.height() / 14.0)));
  for (int i = 0; i < 3; ++i) {
    const double x = r.left() + r.height() * (0.35 + 0.28 * i);
    p.drawLine(QPointF(x, r.top() + r.height() * 0.3), QPointF(x, r.bottom() - r.height() * 0.3));
  }
}

void DrawComputer(QPainter& p, const QRectF& r) {
  const double w = r.width();
  const double h = r.height();
  // The parts meet edge to edge: the screen ends at 74 percent of the height, the stand covers the
  // next 14, and the foot the last 12. Changing one share means adjusting the others.
  const QRectF screen(r.left(), r.top() + h * 0.06, w, h * 0.68);
  p.setPen(QPen(DEEP, std::max(1.0, w / 16.0)));
  p.setBrush(QColor(0xe9, 0xee, 0xf4));
  p.drawRoundedRect(screen, w * 0.08, w * 0.08);
  QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
  glass.setColorAt(0, SOFT);
  glass.setColorAt(1, BLUE);
  p.setPen(Qt::NoPen);
  p.setBrush(glass);
  // The frame takes 12 percent of the width on all four sides, so it is equally thick even where
  // the height differs.
  p.drawRect(screen.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12));
  p.setBrush(STEEL);
  p.drawRect(QRectF(r.left() + w * 0.42, screen.bottom(), w * 0.16, h * 0.14));
  p.drawRoundedRect(QRectF(r.left() + w * 0.22, r.bottom() - h * 0.12, w * 0.56, h * 0.12), 1, 1);
}

// The turn is the start angle of the shine in degrees, counter-clockwise, so a falling value spins
// the disc clockwise. The first and last stops have the same colour, which avoids a visible seam.
void DrawDisc(QPainter& p, const QPointF& c, double radius, double turn) {
  QConicalGradient shine(c, turn);
  shine.setColorAt(0.0, QColor(0xf4, 0xf8, 0xfd));
  shine.setColorAt(0.15, QColor(0xc9, 0xdb, 0xf1));
  shine.setColorAt(0.35, QColor(0xe6, 0xee, 0xf9));
  shine.setColorAt(0.5, QColor(0xf4, 0xf8, 0xfd));
  shine.setColorAt(0.65, QColor(0xbf, 0xd3, 0xee));
  shine.setColorAt(0.85, QColor(0xe6, 0xee, 0xf9));
  shine.setColorAt(1.0, QColor(0xf4, 0xf8, 0xfd));
  p.setPen(QPen(STEEL, 1.2));
  p.setBrush(shine);
  p.drawEllipse(c, radius, radius);
  p.setBrush(QColor(0xdc, 0xe3, 0xec));
  p.drawEllipse(c, radius * 0.34, radius * 0.34);
  p.setBrush(Qt::white);
  p.drawEllipse(c, radius * 0.14, radius * 0.14);
}

void DrawArchive(QPainter& p, const QRectF& r) {
  QLinearGradient body(r.topLeft(), r.bottomLeft());
  body.setColorAt(0, PALE);
  body.setColorAt(1, MID);
  p.setPen(QPen(DEEP, std::max(1.0, r.width() / 18.0)));
  p.setBrush(body);
  p.drawRoundedRect(r, r.width() * 0.1, r.width() * 0.1);
  // The zipper down the middle.
  const double x = r.center().x();
  // The size of one zipper tooth is the unit for everything below, with a floor of 1.5 pixels for
  // small pictures.
  const double tooth = std::max(1.5, r.height() / 12.0);
  p.setPen(Qt::NoPen);
  p.setBrush(SNOW);
  // Each step moves down two teeth, half of the four-tooth period in fmod, so the teeth fall
  // alternately left and right of the middle. The loop stops three teeth above the bottom to leave
  // space for the slider.
  for (double y = r.top() + tooth; y < r.bottom() - tooth * 3; y += tooth * 2) {
    p.drawRect(QRectF(x - tooth * (std::fmod(y, tooth * 4) < tooth * 2 ? 1.0 : 0.0), y, tooth, tooth));
  }
  p.setBrush(DEEP);
  p.drawRoundedRect(QRectF(x - tooth * 0.9, r.bottom() - tooth * 3.2, tooth * 1.8, tooth * 2.4), 1, 1);
}

void DrawMagnifier(QPainter& p, const QPointF& c, double radius, const QColor& rim) {
  // An offset of 0.7 on both axes is about 0.99 of the radius along the diagonal, so the handle
  // begins on the rim. It is drawn first and the rim then covers its start.
  const QPointF handleStart = c + QPointF(radius * 0.7, radius * 0.7);
  const QPointF handleEnd = c + QPointF(radius * 1.6, radius * 1.6);
  p.setPen(QPen(rim, radius * 0.42, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(handleStart, handleEnd);
  p.setPen(QPen(rim, radius * 0.28));
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(c, radius, radius);
}

void DrawArrow(QPainter& p, const QPointF& from, const QPointF& to, const QColor& colour, double width) {
  // The two points must differ, because their distance is used as a divisor to get the direction.
  const QPointF d = to - from;
  const double length = std::hypot(d.x(), d.y());
  const QPointF along = d / length;
  const QPointF across(-along.y(), along.x());
  const double head = width * 2.2;
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  // The shaft stops short of the target so that its round end stays hidden in the head. At width
  // 2.6 the head is 5.72 long and the shaft ends 4.58 before the point.
  p.drawLine(from, to - along * head * 0.8);
  QPainterPath tip;
  tip.moveTo(to);
  tip.lineTo(to - along * head + across * head * 0.85);
  tip.lineTo(to - along * head - across * head * 0.85);
  tip.closeSubpath();
  p.setPen(QPen(colour, width * 0.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.drawPath(tip);
}

// ---------------------------------------------------------------------------------------------------
// Banner and side picture.

void DrawPlatterArcs(QPainter& p, const QPointF& c, double from, double to, double step, int alpha) {
  p.setBrush(Qt::NoBrush);
  // Draws whole circles and lets the image edges cut them into arcs, since both callers place the
  // centre below the picture. The last radius is included: 40 to 220 in steps of 18 gives 11
  // circles.
  for (double r = from; r <= to; r += step) {
    p.setPen(QPen(QColor(255, 255, 255, alpha), 1.4));
    p.drawEllipse(c, r, r);
  }
}

void MakeBanner() {
  QImage image = NewImage(647, 123);
  Painter p(&image);
  QLinearGradient back(0, 0, 647, 0);
  back.setColorAt(0, DEEP);
  back.setColorAt(0.6, BLUE);
  back.setColorAt(1, QColor(0x3b, 0x79, 0xc3));
  p.fillRect(image.rect(), back);
  DrawPlatterArcs(p, QPointF(610, 150), 40, 220, 18, 22);
  // A row of sectors fading to the right, the medium the program reads.
  p.setPen(Qt::NoPen);
  // The squares get more opaque from left to right, from 10 to 49 out of 255, and the last one
  // ends at x = 633, inside the 647-pixel banner.
  for (int i = 0; i < 14; ++i) {
    p.setBrush(QColor(255, 255, 255, 10 + i * 3));
    p.drawRoundedRect(QRectF(400 + i * 17, 18, 12, 12), 2, 2);
  }
  DrawIcon(p, QRectF(22, 17, 88, 88));
  p.setPen(Qt::white);
  p.setFont(Font(32, true));
  // With a point instead of a rectangle, drawText takes y as the baseline of the text, not its
  // top.
  p.drawText(QPointF(126, 62), QStringLiteral("Velquor Undelete"));
  p.setPen(QColor(0xcf, 0xe0, 0xf5));
  p.setFont(Font(14));
  p.drawText(QPointF(128, 89), QStringLiteral("Recover deleted and lost files from FAT and NTFS volumes"));
  p.fillRect(QRectF(0, 120, 647, 3), SOFT);
  // Ends the painting before the image is converted and saved.
  p.end();
  SavePng(image, QStringLiteral("pictures/banner.png"));
}

void MakeSide() {
  QImage image = NewImage(187, 423);
  Painter p(&image);
  QLinearGradient back(0, 0, 0, 423);
  back.setColorAt(0, QColor(0x3b, 0x79, 0xc3));
  back.setColorAt(0.55, BLUE);
  back.setColorAt(1, DEEP);
  p.fillRect(image.rect(), back);
  DrawPlatterArcs(p, QPointF(20, 430), 30, 200, 16, 20);
  DrawIcon(p, QRectF(41, 40, 105, 105));
  p.setPen(Qt::white);
  p.setFont(Font(25, true));
  // Each word gets a box as wide as the picture, so centring needs no measured text widths.
  p.drawText(QRectF(0, 158, 187, 32), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Velquor"));
  p.setPen(QColor(0xcf, 0xe0, 0xf5));
  p.drawText(QRectF(0, 188, 187, 32), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Undelete"));
  p.fillRect(QRectF(48, 232, 91, 2), QColor(255, 255, 255, 90));
  p.setPen(QColor(0xcf, 0xe0, 0xf5));
  p.setFont(Font(12));
  // The box leaves 16 pixels free on both sides (16 + 155 + 16 = 187), and the sentence wraps
  // inside it.
  p.drawText(QRectF(16, 244, 155, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("Choose a drive, find what was lost, bring it back."));
  p.fillRect(QRectF(184, 0, 3, 423), QColor(255, 255, 255, 60));
  p.end();
  SavePng(image, QStringLiteral("pictures/side.png"));
}

// ---------------------------------------------------------------------------------------------------
// Button pictures, 24 x 24.

void SaveButton(const QString& name, const std::function<void(QPainter&)>& draw) {
  // Provides the canvas and the file name, so a button is described only by its drawing function,
  // in coordinates from 0 to 24.
  QImage image = NewImage(24, 24);
  Painter p(&image);
  draw(p);
  p.end();
  SavePng(image, QStringLiteral("pictures/%1.png").arg(name));
}

void RoundBadge(QPainter& p, const QColor& colour) {
  // The centre of the gradient lies up and to the left of the badge's own centre, which makes the
  // disc look lit from there. With its one-pixel pen the badge reaches 11 from the middle and fits
  // the 24-pixel canvas.
  QRadialGradient fill(QPointF(9, 7), 16);
  fill.setColorAt(0, colour.lighter(135));
  fill.setColorAt(1, colour);
  p.setPen(QPen(colour.darker(130), 1));
  p.setBrush(fill);
  p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
}

void MakeButtons() {
  SaveButton(QStringLiteral("next"), [](QPainter& p) {
    RoundBadge(p, BLUE);
    DrawArrow(p, QPointF(6.5, 12), QPointF(18, 12), Qt::white, 2.6);
  });
  SaveButton(QStringLiteral("back"), [](QPainter& p) {
    RoundBadge(p, BLUE);
    DrawArrow(p, QPointF(17.5, 12), QPointF(6, 12), Qt::white, 2.6);
  });
  SaveButton(QStringLiteral("exit"), [](QPainter& p) {
    RoundBadge(p, RED);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree. From 125 the arc runs 290 degrees
    // counter-clockwise to 55, which leaves a gap of 70 degrees centred on the top for the upright
    // stroke.
    p.drawArc(QRectF(6.5, 7, 11, 11), 125 * 16, 290 * 16);
    p.drawLine(QPointF(12, 5.5), QPointF(12, 12));
  });
  SaveButton(QStringLiteral("refresh"), [](QPainter& p) {
    RoundBadge(p, BLUE);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc runs from 60 to 310 degrees, counter-clockwise, and leaves 110 degrees open on the
    // right. The arrow head sits at the upper end of that gap.
    p.drawArc(QRectF(6.5, 6.5, 11, 11), 60 * 16, 250 * 16);
    QPainterPath head;
    head.moveTo(19.2, 6.4);
    head.lineTo(18.6, 11.6);
    head.lineTo(13.8, 9.4);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(head);
  });
  SaveButton(QStringLiteral("pause"), [](QPainter& p) {
    RoundBadge(p, BLUE);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 7, 3, 10), 1, 1);
    p.drawRoundedRect(QRectF(13, 7, 3, 10), 1, 1);
  });
  SaveButton(QStringLiteral("stop"), [](QPainter& p) {
    RoundBadge(p, RED);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 8, 8, 8), 1.2, 1.2);
  });
  SaveButton(QStringLiteral("save"), [](QPainter& p) {
    // The drive begins at y = 14.5 and the arrow ends at 13, so the arrow points at the drive
    // without touching it.
    DrawDrive(p, QRectF(2.5, 14.5, 19, 8));
    DrawArrow(p, QPointF(12, 1.5), QPointF(12, 13), BLUE, 2.6);
  });
}

// ---------------------------------------------------------------------------------------------------
// Hover strips: three 37 x 37 frames, normal, mouse over, pressed.

void SaveStrip(const QString& name, const std::function<void(QPainter&)>& draw) {
  constexpr int FRAME = 37;
  QImage image = NewImage(FRAME * 3, FRAME);
  Painter p(&image);
  // The same drawing runs once for each frame. It works in coordinates of a single frame, because
  // the origin has been moved to that frame's left edge.
  for (int frame = 0; frame < 3; ++frame) {
    // Saving and restoring the state keeps the offsets from adding up and stops pens, brushes and
    // fonts of one frame from leaking into the next.
    p.save();
    p.translate(frame * FRAME, 0);
    if (frame > 0) {
      p.setPen(QPen(LINE, 1));
      p.setBrush(frame == 1 ? MIST : QColor(0xc4, 0xd4, 0xea));
      p.drawRoundedRect(QRectF(1.5, 1.5, FRAME - 3, FRAME - 3), 6, 6);
    }
    // The shift comes after the panel is drawn, so in the pressed frame only the symbol moves by a
    // pixel and the panel stays in place.
    if (frame == 2) p.translate(1, 1);
    draw(p);
    p.restore();
  }
  p.end();
  SavePng(image, QStringLiteral("pictures/%1_strip.png").arg(name));
}

void MakeStrips() {
  SaveStrip(QStringLiteral("help"), [](QPainter& p) {
    QRadialGradient fill(QPointF(15, 13), 18);
    fill.setColorAt(0, MID);
    fill.setColorAt(1, BLUE);
    p.setPen(QPen(DEEP, 1));
    p.setBrush(fill);
    p.drawEllipse(QPointF(18.5, 18.5), 12, 12);
    p.setPen(Qt::white);
    p.setFont(Font(17, true));
    p.drawText(QRectF(6.5, 6.5, 24, 24), Qt::AlignCenter, QStringLiteral("?"));
  });
  SaveStrip(QStringLiteral("find"), [](QPainter& p) { DrawMagnifier(p, QPointF(15.5, 15.5), 8, BLUE); });
  SaveStrip(QStringLiteral("find_next"), [](QPainter& p) {
    DrawMagnifier(p, QPointF(13.5, 14), 7, BLUE);
    DrawArrow(p, QPointF(20, 29), QPointF(32, 29), DEEP, 2.2);
  });
}

// ---------------------------------------------------------------------------------------------------
// Tree and list pictures, 16 x 16, and the check-box states, 13 x 13.

QImage Small(const std::function<void(QPainter&)>& draw) {
  // Returns the image instead of saving it, because the item pictures are used a second time in
  // the help.
  QImage image = NewImage(16, 16);
  Painter p(&image);
  draw(p);
  return image;
}

// Keeps the six item pictures in memory, so the help row is assembled from exactly the images that
// were saved as files.
struct ItemPictures {
  QImage folder, folderOpen, file, deletedFolder, deletedFolderOpen, deletedFile;
};

ItemPictures MakeItemPictures() {
  // The normal and the deleted variants share these boxes, so an item does not jump when one
  // picture replaces the other.
  const QRectF folderBox(1, 2.5, 14, 11.5);
  const QRectF pageBox(3, 1, 10.5, 14);
  const QColor grey(0xc9, 0xcf, 0xd7);
  ItemPictures pictures;
  pictures.folder = Small([&](QPainter& p) { DrawFolder(p, folderBox, PALE, BLUE, false); });
  pictures.folderOpen = Small([&](QPainter& p) { DrawFolder(p, folderBox, PALE, BLUE, true); });
  pictures.file = Small([&](QPainter& p) { DrawPage(p, pageBox, Qt::white, BLUE); });
  pictures.deletedFolder = Small([&](QPainter& p) {
    DrawFolder(p, folderBox, grey, STEEL, false);
    DrawDeletedMark(p, QRectF(0, 0, 16, 16));
  });
  pictures.deletedFolderOpen = Small([&](QPainter& p) {
    DrawFolder(p, folderBox, grey, STEEL, true);
    DrawDeletedMark(p, QRectF(0, 0, 16, 16));
  });
  pictures.deletedFile = Small([&](QPainter& p) {
    DrawPage(p, pageBox, QColor(0xf0, 0xf2, 0xf5), STEEL);
    DrawDeletedMark(p, QRectF(0, 0, 16, 16));
  });
  SavePng(pictures.folder, QStringLiteral("pictures/folder.png"));
  SavePng(pictures.folderOpen, QStringLiteral("pictures/folder_open.png"));
  SavePng(pictures.file, QStringLiteral("pictures/file.png"));
  SavePng(pictures.deletedFolder, QStringLiteral("pictures/deleted_folder.png"));
  SavePng(pictures.deletedFolderOpen, QStringLiteral("pictures/deleted_folder_open.png"));
  SavePng(pictures.deletedFile, QStringLiteral("pictures/deleted_file.png"));
  return pictures;
}

void MakeTreePictures() {
  SavePng(Small([](QPainter& p) { DrawComputer(p, QRectF(1, 1, 14, 14)); }), QStringLiteral("pictures/tree_root.png"));
  SavePng(Small([](QPainter& p) { DrawDrive(p, QRectF(1, 4.5, 14, 7.5)); }), QStringLiteral("pictures/tree_drive.png"));
}

// State 0 shows no box; 1 an empty box; 2 a partly marked one; 3 a ticked one.
void DrawCheckBox(QPainter& p, int state) {
  if (state == 0) return;
  QLinearGradient fill(0, 0, 0, 13);
  fill.setColorAt(0, Qt::white);
  fill.setColorAt(1, QColor(0xe8, 0xef, 0xf8));
  p.setPen(QPen(STEEL, 1));
  p.setBrush(fill);
  // The half-pixel offset puts the one-pixel pen exactly on a row or column of pixels. The 12-unit
  // box plus its pen fills the 13-pixel cell.
  p.drawRoundedRect(QRectF(0.5, 0.5, 12, 12), 2, 2);
  if (state == 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(MID);
    p.drawRoundedRect(QRectF(3.5, 3.5, 6, 6), 1, 1);
  } else if (state == 3) {
    QPainterPath tick;
    tick.moveTo(3, 6.8);
    tick.lineTo(5.4, 9.3);
    tick.lineTo(10, 3.6);
    p.setPen(QPen(BLUE, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  }
}

void MakeStateBoxes() {
  QImage image = NewImage(13 * 4, 13);
  Painter p(&image);
  // The state number is also the position in the strip: state 2 starts at x = 26. The cell for
  // state 0 stays fully transparent.
  for (int state = 0; state < 4; ++state) {
    p.save();
    p.translate(state * 13, 0);
    DrawCheckBox(p, state);
    p.restore();
  }
  p.end();
  SavePng(image, QStringLiteral("pictures/state_boxes.png"));
}

// ---------------------------------------------------------------------------------------------------
// Animated GIFs: frames quantised to one palette (index 0 transparent) and LZW-coded.

class GifWriter {
 public:
  // Writes the header, the shared colour table and the loop block, then a control block and a
  // coded image for each frame. The list must not be empty, all frames must have the size of the
  // first, and they must be in ARGB32, since the rows are read as plain QRgb values.
  static QByteArray Encode(const std::vector<QImage>& frames, int delayCentiseconds) {
    const int width = frames.front().width();
    const int height = frames.front().height();
    const std::vector<QRgb> palette = Palette(frames);
    QByteArray out("GIF89a");
    Word(out, width);
    Word(out, height);
    out.append(static_cast<char>(0xF7));  // global colour table of 256 entries, 8 bits per colour
    out.append('\0');
    out.append('\0');
    // The header announces 256 entries, so the table is filled up with black when fewer colours
    // are in use. A shorter table would make a reader take the following blocks for colours.
    for (int i = 0; i < 256; ++i) {
      const QRgb c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0;
      out.append(static_cast<char>(qRed(c)));
      out.append(static_cast<char>(qGreen(c)));
      out.append(static_cast<char>(qBlue(c)));
    }
    // Loop for ever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    Word(out, 0);
    out.append('\0');
    // Shared by all frames, which is valid because they use the same palette. A colour is searched
    // for once and then looked up.
    std::map<QRgb, std::uint8_t> nearest;
    for (const QImage& frame : frames) {
      out.append("\x21\xF9\x04", 3);
      // The value is 2 << 2 for the disposal method plus 1 for the transparency flag. Clearing
      // after each frame is harmless here, as each one covers the full canvas.
      out.append(static_cast<char>(0x09));  // restore to background, transparent index given
      Word(out, delayCentiseconds);
      out.append('\0');  // transparent index 0
      out.append('\0');
      out.append(',');
      Word(out, 0);
      Word(out, 0);
      Word(out, width);
      Word(out, height);
      out.append('\0');
      std::vector<std::uint8_t> indices;
      indices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < width; ++x) indices.push_back(Index(line[x], palette, nearest));
      }
      Lzw(out, indices);
    }
    out.append(';');
    return out;
  }

 private:
  // GIF stores numbers with the low byte first: the width 272, or 0x0110, becomes the bytes 10 and
  // 01.
  static void Word(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
  }

  // GIF knows only fully clear or fully solid pixels, so soft edges are split in the middle: alpha
  // 127 is dropped and 128 is kept.
  static bool Transparent(QRgb c) { return qAlpha(c) < 128; }
  // Keeps the top five bits of each channel and packs them into 15 bits. The colour 2f 67 ad gives
  // 5, 12 and 21, which makes 5120 + 384 + 21 = 5525.
  static int Bin(QRgb c) { return ((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3); }

  // The 255 most used colours (after a 5-bit reduction), averaged within each reduced colour.
  static std::vector<QRgb> Palette(const std::vector<QImage>& frames) {
    struct Sum {
      std::uint64_t count = 0, r = 0, g = 0, b = 0;
    };
    // One bin for each value that Bin can return; the size has to follow if the number of bits
    // changes.
    std::vector<Sum> bins(1 << 15);
    for (const QImage& frame : frames) {
      for (int y = 0; y < frame.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
          if (Transparent(line[x])) continue;
          Sum& s = bins[static_cast<std::size_t>(Bin(line[x]))];
          ++s.count;
          s.r += static_cast<std::uint64_t>(qRed(line[x]));
          s.g += static_cast<std::uint64_t>(qGreen(line[x]));
          s.b += static_cast<std::uint64_t>(qBlue(line[x]));
        }
      }
    }
    std::vector<int> used;
    for (int i = 0; i < static_cast<int>(bins.size()); ++i) {
      if (bins[static_cast<std::size_t>(i)].count > 0) used.push_back(i);
    }
    // The stable sort leaves equally frequent colours in bin order, so ties cannot change the
    // palette from one run to the next.
    std::stable_sort(used.begin(), used.end(), [&](int a, int b) {
      return bins[static_cast<std::size_t>(a)].count > bins[static_cast<std::size_t>(b)].count;
    });
    // One of the 256 places is taken by the transparent entry, so the rarest colours beyond 255
    // are dropped and Index maps them to the closest one left.
    if (used.size() > 255) used.resize(255);
    std::vector<QRgb> palette{qRgb(255, 255, 255)};  // index 0: transparent
    for (const int i : used) {
      const Sum& s = bins[static_cast<std::size_t>(i)];
      // The sums hold the full 8-bit values, so a bin filled by a single colour gives back exactly
      // that colour. Only bins with a count above zero are listed, which rules out a division by
      // zero.
      palette.push_back(
          qRgb(static_cast<int>(s.r / s.count), static_cast<int>(s.g / s.count), static_cast<int>(s.b / s.count)));
    }
    return palette;
  }

  static std::uint8_t Index(QRgb c, const std::vector<QRgb>& palette, std::map<QRgb, std::uint8_t>& cache) {
    if (Transparent(c)) return 0;
    // The alpha is removed from the key, so pixels that differ only in opacity share one cache
    // entry.
    const QRgb opaque = qRgb(qRed(c), qGreen(c), qBlue(c));
    if (const auto it = cache.find(opaque); it != cache.end()) return it->second;
    int best = 1;
    int bestDistance = INT32_MAX;
    // Starts at 1, because index 0 would turn a solid pixel transparent. An opaque pixel has put
    // at least one colour into the palette, so there is a candidate to find.
    for (int i = 1; i < static_cast<int>(palette.size()); ++i) {
      const QRgb p = palette[static_cast<std::size_t>(i)];
      const int dr = qRed(p) - qRed(opaque);
      const int dg = qGreen(p) - qGreen(opaque);
      const int db = qBlue(p) - qBlue(opaque);
      // A squared distance with green weighted most and blue least. The largest possible value is
      // 9 * 65025 = 585225, well within an int.
      const int distance = dr * dr * 3 + dg * dg * 4 + db * db * 2;
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    cache[opaque] = static_cast<std::uint8_t>(best);
    return static_cast<std::uint8_t>(best);
  }

  // GIF's variable-width LZW with 8-bit symbols; the table restarts when it reaches 4096 codes.
  static void Lzw(QByteArray& out, const std::vector<std::uint8_t>& symbols) {
    constexpr int MIN_CODE_SIZE = 8;
    constexpr int CLEAR = 1 << MIN_CODE_SIZE;
    constexpr int END = CLEAR + 1;
    constexpr int MAX_CODES = 4096;
    out.append(static_cast<char>(MIN_CODE_SIZE));
    QByteArray data;
    std::uint32_t bits = 0;
    int bitCount = 0;
    int codeSize = MIN_CODE_SIZE + 1;
    // Appends a code at the current width, lowest bit first, and moves full bytes to data. At most
    // 7 bits wait from the last call, so with a 12-bit code no more than 19 of the 32 are in use.
    const auto put = [&](int code) {
      bits |= static_cast<std::uint32_t>(code) << bitCount;
      bitCount += codeSize;
      while (bitCount >= 8) {
        data.append(static_cast<char>(bits & 0xFF));
        bits >>= 8;
        bitCount -= 8;
      }
    };
    // Maps a known sequence, given by its code, and the symbol after it to the code of the longer
    // sequence. Codes 0 to 255 stand for single symbols, 256 and 257 are taken, and new ones begin
    // at 258.
    std::map<std::pair<int, std::uint8_t>, int> table;
    int next = END + 1;
    put(CLEAR);
    // The code of the longest known sequence read so far; -1 means that nothing has been read yet.
    int prefix = -1;
    for (const std::uint8_t symbol : symbols) {
      if (prefix < 0) {
        prefix = symbol;
        continue;
      }
      // While the longer sequence is known nothing is written; the match just grows by one symbol.
      if (const auto it = table.find({prefix, symbol}); it != table.end()) {
        prefix = it->second;
        continue;
      }
      put(prefix);
      if (next < MAX_CODES) {
        table[{prefix, symbol}] = next++;
        // The width grows only once code 512 has been assigned and next is 513, not at 511. A
        // decoder adds each entry one code later than the encoder, so this is the point where both
        // change to 10 bits.
        if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
      } else {
        // The clear code must go out before codeSize is reset, because the decoder still reads at
        // the old width. The symbol in hand is not lost: it becomes the new prefix below.
        put(CLEAR);
        table.clear();
        next = END + 1;
        codeSize = MIN_CODE_SIZE + 1;
      }
      prefix = symbol;
    }
    // The last match is still waiting when the symbols run out, so it is written here. Without any
    // symbols only the clear and end codes remain.
    if (prefix >= 0) put(prefix);
    put(END);
    // Writes the last incomplete byte, with zeros in its unused upper bits.
    if (bitCount > 0) data.append(static_cast<char>(bits & 0xFF));
    // GIF splits the data into blocks of at most 255 bytes, each after its length: 600 bytes
    // become 255, 255 and 90. The zero length after the loop marks the end.
    for (qsizetype offset = 0; offset < data.size(); offset += 255) {
      const qsizetype length = std::min<qsizetype>(255, data.size() - offset);
      out.append(static_cast<char>(length));
      out.append(data.mid(offset, length));
    }
    out.append('\0');
  }
};

constexpr int ANIMATION_WIDTH = 272;
constexpr int ANIMATION_HEIGHT = 60;
constexpr int ANIMATION_FRAMES = 24;
// With 24 frames this makes a loop of 1.92 seconds.
constexpr int FRAME_DELAY = 8;  // hundredths of a second

// Each frame starts as a rounded panel; the corners outside it stay transparent.
QImage AnimationPanel() {
  QImage image = NewImage(ANIMATION_WIDTH, ANIMATION_HEIGHT);
  Painter p(&image);
  QLinearGradient fill(0, 0, 0, ANIMATION_HEIGHT);
  fill.setColorAt(0, QColor(0xfa, 0xfc, 0xff));
  fill.setColorAt(1, QColor(0xe6, 0xee, 0xf9));
  p.setPen(QPen(LINE, 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0.5, 0.5, ANIMATION_WIDTH - 1, ANIMATION_HEIGHT - 1), 8, 8);
  return image;
}

void SaveAnimation(const QString& name, const std::function<void(QPainter&, double)>& draw) {
  std::vector<QImage> frames;
  for (int i = 0; i < ANIMATION_FRAMES; ++i) {
    // Each frame starts from a fresh panel, so a drawing function has to produce the whole scene
    // for its time and cannot build on the previous frame.
    QImage frame = AnimationPanel();
    Painter p(&frame);
    // Keeps moving items off the outermost pixels, where the border of the panel runs.
    p.setClipRect(QRectF(1, 1, ANIMATION_WIDTH - 2, ANIMATION_HEIGHT - 2));
    // The time runs from 0 to 23/24 and does not reach 1, since 1 would show the first frame twice
    // in a row.
    draw(p, static_cast<double>(i) / ANIMATION_FRAMES);
    p.end();
    // GifWriter reads raw pixels as plain ARGB32, while the panel is premultiplied, so colours at
    // soft edges would come out too dark without this step.
    frames.push_back(frame.convertToFormat(QImage::Format_ARGB32));
  }
  const QString relative = QStringLiteral("animations/%1.gif").arg(name);
  QFile file(Target(relative));
  const QByteArray gif = GifWriter::Encode(frames, FRAME_DELAY);
  if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size()) Fail("cannot write " + relative);
  // Closing flushes the data to disk, so the reader below sees the complete file.
  file.close();
  QImageReader check(file.fileName());
  // Reads the file back with Qt and compares the number of frames, a test that the hand-written
  // encoder made something readable.
  if (check.imageCount() != ANIMATION_FRAMES) Fail(relative + " does not read back");
  ++g_written;
}

// Eases in and out: 0, 0.5 and 1 stay as they are, 0.25 becomes about 0.16, and the speed is zero
// at both ends.
double Smooth(double t) { return t * t * (3 - 2 * t); }

// An item travelling along an arc from `from` to `to`, t in [0, 1).
QPointF Travel(const QPointF& from, const QPointF& to, double t) {
  const double s = Smooth(t);
  const QPointF straight = from + (to - from) * s;
  // Lifts the path by up to 16 pixels halfway, where the sine is 1; y grows downwards, so the lift
  // is subtracted.
  return straight - QPointF(0, std::sin(s * M_PI) * 16);
}

// Two items in flight, half a loop apart; `item` draws one at a centre with a scale (1 at the start).
void DrawTravellers(QPainter& p, double t, const QPointF& from, const QPointF& to,
                    const std::function<void(QPainter&, const QPointF&, double)>& item, bool shrink) {
  for (const double phase : {0.0, 0.5}) {
    const double u = std::fmod(t + phase, 1.0);
    const QPointF at = Travel(from, to, u);
    // Fades in over the first 12 percent of the flight and out over the last 12, so the jump back
    // to the start happens unseen. At u = 0.06 the item is half visible.
    const double fade = u < 0.12 ? u / 0.12 : u > 0.88 ? (1 - u) / 0.12 : 1;
    // The restore after the drawing also resets the opacity, which would otherwise dim the second
    // item and anything drawn later.
    p.save();
    p.setOpacity(fade);
    // With shrink set, an item ends its flight at 55 percent of its first size.
    item(p, at, shrink ? 1 - 0.45 * Smooth(u) : 1);
    p.restore();
  }
}

void TravellingPage(QPainter& p, const QPointF& c, double scale) {
  const double w = 18 * scale;
  const double h = 23 * scale;
  DrawPage(p, QRectF(c.x() - w / 2, c.y() - h / 2, w, h), Qt::white, BLUE);
}

void TravellingArchive(QPainter& p, const QPointF& c, double scale) {
  const double w = 20 * scale;
  const double h = 24 * scale;
  DrawArchive(p, QRectF(c.x() - w / 2, c.y() - h / 2, w, h));
}

void DrawSourceDrive(QPainter& p) { DrawDrive(p, QRectF(14, 22, 54, 20)); }

void MakeAnimations() {
  SaveAnimation(QStringLiteral("scan"), [](QPainter& p, double t) {
    // A spinning platter, and a lens passing over the sectors; the ones it has read turn blue.
    const QPointF platter(36, 30);
    // Two whole turns in one loop, so the last frame leads into the first without a jump. The
    // number of turns has to stay whole.
    DrawDisc(p, platter, 21, -t * 360 * 2);
    constexpr int SECTORS = 10;
    const double left = 76;
    const double pitch = 18;
    // The lens starts 6 pixels before the first sector. In the last frame, at 23/24, it stands at
    // x = 254, beyond the last sector's centre at 245, so all ten show as read before the loop
    // restarts.
    const double lens = left - 6 + t * (SECTORS * pitch + 12);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < SECTORS; ++i) {
      const QRectF sector(left + i * pitch, 20, 14, 20);
      const bool read = sector.center().x() < lens;
      p.setBrush(read ? (i % 3 == 1 ? SOFT : MID) : MIST);
      p.drawRoundedRect(sector, 2.5, 2.5);
    }
    DrawMagnifier(p, QPointF(lens, 27), 9, DEEP);
  });
  SaveAnimation(QStringLiteral("save"), [](QPainter& p, double t) {
    DrawSourceDrive(p);
    DrawFolder(p, QRectF(206, 14, 46, 36), PALE, BLUE, true);
    DrawTravellers(p, t, QPointF(62, 30), QPointF(224, 34), TravellingPage, false);
  });
  SaveAnimation(QStringLiteral("save_zip"), [](QPainter& p, double t) {
    DrawSourceDrive(p);
    DrawArchive(p, QRectF(212, 12, 34, 40));
    // The target (229, 32) is the exact centre of the archive drawn above, so it has to be moved
    // along with it.
    DrawTravellers(p, t, QPointF(62, 30), QPointF(229, 32), TravellingPage, true);
  });
  // Builds the drawing function for both disc animations. The returned function holds its own
  // copies of item and shrink, because it is called after this one has returned.
  const auto burn = [](const std::function<void(QPainter&, const QPointF&, double)>& item, bool shrink) {
    return [item, shrink](QPainter& p, double t) {
      DrawSourceDrive(p);
      const QPointF disc(228, 30);
      DrawDisc(p, disc, 22, -t * 360 * 3);
      // The recorded part of the disc grows as the loop goes on.
      p.setPen(QPen(MID, 3, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Starts at the top and goes clockwise, as the negative length says. At t = 0.25 it is -1440
      // sixteenths of a degree, a quarter of the circle.
      p.drawArc(QRectF(disc.x() - 25, disc.y() - 25, 50, 50), 90 * 16, -static_cast<int>(t * 360 * 16));
      DrawTravellers(p, t, QPointF(62, 30), QPointF(222, 30), item, shrink);
    };
  };
  SaveAnimation(QStringLiteral("burn"), burn(TravellingPage, true));
  SaveAnimation(QStringLiteral("burn_zip"), burn(TravellingArchive, true));
}

// ---------------------------------------------------------------------------------------------------
// Pictures inside the help topics.

void MakeHelpPictures(const ItemPictures& items) {
  SavePng(RenderSvg(IconSvg().toUtf8(), 48), QStringLiteral("help/images/app48.png"));
  // Room for three boxes of 13 pixels with two gaps of 8, which matches the step of 21 below.
  QImage states = NewImage(13 * 3 + 16, 13);
  {
    // The inner block destroys the painter before the image is saved.
    Painter p(&states);
    for (int i = 0; i < 3; ++i) {
      p.save();
      p.translate(i * 21, 0);
      // Starts with state 1, since state 0 draws nothing.
      DrawCheckBox(p, i + 1);
      p.restore();
    }
  }
  SavePng(states, QStringLiteral("help/images/check_states.png"));
  // Six pictures of 16 pixels and five gaps of 6 make 126, which fits the step of 22 used for
  // drawing.
  QImage row = NewImage(6 * 16 + 5 * 6, 16);
  {
    Painter p(&row);
    const QImage* order[] = {&items.folder,        &items.folderOpen,        &items.file,
                             &items.deletedFolder, &items.deletedFolderOpen, &items.deletedFile};
    for (int i = 0; i < 6; ++i) p.drawImage(i * 22, 0, *order[i]);
  }
  SavePng(row, QStringLiteral("help/images/item_pictures.png"));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before fonts are used. It also takes Qt's own options, such as -platform, out of
  // argc and argv, so the check below counts only what is left.
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: make-pictures RESOURCES_FOLDER\n");
    return 2;
  }
  g_root = QString::fromLocal8Bit(argv[1]);
  // Without this check Qt would quietly pick another font, and the texts would have different
  // shapes and widths.
  if (!QFont(QString::fromLatin1(SANS)).exactMatch()) Fail("the DejaVu Sans font is needed (fonts-dejavu-core)");
  // Comes first because the banner and the side picture copy g_icon.
  MakeIcon();
  MakeBanner();
  MakeSide();
  MakeButtons();
  MakeStrips();
  // Kept for MakeHelpPictures, which needs these images at the end.
  const ItemPictures items = MakeItemPictures();
  MakeTreePictures();
  MakeStateBoxes();
  MakeAnimations();
  MakeHelpPictures(items);
  std::printf("make-pictures: %d files written below %s\n", g_written, argv[1]);
  return 0;
}
