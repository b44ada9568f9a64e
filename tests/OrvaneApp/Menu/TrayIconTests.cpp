#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cmath>

#include "OrvaneApp/Menu/TrayIcons.h"
#include "tests/OrvaneApp/Menu/MenuTestApplication.h"

namespace orvane {
namespace {

// How many of the icon's pixels, painted over a panel of `panel`, stand out
// from it by at least 30% of the range of lightness (a dimmed icon too).
int contrastingPixels(const QIcon& icon, int size, const QColor& panel) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(panel);
  QPainter painter(&image);
  icon.paint(&painter, QRect(0, 0, size, size));
  painter.end();
  int count = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (std::abs(QColor(image.pixel(x, y)).lightnessF() - panel.lightnessF()) >= 0.3) ++count;
    }
  }
  return count;
}

// The tray host paints the panel, whatever the application's palette says:
// i3bar is black under a light palette, a light panel may run a dark theme.
TEST(TrayIcon, ReadsOnDarkAndLightPanelsWhateverTheTextColour) {
  ASSERT_TRUE(test::menuTestApplication());
  const QPalette original = QGuiApplication::palette();
  for (const QColor& text : {QColor(Qt::black), QColor(Qt::white), QColor(0x30, 0x30, 0x30)}) {
    QPalette palette = original;
    palette.setColor(QPalette::WindowText, text);
    QGuiApplication::setPalette(palette);
    for (bool active : {true, false}) {
      for (const QColor& panel : {QColor(Qt::black), QColor(Qt::white)}) {
        SCOPED_TRACE("text " + text.name().toStdString() + (active ? ", active" : ", inactive") + ", panel " +
                     panel.name().toStdString());
        for (int size : {16, 22, 24}) {
          // A glyph's worth of pixels, not a stray edge.
          EXPECT_GE(contrastingPixels(trayIcon(active), size, panel), size * 2) << size << " px";
        }
      }
    }
  }
  QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace orvane
