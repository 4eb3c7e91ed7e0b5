#pragma once
// The hex preview: a top-level frame titled with the file's name over the preview buffer, shown three
// ways: the listing (32 bytes per line, each byte as one character), a hex dump (offset, 16 bytes in
// hexadecimal, the same bytes as characters) and, for text, the decoded text. Text opens as text, any
// other file as the listing. Esc closes the frame, which releases the preview buffer when it goes.

#include <QAbstractScrollArea>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <span>

class QAction;
class QPlainTextEdit;
class QStackedWidget;

namespace vqu {

inline constexpr std::uint64_t HEX_BYTES_PER_LINE = 32;
inline constexpr std::uint64_t HEX_DUMP_BYTES_PER_LINE = 16;

// Line `line` of `data`: "Line " + the line number with at least 8 digits + ":" + four spaces, then
// the 32 bytes of the line as characters (Latin-1) separated by single spaces; positions past the end
// of the data show a space.
QString HexLine(std::span<const std::uint8_t> data, std::uint64_t line);
// The number of lines for `length` bytes: length / 32 rounded up.
std::uint64_t HexLineCount(std::uint64_t length);
// Line `line` of the hex dump, as `hexdump -C` writes it: the offset in 8 hexadecimal digits, two
// spaces, the line's 16 bytes in hexadecimal (a further space after the eighth), two spaces, and the
// bytes between "|" as printable ASCII or "."; the last line holds only the bytes there are.
QString HexDumpLine(std::span<const std::uint8_t> data, std::uint64_t line);

enum class HexLayout { Listing, Dump };

class CHexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Shows the first `length` bytes of `data` (the preview buffer, which outlives the view).
  CHexView(std::span<const std::uint8_t> data, HexLayout layout = HexLayout::Listing, QWidget* parent = nullptr);

  HexLayout Layout() const { return m_layout; }
  QString LineText(std::uint64_t line) const;

  std::uint64_t LineCount() const { return m_lineCount; }
  int LineHeight() const { return m_lineHeight; }
  const QFont& TextFont() const { return m_font; }
  // How many lines the paints drew in all, and the range of the last paint: only the visible lines
  // are drawn, whatever the length of the file.
  std::uint64_t LinesPainted() const { return m_linesPainted; }
  std::uint64_t LastPaintFirstLine() const { return m_lastPaintFirst; }
  std::uint64_t LastPaintLastLine() const { return m_lastPaintLast; }
  void ResetLinesPainted() { m_linesPainted = 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollBars();

  std::span<const std::uint8_t> m_data;
  HexLayout m_layout;
  QFont m_font;
  std::uint64_t m_lineCount = 0;
  int m_lineHeight = 1;
  std::uint64_t m_linesPainted = 0;
  std::uint64_t m_lastPaintFirst = 0;
  std::uint64_t m_lastPaintLast = 0;
};

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  enum class Shown { Text, Hex, Listing };

  // A frame over the preview buffer (g_session.previewData, g_session.previewLength), titled `title`; it deletes
  // itself when closed and then releases the preview buffer.
  explicit CMainFrame(const QString& title, QWidget* owner = nullptr);
  ~CMainFrame() override;

  // The listing.
  CHexView* View() const { return m_view; }
  CHexView* DumpView() const { return m_dumpView; }
  // The text view; made the first time the text is shown.
  QPlainTextEdit* TextView() const { return m_textView; }
  bool IsText() const { return m_isText; }
  Shown ShownView() const { return m_shown; }
  void Show(Shown view);

 private:
  std::span<const std::uint8_t> m_data;
  bool m_isText = false;
  Shown m_shown = Shown::Listing;
  QStackedWidget* m_stack = nullptr;
  CHexView* m_view = nullptr;
  CHexView* m_dumpView = nullptr;
  QPlainTextEdit* m_textView = nullptr;
  QAction* m_showText = nullptr;
  QAction* m_showHex = nullptr;
  QAction* m_showListing = nullptr;
};

}  // namespace vqu
