#pragma once

#include <string>
#include <utility>

namespace orvane {

// Why a request to sway's IPC socket did not get its answer.
struct SwayError {
  enum class Code {
    noSocket,        // SWAYSOCK is unset, or nothing listens on the socket
    connectionLost,  // the socket closed or a read or write failed
    badReply,        // the reply was not the IPC framing or not JSON
    commandFailed,   // sway answered a command with success false (message: its error)
  };

  Code code = Code::connectionLost;
  std::string message;

  static SwayError noSocket(std::string m) { return {Code::noSocket, std::move(m)}; }
  static SwayError connectionLost(std::string m) { return {Code::connectionLost, std::move(m)}; }
  static SwayError badReply(std::string m) { return {Code::badReply, std::move(m)}; }
  static SwayError commandFailed(std::string m) { return {Code::commandFailed, std::move(m)}; }

  bool operator==(const SwayError&) const = default;
};

}  // namespace orvane
