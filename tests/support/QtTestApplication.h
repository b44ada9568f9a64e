#pragma once

#include <QApplication>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/XvfbDisplay.h"

namespace orvane::test {

// The test binary's one QApplication (xcb), on the shared openbox display.
// Fails the calling test with the display's message when the server cannot
// start. No StatusNotifier host answers in it, so tray icons embed through
// XEmbed in a tray the test starts (trayer).
QApplication* qtTestApplication();
XvfbDisplay* qtTestDisplay();

// Runs the Qt event loop until `condition` holds or `timeout` passes.
bool waitForQt(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Activates `widget`'s window, gives it the focus and waits until Qt and the
// X server both say it has the keyboard. Qt keeps calling a window active for
// a moment after the server moved the focus away, and keys go where the
// server says.
bool focusForKeys(QWidget& widget, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Where the keyboard is, for a failure to say: the server's focus, `widget`'s
// window and whether Qt calls it the active window.
std::string describeFocus(const QWidget& widget);
// Destroys `widget` and waits until the window manager has let go of its
// window (and so moved the focus off it) before the next test maps its own.
void destroyManaged(std::unique_ptr<QWidget> widget);

// The rectangle (root coordinates) of this application's tray icon once a
// tray has embedded it and it has stayed put for a moment; empty when that does
// not happen within `timeout`. A starting tray announces itself more than once
// and Qt embeds a fresh icon window each time, so a click must wait for this.
QRect settledTrayIcon(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::test
