#include "OrvaneKit/Features/CurlHTTPReachability.h"

#include "OrvaneKit/Support/Curl.h"

namespace orvane {

bool CurlHTTPReachability::reachable(const std::string& url, std::stop_token stop) {
  CurlEasyHandle handle;
  if (!handle) return false;
  handle.set(CURLOPT_URL, url.c_str());
  handle.set(CURLOPT_HTTPGET, 1L);
  handle.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  handle.setStopToken(std::move(stop));
  long status = 0;
  // The blank line ends a response's headers; once a final (non-1xx)
  // response is in, the answer is known and the body is not wanted.
  handle.onHeader([&](std::string_view line) {
    if (line != "\r\n" && line != "\n") return true;
    status = handle.responseCode();
    return status < 200;
  });
  handle.onBody([](std::string_view) { return false; });
  const CURLcode result = handle.perform();
  if (status == 0 && result == CURLE_OK) status = handle.responseCode();
  return status >= 200 && status < 500;
}

}  // namespace orvane
