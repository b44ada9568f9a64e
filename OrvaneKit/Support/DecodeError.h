#pragma once

#include <string>
#include <utility>

namespace orvane {

// Why a JSON value could not be read as the type asked for. The codes follow the
// usual decoder failures; the message says which key or value was at fault.
struct DecodeError {
  enum class Code {
    typeMismatch,   // the value has another JSON type than the one required
    keyNotFound,    // a required key is missing
    valueNotFound,  // a required value is null
    dataCorrupted,  // the value has the right type but cannot be accepted
  };

  Code code = Code::dataCorrupted;
  std::string message;

  static DecodeError typeMismatch(std::string message) { return {Code::typeMismatch, std::move(message)}; }
  static DecodeError keyNotFound(std::string message) { return {Code::keyNotFound, std::move(message)}; }
  static DecodeError valueNotFound(std::string message) { return {Code::valueNotFound, std::move(message)}; }
  static DecodeError dataCorrupted(std::string message) { return {Code::dataCorrupted, std::move(message)}; }

  bool operator==(const DecodeError&) const = default;
};

}  // namespace orvane
