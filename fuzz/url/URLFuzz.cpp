// The URL helper on arbitrary base URLs and components: never a crash, and an
// appended component never changes the origin, query or fragment of the base.
#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Support/HTTP/HTTPURL.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> partOf(const std::string& url, CURLUPart which) {
  std::unique_ptr<CURLU, URLDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* value = nullptr;
  if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
    curl_free(value);
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  // The parser writes a URL without an empty query or fragment ("…/v1?" comes
  // back as "…/v1"): empty and absent mean the same here.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

void fuzzOne(std::string_view input) {
  const auto [base, component] = splitAtNul(input);
  (void)HTTPURL::origin(base);
  (void)HTTPURL::resolve(base, component);
  (void)redirectKeepsAuthorization(base, component);
  const auto appended = HTTPURL::appendingPath(base, component);
  if (!appended) return;
  FUZZ_CHECK(HTTPURL::origin(*appended) == HTTPURL::origin(base));
  const std::string baseText(base);
  FUZZ_CHECK(partOf(*appended, CURLUPART_QUERY) == partOf(baseText, CURLUPART_QUERY));
  FUZZ_CHECK(partOf(*appended, CURLUPART_FRAGMENT) == partOf(baseText, CURLUPART_FRAGMENT));
}

}  // namespace orvane::fuzz
