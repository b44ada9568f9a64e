#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "OrvaneKit/Grounding/ScreenInventorySnapshot.h"

namespace orvane::test {

// An item of `source` whose box is `box` (desktop points), aimed at its centre.
inline ScreenInventoryItem inventoryItem(std::string id, std::string label, Rect box, std::string source) {
  ScreenInventoryItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  item.desktopBox = box;
  item.desktopPoint = {box.midX(), box.midY()};
  item.sourceTaskID = std::move(source);
  return item;
}

// A snapshot of the "ui" profile over `bounds` with `visual` detected
// elements and `windows` windows after them, laid out in a grid.
inline ScreenInventorySnapshot inventorySnapshot(int visual, int windows, Rect bounds = Rect(0, 0, 1280, 800)) {
  ScreenInventorySnapshot snapshot;
  snapshot.profileID = "ui";
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = bounds;
  snapshot.pixelSize = bounds.size;
  for (int i = 0; i < visual + windows; ++i) {
    const bool window = i >= visual;
    const Rect box(bounds.minX() + 40 + (i % 8) * 150, bounds.minY() + 60 + (i / 8 % 20) * 34, 120, 24);
    snapshot.items.push_back(inventoryItem("ui-" + std::to_string(i + 1),
                                           window ? "Window " + std::to_string(i + 1) : "Button " + std::to_string(i + 1),
                                           box, window ? "windows" : "ui-inventory"));
  }
  return snapshot;
}

// A PNG of one colour.
inline std::vector<std::uint8_t> solidPNG(QColor color, int width = 40, int height = 20) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace orvane::test
