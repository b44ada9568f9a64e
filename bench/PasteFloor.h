#pragma once

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>

#include <chrono>
#include <vector>

#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "tests/support/QtTestApplication.h"

namespace orvane::bench {

// The insertion floor: `runs` bare XTest Ctrl+V presses into `edit` with the
// text already on the clipboard, each timed until the edit shows it (ms).
inline std::vector<double> pasteFloor(QLineEdit& edit, XTestPastePoster& poster, int runs) {
  std::vector<double> floor;
  for (int run = 0; run < runs; ++run) {
    edit.clear();
    const QString text = QString("copied text %1").arg(run);
    QGuiApplication::clipboard()->setText(text);
    QElapsedTimer timer;
    timer.start();
    poster.postPaste(PasteChord::controlV);
    test::waitForQt([&] { return edit.text() == text; }, std::chrono::seconds(5));
    floor.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  return floor;
}

}  // namespace orvane::bench
