#pragma once
// Small routines the dialogs share: where the program's files are, opening a help topic, painting a
// picture at a dialog's top-left corner, and byte counts and dates as the user reads them.

#include <QPainter>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/item_times.h"
#include "engine/node.h"

namespace vqu {

// The name of the help file beside the executable.
inline constexpr const char* HELP_FILE_NAME = "VelquorUndelete.chm";

// Shows the folder `path` in the desktop's file manager; false when none could be started.
bool OpenFolderForUser(const std::string& path);
// Puts `opener` in the file manager's place (the tests' recorder); an empty one restores the desktop's.
void SetFolderOpener(std::function<bool(const std::string& path)> opener);

// The folder of the running executable, ending in "/".
QString ProgramFolder();
// ProgramFolder() followed by "VelquorUndelete.chm".
QString HelpFilePath();

// Opens the help at `topic` ("::/savedata.htm"; empty for the help file's default topic) in the help
// window, owned by `owner` (kept above it, usable while it is modal). Shows nothing of its own and
// returns false when the help file or the topic cannot be found.
bool OpenHelp(QWidget* owner, const QString& topic = QString());
// The same with the help file named: the routine OpenHelp uses.
bool OpenHelpFile(QWidget* owner, const QString& helpFile, const QString& topic);

// "%-.2f KB" of n / 1,024 below 1,048,576 bytes, "%-.2f MB" below 1,073,741,824, else "%-.2f GB".
QString ByteSizeText(std::uint64_t bytes);
// The drive list's variant: whole kilobytes below 1,048,576 bytes (5,000 bytes: "4.00 KB").
QString DriveListByteSizeText(std::uint64_t bytes);

// "%02d-%02d-%d" of month, day and year of a DOS date; empty for 0 or a date that names no day.
QString DateText(std::uint16_t dosDate);
// "%02d-%02d-%d %02d:%02d:%02d" of an instant in this machine's time zone (a local time as recorded);
// empty for an unknown one.
QString DateTimeText(Instant instant);
// "87 %" of a deleted file's recoverable share; empty where none applies.
QString RecoverableText(const NODE& node);

// Draws the picture (a resource name such as ":/pictures/banner.png" or a file) at 0, 0 in its own
// size. A missing picture paints nothing.
void PaintBanner(QPainter& painter, const QString& pictureName);

}  // namespace vqu
