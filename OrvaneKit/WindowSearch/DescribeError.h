#pragma once

#include <string>
#include <utility>

namespace orvane {

// Why a describer produced no description.
//   cancelled    the caller's stop token fired
//   unsupported  the describer's model cannot describe images
//   failed       the backend failed (transport, server or parse error)
struct DescribeError {
  enum class Code { cancelled, unsupported, failed };

  Code code = Code::failed;
  std::string message;

  static DescribeError cancelled() { return {Code::cancelled, "cancelled"}; }
  static DescribeError unsupported(std::string message) { return {Code::unsupported, std::move(message)}; }
  static DescribeError failed(std::string message) { return {Code::failed, std::move(message)}; }

  bool operator==(const DescribeError&) const = default;
};

}  // namespace orvane
