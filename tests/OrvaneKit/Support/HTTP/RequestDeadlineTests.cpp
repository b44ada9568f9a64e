// Model servers that never finish: one that sends nothing, one that streams
// without end, one that trickles a byte at a time. Each request ends at its
// deadline with the code that says which, and a reply inside its deadlines
// is untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kDelta = R"(data: {"choices":[{"delta":{"content":"x"}}]})";

// A chunked reply that writes `piece` every `interval`, `count` times (0: for
// ever), until the client goes.
void streamPieces(httplib::Response& res, std::string piece, std::chrono::milliseconds interval, int count) {
  res.set_chunked_content_provider("text/event-stream", [=, sent = 0](size_t, httplib::DataSink& sink) mutable {
    std::this_thread::sleep_for(interval);
    if (!sink.is_writable() || !sink.write(piece.data(), piece.size())) return false;
    if (count > 0 && ++sent == count) sink.done();
    return true;
  });
}

// The servers every test here talks to.
struct MisbehavingServers {
  MisbehavingServers() {
    const auto silent = [this](const httplib::Request&, httplib::Response& res) {
      http.waitForStop(20s);
      res.set_content("{}", "application/json");
    };
    http.server().Get("/silent", silent);
    http.server().Post("/silent/chat/completions", silent);
    http.server().Post("/silent/audio/transcriptions", silent);
    // Lines as fast as they go, without an end marker.
    const auto endless = [](const httplib::Request&, httplib::Response& res) {
      streamPieces(res, std::string(kDelta) + "\n\n", 5ms, 0);
    };
    http.server().Get("/endless", endless);
    http.server().Post("/endless/chat/completions", endless);
    // One byte at a time (here every 50 ms): bytes keep coming, lines do not.
    const auto trickle = [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [at = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
        static const std::string text = std::string(kDelta) + "\n\n";
        std::this_thread::sleep_for(50ms);
        const char byte = text[at++ % text.size()];
        return sink.is_writable() && sink.write(&byte, 1);
      });
    };
    http.server().Get("/trickle", trickle);
    http.server().Post("/trickle/chat/completions", trickle);
    // The head at once, then not a byte more.
    const auto stall = [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink&) {
        http.waitForStop(20s);
        return false;
      });
    };
    http.server().Get("/stall", stall);
    http.server().Post("/stall/chat/completions", stall);
    http.server().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
      streamPieces(res, "line\n", 20ms, 10);
    });
    started = http.start();
  }

  LoopbackHTTPServer http;
  bool started = false;
};

HTTPRequest request(const std::string& url, HTTPDeadlines deadlines) {
  HTTPRequest r;
  r.url = url;
  r.timeout = 10;  // the idle limit never fires here: every server but one keeps sending
  r.deadlines = deadlines;
  return r;
}

// The error of a missed deadline of `deadlines`, which carries its seconds.
OpenAIClientError missed(OpenAIClientError::HTTPCode code, HTTPDeadlines deadlines = {0.5, 0.5, 1.5}) {
  const auto seconds = code == OpenAIClientError::noFirstByte ? deadlines.firstByte
                       : code == OpenAIClientError::stalled   ? deadlines.progress
                                                              : deadlines.total;
  return OpenAIClientError::deadline(code, seconds.value_or(-1));
}

// Every error a line stream or a whole body ends with.
std::optional<OpenAIClientError> failureReading(CurlHTTPTransport& transport, const HTTPRequest& request,
                                                bool asLines) {
  if (!asLines) {
    auto reply = transport.data(request, {});
    if (reply) return std::nullopt;
    return reply.error();
  }
  auto stream = transport.lines(request, {});
  if (!stream) return stream.error();
  for (;;) {
    auto line = stream->next();
    if (!line) return line.error();
    if (!line->has_value()) return std::nullopt;
  }
}

TEST(RequestDeadlines, EachMisbehavingServerEndsAtItsDeadline) {
  MisbehavingServers servers;
  ASSERT_TRUE(servers.started);
  const HTTPDeadlines deadlines{0.5, 0.5, 1.5};
  enum class Read { lines, data };
  struct Row {
    const char* what;
    std::string path;
    Read read;
    OpenAIClientError::HTTPCode code;
    std::chrono::milliseconds within;  // the deadline plus a margin
  };
  const Row rows[] = {
      {"no byte at all, as lines", "/silent", Read::lines, OpenAIClientError::noFirstByte, 2s},
      {"no byte at all, as a whole body", "/silent", Read::data, OpenAIClientError::noFirstByte, 2s},
      {"an endless stream", "/endless", Read::lines, OpenAIClientError::tooLong, 3s},
      {"an endless whole body", "/endless", Read::data, OpenAIClientError::tooLong, 3s},
      {"a stream of one byte at a time", "/trickle", Read::lines, OpenAIClientError::stalled, 2s},
      // Every byte of a whole body is progress: only the cap ends it.
      {"a whole body of one byte at a time", "/trickle", Read::data, OpenAIClientError::tooLong, 3s},
  };
  CurlHTTPTransport transport;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto start = Clock::now();
    std::optional<OpenAIClientError> error;
    if (row.read == Read::data) {
      auto reply = transport.data(request(servers.http.url(row.path), deadlines), {});
      ASSERT_FALSE(reply.has_value());
      error = reply.error();
    } else {
      auto stream = transport.lines(request(servers.http.url(row.path), deadlines), {});
      while (stream && !error) {
        auto line = stream->next();
        if (!line) error = line.error();
        else ASSERT_TRUE(line->has_value()) << "the stream ended without an error";
      }
      if (!stream) error = stream.error();
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, missed(row.code)) << error->detail;
    EXPECT_EQ(error->missedDeadline(), row.code);
    EXPECT_LT(Clock::now() - start, row.within);
  }

  // A reply that keeps inside its deadlines arrives whole.
  auto stream = transport.lines(request(servers.http.url("/quick"), deadlines), {});
  ASSERT_TRUE(stream.has_value());
  int lines = 0;
  for (;;) {
    auto line = stream->next();
    ASSERT_TRUE(line.has_value()) << line.error().detail;
    if (!*line) break;
    ++lines;
  }
  EXPECT_EQ(lines, 10);
}

// An idle limit shorter than the deadlines used to end a silent or stalled
// reply first, as a plain "curl 28"; now each ends at its deadline with its
// code, and the idle limit still ends a wait no deadline watches.
TEST(RequestDeadlines, AShorterIdleLimitNeverHidesADeadline) {
  MisbehavingServers servers;
  ASSERT_TRUE(servers.started);
  const HTTPDeadlines deadlines{0.8, 0.8, 5};
  const OpenAIClientError idle = OpenAIClientError::transport(OpenAIClientError::curlDomain, 28);
  struct Row {
    const char* what;
    std::string path;
    bool asLines;
    std::optional<HTTPDeadlines> deadlines;
    OpenAIClientError expected;
    std::chrono::milliseconds atLeast;
  };
  const Row rows[] = {
      {"nothing at all, as lines", "/silent", true, deadlines, missed(OpenAIClientError::noFirstByte, deadlines), 700ms},
      {"nothing at all, as a whole body", "/silent", false, deadlines, missed(OpenAIClientError::noFirstByte, deadlines),
       700ms},
      {"a head and then nothing, as lines", "/stall", true, deadlines, missed(OpenAIClientError::stalled, deadlines),
       700ms},
      {"a head and then nothing, as a whole body", "/stall", false, deadlines,
       missed(OpenAIClientError::stalled, deadlines), 700ms},
      {"no deadlines: the idle limit ends the silence", "/silent", false, std::nullopt, idle, 150ms},
      {"no deadlines: the idle limit ends the stall", "/stall", true, std::nullopt, idle, 150ms},
  };
  CurlHTTPTransport transport;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HTTPRequest r = request(servers.http.url(row.path), row.deadlines.value_or(HTTPDeadlines{}));
    r.timeout = 0.2;
    const auto start = Clock::now();
    const auto error = failureReading(transport, r, row.asLines);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, row.expected) << error->detail;
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, 3s);
  }
}

// The client puts its deadlines on every request: a planner's stream, a
// transcription upload.
TEST(RequestDeadlines, ClientRequestsCarryTheEndpointsDeadlines) {
  MisbehavingServers servers;
  ASSERT_TRUE(servers.started);
  auto client = [&](const std::string& path) {
    return OpenAICompatibleClient(servers.http.url(path), std::nullopt, 10, std::make_shared<CurlHTTPTransport>())
        .withDeadlines({0.5, 0.5, 1.5});
  };
  const auto start = Clock::now();
  EXPECT_EQ(client("/trickle").streamedText("planner", {ChatMessage::user({ChatContentPart::text("go")})}, 64).error(),
            missed(OpenAIClientError::stalled));
  EXPECT_EQ(client("/endless").streamedText("planner", {ChatMessage::user({ChatContentPart::text("go")})}, 64).error(),
            missed(OpenAIClientError::tooLong));
  const std::vector<std::uint8_t> audio(16000, 0);
  EXPECT_EQ(client("/silent").transcription(audio, "a.wav", "whisper").error(),
            missed(OpenAIClientError::noFirstByte));
  EXPECT_EQ(client("/silent").chatCompletion("describer", {ChatMessage::user({ChatContentPart::text("what")})}, 64).error(),
            missed(OpenAIClientError::noFirstByte));
  EXPECT_LT(Clock::now() - start, 8s);
}

TEST(RequestDeadlines, LocalEndpointsWaitLongerAndTheFirstByteDeadlineCanBeSet) {
  const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(OpenAICompatibleClient::defaultDeadlines("http://127.0.0.1:8080/v1", none), (HTTPDeadlines{60, 60, 600}));
  EXPECT_EQ(OpenAICompatibleClient::defaultDeadlines("http://LOCALHOST:11434/v1", none), (HTTPDeadlines{60, 60, 600}));
  EXPECT_EQ(OpenAICompatibleClient::defaultDeadlines("https://api.example.com/v1", none), (HTTPDeadlines{30, 30, 300}));
  for (const auto& [value, expected] : std::vector<std::pair<std::string, double>>{
           {"120", 120}, {"2.5", 2.5}, {"0", 60}, {"-5", 60}, {"soon", 60}, {"", 60}, {"90s", 60}}) {
    SCOPED_TRACE(value);
    const auto environment = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "ORVANE_MODEL_FIRST_BYTE_SECONDS") return value;
      return std::nullopt;
    };
    EXPECT_EQ(OpenAICompatibleClient::defaultDeadlines("http://[::1]:8080/v1", environment).firstByte, expected);
  }
}

}  // namespace
}  // namespace orvane
