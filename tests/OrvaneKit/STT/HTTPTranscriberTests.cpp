/*
 * Runs HTTPTranscriber against a real HTTP server on the loopback interface and checks the upload
 * it sends, the text it returns and the errors it reports. The fixture writes a small recording,
 * serve() installs one canned reply and starts the server, and transcriber() builds an engine
 * pointed at a given base URL. The handler copies what it gets into received_, which the test
 * reads back under the same mutex once transcribe() has returned. Tests that need a reply must
 * call serve() before transcribe().
 */
#include "OrvaneKit/STT/HTTPTranscriber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// What the handler saw of the latest upload. The handler runs on a server thread while the test
// thread waits in transcribe(), so both sides take the mutex before touching the other fields.
struct Received {
  std::mutex mutex;
  int requests = 0;
  std::string contentType;
  std::string model;
  std::string filename;
  std::string fileBytes;
};

class HTTPTranscriberTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from sharing a recording; tests
    // within one process reuse the path in turn.
    recording_ = fs::temp_directory_path() / ("orvane-stt-" + std::to_string(::getpid()) + ".wav");
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the test body starts.
    std::ofstream(recording_, std::ios::binary) << "RIFF\x24\0\0\0WAVEfmt fake";
  }
  // Removing a path that is already gone only returns false, so a test may delete the recording
  // itself.
  void TearDown() override { fs::remove(recording_); }

  // Status and body are captured by value because the handler outlives this call. ASSERT_TRUE
  // returns from the enclosing function, which therefore has to return void.
  void serve(int status, std::string body) {
    http_.server().Post("/v1/audio/transcriptions", [this, status, body](const httplib::Request& request,
                                                                         httplib::Response& response) {
      std::lock_guard lock(received_.mutex);
      ++received_.requests;
      received_.contentType = request.get_header_value("Content-Type");
      if (request.has_file("model")) received_.model = request.get_file_value("model").content;
      if (request.has_file("file")) {
        const auto file = request.get_file_value("file");
        received_.filename = file.filename;
        received_.fileBytes = file.content;
      }
      response.status = status;
      response.set_content(body, "application/json");
    });
    ASSERT_TRUE(http_.start());
  }

  HTTPTranscriber transcriber(const std::string& base) {
    return HTTPTranscriber(SpeechBackend::localAPI,
                           OpenAICompatibleClient(base, std::nullopt, 30, std::make_shared<CurlHTTPTransport>()),
                           "whisper-1");
  }

  fs::path recording_;
  test::LoopbackHTTPServer http_;
  Received received_;
};

TEST_F(HTTPTranscriberTest, UploadsTheRecordingAndTrimsTheReply) {
  // Inside the raw string, \n stays a JSON escape and becomes a newline only when parsed, so
  // trimming has to strip a newline as well as blanks: ten characters come down to five.
  serve(200, R"({"text":"  hello  \n"})");
  auto engine = transcriber(http_.url("/v1"));
  EXPECT_TRUE(engine.prepare({}));
  const auto text = engine.transcribe({recording_, 1.0}, {});
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, "hello");
  std::lock_guard lock(received_.mutex);
  EXPECT_EQ(received_.requests, 1);
  // Only the start of the boundary is compared; the rest may differ between requests.
  EXPECT_NE(received_.contentType.find("multipart/form-data; boundary=orvane-"), std::string::npos)
      << received_.contentType;
  EXPECT_EQ(received_.model, "whisper-1");
  // The upload carries the last path component, without the directory.
  EXPECT_EQ(received_.filename, recording_.filename().string());
  std::ifstream in(recording_, std::ios::binary);
  EXPECT_EQ(received_.fileBytes, std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_TRUE(fs::exists(recording_)) << "the engine never deletes the recording";
}

TEST_F(HTTPTranscriberTest, BlankRepliesAreEmptyText) {
  serve(200, R"({"text":" \n\t "})");
  // No prepare() here: transcribe() has to work without it.
  const auto text = transcriber(http_.url("/v1")).transcribe({recording_, 1.0}, {});
  ASSERT_TRUE(text.has_value());
  // Silence is a successful result with empty text, not an error.
  EXPECT_EQ(*text, "");
}

TEST_F(HTTPTranscriberTest, AnUnauthorisedReplyIsAnHTTPError) {
  serve(401, R"({"error":"no"})");
  const auto text = transcriber(http_.url("/v1")).transcribe({recording_, 1.0}, {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().domain, "OpenAIClientError");
  // The HTTP status doubles as the error code.
  EXPECT_EQ(text.error().code, 401);
  EXPECT_NE(text.error().localizedDescription().find("answered with HTTP status 401 (the API key was refused)"),
            std::string::npos)
      << text.error().localizedDescription();
}

TEST_F(HTTPTranscriberTest, AClosedPortSaysItCouldNotConnectToTheHostAndPort) {
  // No server is started; the message is compared whole, so neither the scheme nor the /v1 path
  // may appear in it.
  const std::string where = "127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort());
  const auto text = transcriber("http://" + where + "/v1").transcribe({recording_, 1.0}, {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().localizedDescription(), "could not connect to " + where);
}

TEST_F(HTTPTranscriberTest, AReplyThatIsNoTranscriptIsSaidInWords) {
  // Status 200 makes the body the only thing that can fail here.
  serve(200, "<html>proxy error</html>");
  const auto text = transcriber(http_.url("/v1")).transcribe({recording_, 1.0}, {});
  ASSERT_FALSE(text.has_value());
  const std::string message = text.error().localizedDescription();
  EXPECT_NE(message.find("answered with something that is not a transcript"), std::string::npos) << message;
  EXPECT_EQ(message.find("malformed"), std::string::npos) << message;
}

TEST_F(HTTPTranscriberTest, ADeletedRecordingFailsWithoutARequest) {
  serve(200, R"({"text":"x"})");
  // The server is up and would answer, so the zero count below shows that the missing file is
  // noticed before anything is sent.
  fs::remove(recording_);
  const auto text = transcriber(http_.url("/v1")).transcribe({recording_, 1.0}, {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().domain, "file");
  std::lock_guard lock(received_.mutex);
  EXPECT_EQ(received_.requests, 0);
}

// prepare() returns true with nobody listening, so an unreachable server shows up only at
// transcribe().
TEST(HTTPTranscriber, PrepareIsTrueEvenForAClosedPort) {
  HTTPTranscriber engine(SpeechBackend::remoteAPI,
                         OpenAICompatibleClient("http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort()),
                                                std::nullopt, 30, std::make_shared<CurlHTTPTransport>()),
                         "m");
  EXPECT_TRUE(engine.prepare({}));
  EXPECT_EQ(engine.backend(), SpeechBackend::remoteAPI);
}

TEST(NoTranscriber, NeverReadyAndRecognisesNothing) {
  NoTranscriber engine(SpeechBackend::whisperKit);
  EXPECT_FALSE(engine.prepare({}));
  // Even a path that does not exist yields empty text instead of an error.
  const auto text = engine.transcribe({"/nonexistent/file.wav", 1.0}, {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
  EXPECT_EQ(engine.backend(), SpeechBackend::whisperKit);
}

}  // namespace
}  // namespace orvane
