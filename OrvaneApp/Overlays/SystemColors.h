#pragma once

#include <QColor>

namespace orvane {

// The system colours the overlays and panels draw with: the macOS
// light-appearance values, so the look matches across platforms.
namespace SystemColors {
inline QColor blue() { return QColor(0, 122, 255); }
inline QColor teal() { return QColor(89, 173, 196); }
inline QColor green() { return QColor(40, 205, 65); }
inline QColor purple() { return QColor(175, 82, 222); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor yellow() { return QColor(255, 204, 0); }
inline QColor pink() { return QColor(255, 45, 85); }
}  // namespace SystemColors

}  // namespace orvane
