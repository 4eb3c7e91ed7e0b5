#include "browser/found_pictures.h"

#include <QPainter>
#include <QPixmap>
#include <array>

#include "engine/node.h"

namespace vqu {

namespace {

const char* const STATE_BOXES = ":/pictures/state_boxes.png";
constexpr int BOX_COUNT = 4;
constexpr int PICTURE_COUNT = 6;
const std::array<const char*, PICTURE_COUNT> ITEM_PICTURES = {
    ":/pictures/folder.png",         ":/pictures/folder_open.png",         ":/pictures/file.png",
    ":/pictures/deleted_folder.png", ":/pictures/deleted_folder_open.png", ":/pictures/deleted_file.png"};
constexpr int OPEN_OFFSET = 1;

// A missing picture leaves its place empty.
QPixmap Joined(int box, int picture) {
  QPixmap joined(FOUND_ICON_WIDTH, FOUND_ICON_HEIGHT);
  joined.fill(Qt::transparent);
  QPainter painter(&joined);
  const QPixmap boxes(STATE_BOXES);
  // The strip's first picture is blank; an unmarked list row shows the empty box as a tree item
  // does, so the user sees where to tick it.
  if (box == LIST_BOX_EMPTY) box = BOX_EMPTY;
  if (!boxes.isNull()) {
    painter.drawPixmap(QPoint(0, (FOUND_ICON_HEIGHT - BOX_PICTURE_SIZE) / 2), boxes,
                       QRect(box * BOX_PICTURE_SIZE, 0, BOX_PICTURE_SIZE, BOX_PICTURE_SIZE));
  }
  const QPixmap item(ITEM_PICTURES[static_cast<std::size_t>(picture)]);
  if (!item.isNull()) painter.drawPixmap(BOX_PICTURE_SIZE + PICTURE_GAP, 0, item);
  return joined;
}

// Icons are made once per box and picture: a list of 200,000 rows shares 24 of them.
const QIcon& CachedIcon(BoxPicture box, int closedPicture) {
  static std::array<std::array<QIcon, PICTURE_COUNT>, BOX_COUNT> icons;
  QIcon& icon = icons[static_cast<std::size_t>(box)][static_cast<std::size_t>(closedPicture)];
  if (icon.isNull()) {
    icon.addPixmap(Joined(box, closedPicture), QIcon::Normal);
    const bool folder = closedPicture == 0 || closedPicture == 3;
    icon.addPixmap(Joined(box, folder ? closedPicture + OPEN_OFFSET : closedPicture), QIcon::Selected);
  }
  return icon;
}

}  // namespace

int ItemPicture(const NODE& node, bool open) {
  const int base = node.IsFolder() ? 0 : 2;
  const int deleted = node.IsLive() ? 0 : 3;
  return base + deleted + (node.IsFolder() && open ? OPEN_OFFSET : 0);
}

const QIcon& FoundIcon(const NODE& node, BoxPicture box) { return CachedIcon(box, ItemPicture(node, false)); }

const QIcon& RootIcon(BoxPicture box) { return CachedIcon(box, 0); }

IconPart PartAt(const QRect& decoration, const QPoint& position) {
  if (!decoration.contains(position)) return IconPart::None;
  // The icon is drawn centred in its rectangle when the rectangle is larger.
  const int left = decoration.left() + (decoration.width() - FOUND_ICON_WIDTH) / 2;
  const int x = position.x() - left;
  if (x < 0 || x >= FOUND_ICON_WIDTH) return IconPart::None;
  if (x < BOX_PICTURE_SIZE) return IconPart::Box;
  if (x >= BOX_PICTURE_SIZE + PICTURE_GAP) return IconPart::Picture;
  return IconPart::None;
}

}  // namespace vqu
