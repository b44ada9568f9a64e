// Paste-and-restore into a Qt line edit on Xvfb: from insert() to the text
// seen in the line edit, next to the floor of an XTest Ctrl+V of a text the
// benchmark itself put on CLIPBOARD. Prints median and p99 of 50 runs each.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <future>
#include <vector>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "tests/support/QtTestApplication.h"
#include "bench/LatencyFigures.h"
#include "bench/PasteFloor.h"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using Figures = bench::LatencyFigures;
using bench::summarize;

}  // namespace

int main() {
  if (!test::qtTestApplication()) return 1;
  MainThreadExecutor executor;
  QLineEdit edit;
  edit.resize(400, 40);
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  if (!test::waitForQt([&] { return edit.isActiveWindow() && edit.hasFocus(); })) return 1;

  auto pasteboard = std::make_shared<QtClipboardPasteboard>(executor);
  auto poster = std::make_shared<XTestPastePoster>();
  PasteboardInjector injector(InjectStrategy::pasteAndRestore, pasteboard, poster, nullptr);
  constexpr int runs = 50;

  std::vector<double> ours;
  for (int i = 0; i < runs; ++i) {
    edit.clear();
    const std::string text = "dictated text " + std::to_string(i);
    QElapsedTimer timer;
    timer.start();
    auto done = std::async(std::launch::async, [&] { return injector.insert(text, {}); });
    test::waitForQt([&] { return edit.text().toStdString() == text; }, 5s);
    ours.push_back(timer.nsecsElapsed() / 1e6);
    test::waitForQt([&] { return done.wait_for(0ms) == std::future_status::ready; }, 5s);
  }
  const std::vector<double> floor = bench::pasteFloor(edit, *poster, runs);
  const Figures a = summarize(ours), b = summarize(floor);
  std::printf("paste-and-restore: median %.2f ms, p99 %.2f ms\n", a.median, a.p99);
  std::printf("XTest Ctrl+V floor: median %.2f ms, p99 %.2f ms\n", b.median, b.p99);
  std::printf("ratio ours/floor (median): %.2f\n", a.median / b.median);
  return 0;
}
