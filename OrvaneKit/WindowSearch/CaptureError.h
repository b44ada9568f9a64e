#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "OrvaneKit/Desktop/WindowInfo.h"

namespace orvane {

// Why a window could not be captured. Cases, in order:
//   uncapturable           the window cannot be captured (declared; the X11 capturer never produces it)
//   windowDisappeared      the window is gone from the display
//   encodingFailed         the image could not be encoded as PNG
//   captureFailed          any other failure, with the underlying text
//   screenRecordingDenied  the screen may not be read
struct CaptureError {
  struct Uncapturable {
    WindowInfo window;
    bool operator==(const Uncapturable&) const = default;
  };
  struct WindowDisappeared {
    std::uint32_t windowID = 0;
    bool operator==(const WindowDisappeared&) const = default;
  };
  struct EncodingFailed {
    std::uint32_t windowID = 0;
    bool operator==(const EncodingFailed&) const = default;
  };
  struct CaptureFailed {
    std::string underlying;
    bool operator==(const CaptureFailed&) const = default;
  };
  struct ScreenRecordingDenied {
    bool operator==(const ScreenRecordingDenied&) const = default;
  };

  std::variant<Uncapturable, WindowDisappeared, EncodingFailed, CaptureFailed, ScreenRecordingDenied> value;

  static CaptureError uncapturable(WindowInfo window) { return {Uncapturable{std::move(window)}}; }
  static CaptureError windowDisappeared(std::uint32_t windowID) { return {WindowDisappeared{windowID}}; }
  static CaptureError encodingFailed(std::uint32_t windowID) { return {EncodingFailed{windowID}}; }
  static CaptureError captureFailed(std::string underlying) { return {CaptureFailed{std::move(underlying)}}; }
  static CaptureError screenRecordingDenied() { return {ScreenRecordingDenied{}}; }

  // A short text for logs.
  std::string message() const {
    struct Visitor {
      std::string operator()(const Uncapturable& e) const {
        return "window " + std::to_string(e.window.windowID) + " cannot be captured";
      }
      std::string operator()(const WindowDisappeared& e) const {
        return "window " + std::to_string(e.windowID) + " disappeared";
      }
      std::string operator()(const EncodingFailed& e) const {
        return "window " + std::to_string(e.windowID) + " could not be encoded as PNG";
      }
      std::string operator()(const CaptureFailed& e) const { return "capture failed: " + e.underlying; }
      std::string operator()(const ScreenRecordingDenied&) const { return "screen recording is not permitted"; }
    };
    return std::visit(Visitor{}, value);
  }

  bool operator==(const CaptureError&) const = default;
};

}  // namespace orvane
