#pragma once

#include <string>
#include <utility>

namespace orvane {

// Why a request to Orvane's GNOME Shell extension did not get its answer.
struct GnomeShellError {
  enum class Code {
    noBus,         // the session bus cannot be reached
    notRunning,    // nothing owns the extension's name: not installed, or switched off
    accessDenied,  // the extension answers another Orvane binary than this one
    failed,        // the call failed (the Shell's error, a timeout, a reply of another shape)
  };

  Code code = Code::failed;
  std::string message;

  static GnomeShellError noBus(std::string m) { return {Code::noBus, std::move(m)}; }
  static GnomeShellError notRunning(std::string m) { return {Code::notRunning, std::move(m)}; }
  static GnomeShellError accessDenied(std::string m) { return {Code::accessDenied, std::move(m)}; }
  static GnomeShellError failed(std::string m) { return {Code::failed, std::move(m)}; }

  bool operator==(const GnomeShellError&) const = default;
};

}  // namespace orvane
