#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// A URL as libcurl reads it: the same parser decides the check here and the
// host a request actually goes to, so the two cannot disagree.
struct EndpointURL {
  std::string text;    // as given
  std::string scheme;  // lower-cased
  std::string host;    // as libcurl reports it, an IPv6 literal without brackets; empty when none

  // None when libcurl cannot parse the text as an absolute URL (no scheme, an
  // unsupported scheme, a bad host) or the text holds a NUL byte.
  static std::optional<EndpointURL> parse(std::string_view text);

  bool operator==(const EndpointURL&) const = default;
};

// Looks an environment variable up; none when it is unset. The process lookup
// reads the environment afresh on every call and never writes it.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> processEnvironment(std::string_view name);

// An OpenAI-compatible endpoint: where the server is, which key to present and
// which model to ask for. Values are stored as given, untrimmed.
struct APIEndpointConfig {
  std::string baseURL;  // empty when no endpoint is set
  std::string apiKey;   // the real key in memory; always empty in the configuration file
  std::string model;

  static const APIEndpointConfig& empty();

  // None when `baseURL` is empty or does not parse; the text is not trimmed.
  std::optional<EndpointURL> url() const;
  // A parsable base URL and a model name; the key plays no part.
  bool isConfigured() const;
  // A parsable base URL to which a key may be sent.
  bool schemeIsSafe() const;

  // A key goes only over https, or over http to this machine.
  static bool schemeAllowsKey(const EndpointURL& url);
  // Exactly "localhost", "127.0.0.1" or "::1", in any letter case.
  static bool isLoopbackHost(const EndpointURL& url);

  // The stored key when set, else the named variable when it is set and not
  // empty, else none. Nothing is trimmed: a key of blanks counts as set.
  std::optional<std::string> resolvedKey(std::string_view envVar,
                                         const EnvironmentLookup& environment = processEnvironment) const;

  // Exactly the three string keys; a missing key, a null or another type fails.
  static std::expected<APIEndpointConfig, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::json toJSON() const;

  bool operator==(const APIEndpointConfig&) const = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::APIEndpointConfig> {
  std::size_t operator()(const orvane::APIEndpointConfig& endpoint) const noexcept;
};
