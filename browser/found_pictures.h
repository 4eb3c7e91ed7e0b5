#pragma once
// The pictures of the result browser's items: a check box from the four-picture strip, then the item's
// own picture (folder, open folder, file, and their deleted forms), side by side in one icon, so a
// view's hit test can tell a click on the box from one on the picture.

#include <QIcon>
#include <QPoint>
#include <QRect>

#include "output/selection.h"

namespace vqu {

struct NODE;

inline constexpr int BOX_PICTURE_SIZE = 13;
inline constexpr int ITEM_PICTURE_SIZE = 16;
inline constexpr int PICTURE_GAP = 3;
// The size of the joined icon.
inline constexpr int FOUND_ICON_WIDTH = BOX_PICTURE_SIZE + PICTURE_GAP + ITEM_PICTURE_SIZE;
inline constexpr int FOUND_ICON_HEIGHT = ITEM_PICTURE_SIZE;

// The item picture, by index: 0 folder, 1 open folder, 2 file, 3 deleted folder, 4 deleted open folder,
// 5 deleted file.
int ItemPicture(const NODE& node, bool open);

// The joined icon of `node` with check box `box`. In the tree a selected folder shows its open picture
// (the icon's Selected mode); the list shows the closed one.
const QIcon& FoundIcon(const NODE& node, BoxPicture box);
// "Root": a live folder.
const QIcon& RootIcon(BoxPicture box);

// Where the box and the picture lie inside the decoration rectangle of an item.
enum class IconPart { None, Box, Picture };
IconPart PartAt(const QRect& decoration, const QPoint& position);

}  // namespace vqu
