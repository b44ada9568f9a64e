#pragma once

#include <string_view>

namespace orvane {

// Why an inventory could not be built from an observation:
//   missingImageData  the observation carries no screenshot
enum class ScreenInventoryError { missingImageData };

// "screen inventory requires a captured image".
inline std::string_view description(ScreenInventoryError error) {
  switch (error) {
    case ScreenInventoryError::missingImageData: return "screen inventory requires a captured image";
  }
  return "screen inventory requires a captured image";
}

}  // namespace orvane
