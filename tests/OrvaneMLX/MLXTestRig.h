/*
 * Surrounds an MLX transport with things a test controls: a scratch directory tree, a fake
 * environment and runtime, a clock set by hand and a pipe that catches trace output. `make` wires
 * them into the transport's services, after which tests steer and inspect the transport through
 * the rig's public members. The transport borrows the recorder, the pipe's write end and the
 * clock, so it must be destroyed before its rig.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/support/FakeVLMRuntime.h"

namespace orvane::test {

// Waits until `predicate` holds, polling; false after 10 s.
template <class Predicate>
bool eventually(Predicate predicate) {
  // The steady clock is not moved by changes to the system time, so the limit holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A transport over the fake runtime with its own models folder, temporary
// folder, environment, trace pipe and clock.
class MLXRig {
public:
  MLXRig() {
    std::filesystem::create_directories(scratch / "models");
    std::filesystem::create_directories(scratch / "tmp");
    int fds[2];
    // Non-blocking mode lets `takeTrace` stop at an empty pipe where it would otherwise wait for a
    // writer. If the call fails, both descriptors stay at -1 and the destructor leaves them alone.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      traceRead_ = fds[0];
      traceWrite_ = fds[1];
    }
    recorder = std::make_unique<AgentVerbose::TurnRecorder>(environment.lookup(), scratch / "turns", codec);
  }
  ~MLXRig() {
    if (traceRead_ >= 0) ::close(traceRead_);
    if (traceWrite_ >= 0) ::close(traceWrite_);
  }

  std::filesystem::path models() const { return scratch / "models"; }
  std::filesystem::path tmp() const { return scratch / "tmp"; }

  // An empty `prefixCache` leaves the choice to the environment, and an empty `expectedBytes`
  // leaves the size to the catalogue. The default of 0 makes a single byte on disk enough for the
  // model to count as available.
  std::unique_ptr<MLXInferenceTransport> make(std::string modelID = "org/model",
                                              std::optional<bool> prefixCache = false,
                                              std::optional<std::int64_t> expectedBytes = 0) {
    MLXTransportServices services;
    services.runtime = runtime;
    services.downloader = std::make_shared<UnusedDownloader>();
    services.tokenizerLoader = std::make_shared<UnusedTokenizerLoader>();
    services.codec = codec;
    // The two folders are captured by value, while the clock below captures the rig itself so that
    // later changes to `now` are seen.
    services.modelsDirectory = [root = models()] { return root; };
    services.temporaryDirectory = [folder = tmp()]() -> std::optional<std::filesystem::path> { return folder; };
    services.environment = environment.lookup();
    services.recorder = recorder.get();
    services.traceDescriptor = traceWrite_;
    services.expectedBytes = expectedBytes;
    services.clock = [this] { return now; };
    return std::make_unique<MLXInferenceTransport>(std::move(modelID), "mlx", prefixCache, std::move(services));
  }

  // Puts `bytes` of model blob into the hub folder of `modelID`.
  void putOnDisk(const std::string& org = "org", const std::string& name = "model", std::int64_t bytes = 100,
                 const std::string& blob = "blob") {
    // With the defaults the file is models/hub/models--org--model/blobs/blob. A different `blob`
    // name adds a second file beside the first.
    sparseFile(models() / "hub" / ("models--" + org + "--" + name) / "blobs" / blob, bytes);
  }

  std::vector<std::uint8_t> png(int width = 64, int height = 48, std::uint8_t red = 200) const {
    return *codec->encode(solidImage(width, height, red, 10, 10));
  }

  WireRequest request(std::string system, std::string user, bool withImage = true) const {
    WireRequest request;
    request.systemPrompt = std::move(system);
    request.userText = std::move(user);
    if (withImage) request.image = png();
    request.maxTokens = 128;
    return request;
  }

  // Everything written to the trace since the last call.
  std::string takeTrace() {
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(traceRead_, buffer, sizeof buffer);
      // Zero means that the write end is closed; a negative result includes the ordinary case of a
      // pipe with nothing left in it.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::vector<std::filesystem::path> tmpFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(tmp())) files.push_back(entry.path());
    // Directory iteration has no specified order, so sorting keeps comparisons with a fixed list
    // stable.
    std::sort(files.begin(), files.end());
    return files;
  }

  ScratchFolder scratch;
  FakeEnvironment environment;
  std::shared_ptr<LibpngImageCodec> codec = std::make_shared<LibpngImageCodec>();
  std::shared_ptr<FakeVLMRuntime> runtime = std::make_shared<FakeVLMRuntime>();
  std::unique_ptr<AgentVerbose::TurnRecorder> recorder;
  // Time stands still until a test moves it, so idle periods cost no waiting.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));

private:
  int traceRead_ = -1;
  int traceWrite_ = -1;
};

}  // namespace orvane::test
