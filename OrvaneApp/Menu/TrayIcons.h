#pragma once

#include <QIcon>

namespace orvane {

// The tray icon of the application, drawn in one colour (the palette's window
// text, so it follows the desktop's appearance) with a thin outline of the
// opposite lightness, so it reads on dark and light panels alike (the tray
// host paints its own background, whatever the palette says):
//   active    a window over a rectangle: the window engine runs
//   inactive  a window alone, drawn dimmed
// Null when no pixmap can be made (no GUI application yet).
QIcon trayIcon(bool active);

// A stand-in icon showing one letter, for a platform where the drawn icon
// cannot be made.
QIcon letterIcon(QChar letter);

}  // namespace orvane
