/*
 * Formats a byte buffer into text one line at a time and draws only the lines around the area to
 * repaint, so the work of a paint follows the window's height and not the file's length. HexLine
 * and HexDumpLine do the formatting; CHexView picks one by its layout and works out the line
 * numbers from the scroll bar's pixel value. CMainFrame puts two such views over one span of
 * g_session's preview buffer and decodes a text view from it when first wanted. The buffer has to
 * be filled before the frame is built, and the frame's destructor removes the views before
 * releasing it.
 */
#include "browser/hex_view.h"

#include <QActionGroup>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <algorithm>

#include "browser/text_preview.h"
#include "engine/content.h"
#include "shell/job_state.h"
#include "shell/window_memory.h"
#include "shell/wizard_dialog.h"

namespace vqu {

namespace {

// Room around the text, as the lines are drawn at x = 2, y = line * height + 2.
constexpr int TEXT_MARGIN = 2;
// "Line " + 8 digits + ":" + 4 spaces + 32 characters + 31 spaces: the longer of the two layouts.
constexpr int LINE_CHARACTERS = 5 + 8 + 1 + 4 + 32 + 31;
constexpr int PREFERRED_HEIGHT = 480;
// The dump's second group of eight bytes stands one space further right.
constexpr std::uint64_t DUMP_GROUP = 8;
const char* const WINDOW_KEY = "preview";

// One byte as one character cell. Latin-1 gives every printable byte its own character; control codes
// (C0, DEL, C1) have no glyph and a tab or line feed would break the column layout, so they show as ".".
QChar ByteCharacter(std::uint8_t byte) {
  if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return QLatin1Char('.');
  return QChar(static_cast<char16_t>(byte));
}

}  // namespace

QString HexLine(std::span<const std::uint8_t> data, std::uint64_t line) {
  QString text = QStringLiteral("Line %1:    ").arg(line, 8, 10, QLatin1Char('0'));
  const std::uint64_t first = line * HEX_BYTES_PER_LINE;
  for (std::uint64_t i = 0; i < HEX_BYTES_PER_LINE; ++i) {
    if (i != 0) text += QLatin1Char(' ');
    const std::uint64_t at = first + i;
    text += at < data.size() ? ByteCharacter(data[static_cast<std::size_t>(at)]) : QLatin1Char(' ');
  }
  return text;
}

// Adding 31 before the division rounds up: 33 bytes give 64 / 32 = 2 lines, and 0 bytes give 31 /
// 32 = 0.
std::uint64_t HexLineCount(std::uint64_t length) { return (length + HEX_BYTES_PER_LINE - 1) / HEX_BYTES_PER_LINE; }

QString HexDumpLine(std::span<const std::uint8_t> data, std::uint64_t line) {
  const std::uint64_t first = line * HEX_DUMP_BYTES_PER_LINE;
  QString text = QStringLiteral("%1 ").arg(first, 8, 16, QLatin1Char('0'));
  QString characters;
  for (std::uint64_t i = 0; i < HEX_DUMP_BYTES_PER_LINE; ++i) {
    // Runs at i = 0 and i = 8: the first completes the two spaces after the offset, the second
    // sets the two groups apart.
    if (i % DUMP_GROUP == 0) text += QLatin1Char(' ');
    const std::uint64_t at = first + i;
    // A missing byte takes three blanks, the width of two digits and a space, so the closing
    // character column stays aligned. Nothing goes into `characters`, which is why that column is
    // shorter on the last line.
    if (at >= data.size()) {
      text += QLatin1String("   ");
      continue;
    }
    const std::uint8_t byte = data[static_cast<std::size_t>(at)];
    text += QStringLiteral("%1 ").arg(static_cast<unsigned>(byte), 2, 16, QLatin1Char('0'));
    // Stricter than the listing: only ASCII 0x20 to 0x7E is shown as itself, so 0xE9 is a letter
    // in the listing and a dot here.
    characters += byte >= 0x20 && byte < 0x7F ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
  }
  return text + QLatin1Char(' ') + QLatin1Char('|') + characters + QLatin1Char('|');
}

CHexView::CHexView(std::span<const std::uint8_t> data, HexLayout layout, QWidget* parent)
    : QAbstractScrollArea(parent), m_data(data), m_layout(layout), m_font(QStringLiteral("Courier New"), 10) {
  // Where Courier New is missing, another fixed-pitch font keeps the columns.
  m_font.setStyleHint(QFont::TypeWriter);
  m_font.setFixedPitch(true);
  const QFontMetrics metrics(m_font);
  // Never below 1, because paintEvent divides by the line height.
  m_lineHeight = std::max(1, metrics.height() + metrics.leading());
  const std::uint64_t perLine = layout == HexLayout::Dump ? HEX_DUMP_BYTES_PER_LINE : HEX_BYTES_PER_LINE;
  // Rounded up by this layout's own line length: 20 bytes make 2 dump lines but 1 listing line.
  m_lineCount = (m_data.size() + perLine - 1) / perLine;
  viewport()->setAutoFillBackground(true);
  // The background is white whatever the desktop's colours are, to go with the black pen in
  // paintEvent.
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(palette);
  viewport()->setBackgroundRole(QPalette::Base);
  // The lines are not scrolled sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  UpdateScrollBars();
}

QString CHexView::LineText(std::uint64_t line) const {
  return m_layout == HexLayout::Dump ? HexDumpLine(m_data, line) : HexLine(m_data, line);
}

void CHexView::UpdateScrollBars() {
  // The scroll bar counts pixels, not lines: 100 lines of 16 pixels in a viewport of 480 give a
  // range of 1600 - 480 = 1120. The sum is done in 64 bits and capped at the end, since QScrollBar
  // takes an int.
  const std::uint64_t total = m_lineCount * static_cast<std::uint64_t>(m_lineHeight);
  const std::uint64_t page = static_cast<std::uint64_t>(std::max(0, viewport()->height()));
  // The values are unsigned, so a document shorter than the viewport must be caught before
  // subtracting.
  const std::uint64_t range = total > page ? total - page : 0;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(range, INT32_MAX)));
  // A page and a line both move by one line.
  bar->setSingleStep(m_lineHeight);
  bar->setPageStep(m_lineHeight);
}

void CHexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  viewport()->update();
}

// Repaints everything instead of shifting pixels; paintEvent reads the new scroll value itself.
void CHexView::scrollContentsBy(int, int) { viewport()->update(); }

void CHexView::paintEvent(QPaintEvent* event) {
  // Without lines, m_lineCount - 1 below would wrap round to a huge number.
  if (m_lineCount == 0) return;
  QPainter painter(viewport());
  painter.setFont(m_font);
  painter.setPen(Qt::black);
  // The clip box in document coordinates.
  const std::int64_t scroll = verticalScrollBar()->value();
  const QRect clip = event->rect();
  const std::int64_t top = std::max<std::int64_t>(0, clip.top() + scroll);
  const std::int64_t bottom = std::max<std::int64_t>(0, clip.bottom() + 1 + scroll);
  const std::uint64_t first = static_cast<std::uint64_t>(top) / static_cast<std::uint64_t>(m_lineHeight);
  const std::uint64_t last =
      std::min(static_cast<std::uint64_t>(bottom + m_lineHeight - 1) / static_cast<std::uint64_t>(m_lineHeight),
               m_lineCount - 1);
  const int ascent = QFontMetrics(m_font).ascent();
  m_lastPaintFirst = first;
  m_lastPaintLast = last;
  for (std::uint64_t line = first; line <= last; ++line) {
    const std::int64_t y = static_cast<std::int64_t>(line) * m_lineHeight + TEXT_MARGIN - scroll;
    // drawText takes the baseline, not the top of the line, hence the ascent.
    painter.drawText(TEXT_MARGIN, static_cast<int>(y) + ascent, LineText(line));
    ++m_linesPainted;
  }
}

CMainFrame::CMainFrame(const QString& title, QWidget* owner) : QMainWindow(owner, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setWindowIcon(ApplicationIcon());
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(g_session.previewLength, g_session.previewData.size()));
  // The span borrows the session's buffer without copying it, so the buffer must not change or go
  // while the frame exists.
  m_data = std::span<const std::uint8_t>(g_session.previewData.data(), length);
  m_isText = TextEncodingOf(m_data).has_value();

  m_stack = new QStackedWidget(this);
  m_view = new CHexView(m_data, HexLayout::Listing, m_stack);
  m_dumpView = new CHexView(m_data, HexLayout::Dump, m_stack);
  m_stack->addWidget(m_view);
  m_stack->addWidget(m_dumpView);
  setCentralWidget(m_stack);

  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("views"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, bar);
  // An action group is exclusive by default: checking one action unchecks the other two.
  auto* group = new QActionGroup(this);
  const auto addView = [&](const QString& text, const char* name, Shown view) {
    // `view` is captured by value because the action outlives this constructor call.
    QAction* action = bar->addAction(text, this, [this, view] { Show(view); });
    action->setObjectName(QLatin1String(name));
    action->setCheckable(true);
    group->addAction(action);
    return action;
  };
  m_showText = addView(QStringLiteral("&Text"), "showText", Shown::Text);
  m_showHex = addView(QStringLiteral("&Hex"), "showHex", Shown::Hex);
  m_showListing = addView(QStringLiteral("&Listing"), "showListing", Shown::Listing);
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

  // Wide enough for a whole line where the screen allows it.
  const int width = QFontMetrics(m_view->TextFont()).horizontalAdvance(QString(LINE_CHARACTERS, QLatin1Char('M'))) +
                    4 * TEXT_MARGIN + 2 * m_view->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  RememberWindowSize(*this, QLatin1String(WINDOW_KEY), QSize(width, PREFERRED_HEIGHT));
  // Comes last, as Show needs the stack, both hex views and the three actions.
  Show(m_isText ? Shown::Text : Shown::Listing);
}

void CMainFrame::Show(Shown view) {
  m_shown = view;
  if (view == Shown::Text && m_textView == nullptr) {
    m_textView = new QPlainTextEdit(m_stack);
    m_textView->setObjectName(QStringLiteral("text"));
    m_textView->setReadOnly(true);
    m_textView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Binary data chosen as text is read as Latin-1: every byte is some character.
    m_textView->setPlainText(DecodeText(m_data, TextEncodingOf(m_data).value_or(TextEncoding::Latin1)));
    m_stack->addWidget(m_textView);
  }
  QWidget* shown = view == Shown::Text ? static_cast<QWidget*>(m_textView) : (view == Shown::Hex ? m_dumpView : m_view);
  m_stack->setCurrentWidget(shown);
  QAction* action = view == Shown::Text ? m_showText : (view == Shown::Hex ? m_showHex : m_showListing);
  // Keeps the tool bar in step when Show is called from code. setChecked does not emit triggered,
  // so this does not call Show again.
  action->setChecked(true);
}

// Left to the base class, the child views would be deleted only after this body had run, and so
// after the buffer was released. Deleting the stack here takes all its pages with it, and the
// pointers are cleared because they would dangle.
CMainFrame::~CMainFrame() {
  // The views show the preview buffer: they go first, then the buffer.
  delete takeCentralWidget();
  m_view = nullptr;
  m_dumpView = nullptr;
  m_textView = nullptr;
  ReleasePreview(g_session);
}

}  // namespace vqu
