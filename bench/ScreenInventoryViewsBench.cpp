// The screen inventory panel and overlay with a large inventory: showing a
// 300-item snapshot in the panel until it has painted, and one paint of the
// overlay's 300 marks. Qt runs offscreen when no display is set.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

#include "OrvaneApp/Overlays/ScreenInventoryOverlay.h"
#include "OrvaneApp/ScreenInventory/ScreenInventoryPanel.h"

namespace {

using namespace orvane;

QApplication& application() {
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "ScreenInventoryViewsBench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

std::vector<std::uint8_t> cropPNG(int shade) {
  QImage image(120, 28, QImage::Format_RGB32);
  image.fill(QColor(shade, 255 - shade, 128));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// 300 items over a 2560 × 1440 display: 280 detected elements with their
// crops, then 20 windows; `variant` changes the labels so every show rebuilds.
ScreenInventorySnapshot largeSnapshot(int variant) {
  ScreenInventorySnapshot snapshot;
  snapshot.profileID = "ui";
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = Rect(0, 0, 2560, 1440);
  snapshot.pixelSize = {2560, 1440};
  for (int i = 0; i < 300; ++i) {
    ScreenInventoryItem item;
    item.id = "ui-" + std::to_string(i + 1);
    const bool window = i >= 280;
    item.label = (window ? "Window " : "Button ") + std::to_string(i + 1) + (variant % 2 ? " (b)" : "");
    item.desktopBox = window ? Rect(100 + (i - 280) * 60, 80 + (i - 280) * 40, 900, 600)
                             : Rect(20 + (i % 20) * 126, 40 + (i / 20) * 92, 110, 28);
    item.desktopPoint = {item.desktopBox.midX(), item.desktopBox.midY()};
    item.sourceTaskID = window ? "windows" : "ui-inventory";
    if (!window) item.previewImageData = cropPNG(i % 256);
    snapshot.items.push_back(std::move(item));
  }
  return snapshot;
}

void BM_PanelShowUntilPainted(benchmark::State& state) {
  application();
  ScreenInventoryPanel panel;
  const ScreenInventorySnapshot snapshots[] = {largeSnapshot(0), largeSnapshot(1)};
  panel.show(snapshots[1]);
  QCoreApplication::processEvents();
  int i = 0;
  for (auto _ : state) {
    panel.show(snapshots[i++ % 2]);
    // The layout requests and deferred deletions it posted, then one
    // synchronous paint of the whole window.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    panel.window()->repaint();
  }
  panel.hide();
}
BENCHMARK(BM_PanelShowUntilPainted)->Unit(benchmark::kMillisecond);


void BM_OverlayPaint(benchmark::State& state) {
  application();
  const ScreenInventorySnapshot snapshot = largeSnapshot(0);
  const QSizeF size(snapshot.displayBounds.width(), snapshot.displayBounds.height());
  QImage canvas(size.toSize(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    ScreenInventoryOverlay::paint(painter, snapshot, size);
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(BM_OverlayPaint)->Unit(benchmark::kMillisecond);

}  // namespace
