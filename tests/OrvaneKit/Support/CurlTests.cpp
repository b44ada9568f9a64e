/*
 * Exercises the libcurl wrappers against a real HTTP server on the loopback interface. A test
 * registers its handlers, starts the server, sets options and callbacks on a CurlEasyHandle and
 * calls perform, then compares the curl result with what the handler saw. Handlers run on server
 * threads, so the flags they share with the test are atomic. Header lists and URL helpers are
 * checked without any transfer.
 */
#include "OrvaneKit/Support/Curl.h"

#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane {
namespace {

using test::LoopbackHTTPServer;

TEST(CurlTest, GetDeliversBodyAndStatus) {
  LoopbackHTTPServer http;
  http.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Probe", "yes");
    res.set_content("hello body", "text/plain");
  });
  ASSERT_TRUE(http.start());

  CurlEasyHandle handle;
  ASSERT_TRUE(handle);
  std::string body;
  std::string headers;
  // Both callbacks may run several times per transfer, so they append. Returning true lets the
  // transfer go on.
  handle.onBody([&](std::string_view chunk) { body += chunk; return true; });
  handle.onHeader([&](std::string_view line) { headers += line; return true; });
  handle.set(CURLOPT_URL, http.url("/hello").c_str());
  EXPECT_EQ(handle.perform(), CURLE_OK);
  EXPECT_EQ(handle.responseCode(), 201);
  EXPECT_EQ(body, "hello body");
  // Header lines are handed over with their CRLF still attached, which is why the search text
  // includes it.
  EXPECT_NE(headers.find("X-Probe: yes\r\n"), std::string::npos);
}

TEST(CurlTest, LargePostIsSentWithoutExpectContinue) {
  LoopbackHTTPServer http;
  // Starts as true so that the check for false also proves the handler ran and wrote to it.
  std::atomic<bool> sawExpect = true;
  std::atomic<size_t> received = 0;
  std::atomic<bool> sawCustom = false;
  http.server().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    sawExpect = req.has_header("Expect");
    sawCustom = req.get_header_value("X-Custom") == "1";
    received = req.body.size();
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(http.start());

  // 2 MiB is large enough for libcurl to add "Expect: 100-continue" to an HTTP/1.1 POST by itself,
  // so its absence is the wrapper's doing.
  const std::string payload(2 * 1024 * 1024, 'x');
  CurlEasyHandle handle;
  CurlHeaderList headers;
  ASSERT_TRUE(headers.add("X-Custom", "1"));
  ASSERT_TRUE(headers.add("Content-Type", "application/octet-stream"));
  handle.setHeaders(std::move(headers));
  handle.set(CURLOPT_URL, http.url("/upload").c_str());
  // libcurl keeps only this pointer and does not copy the data, so payload has to live until
  // perform returns.
  handle.set(CURLOPT_POSTFIELDS, payload.data());
  // The explicit size keeps libcurl from measuring the body with strlen. The cast matters because
  // this option reads a curl_off_t from a variadic argument.
  handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  EXPECT_EQ(handle.perform(), CURLE_OK);
  EXPECT_EQ(handle.responseCode(), 200);
  EXPECT_FALSE(sawExpect);
  EXPECT_TRUE(sawCustom);
  EXPECT_EQ(received, payload.size());
}

TEST(CurlTest, HeaderLinesWithLineBreaksAreRefused) {
  CurlHeaderList headers;
  // A CR or LF inside a line would end that header and begin another on the wire, so append and
  // add refuse it in the name as well as in the value.
  EXPECT_FALSE(headers.append("X-A: 1\r\nX-Injected: 2"));
  EXPECT_FALSE(headers.add("X-A", "1\nX-Injected: 2"));
  EXPECT_FALSE(headers.add("X-A\r", "1"));
  EXPECT_FALSE(headers.add("", "1"));
  // A refused line leaves nothing behind in the list, not even its first half.
  EXPECT_TRUE(headers.empty());
  EXPECT_TRUE(headers.add("Authorization", "Bearer abc"));
  ASSERT_FALSE(headers.empty());
  EXPECT_STREQ(headers.get()->data, "Authorization: Bearer abc");
}

TEST(CurlTest, OnlyHttpAndHttpsAreSpoken) {
  CurlEasyHandle handle;
  handle.set(CURLOPT_URL, "file:///etc/hostname");
  std::string body;
  handle.onBody([&](std::string_view chunk) { body += chunk; return true; });
  // The scheme is turned down before any byte is read, so the body callback has nothing to
  // deliver.
  EXPECT_EQ(handle.perform(), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(body.empty());
}

TEST(CurlTest, FollowedRedirectsMustGoToHttps) {
  LoopbackHTTPServer http;
  std::atomic<bool> targetHit = false;
  // The target is plain HTTP on the same server. The flag shows that the second request was never
  // sent, not merely that its reply was thrown away.
  http.server().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    targetHit = true;
    res.set_content("secret", "text/plain");
  });
  http.server().Get("/start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http.url("/target"));
  });
  ASSERT_TRUE(http.start());

  CurlEasyHandle handle;
  handle.set(CURLOPT_URL, http.url("/start").c_str());
  handle.set(CURLOPT_FOLLOWLOCATION, 1L);
  EXPECT_NE(handle.perform(), CURLE_OK);
  EXPECT_FALSE(targetHit);
}

TEST(CurlTest, StopTokenEndsAStalledTransfer) {
  LoopbackHTTPServer http;
  http.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the reply back, so only the stop token can end the transfer early.
    http.waitForStop();
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(http.start());

  std::stop_source stop;
  CurlEasyHandle handle;
  handle.set(CURLOPT_URL, http.url("/stall").c_str());
  handle.setStopToken(stop.get_token());
  // Declared after stop, so its joining destructor runs while stop still exists. The 200 ms delay
  // gives perform time to be waiting on the server when the stop comes.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(handle.perform(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // An already stopped token does not start a transfer at all.
  EXPECT_EQ(handle.perform(), CURLE_ABORTED_BY_CALLBACK);
}

TEST(CurlTest, ResetDropsCallbacksAndHeaders) {
  LoopbackHTTPServer http;
  // Starts as true, so false at the end means the handler ran and found no such header.
  std::atomic<bool> sawCustom = true;
  http.server().Get("/plain", [&](const httplib::Request& req, httplib::Response& res) {
    sawCustom = req.has_header("X-Custom");
    res.set_content("body", "text/plain");
  });
  ASSERT_TRUE(http.start());

  CurlEasyHandle handle;
  int calls = 0;
  CurlHeaderList headers;
  headers.add("X-Custom", "1");
  handle.setHeaders(std::move(headers));
  // This callback would refuse the first chunk. After reset, a successful perform and a count of
  // zero together show that it is no longer attached.
  handle.onBody([&](std::string_view) { ++calls; return false; });
  handle.reset();
  handle.set(CURLOPT_URL, http.url("/plain").c_str());
  EXPECT_EQ(handle.perform(), CURLE_OK);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(sawCustom);
}

TEST(CurlTest, UrlParts) {
  // The scheme comes back in lower case. The host comes back without its port, and an IPv6 host
  // keeps its brackets, the form that isLoopbackHost accepts too.
  EXPECT_EQ(Curl::scheme("HTTPS://Example.org/x"), "https");
  EXPECT_EQ(Curl::host("http://127.0.0.1:8080/v1"), "127.0.0.1");
  EXPECT_EQ(Curl::host("http://[::1]:8080/v1"), "[::1]");
  EXPECT_EQ(Curl::scheme("not a url"), std::nullopt);
  EXPECT_TRUE(Curl::isLoopbackHost("LOCALHOST"));
  EXPECT_TRUE(Curl::isLoopbackHost("[::1]"));
  EXPECT_TRUE(Curl::isLoopbackHost("127.0.0.1"));
  // The match is by exact name apart from letter case: other addresses of the loopback block, the
  // wildcard address and a trailing dot are all turned down.
  EXPECT_FALSE(Curl::isLoopbackHost("127.0.0.2"));
  EXPECT_FALSE(Curl::isLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(Curl::isLoopbackHost("localhost."));
}

}  // namespace
}  // namespace orvane
