#pragma once

#include <QApplication>

#include <string>

#include "tests/support/QtTestApplication.h"

class QMenu;

namespace orvane::test {

// The binary's one QApplication, on the shared openbox display (xcb). Fails
// the calling test with the display's message when the server cannot start.
QApplication* menuTestApplication();
XvfbDisplay* menuTestDisplay();

// The menu tree as text, one row per line, each row with the titles of its
// parent menus in front: "Snapping › Halves (edges) | on". Flags: "on"/"off"
// for tickable rows, "disabled", "hidden"; separators read "—".
std::string dumpMenu(const QMenu& menu);

}  // namespace orvane::test
