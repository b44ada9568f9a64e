#pragma once

#include <string>

namespace orvane {

// The local model transport's own refusals. Neither carries a message: the
// case says everything.
//   notDownloaded     the model is not on disk, so nothing was loaded
//   unsupportedImage  the request has no image, or its bytes do not decode
struct MLXTransportError {
  enum class Kind { notDownloaded, unsupportedImage };
  Kind kind = Kind::notDownloaded;

  static MLXTransportError notDownloaded() { return {Kind::notDownloaded}; }
  static MLXTransportError unsupportedImage() { return {Kind::unsupportedImage}; }

  bool operator==(const MLXTransportError&) const = default;
};

// An error of the on-device model runtime (its download, its load, a chat
// template, a generation or a cache file), passed on with the runtime's own
// message unchanged.
struct LocalRuntimeError {
  std::string message;

  bool operator==(const LocalRuntimeError&) const = default;
};

}  // namespace orvane
