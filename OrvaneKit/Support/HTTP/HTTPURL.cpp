#include "OrvaneKit/Support/HTTP/HTTPURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "OrvaneKit/Support/Curl.h"

namespace orvane {
namespace {

struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

URLHandle parsed(std::string_view text) {
  Curl::ensureInitialised();
  // A NUL byte would cut the text short without the parser noticing.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  URLHandle url(curl_url());
  if (!url) return nullptr;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) {
    curl_free(value);
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

// `component` with every byte outside the unreserved set percent-encoded in
// each of its slash-separated segments, and a "." or ".." segment encoded
// whole: nothing in it can start a query or fragment, leave the path or step
// up out of the base's path.
std::string encodedPathComponent(std::string_view component) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t start = 0;
  while (start <= component.size()) {
    const std::size_t slash = std::min(component.find('/', start), component.size());
    const std::string_view segment = component.substr(start, slash - start);
    if (segment == "." || segment == "..") {
      for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
    } else {
      for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
          out += c;
        } else {
          out += '%';
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        }
      }
    }
    if (slash < component.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::optional<HTTPURL::Origin> HTTPURL::origin(std::string_view url) {
  URLHandle handle = parsed(url);
  if (!handle) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return Origin{std::move(*scheme), part(handle.get(), CURLUPART_HOST).value_or(""), part(handle.get(), CURLUPART_PORT)};
}

std::optional<std::string> HTTPURL::resolve(std::string_view base, std::string_view reference) {
  URLHandle handle = parsed(base);
  if (!handle || reference.empty() || reference.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The fragment belongs to the client side of a URL and is never sent.
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> HTTPURL::appendingPath(std::string_view base, std::string_view component) {
  URLHandle handle = parsed(base);
  if (!handle) return std::nullopt;
  std::string path = part(handle.get(), CURLUPART_PATH).value_or("/");
  if (path.empty() || path.back() != '/') path += '/';
  path += encodedPathComponent(component);
  if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

bool redirectKeepsAuthorization(std::string_view firstURL, std::string_view newURL) {
  const auto first = HTTPURL::origin(firstURL);
  const auto next = HTTPURL::origin(newURL);
  if (!first || !next) return true;
  return *first == *next;
}

}  // namespace orvane
