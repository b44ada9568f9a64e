#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// URLs as libcurl's parser reads them, so every check here agrees with where a
// transfer actually goes.
struct HTTPURL {
  // The parts that make an origin. The scheme comes lower-cased from the
  // parser; the host is kept as written (an IPv6 literal with its brackets);
  // the port only when the URL writes one.
  struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    bool operator==(const Origin&) const = default;
  };

  // None when `url` is not an absolute URL.
  static std::optional<Origin> origin(std::string_view url);

  // `reference` (a redirect's Location, absolute or relative) resolved against
  // `base`; none when it does not resolve.
  static std::optional<std::string> resolve(std::string_view base, std::string_view reference);

  // `base` with `component` appended to its path, a slash between them unless
  // the path already ends in one; query and fragment stay. Slashes inside
  // `component` stay path separators; every other byte outside the unreserved
  // set (letters, digits, "-._~") is percent-encoded, and so are "." and ".."
  // segments, so the component cannot change what the URL names beyond its
  // path. None when `base` does not parse.
  static std::optional<std::string> appendingPath(std::string_view base, std::string_view component);
};

// Whether a redirected request may keep its Authorization header: only when the
// new URL has the scheme, host and port of the first request of the exchange
// (not of the previous hop), each compared exactly, without case folding; a
// port written in one URL and not in the other differs even when it is the
// scheme's default. When either URL does not parse, the request goes as it is.
bool redirectKeepsAuthorization(std::string_view firstURL, std::string_view newURL);

}  // namespace orvane
