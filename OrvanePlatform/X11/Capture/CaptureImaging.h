#pragma once

// Image steps the capture observers share. Include after Qt and before Xlib.
#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "OrvaneKit/Image/RGBAImage.h"
#include "OrvanePlatform/X11/X11Types.h"

namespace orvane::capture {

// An opaque RGB32 copy of the pixels.
QImage toQImage(const RGBAImage& image);
// Draws the pointer (XFixes cursor image) into `image`, which shows `area` of
// the root window. Nothing when XFixes is missing.
void drawCursor(Display* display, QRect area, QImage& image);
// Draws a cursor image as XFixes gives it (`width` × `height` premultiplied
// ARGB words, its hot spot at `hot`, the pointer at `at` in root pixels) into
// `image`, which shows `area` of the root window.
void drawCursorImage(const std::uint32_t* pixels, int width, int height, QPoint hot, QPoint at, QRect area,
                     QImage& image);
// Sets every pixel of `area` (image pixels) inside a 32-bit `image` to
// `colour`, as an opaque QPainter fill does, without a painter: for many small
// images (bands of rows) a painter costs more than the pixels it writes.
void fillRegion(QImage& image, const QRegion& area, QRgb colour);
// Runs job(i) for every i in [0, count) and returns when all have ended, on
// more threads than the caller's where it has them.
using Parallel = std::function<void(int count, const std::function<void(int)>& job)>;
// The image scaled smoothly to `width` × `height` (unchanged when it has that
// size); an opaque image of exactly twice that size by averaging 2 × 2 blocks,
// bands of rows at a time through `parallel` when given.
QImage scaledTo(const QImage& image, int width, int height, const Parallel& parallel = {});
// Rows [from, to) of an image half the size of the opaque `image`, as
// scaledTo averages them, written `stride` bytes apart from `bits`: for rows
// that come in a few at a time, on several threads at once.
void halveRowsInto(const QImage& image, std::uint8_t* bits, qsizetype stride, int from, int to);
// The image as one PNG (libpng, written for speed); none when it is null or
// encoding fails.
std::optional<std::vector<std::uint8_t>> encodePNG(const QImage& image);

}  // namespace orvane::capture
