/*
 * Renders planning errors as text, with the message quoted and escaped so that it stays on one
 * line.
 */
#include "OrvaneKit/Actions/PlanningError.h"

#include <fmt/format.h>

namespace orvane {

std::string quotedLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The unsigned byte matters: as a signed char, UTF-8 bytes from 0x80 up would be negative
        // and count as control characters.
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:X}}}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

std::string PlanningError::description() const {
  switch (code) {
    case Code::malformedToolOutput: return "malformedToolOutput(" + quotedLiteral(text) + ")";
    case Code::refused: return "refused(" + quotedLiteral(text) + ")";
    case Code::modelUnavailable: return "modelUnavailable";
    case Code::coordinatesOutOfBounds: return "coordinatesOutOfBounds";
  }
  // Reached only if `code` holds no enumerator.
  return "modelUnavailable";
}

}  // namespace orvane
