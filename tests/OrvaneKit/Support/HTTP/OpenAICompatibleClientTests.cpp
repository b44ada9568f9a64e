#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;

const std::string kKey = "sk-test-123";

std::vector<ChatMessage> messages() {
  return {ChatMessage::system("Describe."), ChatMessage::user({ChatContentPart::text("What is on screen?")})};
}

std::string completion(std::string_view content) {
  return R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)" + std::string(content) + "}}]}";
}

std::string sse(std::string_view content) {
  return R"(data: {"choices":[{"delta":{"content":")" + std::string(content) + R"("}}]})";
}

// Everything a handler saw of the requests it served.
struct Capture {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> bodies;
  std::vector<std::optional<std::string>> authorizations;
  std::vector<std::string> contentTypes;

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    paths.push_back(req.path);
    bodies.push_back(req.body);
    authorizations.push_back(req.has_header("Authorization") ? std::optional(req.get_header_value("Authorization"))
                                                             : std::nullopt);
    contentTypes.push_back(req.get_header_value("Content-Type"));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return paths.size();
  }
};

// A server answering every chat and transcription request with a fixed reply.
struct Endpoint {
  LoopbackHTTPServer http;
  Capture capture;
  std::string reply = completion(R"("ok")");
  int status = 200;

  explicit Endpoint(std::string host = "127.0.0.1") : http(std::move(host)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      capture.record(req);
      res.status = status;
      res.set_content(reply, "application/json");
    };
    http.server().Post(R"(/.*)", handler);
  }
  bool start() { return http.start(); }
  OpenAICompatibleClient client(std::string base, std::optional<std::string> key = kKey) const {
    return OpenAICompatibleClient(std::move(base), std::move(key), 30, CurlHTTPTransport::shared());
  }
};

TEST(OpenAICompatibleClientTest, PathsAreAppendedToTheBaseURL) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  const std::string base = endpoint.http.baseURL();
  for (const char* suffix : {"/v1", "/v1/", ""}) {
    ASSERT_TRUE(endpoint.client(base + suffix).chatCompletion("m", messages(), 16).has_value()) << suffix;
  }
  EXPECT_EQ(endpoint.capture.paths,
            (std::vector<std::string>{"/v1/chat/completions", "/v1/chat/completions", "/chat/completions"}));
}

TEST(OpenAICompatibleClientTest, PlainCompletionSendsCompactOrderedJSON) {
  Endpoint endpoint;
  endpoint.reply = completion(R"("")");
  ASSERT_TRUE(endpoint.start());
  auto text = endpoint.client(endpoint.http.url("/v1")).chatCompletion("qwen3-vl", messages(), 256);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
  ASSERT_EQ(endpoint.capture.bodies.size(), 1u);
  EXPECT_EQ(endpoint.capture.bodies[0],
            R"({"model":"qwen3-vl","messages":[{"role":"system","content":[{"type":"text","text":"Describe."}]},)"
            R"({"role":"user","content":[{"type":"text","text":"What is on screen?"}]}],"temperature":0,"max_tokens":256})");
  EXPECT_EQ(endpoint.capture.contentTypes[0], "application/json");
}

TEST(OpenAICompatibleClientTest, KeyGoesOnlyOverHttpsOrToALoopbackHost) {
  Endpoint v4;
  Endpoint v6("::1");
  Endpoint elsewhere("127.0.0.2");
  ASSERT_TRUE(v4.start());
  ASSERT_TRUE(v6.start());
  ASSERT_TRUE(elsewhere.start());
  const std::string port = std::to_string(v4.http.port());
  struct Case {
    Endpoint& endpoint;
    std::string base;
    std::optional<std::string> key;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {v4, "http://127.0.0.1:" + port + "/v1", kKey, "Bearer " + kKey},
      {v4, "http://LOCALHOST:" + port + "/v1", kKey, "Bearer " + kKey},
      {v4, "HTTP://localhost:" + port + "/v1", kKey, "Bearer " + kKey},
      {v6, v6.http.baseURL() + "/v1", kKey, "Bearer " + kKey},
      {elsewhere, elsewhere.http.baseURL() + "/v1", kKey, std::nullopt},
      {v4, "http://127.0.0.1:" + port + "/v1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t before = c.endpoint.capture.count();
    auto reply = c.endpoint.client(c.base, c.key).chatCompletion("m", messages(), 8);
    ASSERT_TRUE(reply.has_value()) << c.base;
    ASSERT_EQ(c.endpoint.capture.count(), before + 1) << c.base;
    EXPECT_EQ(c.endpoint.capture.authorizations.back(), c.expected) << c.base;
  }
}

TEST(OpenAICompatibleClientTest, KeyGoesOverHttpsInAnyLetterCase) {
  test::TestCertificateAuthority authority;
  ASSERT_TRUE(authority.ready());
  test::LoopbackHTTPSServer https(authority);
  Capture capture;
  https.server().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    capture.record(req);
    res.set_content(completion(R"("secure")"), "application/json");
  });
  ASSERT_TRUE(https.start());
  const auto transport = std::make_shared<CurlHTTPTransport>(CurlHTTPTransport::Options{authority.caFile()});
  const std::string port = std::to_string(https.port());
  for (const std::string& base : {"https://127.0.0.1:" + port + "/v1", "HTTPS://127.0.0.1:" + port + "/v1"}) {
    const OpenAICompatibleClient client(base, kKey, 30, transport);
    EXPECT_EQ(client.chatCompletion("m", messages(), 8), "secure") << base;
  }
  EXPECT_EQ(capture.authorizations,
            (std::vector<std::optional<std::string>>{"Bearer " + kKey, "Bearer " + kKey}));
}

TEST(OpenAICompatibleClientTest, ErrorStatusesAreNotRetried) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  for (int status : {401, 429, 500}) {
    endpoint.status = status;
    const std::size_t before = endpoint.capture.count();
    auto reply = endpoint.client(endpoint.http.baseURL()).chatCompletion("m", messages(), 8);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), OpenAIClientError::http(status));
    EXPECT_EQ(endpoint.capture.count(), before + 1);
  }
}

TEST(OpenAICompatibleClientTest, UnusableRepliesAreMalformed) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  for (const std::string& reply : {completion("null"), std::string(R"({"choices":[]})"), std::string("not json"),
                                   std::string(R"({"choices":[{"message":{"content":["a"]}}]})")}) {
    endpoint.reply = reply;
    auto text = endpoint.client(endpoint.http.baseURL()).chatCompletion("m", messages(), 8);
    ASSERT_FALSE(text.has_value()) << reply;
    EXPECT_EQ(text.error(), OpenAIClientError::malformedResponse()) << reply;
  }
}

TEST(OpenAICompatibleClientTest, ToolCompletions) {
  Endpoint endpoint;
  endpoint.reply = R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"1","type":"function",)"
                   R"("function":{"name":"left_click","arguments":"{\"coordinate\":[3,4]}"}}]}}]})";
  ASSERT_TRUE(endpoint.start());
  const auto client = endpoint.client(endpoint.http.baseURL());
  const std::vector<JSONCodable> tools = {*JSONCodable::parse(R"({"type":"function","function":{"name":"left_click"}})")};
  auto message = client.chatCompletionWithTools("m", messages(), 32, tools);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->content, std::nullopt);
  ASSERT_TRUE(message->toolCalls.has_value());
  EXPECT_EQ(message->toolCalls->at(0).function.arguments, R"({"coordinate":[3,4]})");
  const auto sent = nlohmann::json::parse(endpoint.capture.bodies.back());
  EXPECT_EQ(sent["tools"], nlohmann::json::parse(R"([{"type":"function","function":{"name":"left_click"}}])"));
  EXPECT_EQ(sent["tool_choice"], "auto");

  endpoint.reply = R"({"choices":[{"message":{}}]})";
  auto bare = client.chatCompletionWithTools("m", messages(), 32, {});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, (ChatCompletionResponse::Choice::Message{std::nullopt, std::nullopt}));
  const auto plain = nlohmann::json::parse(endpoint.capture.bodies.back());
  EXPECT_FALSE(plain.contains("tools"));
  EXPECT_FALSE(plain.contains("tool_choice"));

  endpoint.reply = R"({"choices":[]})";
  EXPECT_EQ(client.chatCompletionWithTools("m", messages(), 32, tools).error(), OpenAIClientError::malformedResponse());
}

// A server whose streamed reply is scripted line by line; the connection stays
// open after the script until the client leaves.
struct StreamingEndpoint {
  LoopbackHTTPServer http;
  Capture capture;
  std::vector<std::string> script;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool holdAfterFirst = false;
  bool keepOpen = true;
  std::atomic<bool> clientLeft = false;

  StreamingEndpoint() {
    http.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      capture.record(req);
      res.set_chunked_content_provider("text/event-stream", [this, step = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
        if (step < script.size()) {
          if (step == 1 && holdAfterFirst && released.wait_for(5s) != std::future_status::ready) return false;
          const std::string line = script[step++] + "\n\n";
          if (!sink.write(line.data(), line.size())) clientLeft = true;
          return !clientLeft;
        }
        if (!keepOpen) {
          sink.done();
          return true;
        }
        // Keep-alive comments until the client goes away.
        std::this_thread::sleep_for(20ms);
        if (!sink.is_writable() || !sink.write(": ping\n\n", 8)) {
          clientLeft = true;
          return false;
        }
        return true;
      });
    });
  }
  OpenAICompatibleClient client() const {
    return OpenAICompatibleClient(http.url("/v1"), kKey, 30, CurlHTTPTransport::shared());
  }
};

std::vector<std::string> collect(TextStream& stream, std::optional<OpenAIClientError>* error = nullptr) {
  std::vector<std::string> deltas;
  for (;;) {
    auto next = stream.next();
    if (!next) {
      if (error) *error = next.error();
      return deltas;
    }
    if (!*next) return deltas;
    deltas.push_back(std::move(**next));
  }
}

TEST(OpenAICompatibleClientTest, StreamStopsAtTheEndMarkerWhileTheServerKeepsTheConnection) {
  StreamingEndpoint endpoint;
  endpoint.script = {sse("Hel"), sse("lo"), "data: [DONE]", sse("ignored")};
  ASSERT_TRUE(endpoint.http.start());
  const auto start = std::chrono::steady_clock::now();
  TextStream stream = endpoint.client().stream("m", messages(), 64);
  std::optional<OpenAIClientError> error;
  EXPECT_EQ(collect(stream, &error), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(error, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  const auto body = nlohmann::json::parse(endpoint.capture.bodies.at(0));
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(endpoint.capture.authorizations.at(0), "Bearer " + kKey);
  EXPECT_NE(endpoint.capture.bodies.at(0).find(R"("temperature":0,"stream":true,"max_tokens":64)"), std::string::npos);
}

TEST(OpenAICompatibleClientTest, DeltasArriveBeforeTheServerFinishes) {
  StreamingEndpoint endpoint;
  endpoint.script = {sse("first"), sse("second"), "data: [DONE]"};
  endpoint.holdAfterFirst = true;
  ASSERT_TRUE(endpoint.http.start());
  TextStream stream = endpoint.client().stream("m", messages(), 64);
  auto first = stream.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "first");
  endpoint.release.set_value();
  EXPECT_EQ(collect(stream), std::vector<std::string>{"second"});
}

TEST(OpenAICompatibleClientTest, StreamWithoutMarkerEndsNormallyAndStreamedTextJoins) {
  StreamingEndpoint endpoint;
  endpoint.script = {": comment", "event: message", sse("a"), sse("b")};
  endpoint.keepOpen = false;
  ASSERT_TRUE(endpoint.http.start());
  auto text = endpoint.client().streamedText("m", messages(), 64);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "ab");
}

TEST(OpenAICompatibleClientTest, ASuccessfulReplyWithoutEventsIsAnErrorThatSaysWhatCame) {
  struct Case {
    std::vector<std::string> script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      // A proxy's error page, sent with status 200.
      {{"<!DOCTYPE html>", "<html><body>Bad gateway: the upstream model server is down</body></html>"},
       "the reply is not an event stream; it begins <!DOCTYPE html>"},
      {{"", "  {\"error\": {\"message\": \"model 'qwen' not found, try pulling it first\"}}"},
       "the reply is not an event stream; it begins {\"error\": {\"message\": \"model 'qwen' not …"},
      // Only comments and fields, never a data line.
      {{": keep-alive", "event: message", "id: 4"}, "the reply had no events"},
  };
  for (const Case& c : cases) {
    StreamingEndpoint endpoint;
    endpoint.script = c.script;
    endpoint.keepOpen = false;
    ASSERT_TRUE(endpoint.http.start());
    TextStream stream = endpoint.client().stream("m", messages(), 8);
    std::optional<OpenAIClientError> error;
    EXPECT_TRUE(collect(stream, &error).empty()) << c.reason;
    EXPECT_EQ(error, OpenAIClientError::malformedResponse(c.reason));
    EXPECT_EQ(endpoint.client().streamedText("m", messages(), 8).error(), OpenAIClientError::malformedResponse(c.reason));
  }
}

TEST(OpenAICompatibleClientTest, StreamedErrorStatusEndsTheStreamBeforeAnyDelta) {
  Endpoint endpoint;
  endpoint.status = 500;
  endpoint.reply = sse("should not be read");
  ASSERT_TRUE(endpoint.start());
  TextStream stream = endpoint.client(endpoint.http.baseURL()).stream("m", messages(), 8);
  std::optional<OpenAIClientError> error;
  EXPECT_TRUE(collect(stream, &error).empty());
  EXPECT_EQ(error, OpenAIClientError::http(500));
}

TEST(OpenAICompatibleClientTest, DroppingTheStreamCancelsTheRequest) {
  StreamingEndpoint endpoint;
  endpoint.script = {sse("one")};
  ASSERT_TRUE(endpoint.http.start());
  {
    TextStream stream = endpoint.client().stream("m", messages(), 64);
    auto first = stream.next();
    ASSERT_TRUE(first.has_value() && first->has_value());
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!endpoint.clientLeft && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(endpoint.clientLeft);
}

// A transport that can only answer whole bodies.
class WholeBodyTransport final : public HTTPTransport {
public:
  std::expected<HTTPDataResponse, OpenAIClientError> data(const HTTPRequest& request, std::stop_token) override {
    lastBody = request.body;
    return HTTPDataResponse{completion(R"("the whole reply")"), HTTPResponse{200, {}, request.url}};
  }
  std::string lastBody;
};

TEST(OpenAICompatibleClientTest, TransportThatCannotStreamYieldsOneDelta) {
  auto transport = std::make_shared<WholeBodyTransport>();
  const OpenAICompatibleClient client("https://api.example.invalid/v1", kKey, 30, transport);
  TextStream stream = client.stream("m", messages(), 8);
  EXPECT_EQ(collect(stream), std::vector<std::string>{"the whole reply"});
  EXPECT_FALSE(nlohmann::json::parse(transport->lastBody).contains("stream"));
  EXPECT_EQ(client.streamedText("m", messages(), 8), "the whole reply");
}

// Records the request it is handed and answers with a fixed body.
class RecordingTransport final : public HTTPTransport {
public:
  explicit RecordingTransport(std::string reply) : reply_(std::move(reply)) {}
  std::expected<HTTPDataResponse, OpenAIClientError> data(const HTTPRequest& request, std::stop_token) override {
    last = request;
    return HTTPDataResponse{reply_, HTTPResponse{200, {}, request.url}};
  }
  std::optional<HTTPRequest> last;

private:
  std::string reply_;
};

std::vector<std::uint8_t> audioOf(std::size_t size) {
  std::vector<std::uint8_t> audio(size);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 7);
  return audio;
}

TEST(OpenAICompatibleClientTest, TranscriptionUploadIsLaidOutByteForByte) {
  auto transport = std::make_shared<RecordingTransport>(R"({"text":" hello world ","language":"en"})");
  const OpenAICompatibleClient client("https://api.example.invalid/v1/", kKey, 30, transport);
  const auto audio = audioOf(512);
  auto text = client.transcription(audio, "dictation.wav", "whisper-1");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, " hello world ");
  ASSERT_TRUE(transport->last.has_value());
  const HTTPRequest& sent = *transport->last;
  EXPECT_EQ(sent.url, "https://api.example.invalid/v1/audio/transcriptions");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.timeout, 30);
  EXPECT_EQ(sent.headers.fields, (std::vector<std::pair<std::string, std::string>>{
                                     {"Content-Type", "multipart/form-data; boundary=orvane-512-boundary"},
                                     {"Authorization", "Bearer " + kKey}}));
  std::string expected =
      "--orvane-512-boundary\r\n"
      "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
      "whisper-1\r\n"
      "--orvane-512-boundary\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n";
  expected.append(reinterpret_cast<const char*>(audio.data()), audio.size());
  expected += "\r\n--orvane-512-boundary--\r\n";
  EXPECT_EQ(sent.body, expected);
}

TEST(OpenAICompatibleClientTest, TranscriptionUploadIsAFormAServerReads) {
  LoopbackHTTPServer http;
  std::mutex mutex;
  std::optional<httplib::Request> seen;
  http.server().Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req;
    res.set_content(R"({"text":"heard"})", "application/json");
  });
  ASSERT_TRUE(http.start());
  // Large enough that libcurl would otherwise wait for "100 Continue".
  const auto audio = audioOf(std::size_t{2} * 1024 * 1024);
  const OpenAICompatibleClient client(http.url("/v1"), kKey, 30, CurlHTTPTransport::shared());
  EXPECT_EQ(client.transcription(audio, "take.wav", "whisper-1"), "heard");
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->get_file_value("model").content, "whisper-1");
    const auto file = seen->get_file_value("file");
    EXPECT_EQ(file.filename, "take.wav");
    EXPECT_EQ(file.content_type, "audio/wav");
    EXPECT_EQ(file.content, std::string(audio.begin(), audio.end()));
    EXPECT_FALSE(seen->has_header("Expect"));
    // No language unless one is asked for; then it is a field of its own.
    EXPECT_FALSE(seen->has_file("language"));
    seen.reset();
  }
  EXPECT_EQ(client.transcription(audioOf(64), "take.wav", "whisper-1", "fr"), "heard");
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->get_file_value("language").content, "fr");
  EXPECT_EQ(seen->get_file_value("model").content, "whisper-1");
}

TEST(OpenAICompatibleClientTest, TranscriptionRefusesValuesThatCouldForgeParts) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  const auto client = endpoint.client(endpoint.http.baseURL());
  const std::vector<std::uint8_t> audio(16);
  struct Case {
    std::string filename, model, field;
  };
  const std::vector<Case> cases = {
      {"a.wav", "whisper\r\n--orvane-16-boundary", "model"},
      {"a.wav", "whisper\n", "model"},
      {"a.wav", "say \"hi\"", "model"},
      {"a\".wav", "whisper", "filename"},
      {"a\r.wav", "whisper", "filename"},
  };
  for (const Case& c : cases) {
    auto text = client.transcription(audio, c.filename, c.model);
    ASSERT_FALSE(text.has_value()) << c.model << c.filename;
    EXPECT_EQ(text.error(), OpenAIClientError::invalidRequest(c.field));
  }
  EXPECT_EQ(endpoint.capture.count(), 0u);
}

TEST(OpenAICompatibleClientTest, TranscriptionReplies) {
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  const auto client = endpoint.client(endpoint.http.baseURL());
  endpoint.reply = R"({"text":""})";
  EXPECT_EQ(client.transcription(std::vector<std::uint8_t>(4), "a.wav", "m"), "");
  endpoint.reply = "";
  EXPECT_EQ(client.transcription(std::vector<std::uint8_t>(4), "a.wav", "m").error(),
            OpenAIClientError::malformedResponse());
}

}  // namespace
}  // namespace orvane
