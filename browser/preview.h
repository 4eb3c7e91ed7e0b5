#pragma once
// Previewing a found file: a picture goes through a private temporary file into the image window, any
// other file is read into the preview buffer and shown in the hex frame; a file too large for that is
// refused with a message box.

#include <QPointer>
#include <QString>
#include <string_view>

#include "browser/hex_view.h"
#include "browser/image_view.h"
#include "engine/node.h"

namespace vqu {

inline constexpr std::string_view TEXT_PREVIEW_TOO_LARGE = "File size too large to preview";

// True when the name's extension (everything after its first ".", or the whole name when it has none)
// is the suffix of a picture format the image readers know, compared without case; "pdf" never is.
bool IsPictureName(const QString& fileName);

// Shows `node` (a file) in a preview window and stores that window in `hexFrame` or `imageWindow`.
// Nothing happens while one of the two is still open: one preview at a time.
void PreviewFoundFile(QWidget* owner, NODE& node, QPointer<CMainFrame>& hexFrame,
                      QPointer<CImageViewWindow>& imageWindow);

}  // namespace vqu
