/*
 * Exercises the Whisper, Parakeet and Nemotron adapters through prepare, transcribe, unload and
 * reload. Up to the last test they run over fake engines, which record what they are asked for and
 * fail when told to, so a test acts on the adapter and then reads the fake's records and the
 * captured log lines to count loads. The last test puts the live engines under the adapters and
 * points them at a loopback hub, which checks the real request paths and target folders. The order
 * of calls matters throughout: a failure planted in a fake shows only at the next load, so the
 * model has to be unloaded first.
 */
#include "OrvaneSTT/OnDeviceTranscribers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/OrvaneSTT/FakeSpeechEngines.h"
#include "tests/OrvaneSTT/SpeechTestAudio.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using test::FakeParakeetEngine;
using test::FakeWhisperEngine;
using test::LogCapture;
namespace fs = std::filesystem;

// The fakes are handed this path and the expected folders are built from it. The test with live
// engines uses a scratch folder instead, since those create directories.
const fs::path models = "/data/orvane/models";
const CapturedAudio someAudio{"/tmp/orvane-stt-x.wav", 1.0};

TEST(SherpaWhisperTranscriber, PreparesOnceAndJoinsResults) {
  LogCapture logs;
  auto engine = std::make_shared<FakeWhisperEngine>();
  SherpaWhisperTranscriber whisper("base", engine, models);
  EXPECT_EQ(whisper.backend(), SpeechBackend::whisperKit);
  ASSERT_TRUE(whisper.prepare({}));
  // The second prepare has to succeed without building anything: one recorded configuration and
  // one ready line show that the first instance was kept.
  ASSERT_TRUE(whisper.prepare({}));
  ASSERT_EQ(engine->configurations.size(), 1u);
  EXPECT_EQ(engine->configurations[0], (WhisperEngineConfiguration{"base", models, true, true}));
  EXPECT_EQ(logs.messages("stt.whisper"), std::vector<std::string>{"whisper model ready: base"});

  struct Row {
    std::vector<std::string> results;
    std::string text;
  };
  // Results are joined with one space and the ends are trimmed afterwards. " Hello" and " world."
  // become " Hello  world.", of which only the leading space goes, so the double space inside
  // stays. No results at all give an empty text, not an error.
  const Row rows[] = {{{" Hello", " world."}, "Hello  world."}, {{}, ""}, {{"one\n"}, "one"}, {{"a", "b"}, "a b"}};
  for (const Row& row : rows) {
    // The adapter goes on using the instance that prepare made, so changing that instance steers
    // the next transcription without a reload.
    engine->instances.back()->results = row.results;
    EXPECT_EQ(whisper.transcribe(someAudio, {}), row.text);
  }
  EXPECT_EQ(engine->instances.back()->paths.back(), someAudio.fileURL);
}

TEST(SherpaWhisperTranscriber, TheChosenLanguageReachesTheModelAndANewOneReloadsIt) {
  auto engine = std::make_shared<FakeWhisperEngine>();
  SherpaWhisperTranscriber whisper("base", engine, models);
  whisper.setLanguage("fr_FR.UTF-8");
  ASSERT_TRUE(whisper.prepare({}));
  whisper.setLanguage("fr-CA");  // the same language: the model stays
  EXPECT_TRUE(whisper.isLoaded());
  // "auto" differs from the loaded "fr", so the model is dropped at once and not at the next
  // transcription. The prepare that follows then builds a second configuration, whose language is
  // empty.
  whisper.setLanguage("auto");
  EXPECT_FALSE(whisper.isLoaded());
  ASSERT_TRUE(whisper.prepare({}));
  ASSERT_EQ(engine->configurations.size(), 2u);
  // The locale is cut down to its language before it reaches the engine. That is why fr_FR.UTF-8
  // and fr-CA count as the same choice above.
  EXPECT_EQ(engine->configurations[0].language, "fr");
  EXPECT_EQ(engine->configurations[1].language, "");
}

TEST(SherpaWhisperTranscriber, TranscribingUnpreparedLoadsFirstOrFails) {
  LogCapture logs;
  auto engine = std::make_shared<FakeWhisperEngine>();
  SherpaWhisperTranscriber whisper("base", engine, models);
  // Nothing was prepared here. The transcription loads the model itself and leaves it loaded for
  // the next call.
  EXPECT_EQ(whisper.transcribe(someAudio, {}), "hello");
  EXPECT_TRUE(whisper.isLoaded());

  whisper.unload({});
  EXPECT_FALSE(whisper.isLoaded());
  // The queued failure is spent on one load, as the prepare further down succeeds with the same
  // fake. The caller gets the adapter's general error with code -1, while the cause, "no network",
  // is found in the log line.
  engine->failures.push_back(TranscriptionError::make("OnDeviceEngine", 7, "no network"));
  auto failed = whisper.transcribe(someAudio, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TranscriptionError::make("WhisperKitTranscriber", -1, "Whisper model not loaded"));
  EXPECT_EQ(logs.count("whisper load failed: no network"), 1u);

  // An engine error passes through unchanged.
  ASSERT_TRUE(whisper.prepare({}));
  engine->instances.back()->failure = TranscriptionError::make("Engine", 3, "decode failed");
  EXPECT_EQ(whisper.transcribe(someAudio, {}).error(), TranscriptionError::make("Engine", 3, "decode failed"));
}

TEST(SherpaWhisperTranscriber, UnloadLogsEvenWhenNothingWasLoadedAndSparesARunningTranscription) {
  LogCapture logs;
  auto engine = std::make_shared<FakeWhisperEngine>();
  // The fake waits on this mutex inside its transcription, after it has counted the entry, so a
  // test can hold a call halfway.
  std::mutex hold;
  engine->hold = &hold;
  SherpaWhisperTranscriber whisper("base", engine, models);
  whisper.unload({});
  EXPECT_EQ(logs.count("whisper model unloaded after idle"), 1u);

  ASSERT_TRUE(whisper.prepare({}));
  // Locked after the prepare and before the worker starts, so the worker is certain to stop inside
  // the instance until the unlock below.
  std::unique_lock held(hold);
  auto running = std::async(std::launch::async, [&] { return whisper.transcribe(someAudio, {}); });
  // Unloaded once the transcription holds its instance, not before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A count of 1 shows that the worker is inside the instance. The deadline ends the loop if it
  // never gets there, and the check after it then reports the failure.
  while (engine->instances.back()->entered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(engine->instances.back()->entered.load(), 1);
  whisper.unload({});
  // The adapter has let go of the model while the worker is still using it. The text that arrives
  // after the unlock shows that the running call kept its instance alive.
  EXPECT_FALSE(whisper.isLoaded());
  held.unlock();
  EXPECT_EQ(running.get(), "hello");
  EXPECT_EQ(logs.count("whisper model unloaded after idle"), 2u);
}

TEST(SherpaParakeetTranscriber, ModelFoldersAreReRootedBelowTheModelsDirectory) {
  struct Row {
    fs::path defaultDirectory;
    std::optional<fs::path> applicationSupport;
    fs::path expected;
  };
  // What lies below the application support folder is moved below the models folder. A default
  // folder outside it, or no application support folder at all, leaves the path as it is. The
  // doubled slash matters because a remainder of "/x/..." would be absolute, and joining an
  // absolute path replaces the left side, which would lose the models folder.
  const Row rows[] = {
      {"/home/u/.local/share/a/b/models--orvane--parakeet", fs::path("/home/u/.local/share"),
       models / "a/b/models--orvane--parakeet"},
      {"/home/u/.local/share//x/models--orvane--parakeet", fs::path("/home/u/.local/share"),
       models / "x/models--orvane--parakeet"},
      {"/opt/speech/models--orvane--parakeet", fs::path("/home/u/.local/share"), "/opt/speech/models--orvane--parakeet"},
      {"/home/u/.local/share/x", std::nullopt, "/home/u/.local/share/x"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SherpaParakeetTranscriber::reRooted(row.defaultDirectory, row.applicationSupport, models),
              row.expected)
        << row.defaultDirectory;
  }
  auto engine = std::make_shared<FakeParakeetEngine>();
  SherpaNemotronTranscriber nemotron(1120, engine, models, fs::path("/home/u/.local/share"));
  SherpaParakeetTranscriber parakeet(engine, models, fs::path("/home/u/.local/share"));
  EXPECT_EQ(parakeet.modelDirectory(), models / "orvane-speech/models--orvane--parakeet");
  // Nemotron's directory stops at the engine folder, while Parakeet's goes on to the model's own
  // folder. The Nemotron recogniser is given the parent and finds its folder below it.
  EXPECT_EQ(nemotron.modelDirectory(), models / "orvane-speech");
}

TEST(SherpaParakeetTranscriber, PreparesOnceTrimsAndReportsALoadFailure) {
  LogCapture logs;
  auto engine = std::make_shared<FakeParakeetEngine>();
  SherpaParakeetTranscriber parakeet(engine, models, fs::path("/home/u/.local/share"));
  EXPECT_EQ(parakeet.backend(), SpeechBackend::fluidAudio);
  EXPECT_EQ(parakeet.transcribe(someAudio, {}), "parakeet text");
  // The transcription above has already loaded the model, so this prepare must add neither a
  // download nor a recogniser.
  ASSERT_TRUE(parakeet.prepare({}));
  EXPECT_EQ(engine->downloads, std::vector<fs::path>{models / "orvane-speech/models--orvane--parakeet"});
  ASSERT_EQ(engine->recognizerConfigurations.size(), 1u);
  EXPECT_EQ(engine->recognizerConfigurations[0], ParakeetRecognizerConfiguration{});
  EXPECT_EQ(engine->recognizerConfigurations[0].streamingThresholdSamples, 480000);
  EXPECT_EQ(logs.count("fluidaudio (parakeet) model ready"), 1u);

  parakeet.unload({});
  parakeet.unload({});
  EXPECT_EQ(logs.count("fluidaudio (parakeet) model unloaded after idle"), 2u);
  // Planted after the unload, since a loaded model would not ask for a download again.
  engine->downloadFailure = TranscriptionError::make("Hub", 404, "not found");
  EXPECT_EQ(parakeet.transcribe(someAudio, {}).error(),
            TranscriptionError::make("FluidAudioTranscriber", -1, "FluidAudio model not loaded"));
  EXPECT_EQ(logs.count("fluidaudio load failed: not found"), 1u);
}

TEST(SherpaNemotronTranscriber, StreamsEachRecordingOnItsOwn) {
  LogCapture logs;
  test::ScratchFolder scratch;
  const auto first = test::writeTone(scratch / "a.wav", 48000, 2, 4800);
  const auto second = test::writeTone(scratch / "b.wav", 16000, 1, 1600);
  auto engine = std::make_shared<FakeParakeetEngine>();
  SherpaNemotronTranscriber nemotron(1120, engine, models, fs::path("/home/u/.local/share"));
  EXPECT_EQ(nemotron.backend(), SpeechBackend::nemotron);
  // 4800 stereo frames are 9600 samples, and the fake names its text after the samples it was fed.
  // The mono file then gives 1600 and not 11200, so the count starts anew for the second
  // recording.
  EXPECT_EQ(nemotron.transcribe({first, 0.1}, {}), "words9600");
  EXPECT_EQ(nemotron.transcribe({second, 0.1}, {}), "words1600");
  // Two recordings but one ready line and one entry in the chunk list: the recogniser is reused
  // and only its stream is renewed.
  EXPECT_EQ(logs.count("nemotron model ready (1120ms chunks)"), 1u);
  EXPECT_EQ(engine->chunks, std::vector<int>{1120});
  EXPECT_EQ(engine->lastStreaming->loadedInto, std::vector<fs::path>{models / "orvane-speech"});
  // The file's own format reaches the engine: 48 kHz stereo stays so.
  EXPECT_EQ(engine->lastStreaming->fed[0], std::make_tuple(std::size_t{9600}, 48000, 2));

  // No buffer for a recording without frames.
  const auto empty = test::writeTone(scratch / "empty.wav", 16000, 1, 0);
  EXPECT_EQ(nemotron.transcribe({empty, 0}, {}).error(),
            TranscriptionError::make("NemotronTranscriber", -2, "could not allocate audio buffer"));
  // A file that is not audio is the reader's error.
  test::writeText(scratch / "bad.wav", "not audio");
  EXPECT_EQ(nemotron.transcribe({scratch / "bad.wav", 0}, {}).error().domain, "AudioFile");

  nemotron.unload({});
  EXPECT_EQ(logs.count("nemotron model unloaded after idle"), 1u);
  // This shows only because the unload above forces the next transcription to load again.
  engine->nemotronFailure = TranscriptionError::make("Hub", 1, "gone");
  EXPECT_EQ(nemotron.transcribe({first, 0.1}, {}).error(),
            TranscriptionError::make("NemotronTranscriber", -1, "Nemotron model not loaded"));
  EXPECT_EQ(logs.count("nemotron load failed: gone"), 1u);
}

TEST(OnDeviceEnginesOfThisBuild, FetchFromTheHubOfHFEndpointIntoTheModelFolders) {
  test::LoopbackHTTPServer hub;
  std::vector<std::string> paths;
  std::mutex lock;
  hub.server().Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    // The handler runs on a thread of the server, so the list is filled and later read under the
    // same lock.
    std::lock_guard guard(lock);
    paths.push_back(request.path);
    response.status = 404;
  });
  ASSERT_TRUE(hub.start());
  test::ScratchFolder scratch;
  ::setenv("HF_ENDPOINT", (hub.baseURL() + "/").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  LogCapture logs;
  SherpaWhisperTranscriber whisper("base", liveWhisperEngine(), scratch / "models");
  EXPECT_FALSE(whisper.prepare({}));
  auto parakeet = liveParakeetEngine();
  EXPECT_EQ(parakeet->defaultParakeetDirectory(), scratch / "data/orvane-speech/models--orvane--parakeet");
  // The engine's default folder lies under scratch/data, and this adapter moves it to the same
  // place under scratch/models.
  SherpaNemotronTranscriber nemotron(1120, parakeet, scratch / "models", scratch / "data");
  EXPECT_FALSE(nemotron.prepare({}));
  ::unsetenv("HF_ENDPOINT");
  ::unsetenv("XDG_DATA_HOME");

  const std::string whisperURL = hub.url("/csukuangfj/sherpa-onnx-whisper-base/resolve/main/base-encoder.int8.onnx");
  EXPECT_EQ(logs.count("whisper load failed: could not download base-encoder.int8.onnx: HTTP 404 from " +
                       whisperURL),
            1u);
  std::lock_guard guard(lock);
  // Two loads failed with one request each, so the first 404 ends a load and the rest of the set
  // is not asked for.
  ASSERT_EQ(paths.size(), 2u);
  // The endpoint was set with a trailing slash, yet the path begins with a single one.
  EXPECT_EQ(paths[1],
            "/csukuangfj/sherpa-onnx-nemotron-speech-streaming-en-0.6b-1120ms-int8-2026-04-25/resolve/main/"
            "encoder.int8.onnx");
  // The model folders are created before the transfer, so they exist although nothing was fetched.
  EXPECT_TRUE(fs::is_directory(scratch / "models/models--orvane--whisper"));
  EXPECT_TRUE(fs::is_directory(scratch / "models/orvane-speech/models--orvane--nemotron"));
}

}  // namespace
}  // namespace orvane
