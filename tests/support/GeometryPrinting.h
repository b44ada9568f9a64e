#pragma once

#include <ostream>

#include "OrvaneKit/Geometry/Rect.h"

namespace orvane {

// Readable geometry in test failures ("(10, 20, 300 × 200)") instead of bytes.
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " × " << s.height; }
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " × " << r.size.height << ")";
}

}  // namespace orvane
