#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane {

// The one place that talks to libcurl's set-up. Every HTTP user in OrvaneKit
// builds on these pieces so that the safe defaults are set exactly once.
class Curl {
public:
  // Initialises libcurl for the process. Runs curl_global_init once, however
  // many threads call it; the handles below call it themselves.
  static void ensureInitialised();

  // The text libcurl gives for a result code.
  static std::string_view describe(CURLcode code);

  // The scheme of an absolute URL, lower-cased ("https"), or none when the URL
  // does not parse.
  static std::optional<std::string> scheme(std::string_view url);

  // The host of an absolute URL as libcurl reads it (IPv6 hosts keep their
  // brackets), or none when the URL does not parse or has no host.
  static std::optional<std::string> host(std::string_view url);

  // True for "localhost", "127.x.x.x" and "[::1]"/"::1": hosts that never leave
  // this machine.
  static bool isLoopbackHost(std::string_view host);
};

// An owned list of request header lines.
class CurlHeaderList {
public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(CurlHeaderList&& other) noexcept;
  CurlHeaderList& operator=(CurlHeaderList&& other) noexcept;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Appends one raw line: "Name: value", or "Name:" to stop libcurl sending a
  // header it would add itself. A line holding CR or LF is refused (false), so
  // an outside value cannot add headers of its own.
  bool append(std::string_view line);
  // Appends "name: value"; refused like append() when either holds CR or LF.
  bool add(std::string_view name, std::string_view value);

  bool empty() const { return list_ == nullptr; }
  curl_slist* get() const { return list_; }

private:
  curl_slist* list_ = nullptr;
};

// An easy handle with the common options applied:
// - nothing verbose, no signals (the handle runs on worker threads);
// - http and https only, and redirects (when a caller turns them on) to https only;
// - no credentials re-sent to another host on a redirect;
// - no "Expect: 100-continue" round trip before a request body.
// Redirects are off by default. One thread uses a handle at a time.
class CurlEasyHandle {
public:
  CurlEasyHandle();
  ~CurlEasyHandle();
  CurlEasyHandle(CurlEasyHandle&& other) noexcept;
  CurlEasyHandle& operator=(CurlEasyHandle&& other) noexcept;
  CurlEasyHandle(const CurlEasyHandle&) = delete;
  CurlEasyHandle& operator=(const CurlEasyHandle&) = delete;

  // False when libcurl could not make a handle (out of memory); every other
  // call then does nothing and perform() answers CURLE_FAILED_INIT.
  explicit operator bool() const;
  CURL* get() const;

  // Clears every option, callback and header and applies the common options
  // again, so the handle can serve another request on its kept connection.
  void reset();

  // Sets one libcurl option. Returns libcurl's answer.
  template <typename Value>
  CURLcode set(CURLoption option, Value value) {
    if (!*this) return CURLE_FAILED_INIT;
    return curl_easy_setopt(get(), option, value);
  }

  // The request headers. The handle keeps the list while it is in use and adds
  // "Expect:" so a request body is sent at once.
  void setHeaders(CurlHeaderList headers);

  // Body bytes as they arrive; returning false aborts the transfer
  // (CURLE_WRITE_ERROR). Without a handler the body is discarded.
  void onBody(std::function<bool(std::string_view)> handler);

  // Each response header line as it arrives, CR LF included; returning false
  // aborts the transfer. Lines of every response of a redirect chain arrive.
  void onHeader(std::function<bool(std::string_view)> handler);

  // The transfer stops with CURLE_ABORTED_BY_CALLBACK soon after `stop` is
  // requested (libcurl asks about once a second while idle, more often while
  // data flows).
  void setStopToken(std::stop_token stop);

  // Runs the transfer on the calling thread.
  CURLcode perform();

  // The last response's HTTP status, 0 when none arrived.
  long responseCode() const;

  // What went wrong in the last perform(): libcurl's detailed message when it
  // gave one, else the general text of the code.
  std::string errorText(CURLcode code) const;

private:
  struct State;
  void applyCommonOptions();
  std::unique_ptr<State> state_;
};

}  // namespace orvane
