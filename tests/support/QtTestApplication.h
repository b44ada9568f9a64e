#pragma once

#include <QApplication>
#include <QRect>

#include <chrono>
#include <functional>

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

// The rectangle (root coordinates) of this application's tray icon once a
// tray has embedded it and it has stayed put for a moment; empty when that does
// not happen within `timeout`. A starting tray announces itself more than once
// and Qt embeds a fresh icon window each time, so a click must wait for this.
QRect settledTrayIcon(std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::test
