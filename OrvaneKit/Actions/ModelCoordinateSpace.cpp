#include "OrvaneKit/Actions/ModelCoordinateSpace.h"

namespace orvane {

Point ModelCoordinateSpace::toImagePixels(Point p, Size imageSize) const {
  switch (kind) {
    case Kind::imagePixels: return p;
    case Kind::normalizedUnit: return {p.x * imageSize.width, p.y * imageSize.height};
    case Kind::downsampledPixels: {
      // `> 0` is false for NaN too, so an unusable grid side keeps the axis as is.
      const double fx = grid.width > 0 ? imageSize.width / grid.width : 1;
      const double fy = grid.height > 0 ? imageSize.height / grid.height : 1;
      return {p.x * fx, p.y * fy};
    }
  }
  return p;
}

}  // namespace orvane
