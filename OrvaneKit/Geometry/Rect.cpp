#include "OrvaneKit/Geometry/Rect.h"
