// The custom controls, drawn and driven on the offscreen platform: the hover button's frames, the
// result list's stripes, highlight and empty-list text, the hint edit and the coloured label.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QStandardItemModel>
#include <QTest>

#include "browser/controls/hover_button.h"
#include "browser/controls/tx_list_ctrl.h"
#include "browser/controls/x_edit.h"
#include "browser/controls/x_static.h"
#include "engine/find_rules.h"
#include "engine/node.h"
#include "support/images.h"

namespace vqu {

namespace {

// Three colours far apart from each other and from the greys of the palette, so an exact
// comparison of one pixel names the frame. A strip holds them in this order: normal, hover,
// pressed.
const QColor NORMAL(200, 40, 40);
const QColor HOVER(40, 160, 60);
const QColor PRESSED(40, 60, 200);

// A strip of three solid frames, so the frame shown can be told by one pixel.
QPixmap Strip(int width, int height, const QColor& first = NORMAL) {
  QImage strip(width, height, QImage::Format_RGB32);
  // The division drops a remainder, and a new QImage starts with undefined pixels, so the width
  // must be a multiple of 3: 111 gives frames of 37 and 60 gives frames of 20, with no column left
  // unpainted.
  const int frame = width / 3;
  const QColor colours[] = {first, HOVER, PRESSED};
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < height; ++y) {
      for (int x = i * frame; x < (i + 1) * frame; ++x) strip.setPixelColor(x, y, colours[i]);
    }
  }
  return QPixmap::fromImage(strip);
}

// grab() renders the widget synchronously, so the pixel reflects the state set just before the
// call, with no need to wait for a repaint.
QColor Shown(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

// A failed ASSERT_TRUE returns from this helper only. The calling test is marked as failed but
// goes on with its next statement.
void Show(QWidget& widget) {
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

TEST(HoverButtonTest, AStripOf111By37MakesA37By37Button) {
  QWidget window;
  auto* button = new CHoverButton(&window);
  // A position other than the origin, so that a button which moved while taking the size of its
  // frame would be noticed.
  button->move(10, 20);
  button->SetPictureStrip(Strip(111, 37));
  EXPECT_EQ(button->size(), QSize(37, 37));
  EXPECT_EQ(button->FrameSize(), QSize(37, 37));
  EXPECT_EQ(button->pos(), QPoint(10, 20)) << "resized where it stands";
}

TEST(HoverButtonTest, ShowsTheHoverFrameWhileTheMouseIsOverIt) {
  QWidget window;
  window.resize(120, 80);
  auto* button = new CHoverButton(&window);
  button->move(40, 20);
  button->SetPictureStrip(Strip(111, 37));
  Show(window);
  // The middle of a 37 by 37 frame, counting from 0.
  const QPoint centre(18, 18);
  EXPECT_EQ(Shown(*button, centre), NORMAL);

  // The order matters: the pointer has to be over the button before the press, because the release
  // is expected to fall back to the hover frame and not to the normal one.
  QTest::mouseMove(button, centre);
  EXPECT_TRUE(button->IsHovered());
  EXPECT_EQ(Shown(*button, centre), HOVER);

  QTest::mousePress(button, Qt::LeftButton, {}, centre);
  EXPECT_EQ(Shown(*button, centre), PRESSED);
  QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
  EXPECT_EQ(Shown(*button, centre), HOVER);

  // The leave event is sent directly, so the result does not depend on where the platform believes
  // the pointer is. sendEvent returns after the button has handled it.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->IsHovered());
  EXPECT_EQ(Shown(*button, centre), NORMAL);
}

TEST(HoverButtonTest, ClickingEmitsClicked) {
  QWidget window;
  auto* button = new CHoverButton(&window);
  button->SetPictureStrip(Strip(111, 37));
  Show(window);
  int clicks = 0;
  QObject::connect(button, &CHoverButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
}

TEST(HoverButtonTest, TooltipCanBeTurnedOff) {
  CHoverButton button;
  button.SetTooltipText(QStringLiteral("Find (Ctrl + F)"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Find (Ctrl + F)"));
  button.SetTooltipText(QStringLiteral("Find (Ctrl + F)"), false);
  EXPECT_TRUE(button.toolTip().isEmpty());
}

TEST(HoverButtonTest, ClassicGreysTakeThePaletteAndAMissingStripPaintsNothing) {
  TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "strip.png").string());
  // The strip goes through a file because this overload of SetPictureStrip takes a path. PNG is
  // lossless, so the grey arrives as exactly 192 in each channel, the value that must be replaced
  // by the palette's button colour.
  ASSERT_TRUE(Strip(60, 20, QColor(192, 192, 192)).save(file));
  QWidget window;
  auto* button = new CHoverButton(&window);
  ASSERT_TRUE(button->SetPictureStrip(file));
  EXPECT_EQ(button->size(), QSize(20, 20));
  EXPECT_EQ(Shown(*button, QPoint(10, 10)), button->palette().color(QPalette::Button));

  CHoverButton missing;
  EXPECT_FALSE(missing.SetPictureStrip(QStringLiteral(":/pictures/no_such_strip.png")));
  missing.resize(30, 30);
  const QImage painted = missing.grab().toImage();
  const QColor background = missing.palette().color(QPalette::Window);
  // Both corners and the middle of the 30 by 30 button must show the plain window background, so a
  // partly painted button fails too.
  for (const QPoint at : {QPoint(0, 0), QPoint(15, 15), QPoint(29, 29)}) EXPECT_EQ(painted.pixelColor(at), background);
}

// Pixels clearly darker than the list's light backgrounds and grid: text.
int DarkPixels(const QImage& image, const QRect& area) {
  // Lightness is the mean of the largest and smallest channel: the stripe colour (232, 232, 244)
  // gives 238 and white gives 255, so neither counts. The highlight grey of 140 would count, so
  // this suits only areas without a highlighted row.
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) dark += image.pixelColor(x, y).lightness() < 170 ? 1 : 0;
  }
  return dark;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.setHorizontalHeaderLabels({"Name", "Size", "Access Date", "Creation Date"});
    list_.setModel(&model_);
    // Without focus the view has no reason to draw a focus mark on a cell, which could disturb the
    // pixel checks.
    list_.setFocusPolicy(Qt::NoFocus);
    list_.SetEmptyListText(QStringLiteral("No item to display in this view"));
    list_.resize(500, 240);
    Show(list_);
  }
  // Appends a row of four cells, one for each header. The node is kept as a bare pointer on the
  // first cell only, so it must outlive the use of the row; the model takes ownership of the
  // cells.
  void AddRow(NODE* node = nullptr, const QString& name = QString()) {
    QList<QStandardItem*> row;
    for (int column = 0; column < 4; ++column) row.append(new QStandardItem(column == 0 ? name : QString()));
    row[0]->setData(QVariant::fromValue(static_cast<void*>(node)), CTXListCtrl::NODE_ROLE);
    model_.appendRow(row);
  }

  // Only the viewport is grabbed, without the header, so rectangles from visualRect() apply to
  // this image unchanged.
  QImage Viewport() { return list_.viewport()->grab().toImage(); }

  // The middle of a row's second cell, away from text and grid lines.
  QPoint InsideRow(int row) {
    const QRect cell = list_.visualRect(model_.index(row, 1));
    return cell.center();
  }

  // Declared before the list so that it is destroyed after it: the view never outlives the model
  // it shows.
  QStandardItemModel model_;
  CTXListCtrl list_;
};

TEST_F(ListTest, TheEmptyListTextShowsOnlyWhileTheListIsEmpty) {
  const QRect top(0, 0, list_.viewport()->width(), 40);
  const QImage empty = Viewport();
  EXPECT_GT(DarkPixels(empty, top), 50) << "the text is drawn below the header";
  EXPECT_EQ(DarkPixels(empty, QRect(0, 0, 90, 40)), 0) << "centred: the left part stays clear";

  // Even a row that draws no text makes the list non-empty, so a dark pixel left here could only
  // come from the empty-list text.
  AddRow();  // a row without any text
  EXPECT_EQ(DarkPixels(Viewport(), top), 0);

  model_.removeRow(0);
  EXPECT_GT(DarkPixels(Viewport(), top), 50);

  list_.SetEmptyListText(QString());
  EXPECT_EQ(DarkPixels(Viewport(), top), 0);
}

TEST_F(ListTest, RowsAreStripedAndTheLastFoundRowIsHighlighted) {
  NODE found;
  NODE other;
  AddRow(&other);
  AddRow(&found);
  AddRow(&other);
  AddRow(&other);
  QImage shown = Viewport();
  EXPECT_EQ(shown.pixelColor(InsideRow(0)), QColor(232, 232, 244));
  EXPECT_EQ(shown.pixelColor(InsideRow(1)), QColor(Qt::white));
  EXPECT_EQ(shown.pixelColor(InsideRow(2)), QColor(232, 232, 244));
  EXPECT_EQ(shown.pixelColor(InsideRow(3)), QColor(Qt::white));

  // The highlight follows the node and overrides the stripe: row 1 turns from white to grey, while
  // row 0, which holds another node, keeps its tint.
  list_.SetHighlighted(&found);
  shown = Viewport();
  EXPECT_EQ(shown.pixelColor(InsideRow(1)), QColor(140, 140, 140));
  EXPECT_EQ(shown.pixelColor(InsideRow(0)), QColor(232, 232, 244));
  EXPECT_EQ(CTXListCtrl::NodeOf(model_.index(1, 3)), &found) << "any cell of the row names its node";
}

TEST_F(ListTest, TheHighlightUsesBoldWhiteText) {
  NODE found;
  AddRow(&found, QStringLiteral("REPORT.DOC"));
  list_.SetHighlighted(&found);
  // The cell is trimmed at its edges to keep grid lines out. Row 0 is tinted when not highlighted,
  // so pure white inside it can come only from the text.
  const QRect cell = list_.visualRect(model_.index(0, 0)).adjusted(1, 1, -2, -2);
  const QImage shown = Viewport();
  int white = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) white += shown.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
  }
  EXPECT_GT(white, 20) << "white text on the grey highlight";
  EXPECT_TRUE(LastFoundFont().bold());
  EXPECT_EQ(LastFoundFont().pixelSize(), 13);
}

TEST(HintEditTest, TheHintGoesAtTheFirstClickAndLaterClicksKeepTheText) {
  QWidget window;
  auto* edit = new CXEdit(QStringLiteral("Enter path to save data"), &window);
  edit->setFocusPolicy(Qt::NoFocus);  // only the click counts here, not the focus it would bring
  edit->resize(200, 24);
  Show(window);
  EXPECT_EQ(edit->text(), QStringLiteral("Enter path to save data"));
  EXPECT_TRUE(edit->InHintMode());
  // While the hint shows, text() returns it like typed input, so code that wants what the user
  // entered has to ask UserText().
  EXPECT_TRUE(edit->UserText().isEmpty()) << "the hint never counts as input";
  EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(192, 192, 192));

  QTest::mouseClick(edit, Qt::LeftButton);
  EXPECT_FALSE(edit->InHintMode());
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_NE(edit->palette().color(QPalette::Text), QColor(192, 192, 192));

  // The hint has already gone, so further clicks, with whichever button, must not clear the field
  // again.
  edit->setText(QStringLiteral("/media/backup"));
  QTest::mouseClick(edit, Qt::RightButton);
  QTest::mouseClick(edit, Qt::MiddleButton);
  EXPECT_EQ(edit->text(), QStringLiteral("/media/backup"));
  EXPECT_EQ(edit->UserText(), QStringLiteral("/media/backup"));
}

TEST(HintEditTest, TheFirstKeyReplacesTheHintAndIsKept) {
  QWidget window;
  auto* edit = new CXEdit(QStringLiteral("Enter path to save data"), &window);
  Show(window);
  // The first key has a double role: it removes the hint and must still be entered. If it were
  // swallowed, the text would read "srv".
  QTest::keyClicks(edit, QStringLiteral("/srv"));
  EXPECT_EQ(edit->text(), QStringLiteral("/srv"));
  EXPECT_FALSE(edit->InHintMode());
}

TEST(HintEditTest, GainingFocusEndsTheHintAndShowHintBringsItBack) {
  CXEdit edit(QStringLiteral("Enter path to save data"));
  // The event is delivered by hand, so the edit needs neither a window on screen nor real keyboard
  // focus.
  QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(&edit, &focusIn);
  EXPECT_FALSE(edit.InHintMode());
  EXPECT_TRUE(edit.text().isEmpty());

  edit.ShowHint();
  EXPECT_TRUE(edit.InHintMode());
  EXPECT_EQ(edit.text(), QStringLiteral("Enter path to save data"));
  EXPECT_TRUE(edit.UserText().isEmpty());
}

TEST(ColouredLabelTest, OwnColourAndWeightOnTheButtonFace) {
  QWidget window;
  auto* label = new CXStatic(QStringLiteral("A file with this name already exists"), &window);
  label->resize(260, 30);
  label->SetTextColor(Qt::black);
  label->SetBold(true);
  EXPECT_TRUE(label->IsBold());
  EXPECT_EQ(label->TextColor(), QColor(Qt::black));
  Show(window);
  const QImage shown = label->grab().toImage();
  // A point near the bottom right corner of the 260 by 30 label, clear of the text, so it shows
  // the background alone.
  EXPECT_EQ(shown.pixelColor(258, 28), label->palette().color(QPalette::Button));
  EXPECT_GT(DarkPixels(shown, QRect(0, 0, 260, 20)), 30) << "the text sits at the top left";
  label->SetBold(false);
  EXPECT_FALSE(label->IsBold());
}

}  // namespace

}  // namespace vqu
