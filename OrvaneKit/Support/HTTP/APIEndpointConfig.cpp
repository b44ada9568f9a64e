/*
 * Parses the stored base URL on demand and decides from the result whether a key may be sent.
 * Nothing parsed is cached: url() parses baseURL again on each call, so isConfigured() and
 * schemeIsSafe() follow any change to the fields. The key rule itself takes a parsed URL, so it
 * can also be applied to one other than baseURL. JSON coding and hashing cover the same three
 * strings that equality compares.
 */
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Curl.h"
#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {

std::optional<EndpointURL> EndpointURL::parse(std::string_view text) {
  // libcurl reads a C string, so a NUL would cut off what the check sees.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto scheme = Curl::scheme(text);
  if (!scheme) return std::nullopt;
  std::string host = Curl::host(text).value_or("");
  // isLoopbackHost() compares against the bare form: "[::1]" has size 5, so substr(1, 3) leaves
  // "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return EndpointURL{std::string(text), std::move(*scheme), std::move(host)};
}

std::optional<std::string> processEnvironment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

const APIEndpointConfig& APIEndpointConfig::empty() {
  static const APIEndpointConfig value{};
  return value;
}

std::optional<EndpointURL> APIEndpointConfig::url() const {
  if (baseURL.empty()) return std::nullopt;
  return EndpointURL::parse(baseURL);
}

bool APIEndpointConfig::isConfigured() const {
  return url().has_value() && !model.empty();
}

bool APIEndpointConfig::schemeIsSafe() const {
  auto parsed = url();
  return parsed && schemeAllowsKey(*parsed);
}

bool APIEndpointConfig::schemeAllowsKey(const EndpointURL& url) {
  // Lower-cased again because an EndpointURL can be filled in without parse().
  const std::string scheme = asciiLowercased(url.scheme);
  if (scheme == "https") return true;
  if (scheme == "http") return isLoopbackHost(url);
  return false;
}

bool APIEndpointConfig::isLoopbackHost(const EndpointURL& url) {
  // No other form counts: not 127.0.0.2, not 0.0.0.0, not "localhost.".
  const std::string host = asciiLowercased(url.host);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::optional<std::string> APIEndpointConfig::resolvedKey(std::string_view envVar,
                                                          const EnvironmentLookup& environment) const {
  if (!apiKey.empty()) return apiKey;
  // Calling an empty std::function would throw.
  if (!environment) return std::nullopt;
  auto value = environment(envVar);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

std::expected<APIEndpointConfig, DecodeError> APIEndpointConfig::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "endpoint"); !ok) return std::unexpected(ok.error());
  APIEndpointConfig endpoint;
  // All three reads run, in this order, while the list is built; the loop then returns the first
  // failure. With both baseURL and model missing, the error is the one for baseURL.
  for (auto step : {
           required(json, "baseURL", endpoint.baseURL, readString),
           required(json, "apiKey", endpoint.apiKey, readString),
           required(json, "model", endpoint.model, readString),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return endpoint;
}

nlohmann::json APIEndpointConfig::toJSON() const {
  return nlohmann::json{{"baseURL", baseURL}, {"apiKey", apiKey}, {"model", model}};
}

}  // namespace orvane

std::size_t std::hash<orvane::APIEndpointConfig>::operator()(
    const orvane::APIEndpointConfig& e) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, std::hash<std::string>{}(e.baseURL));
  hashCombine(seed, std::hash<std::string>{}(e.apiKey));
  hashCombine(seed, std::hash<std::string>{}(e.model));
  return seed;
}
