#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Why the native detection runner could not answer. Every description begins
// "LocateAnything ".
struct LocateAnythingNativeError {
  enum class Code {
    symbolMissing,    // `detail`: the function name
    abiMismatch,      // `version`: the interface version reported
    modelUnavailable, // `detail`: the model id
    loadFailed,       // `detail`: why
    inferenceFailed,  // `detail`: why
    malformedOutput,  // `detail`: the whole reply text
    libraryNotFound,
  };

  Code code = Code::libraryNotFound;
  std::string detail;
  std::int32_t version = 0;

  static LocateAnythingNativeError symbolMissing(std::string name) { return {Code::symbolMissing, std::move(name), 0}; }
  static LocateAnythingNativeError abiMismatch(std::int32_t v) { return {Code::abiMismatch, {}, v}; }
  static LocateAnythingNativeError modelUnavailable(std::string id) { return {Code::modelUnavailable, std::move(id), 0}; }
  static LocateAnythingNativeError loadFailed(std::string why) { return {Code::loadFailed, std::move(why), 0}; }
  static LocateAnythingNativeError inferenceFailed(std::string why) { return {Code::inferenceFailed, std::move(why), 0}; }
  static LocateAnythingNativeError malformedOutput(std::string text) { return {Code::malformedOutput, std::move(text), 0}; }
  static LocateAnythingNativeError libraryNotFound() { return {Code::libraryNotFound, {}, 0}; }

  std::string description() const {
    switch (code) {
      case Code::symbolMissing: return "LocateAnything native symbol missing: " + detail;
      case Code::abiMismatch: return "LocateAnything native ABI mismatch: " + std::to_string(version);
      case Code::modelUnavailable: return "LocateAnything model is not downloaded: " + detail;
      case Code::loadFailed: return "LocateAnything model load failed: " + detail;
      case Code::inferenceFailed: return "LocateAnything inference failed: " + detail;
      case Code::malformedOutput: return "LocateAnything returned malformed output: " + detail;
      case Code::libraryNotFound: return "LocateAnything native library was not found";
    }
    return "LocateAnything native library was not found";
  }

  bool operator==(const LocateAnythingNativeError&) const = default;
};

}  // namespace orvane
