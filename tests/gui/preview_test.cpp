// Previews of found files: the hex frame's lines and painting, the size limits, pictures copied to a
// private temporary file and shown in the image window, and files whose content is gone.

#include "browser/preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "browser/hex_view.h"
#include "browser/image_view.h"
#include "browser/text_preview.h"
#include "engine/content.h"
#include "engine/node.h"
#include "engine/run_flag.h"
#include "engine/volume.h"
#include "gui/support/gui_support.h"
#include "shell/job_state.h"
#include "support/images.h"

namespace vqu {

namespace fs = std::filesystem;

namespace {

// Takes the text byte by byte, so escapes such as \xE9 reach the data unchanged. Given a literal,
// the length ends at its first zero byte, which is why data with zeros is set up by index below.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Repeats A to Z, so the byte at any offset can be worked out: offset 96 holds 'S', because 96 %
// 26 is 18. Every byte is printable and the data counts as text until a case overwrites some of
// it.
std::vector<std::uint8_t> Counting(std::size_t length) {
  std::vector<std::uint8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>('A' + i % 26);
  return data;
}

// Sets TMPDIR for its lifetime, so the preview's temporary files land where a test can watch them.
class TemporaryFolder {
 public:
  // Both members must read the variable before the body overwrites it. had_ keeps an unset TMPDIR
  // apart from one set to an empty value, which qgetenv alone returns alike, so the destructor can
  // restore either state exactly.
  explicit TemporaryFolder(const fs::path& folder)
      : old_(qgetenv("TMPDIR")), had_(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", QByteArray::fromStdString(folder.string()));
  }
  ~TemporaryFolder() {
    if (had_) {
      qputenv("TMPDIR", old_);
    } else {
      qunsetenv("TMPDIR");
    }
  }

 private:
  QByteArray old_;
  bool had_;
};

// Maps each entry's name to its SHA-256, so comparing two snapshots reveals added, removed and
// altered files at once. Whatever is not a regular file, such as a symlink without a target, is
// recorded only as "(other)".
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = entry.is_regular_file() ? FileSha256(entry.path()) : "(other)";
  }
  return contents;
}

// The preview windows of one result browser, closed and gone at the end.
struct PreviewWindows {
  // Parent of the previews. It is declared first and so destroyed last, after the destructor has
  // already closed both windows through CloseAll.
  QDialog owner;
  QPointer<CMainFrame> hexFrame;
  QPointer<CImageViewWindow> imageWindow;

  // Both pointers are handed over on every call, because the preview code fills one of them and
  // uses them to see whether a preview is still open. They turn null by themselves once the window
  // is deleted.
  void Preview(NODE& node) { PreviewFoundFile(&owner, node, hexFrame, imageWindow); }
  void CloseAll() {
    if (hexFrame) hexFrame->close();
    if (imageWindow) imageWindow->close();
    // Closing only schedules the window's deletion. No event loop runs here, so the pending
    // deletions are carried out by hand; without this the pointers would stay set and the next
    // Preview would be refused.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ~PreviewWindows() { CloseAll(); }
};

// Copies only the first previewLength bytes, since that field and not the vector's size says how
// much is valid. The buffer must hold at least that many bytes.
std::vector<std::uint8_t> PreviewBytes() {
  return {g_session.previewData.begin(),
          g_session.previewData.begin() + static_cast<std::ptrdiff_t>(g_session.previewLength)};
}

// ---------------------------------------------------------------------------------------------------
// Lines of the hex frame

TEST(HexLineTest, FormatsLinesOf32BytesAsCharacters) {
  // 100 bytes make three full lines of 32 and a last line, number 3, with the 4 bytes from offset
  // 96 on: S, T, U and V.
  const std::vector<std::uint8_t> hundred = Counting(100);
  std::vector<std::uint8_t> controls(32);
  for (std::size_t i = 0; i < 32; ++i) controls[i] = static_cast<std::uint8_t>(i);
  // Eleven bytes around the borders of the printable ranges: 0x7E is the last printable ASCII
  // character, 0x7F to 0x9F become dots, and from 0xA0 on the Latin-1 character itself appears.
  // The other 21 cells of the line stay blank.
  const std::vector<std::uint8_t> high = {0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xE9, 0xFF, 0x09, 0x0A, 0x0D, 0x00};
  const std::vector<std::uint8_t> long70000 = Counting(70000);
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* data;
    std::uint64_t line;
    QString expected;
  };
  // Each missing byte still takes its separator and one blank cell, so 28 missing bytes give 56
  // spaces and a short line is as wide as a full one.
  const QString spaces28 = QString(" ").repeated(2 * 28);
  const Case cases[] = {
      {"a full first line", &hundred, 0,
       "Line 00000000:    A B C D E F G H I J K L M N O P Q R S T U V W X Y Z A B C D E F"},
      {"the short last line: 4 characters, then 28 spaces", &hundred, 3, "Line 00000003:    S T U V" + spaces28},
      {"control bytes keep one cell each", &controls, 0, "Line 00000000:    " + QString(". ").repeated(31) + "."},
      {"bytes above 0x7E: Latin-1 where printable", &high, 0,
       QString::fromUtf8("Line 00000000:    ~ . . . \u00a0 \u00e9 \u00ff . . . .") + QString(" ").repeated(2 * 21)},
      {"a line past offset 0xFFFF", &long70000, 2187,
       "Line 00002187:    " +
           [&] {
             QString bytes;
             for (int i = 0; i < 16; ++i) bytes += QString(i ? " " : "") + QChar('A' + (2187 * 32 + i) % 26);
             return bytes + QString(" ").repeated(2 * 16);
           }()},
  };
  for (const Case& c : cases) {
    const QString line = HexLine(*c.data, c.line);
    EXPECT_EQ(line, c.expected) << c.what;
    // "Line ", 8 digits, ":", four spaces, 32 characters and 31 separators.
    EXPECT_EQ(line.size(), 5 + 8 + 1 + 4 + 32 + 31) << c.what;
  }
}

// Empty data is enough here, since a line past the end still gets its number and blank cells.
// Eight digits are a minimum and not a cut: a nine-digit number widens the line from 81 to 82
// characters.
TEST(HexLineTest, LineNumbersHaveAtLeastEightDigits) {
  const std::vector<std::uint8_t> none;
  EXPECT_TRUE(HexLine(none, 12).startsWith("Line 00000012:    "));
  EXPECT_TRUE(HexLine(none, 983039).startsWith("Line 00983039:    "));
  EXPECT_TRUE(HexLine(none, 123456789).startsWith("Line 123456789:    "));
  EXPECT_EQ(HexLine(none, 123456789).size(), 82);
}

// A started line counts as a whole one: 32 bytes fill one line, 33 need two. The last pair ties
// the size limit to the 983040 lines that the other cases rely on, which is 31,457,280 bytes at
// most.
TEST(HexLineTest, CountsLinesRoundedUp) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 1}, {31, 1}, {32, 1}, {33, 2}, {100, 4}, {PREVIEW_LIMIT, 983040}};
  for (const auto& [length, lines] : cases) EXPECT_EQ(HexLineCount(length), lines) << length;
}

// ---------------------------------------------------------------------------------------------------
// The hex view

TEST(HexViewTest, PaintsOnlyTheVisibleLines) {
  const std::vector<std::uint8_t> data = Counting(1 << 20);  // 32,768 lines
  CHexView view(data);
  view.resize(500, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_EQ(view.LineCount(), 32768U);
  // The division counts whole lines only. The two extra allow for a line cut off at the top and
  // another at the bottom: a 300 pixel viewport with 15 pixel lines may paint up to 22.
  const std::uint64_t visible = static_cast<std::uint64_t>(view.viewport()->height() / view.LineHeight()) + 2;

  // Showing the window has already painted lines, so the counter is cleared first. repaint()
  // paints before it returns, unlike update(), so the numbers read next belong to this one paint.
  view.ResetLinesPainted();
  view.viewport()->repaint();
  EXPECT_GT(view.LinesPainted(), 0U);
  EXPECT_LE(view.LinesPainted(), visible);
  EXPECT_EQ(view.LastPaintFirstLine(), 0U);

  // A line and a page both move by one line; the end shows the last line.
  EXPECT_EQ(view.verticalScrollBar()->singleStep(), view.LineHeight());
  // The page step equals the line step on purpose, so this must not be "corrected" to the viewport
  // height, which is what scroll areas commonly use.
  EXPECT_EQ(view.verticalScrollBar()->pageStep(), view.LineHeight());
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.ResetLinesPainted();
  view.viewport()->repaint();
  EXPECT_LE(view.LinesPainted(), visible);
  EXPECT_EQ(view.LastPaintLastLine(), 32767U);
  // Together with the last line being 32767, this shows that painting began close to the end and
  // did not run through the lines above the viewport.
  EXPECT_GT(view.LastPaintFirstLine(), 32700U);
}

// With no lines the scroll range must collapse to zero, and painting must cope with having no
// first or last line.
TEST(HexViewTest, AnEmptyFileShowsNothing) {
  const std::vector<std::uint8_t> none;
  CHexView view(none);
  view.resize(300, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.viewport()->repaint();
  EXPECT_EQ(view.LineCount(), 0U);
  EXPECT_EQ(view.LinesPainted(), 0U);
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(HexViewTest, TheFrameReleasesThePreviewWhenClosed) {
  // The frame takes its bytes from the session and not from an argument, so buffer and length have
  // to be set before it is constructed. These 12 bytes fit on one line.
  g_session.previewData = Bytes("hello, world");
  g_session.previewLength = g_session.previewData.size();
  QPointer<CMainFrame> frame = new CMainFrame("hello.txt");
  frame->show();
  EXPECT_EQ(frame->windowTitle(), "hello.txt");
  EXPECT_EQ(frame->View()->LineCount(), 1U);
  frame->close();
  // The frame is deleted only when this event is delivered; the checks below depend on it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(g_session.previewLength, 0U);
  EXPECT_TRUE(g_session.previewData.empty());
}

// ---------------------------------------------------------------------------------------------------
// Text and the hex dump

TEST(TextPreviewTest, TellsTextFromBinaryAndItsEncoding) {
  // The two mixed samples mark the two sides of the decision: 1 control byte in 400 still passes
  // as text, while a zero at every eighth place, 50 in 400, makes the data binary.
  std::vector<std::uint8_t> sparseControls = Bytes(std::string(400, 'a'));
  sparseControls[100] = 0x00;  // one stray byte in 400 is still text
  std::vector<std::uint8_t> binary = Counting(400);
  for (std::size_t i = 0; i < binary.size(); i += 8) binary[i] = 0x00;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::optional<TextEncoding> encoding;
    QString text;
  };
  // The literal with the UTF-8 mark is split because a hex escape takes in all hex digits that
  // follow, and "abc" would be read as part of \xBF. In the big endian case the unpaired last byte
  // 0x41 is dropped. A lone 0xE9 before a space is invalid UTF-8, which leads to Latin-1.
  const Case cases[] = {
      {"ASCII with tabs and line breaks", Bytes("one\ttwo\r\nthree\f\n"), TextEncoding::Utf8,
       QStringLiteral("one\ttwo\r\nthree\f\n")},
      {"UTF-8", Bytes("caf\xC3\xA9 \xE2\x82\xAC"), TextEncoding::Utf8, QString::fromUtf8("caf\u00e9 \u20ac")},
      {"UTF-8 with its mark",
       Bytes("\xEF\xBB\xBF"
             "abc"),
       TextEncoding::Utf8, QStringLiteral("abc")},
      {"UTF-16 little endian with its mark",
       {0xFF, 0xFE, 'h', 0, 0xE9, 0, 0xAC, 0x20},
       TextEncoding::Utf16LittleEndian,
       QString::fromUtf8("h\u00e9\u20ac")},
      {"UTF-16 big endian with its mark, an odd byte at the end",
       {0xFE, 0xFF, 0, 'h', 0x20, 0xAC, 0x41},
       TextEncoding::Utf16BigEndian,
       QString::fromUtf8("h\u20ac")},
      {"not UTF-8: Latin-1", Bytes("caf\xE9 \xA3 5"), TextEncoding::Latin1, QString::fromUtf8("caf\u00e9 \u00a3 5")},
      {"empty", {}, TextEncoding::Utf8, QString()},
      {"a stray control byte", sparseControls, TextEncoding::Utf8, QString()},
      {"binary", binary, std::nullopt, QString()},
      {"UTF-16 without a mark is binary here", {'h', 0, 'i', 0, '!', 0}, std::nullopt, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextEncodingOf(c.data), c.encoding);
    // A null text marks a case that checks only the detection. QString() is null, whereas an empty
    // literal would not be, so new cases should use QString() to skip the decoding.
    if (c.encoding && !c.text.isNull()) {
      EXPECT_EQ(DecodeText(c.data, *c.encoding), c.text);
    }
  }
}

// The lines of `hexdump -C -v` for `data`, without its closing offset line.
std::vector<QString> HexdumpLines(const fs::path& folder, std::span<const std::uint8_t> data) {
  // Writes into fixed names, so each call replaces the files of the one before. The folder's path
  // must not contain a single quote, because it is quoted that way for the shell.
  WriteFileBytes(folder / "data", data);
  // Without -v, hexdump replaces repeated lines by a single "*", and the line numbers would no
  // longer match those of the view.
  EXPECT_EQ(RunCommand("hexdump -C -v '" + (folder / "data").string() + "' > '" + (folder / "dump").string() + "'"), 0);
  std::vector<QString> lines;
  std::ifstream in(folder / "dump");
  for (std::string line; std::getline(in, line);) lines.push_back(QString::fromStdString(line));
  // The last line holds just the total length as an offset. Output without any lines has nothing
  // to remove, and pop_back on an empty vector is not allowed.
  if (!lines.empty()) lines.pop_back();
  return lines;
}

TEST(HexDumpTest, LinesAreThoseOfHexdump) {
  if (!HaveTool("hexdump")) GTEST_SKIP() << "hexdump (bsdextrautils) is needed";
  TempDir dir;
  // 131 is odd, so the first 256 bytes take every value exactly once. The 37 extra bytes bring the
  // size to 293, which is 18 full lines of 16 and one of 5, so the padding of a short line is
  // compared too.
  std::vector<std::uint8_t> everyByte(256 + 37);
  for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (const std::vector<std::uint8_t>& data :
       {Bytes("Hello world\n"), Bytes(std::string(16, 'x')), everyByte, Counting(70000)}) {
    SCOPED_TRACE(data.size());
    const std::vector<QString> expected = HexdumpLines(dir.path(), data);
    CHexView view(data, HexLayout::Dump);
    // Has to stop the test on a mismatch, as the loop below uses the same index for both sides.
    ASSERT_EQ(view.LineCount(), expected.size());
    for (std::size_t line = 0; line < expected.size(); ++line) {
      ASSERT_EQ(view.LineText(line), expected[line]) << "line " << line;
    }
  }
}

// A hex frame over `data` put into the preview buffer, on screen and active.
struct ShownFrame {
  QPointer<CMainFrame> frame;
  // The buffer is filled before the frame is built, because the frame reads it from the session
  // and decides from it which view to open. Waiting until the window is active matters for the key
  // presses sent later.
  explicit ShownFrame(std::vector<std::uint8_t> data) {
    g_session.previewData = std::move(data);
    g_session.previewLength = g_session.previewData.size();
    frame = new CMainFrame("file");
    frame->show();
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
  }
  // Works also after a test has closed the frame: the pointer is then null and deleting it does
  // nothing. The frame goes first, so that no view outlives the bytes it shows.
  ~ShownFrame() {
    delete frame.data();
    ReleasePreview(g_session);
  }
  // Finds the action by its object name, so renaming an action in the frame breaks these calls.
  // The assertion leaves only this helper; the calling test runs on and fails at its next check.
  void Choose(const char* action) {
    QAction* found = frame->findChild<QAction*>(QLatin1String(action));
    ASSERT_NE(found, nullptr) << action;
    found->trigger();
  }
};

TEST(HexFrameTest, TextOpensAsTextAndEveryViewCanBeChosen) {
  ShownFrame shown(Bytes("Dear Bob,\nthe caf\xC3\xA9 opens at nine.\n"));
  CMainFrame& frame = *shown.frame;
  EXPECT_TRUE(frame.IsText());
  EXPECT_EQ(frame.ShownView(), CMainFrame::Shown::Text);
  ASSERT_NE(frame.TextView(), nullptr);
  EXPECT_TRUE(frame.TextView()->isVisible());
  EXPECT_TRUE(frame.TextView()->isReadOnly());
  EXPECT_EQ(frame.TextView()->toPlainText(), QString::fromUtf8("Dear Bob,\nthe caf\u00e9 opens at nine.\n"));

  // Switching must hide the former view as well as show the new one, hence the checks in both
  // directions. The line feed after "Bob," appears as 0a among the hex digits and as a dot in the
  // character column.
  shown.Choose("showHex");
  EXPECT_EQ(frame.ShownView(), CMainFrame::Shown::Hex);
  EXPECT_TRUE(frame.DumpView()->isVisible());
  EXPECT_FALSE(frame.TextView()->isVisible());
  EXPECT_EQ(frame.DumpView()->LineText(0),
            "00000000  44 65 61 72 20 42 6f 62  2c 0a 74 68 65 20 63 61  |Dear Bob,.the ca|");
  shown.Choose("showListing");
  EXPECT_EQ(frame.ShownView(), CMainFrame::Shown::Listing);
  EXPECT_TRUE(frame.View()->isVisible());
  // The check marks must follow the chosen view and exclude one another, so the earlier choice has
  // to lose its mark.
  EXPECT_TRUE(frame.findChild<QAction*>(QStringLiteral("showListing"))->isChecked());
  EXPECT_FALSE(frame.findChild<QAction*>(QStringLiteral("showHex"))->isChecked());
}

TEST(HexFrameTest, BinaryOpensAsTheListing) {
  std::vector<std::uint8_t> binary = Counting(1000);
  // Every fourth byte becomes a control byte, 250 of 1000, which is far beyond the stray one that
  // text may contain.
  for (std::size_t i = 0; i < binary.size(); i += 4) binary[i] = 0x01;
  ShownFrame shown(binary);
  EXPECT_FALSE(shown.frame->IsText());
  EXPECT_EQ(shown.frame->ShownView(), CMainFrame::Shown::Listing);
  EXPECT_TRUE(shown.frame->View()->isVisible());
  EXPECT_EQ(shown.frame->TextView(), nullptr) << "no text is decoded until asked for";
  shown.Choose("showText");
  ASSERT_NE(shown.frame->TextView(), nullptr);
  // All bytes are below 0x80, so each decodes to one character and the count stays 1000. The
  // control bytes must neither be dropped nor end the text early.
  EXPECT_EQ(shown.frame->TextView()->toPlainText().size(), 1000);
}

// The same release as on a normal close must happen when the frame is closed from the keyboard.
TEST(HexFrameTest, EscClosesTheFrameAndReleasesThePreview) {
  ShownFrame shown(Bytes("short"));
  QTest::keyClick(shown.frame, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(shown.frame.isNull());
  EXPECT_TRUE(g_session.previewData.empty());
}

// ---------------------------------------------------------------------------------------------------
// Which files are pictures

TEST(PictureNameTest, TheExtensionAfterTheFirstDotNamesAKnownPictureFormat) {
  // The rule takes everything after the first dot: "photo.2009.jpg" yields "2009.jpg", which is no
  // known format. A name without a dot is compared whole, so "bmp" counts. The long s U+017F has S
  // as its upper case, so a comparison folding all of Unicode would wrongly accept that name as
  // "svg".
  const std::pair<const char*, bool> cases[] = {
      {"Photo.JPG", true},       {"image.png", true},  {"bmp", true},         {".png", true},
      {"photo.2009.jpg", false}, {"scan.pdf", false},  {"notes.txt", false},  {"noextension", false},
      {"trailing.", false},      {"a.jpg.txt", false}, {"x.\u017Fvg", false}, {"x.svg", true},
  };
  for (const auto& [name, picture] : cases) EXPECT_EQ(IsPictureName(QString::fromUtf8(name)), picture) << name;
}

// ---------------------------------------------------------------------------------------------------
// Previews of files of scanned volumes

class ScannedPreviewTest : public testing::Test {
 protected:
  void Scan(const std::string& fixture) {
    ASSERT_TRUE(OpenImageVolume(UnpackFixture(fixture, dir.path())));
    // Set before each scan because the flag is shared session state that an earlier step may have
    // left at zero.
    g_session.job.runFlag = 1;
    ASSERT_EQ(ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr), 1);
    ASSERT_NE(g_session.tree.root, nullptr);
  }
  // Returns a reference into the manifest member, which the next call reloads. A caller that needs
  // the item for longer must copy it, as the loop over the volumes does.
  const ManifestItem& Item(const std::string& fixture, const std::string& path) {
    manifest = LoadManifest(fixture);
    for (const ManifestItem& item : manifest) {
      if (item.path == path) return item;
    }
    ADD_FAILURE() << path << " is not in the manifest";
    return manifest.front();
  }

  WizardState state;
  TempDir dir;
  std::vector<ManifestItem> manifest;
};

TEST_F(ScannedPreviewTest, ShowsTheFilesOfRealVolumesInTheHexFrame) {
  const std::pair<const char*, const char*> cases[] = {
      {"fat16", "Documents/README.TXT"},
      {"fat16", "Multi Cluster Deleted.txt"},
      {"fat16", "Fragmented File.bin"},
      {"fat32", "Documents/README.TXT"},
      {"ntfs", "readme.txt"},
      {"ntfs", "Documents/report 2009.txt"},
      {"ntfs", "Old Folder/data.bin"},
      {"ntfs", "sparse.bin"},
  };
  for (const auto& [fixture, path] : cases) {
    SCOPED_TRACE(std::string(fixture) + " " + path);
    Scan(fixture);
    NODE* node = FindNode(path);
    ASSERT_NE(node, nullptr);
    const ManifestItem item = Item(fixture, path);
    {
      // The inner block limits the windows' life: its end closes the frame, and only then may the
      // length be back at zero.
      PreviewWindows windows;
      windows.Preview(*node);
      ASSERT_FALSE(windows.hexFrame.isNull());
      EXPECT_TRUE(windows.imageWindow.isNull());
      EXPECT_TRUE(windows.hexFrame->isVisible());
      EXPECT_EQ(windows.hexFrame->windowTitle().toStdString(), fs::path(path).filename().string());
      EXPECT_EQ(g_session.previewLength, item.size);
      // Length and hash together show that the buffer holds the file's whole content, whichever
      // way its clusters lie on the volume.
      EXPECT_EQ(Sha256Hex(PreviewBytes()), item.sha256);
      EXPECT_EQ(windows.hexFrame->View()->LineCount(), HexLineCount(item.size));
    }
    EXPECT_EQ(g_session.previewLength, 0U) << "closing the frame releases the preview";
    EXPECT_TRUE(state.boxes.Shown().empty());
  }
}

TEST_F(ScannedPreviewTest, CompressedNtfsDataHasNoPreview) {
  Scan("ntfs");
  NODE* node = FindNode("Compressed/text.txt");
  ASSERT_NE(node, nullptr);
  PreviewWindows windows;
  windows.Preview(*node);
  EXPECT_TRUE(windows.hexFrame.isNull());
  EXPECT_TRUE(windows.imageWindow.isNull());
  const std::vector<ShownBox> boxes = state.boxes.Shown();
  // Two boxes are expected, in this order: first the specific reason, then the general size error
  // that follows when no preview comes about.
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[0].text, "Preview not available");
  EXPECT_EQ(boxes[0].caption, "Compressed data");
  EXPECT_EQ(boxes[1].text, "File size too large to preview");
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[1].icon, BoxIcon::Error);
}

TEST_F(ScannedPreviewTest, SizeLimitsOfTheHexPreview) {
  Scan("fat16");
  const NODE* real = FindNode("NOTES.TXT");
  ASSERT_NE(real, nullptr);
  struct Case {
    std::uint64_t size;
    bool shown;
  };
  // The limit itself is still allowed, one byte more is not. The larger sizes guard against
  // arithmetic that is too narrow: cut to 32 bits, 4 GiB would become 0 and 4 GiB + 100 would
  // become 100, and rounding UINT64_MAX up would wrap around.
  const Case cases[] = {
      {PREVIEW_LIMIT, true},       {PREVIEW_LIMIT + 1, false}, {4ULL << 30, false},
      {(4ULL << 30) + 100, false}, {UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A file of the real volume that claims the size: read on from its first cluster.
    NODE node = *real;
    // The copy must not keep links into the scanned tree, so that it stands as a single file of
    // its own.
    node.next = node.firstChild = node.parent = nullptr;
    node.size = c.size;
    // Boxes add up over the whole test, so each case compares with the count from before its own
    // preview.
    const std::size_t boxesBefore = state.boxes.Shown().size();
    PreviewWindows windows;
    windows.Preview(node);
    EXPECT_EQ(!windows.hexFrame.isNull(), c.shown);
    EXPECT_TRUE(windows.imageWindow.isNull());
    const std::vector<ShownBox> boxes = state.boxes.Shown();
    if (c.shown) {
      EXPECT_EQ(boxes.size(), boxesBefore);
      EXPECT_EQ(g_session.previewLength, c.size);
      EXPECT_EQ(windows.hexFrame->View()->LineCount(), 983040U);
      // The file's own bytes come first.
      const std::vector<std::uint8_t> own = PreviewBytes();
      // The real file has 400 bytes; what follows them in the buffer is whatever the volume holds
      // there, so only this part can be compared.
      EXPECT_EQ(Sha256Hex(std::span(own).first(400)), Item("fat16", "NOTES.TXT").sha256);
    } else {
      ASSERT_EQ(boxes.size(), boxesBefore + 1);
      EXPECT_EQ(boxes.back().text, "File size too large to preview");
      EXPECT_EQ(boxes.back().caption, "Error");
      EXPECT_EQ(boxes.back().icon, BoxIcon::Error);
      EXPECT_EQ(g_session.previewLength, 0U);
    }
  }
}

TEST_F(ScannedPreviewTest, AFileWhoseClustersAreGoneShowsZeros) {
  Scan("fat16");
  NODE gone;
  g_session.tree.SetName(gone, u"GONE.TXT");
  gone.id = 0x0FFFFFF0;  // far past the volume's last cluster
  gone.size = 5000;
  PreviewWindows windows;
  windows.Preview(gone);
  ASSERT_FALSE(windows.hexFrame.isNull());
  // Fewer bytes than the claimed size are acceptable here, even none, but those that are delivered
  // must all be zero.
  EXPECT_LE(g_session.previewLength, gone.size);
  const std::vector<std::uint8_t> bytes = PreviewBytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  // Forces a paint at once, so that a fault in drawing this content would surface inside the test.
  windows.hexFrame->View()->viewport()->repaint();
}

TEST_F(ScannedPreviewTest, AnEmptyFileOpensAFrameWithoutLines) {
  Scan("fat16");
  NODE empty = *FindNode("NOTES.TXT");
  empty.next = empty.firstChild = empty.parent = nullptr;
  // Size zero is no error: the frame opens without a message, unlike for files that are too large.
  empty.size = 0;
  PreviewWindows windows;
  windows.Preview(empty);
  ASSERT_FALSE(windows.hexFrame.isNull());
  EXPECT_EQ(g_session.previewLength, 0U);
  EXPECT_EQ(windows.hexFrame->View()->LineCount(), 0U);
  EXPECT_TRUE(state.boxes.Shown().empty());
}

TEST_F(ScannedPreviewTest, OnePreviewAtATime) {
  Scan("fat16");
  NODE* first = FindNode("NOTES.TXT");
  NODE* second = FindNode("Documents/README.TXT");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  PreviewWindows windows;
  windows.Preview(*first);
  ASSERT_FALSE(windows.hexFrame.isNull());
  // Kept as a plain pointer to compare identity afterwards; a replaced frame could carry the same
  // title and still be another window.
  CMainFrame* open = windows.hexFrame;
  windows.Preview(*second);
  EXPECT_EQ(windows.hexFrame.data(), open) << "the open preview stays, no second one";
  // Still the 400 bytes of the first file. The second has 700, so a refused preview must leave the
  // buffer alone too.
  EXPECT_EQ(g_session.previewLength, 400U);

  windows.CloseAll();
  EXPECT_TRUE(windows.hexFrame.isNull());
  windows.Preview(*second);
  ASSERT_FALSE(windows.hexFrame.isNull());
  EXPECT_EQ(g_session.previewLength, 700U);
}

// ---------------------------------------------------------------------------------------------------
// Pictures

const QColor LEFT(220, 30, 30);
const QColor RIGHT(30, 30, 220);

// A 64 by 48 picture, red on the left half and blue on the right.
QImage TwoHalves() {
  // A format without transparency, so the saved colours do not blend with the window's background.
  QImage picture(64, 48, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixelColor(x, y, x < 32 ? LEFT : RIGHT);
  }
  return picture;
}

// Allows a difference of up to 39 in each channel, for the losses of JPEG and of scaling. The two
// halves lie 190 apart in red and in blue, so they cannot be mistaken for each other or for white.
bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

class PicturePreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the bodies may rely on the
    // scanned image.
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat and mtools are needed";
    const fs::path files = dir.path() / "files";
    fs::create_directories(files);
    ASSERT_TRUE(TwoHalves().save(QString::fromStdString((files / "Photo.png").string()), "PNG"));
    ASSERT_TRUE(TwoHalves().save(QString::fromStdString((files / "Photo.JPG").string()), "JPEG", 95));
    ASSERT_TRUE(TwoHalves().save(QString::fromStdString((files / "Gone.png").string()), "PNG"));
    // The data begins with 3, 10, 17 and not with the PNG signature, so decoding fails at the very
    // start.
    std::vector<std::uint8_t> garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7 + 3);
    WriteFileBytes(files / "Broken.png", garbage);
    // The head of a real PNG whose rest is gone.
    const std::vector<std::uint8_t> whole = ReadFileBytes(files / "Photo.png");
    // 60 bytes cover the 8 byte signature and the 25 byte header chunk, so the size of the picture
    // is readable while its pixels are not. The minimum keeps first() within the span.
    WriteFileBytes(files / "Torn.png", std::span(whole).first(std::min<std::size_t>(whole.size(), 60)));

    image = dir.path() / "pictures.img";
    const std::string img = image.string();
    // The size is in units of 1 KiB, which makes 40 MiB. With clusters of 4 sectors, 2 KiB, that
    // gives some 20,000 clusters, within the range FAT16 requires.
    ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 4 -n PICTURES '" + img + "' 40960 >/dev/null"), 0);
    for (const char* name : {"Photo.png", "Photo.JPG", "Gone.png", "Broken.png", "Torn.png"}) {
      ASSERT_EQ(RunCommand("mcopy -i '" + img + "' '" + (files / name).string() + "' ::/"), 0) << name;
    }
    // Deleted only after all copies are done, otherwise a later file could take over its clusters
    // and the deleted picture could not be recovered.
    ASSERT_EQ(RunCommand("mdel -i '" + img + "' ::/Gone.png"), 0);
    ASSERT_TRUE(OpenImageVolume(image));
    g_session.job.runFlag = 1;
    ASSERT_EQ(ScanVolume(g_session, SCAN_LOGICAL_DRIVE, nullptr), 1);
    ASSERT_NE(g_session.tree.root, nullptr);
    // As after a stopped scan: the preview's copy must not depend on the run flag.
    g_session.job.runFlag = 0;
    // Kept apart from the source pictures, so that whatever appears here comes from the preview or
    // from the test itself.
    temp = dir.path() / "tmp";
    fs::create_directories(temp);
  }

  NODE& Node(const std::string& name) {
    NODE* node = FindNode(name);
    // A function returning a reference cannot use ASSERT macros, which return nothing; the
    // exception ends the test as a failure instead.
    if (node == nullptr) throw std::runtime_error(name + " not found");
    return *node;
  }

  WizardState state;
  TempDir dir;
  fs::path image;
  fs::path temp;
};

TEST_F(PicturePreviewTest, PicturesAreShownAtTheirOwnSizeScaledDownButNeverStretched) {
  const char* names[] = {"Photo.png", "Photo.JPG", "Gone.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Declared before the windows, so they are closed first and TMPDIR is restored afterwards.
    TemporaryFolder folder(temp);
    PreviewWindows windows;
    windows.Preview(Node(name));
    ASSERT_FALSE(windows.imageWindow.isNull());
    EXPECT_TRUE(windows.hexFrame.isNull());
    CImageViewWindow& window = *windows.imageWindow;
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), name);
    ASSERT_TRUE(window.HasPicture());
    EXPECT_EQ(window.PictureSize(), QSize(64, 48));
    // A small picture gets a window of a usable size, not one of its own tiny size.
    EXPECT_EQ(window.size(), QSize(320, 240));

    // Window size, then where the 64 by 48 picture must stand: its own size in a larger window, scaled
    // down with its shape kept in a narrower or lower one; always centred.
    const std::pair<QSize, QRect> cases[] = {
        {QSize(200, 100), QRect(68, 26, 64, 48)},
        {QSize(420, 330), QRect(178, 141, 64, 48)},
        {QSize(32, 200), QRect(0, 88, 32, 24)},
        {QSize(160, 24), QRect(64, 0, 32, 24)},
    };
    for (const auto& [size, expected] : cases) {
      SCOPED_TRACE(size.width());
      // In a 200 by 100 window the margins are (200 - 64) / 2 = 68 and (100 - 48) / 2 = 26. A 32
      // pixel wide window halves the picture to 32 by 24, leaving (200 - 24) / 2 = 88 above it.
      // One pixel of play covers the rounding of the position, but the size must be exact.
      window.resize(size);
      const QRect shownAt = window.PictureRect();
      EXPECT_LE(std::abs(shownAt.x() - expected.x()), 1);
      EXPECT_LE(std::abs(shownAt.y() - expected.y()), 1);
      EXPECT_EQ(shownAt.size(), expected.size());
      const QImage shown = window.grab().toImage();
      const QPoint middle = expected.center();
      // A quarter of the width from the middle is the centre of each half, well away from the
      // seam, where scaling may mix the colours. Reading pixels at widget coordinates assumes a
      // device pixel ratio of 1.
      EXPECT_TRUE(Near(shown.pixelColor(middle.x() - expected.width() / 4, middle.y()), LEFT));
      EXPECT_TRUE(Near(shown.pixelColor(middle.x() + expected.width() / 4, middle.y()), RIGHT));
      // Around the picture the window's own background shows.
      if (expected.left() > 2) {
        // Only checked where a margin exists; with the picture touching the left edge, this pixel
        // would belong to it.
        EXPECT_TRUE(Near(shown.pixelColor(1, middle.y()), Qt::white));
      }
      if (expected.top() > 2) {
        EXPECT_TRUE(Near(shown.pixelColor(middle.x(), 1), Qt::white));
      }
    }
    // The window is still open at this point, so the file must be removed once it is loaded and
    // not when the window closes.
    EXPECT_TRUE(FolderContents(temp).empty()) << "the temporary picture is gone";
  }
  EXPECT_TRUE(state.boxes.Shown().empty());
}

TEST_F(PicturePreviewTest, EscClosesThePictureWindow) {
  TemporaryFolder folder(temp);
  PreviewWindows windows;
  windows.Preview(Node("Photo.png"));
  ASSERT_FALSE(windows.imageWindow.isNull());
  windows.imageWindow->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(windows.imageWindow));
  QTest::keyClick(windows.imageWindow, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(windows.imageWindow.isNull());
}

TEST_F(PicturePreviewTest, APictureThatDoesNotDecodeShowsTheFailure) {
  for (const char* name : {"Broken.png", "Torn.png"}) {
    SCOPED_TRACE(name);
    TemporaryFolder folder(temp);
    PreviewWindows windows;
    windows.Preview(Node(name));
    ASSERT_FALSE(windows.imageWindow.isNull());
    EXPECT_TRUE(windows.imageWindow->isVisible());
    EXPECT_FALSE(windows.imageWindow->HasPicture());
    EXPECT_EQ(windows.imageWindow->Message(), "Drawing Failed...");
    // A failed load must clean up its temporary file just as a successful one does.
    EXPECT_TRUE(FolderContents(temp).empty());
  }
}

TEST_F(PicturePreviewTest, TheTemporaryFileIsPrivateAndOnlyItIsTouched) {
  // Files that stand where a careless preview would write: the picture's own name, and names of the
  // shape the preview uses.
  const std::vector<std::uint8_t> decoy = Bytes("not yours");
  for (const char* name : {"Photo.png", "vqu-preview-AAAAAA.png", "vqu-preview-.png"})
    WriteFileBytes(temp / name, decoy);
  // The link points to nothing. Writing through it would create the target, which the last check
  // of this test looks for.
  fs::create_symlink(dir.path() / "target-of-link", temp / "vqu-preview-BBBBBB.png");
  // Taken before the preview; it serves both to pick out the new file while the window comes up
  // and to compare the folder at the end.
  const auto before = FolderContents(temp);

  TemporaryFolder folder(temp);
  std::vector<fs::path> made;
  // These three lists grow together, so one index describes the same file in each of them.
  std::vector<unsigned> modes;
  std::vector<std::string> sums;
  // While the window comes up the picture has been written and not yet loaded.
  const auto watcher = WhenShown<CImageViewWindow>([&](CImageViewWindow&) {
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (before.count(entry.path().filename().string()) != 0) continue;
      struct stat status {};
      // Uses lstat and not stat, so a symlink would be reported as a link and fail the check for a
      // regular file below.
      ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
      made.push_back(entry.path());
      modes.push_back(status.st_mode);
      sums.push_back(FileSha256(entry.path()));
    }
  });
  {
    PreviewWindows windows;
    windows.Preview(Node("Photo.png"));
    ASSERT_FALSE(windows.imageWindow.isNull());
    EXPECT_TRUE(windows.imageWindow->HasPicture());
  }
  // Must stop the test on a mismatch, since the checks below read element 0.
  ASSERT_EQ(made.size(), 1U) << "one file of its own";
  EXPECT_TRUE(S_ISREG(modes[0]));
  // The mask also covers the setuid, setgid and sticky bits, so the mode must be exactly read and
  // write for the owner.
  EXPECT_EQ(modes[0] & 07777, 0600U);
  EXPECT_EQ(made[0].extension(), ".png");
  EXPECT_EQ(sums[0], FileSha256(dir.path() / "files" / "Photo.png")) << "the whole picture was written";
  EXPECT_EQ(FolderContents(temp), before) << "nothing else read, changed or removed";
  EXPECT_FALSE(fs::exists(dir.path() / "target-of-link"));
}

TEST_F(PicturePreviewTest, ASecondPictureAfterClosingTheFirstShowsOnlyTheSecond) {
  TemporaryFolder folder(temp);
  PreviewWindows windows;
  windows.Preview(Node("Photo.png"));
  ASSERT_FALSE(windows.imageWindow.isNull());
  windows.Preview(Node("Broken.png"));
  // The second file cannot be decoded, so a picture still being there shows that the first window
  // was not reloaded.
  EXPECT_TRUE(windows.imageWindow->HasPicture()) << "no second preview while one is open";
  EXPECT_EQ(windows.imageWindow->windowTitle(), "Photo.png");

  windows.CloseAll();
  ASSERT_TRUE(windows.imageWindow.isNull());
  windows.Preview(Node("Broken.png"));
  ASSERT_FALSE(windows.imageWindow.isNull());
  EXPECT_EQ(windows.imageWindow->windowTitle(), "Broken.png");
  EXPECT_FALSE(windows.imageWindow->HasPicture());
  EXPECT_EQ(windows.imageWindow->Message(), "Drawing Failed...");
}

TEST(ImageViewTest, ShowsTheWaitingTextBeforeLoading) {
  CImageViewWindow window("x.png");
  EXPECT_EQ(window.Message(), "Please Wait. Loading Image file...");
  EXPECT_FALSE(window.HasPicture());
  // Loading can be called without the window ever being shown. On failure it returns false and
  // replaces the waiting text by the error.
  EXPECT_FALSE(window.Load("/nonexistent/picture.png"));
  EXPECT_EQ(window.Message(), "Drawing Failed...");
}

}  // namespace

}  // namespace vqu
