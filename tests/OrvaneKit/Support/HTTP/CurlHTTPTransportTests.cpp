/*
 * Runs CurlHTTPTransport against loopback HTTP and HTTPS servers, through its two entry points:
 * data, which returns a whole reply, and lines, which returns a stream read with next. The tests
 * cover which outcomes are errors and in which error domain, how a transfer ends by idle limit,
 * stop token or dropped stream, and where a redirect may lead and what it may carry. Handlers run
 * on server threads, so what they note is kept in atomics, promises or behind a mutex. Timed
 * checks leave wide margins between the expected and the failing duration.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::LoopbackHTTPSServer;
using test::TestCertificateAuthority;

// The timeout is in seconds and limits how long a transfer may go without progress, not how long
// it may take in all.
HTTPRequest get(std::string url, double timeout = 10) {
  HTTPRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

// Carries a content type and a bearer key so that the redirect tests can see which headers survive
// each hop.
HTTPRequest post(std::string url, std::string body) {
  HTTPRequest request = get(std::move(url));
  request.method = "POST";
  request.body = std::move(body);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Authorization", "Bearer secret-key");
  return request;
}

// Stops at a transport error just as it does at the end of the stream, so a broken stream only
// looks short. Tests that must tell the two apart call next themselves.
std::vector<std::string> drain(TextStream& stream) {
  std::vector<std::string> lines;
  for (;;) {
    auto next = stream.next();
    // next has two layers: the outer one is empty on an error, the inner one is nullopt at the
    // regular end.
    if (!next || !*next) return lines;
    lines.push_back(std::move(**next));
  }
}

// What a handler saw of one request.
struct Seen {
  std::string method;
  std::string body;
  // Optional, so that an absent header differs from an empty one; get_header_value returns "" for
  // both.
  std::optional<std::string> authorization;
  std::optional<std::string> contentType;
};

// Collects requests from server threads while the test thread reads them. Entries stay in order of
// arrival and are never cleared, so later steps of a test find theirs at the next index.
class Recorder {
public:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    Seen seen{req.method, req.body, std::nullopt, std::nullopt};
    if (req.has_header("Authorization")) seen.authorization = req.get_header_value("Authorization");
    if (req.has_header("Content-Type")) seen.contentType = req.get_header_value("Content-Type");
    seen_.push_back(std::move(seen));
  }
  // Returns a copy made under the lock, so the caller can index it while handlers go on recording.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The location may be a bare path, which stays on the answering server, or a full URL that leads
// to another one.
void redirect(httplib::Response& res, int status, const std::string& location) {
  res.status = status;
  res.set_header("Location", location);
}

TEST(CurlHTTPTransportTest, DataReturnsEveryStatusWithItsBody) {
  LoopbackHTTPServer http;
  http.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("server broke", "text/plain");
  });
  ASSERT_TRUE(http.start());
  auto reply = CurlHTTPTransport::shared()->data(get(http.url("/fail")), {});
  // For data, a 500 is a reply like any other. Only a failure to get a reply makes the result an
  // error.
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->response.status, 500);
  EXPECT_EQ(reply->body, "server broke");
  // The lower-case name finds the header the server sent as "Content-Type", so lookup ignores
  // case.
  EXPECT_EQ(reply->response.headers.value("content-type"), "text/plain");
}

TEST(CurlHTTPTransportTest, ConnectionRefusedIsATransportError) {
  const auto reply = CurlHTTPTransport().data(get("http://127.0.0.1:" + std::to_string(LoopbackHTTPServer::closedPort())), {});
  ASSERT_FALSE(reply.has_value());
  // Failures from libcurl keep its code under the "curl" domain. The unsupported scheme below is
  // instead reported under the transport's own domain, as a bad URL.
  EXPECT_EQ(reply.error(), OpenAIClientError::transport("curl", CURLE_COULDNT_CONNECT));
  EXPECT_EQ(CurlHTTPTransport().data(get("ftp://127.0.0.1/x"), {}).error(),
            OpenAIClientError::transport("orvane.http", OpenAIClientError::badURL));
}

TEST(CurlHTTPTransportTest, LinesChecksTheStatusBeforeAnyLine) {
  LoopbackHTTPServer http;
  std::atomic<int> status = 200;
  http.server().Get("/s", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content("first\nsecond\n", "text/plain");
  });
  ASSERT_TRUE(http.start());
  CurlHTTPTransport transport;
  // 200 and 299 are the two ends of the accepted range, and 300 in the next loop is the first
  // status beyond it.
  for (int ok : {200, 299}) {
    status = ok;
    auto stream = transport.lines(get(http.url("/s")), {});
    ASSERT_TRUE(stream.has_value()) << ok;
    EXPECT_EQ(drain(*stream), (std::vector<std::string>{"first", "second"})) << ok;
  }
  for (int bad : {300, 404, 500}) {
    status = bad;
    auto stream = transport.lines(get(http.url("/s")), {});
    // Unlike data, lines turns a bad status into an error at once, so the caller never gets a
    // stream whose lines are an error page.
    ASSERT_FALSE(stream.has_value()) << bad;
    EXPECT_EQ(stream.error(), OpenAIClientError::http(bad));
  }
}

TEST(CurlHTTPTransportTest, LinesSplitAtEveryTerminatorAndAnEmptyBodyEndsAtOnce) {
  LoopbackHTTPServer http;
  http.server().Get("/mixed", [](const httplib::Request&, httplib::Response& res) {
    // CRLF counts as one break, so no empty line appears between "a" and "b". A lone CR also
    // splits, and "last" is delivered although nothing terminates it.
    res.set_content("a\r\nb\rc\nlast", "text/plain");
  });
  http.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  ASSERT_TRUE(http.start());
  CurlHTTPTransport transport;
  auto mixed = transport.lines(get(http.url("/mixed")), {});
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(drain(*mixed), (std::vector<std::string>{"a", "b", "c", "last"}));

  auto empty = transport.lines(get(http.url("/empty")), {});
  // An empty body is still a successful stream; its very first next reports the end and not an
  // error.
  ASSERT_TRUE(empty.has_value());
  auto end = empty->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, std::nullopt);
}

TEST(CurlHTTPTransportTest, LinesArriveWhileTheServerIsStillSending) {
  LoopbackHTTPServer http;
  std::promise<void> firstSeen;
  auto firstSeenFuture = firstSeen.get_future().share();
  http.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    // The server calls this provider again after each true, and step, held in the lambda itself,
    // tells the first call from the second.
    res.set_chunked_content_provider("text/event-stream", [&, step = 0](size_t, httplib::DataSink& sink) mutable {
      if (step++ == 0) {
        sink.write("one\n", 4);
        return true;
      }
      // The second line only goes once the client has handed on the first.
      if (firstSeenFuture.wait_for(5s) != std::future_status::ready) return false;
      sink.write("two\n", 4);
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(http.start());
  // The transport is a temporary that is gone after this statement, so the stream has to keep
  // alive whatever it needs.
  auto stream = CurlHTTPTransport().lines(get(http.url("/stream")), {});
  ASSERT_TRUE(stream.has_value());
  const auto start = std::chrono::steady_clock::now();
  auto first = stream->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "one");
  // A next that waited for the second line would sit out the server's full 5 s, so staying under 4
  // s shows the first was handed on alone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // Releases the server's second write. It has to come before the next call to next, which would
  // otherwise wait for a line the server is holding back.
  firstSeen.set_value();
  auto second = stream->next();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, "two");
}

TEST(CurlHTTPTransportTest, DroppingTheStreamClosesTheConnection) {
  LoopbackHTTPServer http;
  std::promise<void> clientGone;
  auto gone = clientGone.get_future();
  http.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      // The body has no end, so the server notices a departed client only when it tries to write.
      // Returning false stops further calls, which matters because a promise can be set only once.
      std::this_thread::sleep_for(20ms);
      if (!sink.is_writable() || !sink.write("tick\n", 5)) {
        clientGone.set_value();
        return false;
      }
      return true;
    });
  });
  ASSERT_TRUE(http.start());
  {
    auto stream = CurlHTTPTransport().lines(get(http.url("/endless")), {});
    ASSERT_TRUE(stream.has_value());
    auto first = stream->next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    const auto dropped = std::chrono::steady_clock::now();
    // Assigning an error destroys the stream held in the expected. Its destructor has to break off
    // a transfer that would never finish by itself, hence the time check.
    stream = std::unexpected(OpenAIClientError::malformedResponse());  // drops the stream
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 1s);
  }
  EXPECT_EQ(gone.wait_for(5s), std::future_status::ready);
}

TEST(CurlHTTPTransportTest, IdleLimitCutsOnlyATransferThatStopsMoving) {
  LoopbackHTTPServer http;
  http.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Sends nothing for up to 10 s, far longer than the 0.3 s limit the client sets.
    http.waitForStop(10s);
    res.set_content("late", "text/plain");
  });
  http.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [count = 0](size_t, httplib::DataSink& sink) mutable {
      std::this_thread::sleep_for(150ms);
      sink.write("line\n", 5);
      // Eight lines are written, and done is called on the eighth.
      if (++count == 8) sink.done();
      return true;
    });
  });
  ASSERT_TRUE(http.start());
  CurlHTTPTransport transport;

  const auto start = std::chrono::steady_clock::now();
  const auto stalled = transport.data(get(http.url("/stall"), 0.3), {});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), OpenAIClientError::transport("curl", CURLE_OPERATION_TIMEDOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // 1.2 s in all, never more than 150 ms without a byte, under a 0.5 s limit.
  auto trickle = transport.lines(get(http.url("/trickle"), 0.5), {});
  ASSERT_TRUE(trickle.has_value());
  std::vector<std::string> lines;
  // Written out instead of using drain, so that a timeout in mid-stream fails with its detail and
  // does not just give fewer lines.
  for (;;) {
    auto next = trickle->next();
    ASSERT_TRUE(next.has_value()) << next.error().detail;
    if (!*next) break;
    lines.push_back(**next);
  }
  EXPECT_EQ(lines.size(), 8u);
}

TEST(CurlHTTPTransportTest, StopTokenEndsABlockedRequestPromptly) {
  LoopbackHTTPServer http;
  http.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    http.waitForStop(10s);
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(http.start());
  std::stop_source stop;
  // data blocks its caller, so it runs on a thread of its own while this one requests the stop.
  auto call = std::async(std::launch::async, [&] { return CurlHTTPTransport().data(get(http.url("/stall")), stop.get_token()); });
  // Gives the request time to reach the stalled handler, so that the stop hits a transfer already
  // under way.
  std::this_thread::sleep_for(100ms);
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(call.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 500ms);
  // Cancellation is reported under the transport's own domain, not as libcurl's
  // aborted-by-callback code, so callers can recognise it without knowing about curl.
  EXPECT_EQ(call.get().error(), OpenAIClientError::transport("orvane.http", OpenAIClientError::cancelled));
}

TEST(CurlHTTPTransportTest, RedirectsKeepTheKeyOnlyWithinTheFirstOrigin) {
  LoopbackHTTPServer first;
  // Both servers share a host and differ only in port, which is enough to make them separate
  // origins.
  LoopbackHTTPServer other;
  Recorder atFirst;
  Recorder atOther;
  first.server().Post("/same", [&](const httplib::Request&, httplib::Response& res) { redirect(res, 302, "/final"); });
  first.server().Post("/away", [&](const httplib::Request&, httplib::Response& res) {
    redirect(res, 307, other.url("/final"));
  });
  first.server().Post("/bounce", [&](const httplib::Request&, httplib::Response& res) {
    redirect(res, 307, other.url("/back"));
  });
  other.server().Post("/back", [&](const httplib::Request& req, httplib::Response& res) {
    atOther.record(req);
    redirect(res, 308, first.url("/final"));
  });
  // Builds a handler that notes the request in the given recorder and answers. The reference names
  // the test's own Recorder, so it stays valid after this outer lambda returns.
  auto final = [](Recorder& recorder) {
    return [&recorder](const httplib::Request& req, httplib::Response& res) {
      recorder.record(req);
      res.set_content("done", "text/plain");
    };
  };
  first.server().Get("/final", final(atFirst));
  first.server().Post("/final", final(atFirst));
  other.server().Post("/final", final(atOther));
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(other.start());
  CurlHTTPTransport transport;

  // Same origin: the key stays; 302 turns the POST into a GET without body.
  auto same = transport.data(post(first.url("/same"), R"({"a":1})"), {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->response.status, 200);
  // The reply carries the address that finally answered, with the relative "/final" already
  // resolved against the first server.
  EXPECT_EQ(same->response.url, first.url("/final"));
  // Fatal, since the lines below index into the list.
  ASSERT_EQ(atFirst.seen().size(), 1u);
  EXPECT_EQ(atFirst.seen()[0].method, "GET");
  EXPECT_EQ(atFirst.seen()[0].body, "");
  EXPECT_EQ(atFirst.seen()[0].authorization, "Bearer secret-key");

  // Another port: the key goes; 307 keeps the method and the body.
  auto away = transport.data(post(first.url("/away"), R"({"a":2})"), {});
  // The server at the other port may see the body and its content type, but no Authorization
  // header.
  ASSERT_TRUE(away.has_value());
  ASSERT_EQ(atOther.seen().size(), 1u);
  EXPECT_EQ(atOther.seen()[0].method, "POST");
  EXPECT_EQ(atOther.seen()[0].body, R"({"a":2})");
  EXPECT_EQ(atOther.seen()[0].contentType, "application/json");
  EXPECT_EQ(atOther.seen()[0].authorization, std::nullopt);

  // Away and back: the key, once dropped, does not come back.
  auto bounce = transport.data(post(first.url("/bounce"), R"({"a":3})"), {});
  ASSERT_TRUE(bounce.has_value());
  // The earlier 307 request is entry 0 here, so the bounced one is entry 1.
  ASSERT_EQ(atOther.seen().size(), 2u);
  EXPECT_EQ(atOther.seen()[1].authorization, std::nullopt);
  // The chain was first server, other server, first server again. The last hop is back at the
  // original origin, and still the header is missing, so dropping it holds for the rest of the
  // chain.
  ASSERT_EQ(atFirst.seen().size(), 2u);
  EXPECT_EQ(atFirst.seen()[1].body, R"({"a":3})");
  EXPECT_EQ(atFirst.seen()[1].authorization, std::nullopt);
}

TEST(CurlHTTPTransportTest, EndlessRedirectsStop) {
  LoopbackHTTPServer http;
  std::atomic<int> hits = 0;
  http.server().Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
    // Counts the requests that really reach the server, including the first.
    ++hits;
    redirect(res, 302, "/loop");
  });
  ASSERT_TRUE(http.start());
  const auto reply = CurlHTTPTransport().data(get(http.url("/loop")), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), OpenAIClientError::transport("orvane.http", OpenAIClientError::tooManyRedirects));
  // The first request and ten followed redirects make 11; the redirect in the eleventh answer is
  // the one that gives the error.
  EXPECT_EQ(hits, 11);
}

// googletest builds a new fixture for each test, so each has its own authority. As a member it
// outlives the servers that the test bodies create from it.
class CurlHTTPSTransportTest : public ::testing::Test {
protected:
  // The check sits in SetUp because ASSERT macros return from the function and cannot be used in a
  // constructor; a failure here skips the test body.
  void SetUp() override { ASSERT_TRUE(authority.ready()); }
  TestCertificateAuthority authority;
};

TEST_F(CurlHTTPSTransportTest, VerifiesAgainstTheTrustedAuthorityOnly) {
  LoopbackHTTPSServer https(authority);
  Recorder seen;
  // A relative location keeps scheme, host and port, so the key is expected to arrive at "/final".
  https.server().Post("/start", [](const httplib::Request&, httplib::Response& res) { redirect(res, 307, "/final"); });
  https.server().Post("/final", [&](const httplib::Request& req, httplib::Response& res) {
    seen.record(req);
    res.set_content("secure", "text/plain");
  });
  ASSERT_TRUE(https.start());

  // This transport gets the test authority's certificate file, without which the server's
  // certificate could not be verified.
  CurlHTTPTransport trusting(CurlHTTPTransport::Options{authority.caFile()});
  auto reply = trusting.data(post(https.url("/start"), "{}"), {});
  ASSERT_TRUE(reply.has_value()) << reply.error().detail;
  EXPECT_EQ(reply->body, "secure");
  ASSERT_EQ(seen.seen().size(), 1u);
  EXPECT_EQ(seen.seen()[0].authorization, "Bearer secret-key");

  // The system's authorities do not know the test authority.
  const auto untrusted = CurlHTTPTransport().data(post(https.url("/final"), "{}"), {});
  ASSERT_FALSE(untrusted.has_value());
  // Verification fails during the TLS handshake, before the request with its key and body is sent.
  EXPECT_EQ(untrusted.error(), OpenAIClientError::transport("curl", CURLE_PEER_FAILED_VERIFICATION));
}

TEST_F(CurlHTTPSTransportTest, RedirectFromHttpsToHttpIsRefused) {
  LoopbackHTTPSServer https(authority);
  LoopbackHTTPServer http;
  std::atomic<int> plainHits = 0;
  https.server().Post("/start", [&](const httplib::Request&, httplib::Response& res) {
    // A 307 repeats method and body, so following it would send the POST body unencrypted.
    redirect(res, 307, http.url("/upload"));
  });
  http.server().Post("/upload", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content("leaked", "text/plain");
  });
  ASSERT_TRUE(https.start());
  ASSERT_TRUE(http.start());
  CurlHTTPTransport transport(CurlHTTPTransport::Options{authority.caFile()});
  const auto reply = transport.data(post(https.url("/start"), "screenshot bytes"), {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), OpenAIClientError::transport("orvane.http", OpenAIClientError::insecureRedirect));
  // lines is checked as well as data, since both entry points have to apply the same redirect
  // rule.
  auto stream = transport.lines(post(https.url("/start"), "screenshot bytes"), {});
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), OpenAIClientError::transport("orvane.http", OpenAIClientError::insecureRedirect));
  // Zero hits after both calls shows that the redirect was refused before anything went to the
  // plain server.
  EXPECT_EQ(plainHits, 0);
}

TEST(CurlHTTPTransportTest, SharedSessionServesConcurrentCallersAndKeepsConnections) {
  LoopbackHTTPServer http;
  std::mutex mutex;
  std::vector<int> ports;
  http.server().Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      // The client's port identifies its connection: a new connection would normally come from a
      // different one.
      ports.push_back(req.remote_port);
    }
    res.set_content(req.get_param_value("n"), "text/plain");
  });
  ASSERT_TRUE(http.start());
  const auto& transport = CurlHTTPTransport::shared();
  ASSERT_EQ(transport->data(get(http.url("/echo?n=a")), {})->body, "a");
  ASSERT_EQ(transport->data(get(http.url("/echo?n=b")), {})->body, "b");
  {
    // The handlers write to this list under the same mutex. The block ends before the threads
    // start, as their requests would otherwise wait on it.
    std::lock_guard lock(mutex);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0], ports[1]) << "the second request should reuse the kept connection";
  }

  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Each request has its own number, as i stays below 5: thread 3 at i = 4 sends 34. A reply
        // delivered to the wrong caller would therefore not match.
        const std::string n = std::to_string(t * 10 + i);
        auto reply = transport->data(get(http.url("/echo?n=" + n)), {});
        if (reply && reply->body == n) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads with 5 requests each; one lost or mixed-up reply lowers the count.
  EXPECT_EQ(good, 40);
}

}  // namespace
}  // namespace orvane
