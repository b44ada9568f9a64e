#pragma once

#include <string>
#include <utility>

namespace orvane {

// Why an X11 service could not be set up: no display, a missing extension, or
// a request the server refused.
struct X11Error {
  enum class Code {
    noDisplay,         // XOpenDisplay failed ($DISPLAY unset or the server is gone)
    missingExtension,  // an extension (or its version) the service needs is absent
    requestFailed,     // the server answered a request with an error
    systemError,       // a local call (pipe, thread) failed
  };

  Code code = Code::requestFailed;
  std::string message;

  static X11Error noDisplay(std::string m) { return {Code::noDisplay, std::move(m)}; }
  static X11Error missingExtension(std::string m) { return {Code::missingExtension, std::move(m)}; }
  static X11Error requestFailed(std::string m) { return {Code::requestFailed, std::move(m)}; }
  static X11Error systemError(std::string m) { return {Code::systemError, std::move(m)}; }

  bool operator==(const X11Error&) const = default;
};

}  // namespace orvane
