#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/STT/AudioCapturing.h"
#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/STT/TextInserting.h"
#include "OrvaneKit/STT/Transcribing.h"

namespace orvane::test {

// A microphone that records nothing real: start() writes a small file into
// `folder` (the fixture recording), levels are pushed by the test, and
// stopAndFinalize() hands the file out. Counts every call.
class FakeCapture final : public AudioCapturing {
public:
  explicit FakeCapture(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }

  bool startResult = true;
  // Why a refused start failed, and why a capture was cut short; none by default.
  std::optional<CaptureStartFailure> startFailure;
  std::optional<CaptureStartFailure> interruption;
  bool recordsSomething = true;  // false: stopAndFinalize finds nothing
  double duration = 1.5;
  std::optional<CaptureAudioFormat> format = CaptureAudioFormat{16000, 1, 32, true, "Fake mic"};
  std::string fixtureBytes = "RIFF fake wav";

  bool start() override {
    std::lock_guard lock(mutex_);
    ++starts;
    if (!startResult || running_) return false;
    running_ = true;
    firstFired_ = false;
    current_ = folder_ / ("orvane-stt-fake-" + std::to_string(starts) + ".wav");
    std::ofstream(*current_, std::ios::binary) << fixtureBytes;
    changed_.notify_all();
    return true;
  }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
    std::lock_guard lock(mutex_);
    ++stops;
    if (!running_) return std::nullopt;
    running_ = false;
    auto path = std::exchange(current_, std::nullopt);
    changed_.notify_all();
    if (!recordsSomething) {
      std::filesystem::remove(*path);
      return std::nullopt;
    }
    handedOut.push_back(*path);
    return CapturedAudio{*path, duration};
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    ++cancels;
    if (!running_) return;
    running_ = false;
    if (current_) std::filesystem::remove(*current_);
    current_.reset();
    changed_.notify_all();
  }
  std::optional<CaptureAudioFormat> lastFormat() const override { return format; }
  std::optional<CaptureStartFailure> lastStartFailure() const override {
    std::lock_guard lock(mutex_);
    return startResult ? std::nullopt : startFailure;
  }
  std::optional<CaptureStartFailure> lastInterruption() const override {
    std::lock_guard lock(mutex_);
    return interruption;
  }
  void setLevelHandler(LevelHandler handler) override {
    std::lock_guard lock(mutex_);
    levelHandler_ = std::move(handler);
    ++levelHandlerChanges;
  }
  void setOnFirstBuffer(FirstBufferHandler handler) override {
    std::lock_guard lock(mutex_);
    firstBuffer_ = std::move(handler);
  }
  bool isCapturing() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }

  // One buffer of the running capture with its level, as the audio thread would deliver it.
  void deliver(float level) {
    LevelHandler level_;
    FirstBufferHandler first;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      level_ = levelHandler_;
      if (!firstFired_) first = firstBuffer_;
      firstFired_ = true;
    }
    if (first) first();
    if (level_) level_(level);
  }
  bool hasLevelHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(levelHandler_);
  }
  bool waitUntilCapturing(bool capturing, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return running_ == capturing; });
  }
  std::optional<std::filesystem::path> currentFile() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  int starts = 0;
  int stops = 0;
  int cancels = 0;
  int levelHandlerChanges = 0;
  std::vector<std::filesystem::path> handedOut;

private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool firstFired_ = false;
  std::optional<std::filesystem::path> current_;
  LevelHandler levelHandler_;
  FirstBufferHandler firstBuffer_;
};

// A scripted engine. prepare() may be held until release(); transcribe()
// answers the next scripted reply (text or error) and records the file it read.
class FakeTranscriber final : public Transcribing {
public:
  explicit FakeTranscriber(SpeechBackend backend = SpeechBackend::localAPI) : backend_(backend) {}

  SpeechBackend backend() const override { return backend_; }

  bool prepare(std::stop_token) override {
    std::unique_lock lock(mutex_);
    ++prepares;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holdPrepare_; });
    ++preparesFinished;
    return prepareResult;
  }
  void unload(std::stop_token) override {
    std::this_thread::sleep_for(unloadTime);
    std::lock_guard lock(mutex_);
    ++unloads;
  }
  void recordingStarted() override {
    std::lock_guard lock(mutex_);
    ++recordingStarts;
  }
  void recordingDiscarded() override {
    std::lock_guard lock(mutex_);
    ++recordingDiscards;
  }
  void setLanguage(std::optional<std::string> language) override {
    std::lock_guard lock(mutex_);
    languages.push_back(std::move(language));
  }
  std::optional<std::string> prepareFailure() const override {
    std::lock_guard lock(mutex_);
    return failure;
  }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token) override {
    std::lock_guard lock(mutex_);
    ++transcriptions;
    read.push_back(audio);
    fileExistedWhenRead = std::filesystem::exists(audio.fileURL);
    if (replies.empty()) return std::string();
    auto reply = replies.front();
    if (replies.size() > 1) replies.pop_front();
    return reply;
  }

  // Makes prepare() wait until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holdPrepare_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holdPrepare_ = false;
    }
    changed_.notify_all();
  }
  bool waitForPrepares(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return prepares >= count; });
  }

  bool prepareResult = true;
  std::optional<std::string> failure;  // what prepareFailure() says
  std::vector<std::optional<std::string>> languages;  // every setLanguage()
  std::deque<std::expected<std::string, TranscriptionError>> replies;
  int prepares = 0;
  int preparesFinished = 0;
  int unloads = 0;
  std::chrono::milliseconds unloadTime{0};  // how long unload() takes
  int transcriptions = 0;
  int recordingStarts = 0;    // every recordingStarted()
  int recordingDiscards = 0;  // every recordingDiscarded()
  bool fileExistedWhenRead = false;
  std::vector<CapturedAudio> read;

private:
  SpeechBackend backend_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holdPrepare_ = false;
};

// A clipboard in memory that records what happens to it. `contents` is what
// it offers now; `ours` whether it still holds what the injector put there.
class FakePasteboard final : public Pasteboard {
public:
  Contents contents;
  bool ours = false;
  bool acceptsText = true;
  bool pasteRequested = true;  // the target asks for the text
  std::function<void()> duringWait;  // runs while the injector waits (another app copies, …)
  std::vector<std::string> calls;

  Staging saveAndStage(const std::string& text) override {
    calls.push_back("saveAndStage");
    Staging staging{contents, false};
    contents.clear();
    ours = false;
    if (acceptsText) {
      contents = {{"text/plain;charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())}};
      ours = true;
      staging.staged = true;
    }
    return staging;
  }
  bool waitForPasteRequest(std::chrono::nanoseconds, std::stop_token) override {
    calls.push_back("waitForPasteRequest");
    if (duringWait) duringWait();
    return pasteRequested;
  }
  bool restore(const Contents& saved, RestoreCondition condition) override {
    calls.push_back(condition == RestoreCondition::always ? "restore(always)" : "restore(whileOwned)");
    if (condition == RestoreCondition::whileOwned && !ours) return false;
    contents = saved;
    ours = !saved.empty();
    return true;
  }
  bool setText(const std::string& text) override {
    calls.push_back("setText");
    if (!acceptsText) return false;
    contents = {{"text/plain;charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())}};
    ours = true;
    return true;
  }
  std::string text() const {
    for (const auto& target : contents) {
      if (target.type.starts_with("text/plain")) return std::string(target.data.begin(), target.data.end());
    }
    return {};
  }
};

class FakePastePoster final : public PasteKeystrokePosting {
public:
  bool result = true;
  int posts = 0;
  std::vector<PasteChord> chords;
  std::function<void()> onPost;
  bool postPaste(PasteChord chord) override {
    ++posts;
    chords.push_back(chord);
    if (onPost) onPost();
    return result;
  }
};

// A focused text element: records what is set and shows `before` as the
// text before its caret (none: it does not show its text).
class FakeFocusedText final : public FocusedTextSetting {
public:
  bool result = true;
  std::vector<std::string> texts;
  std::optional<std::string> before;
  bool setFocusedSelectedText(const std::string& text) override {
    texts.push_back(text);
    return result;
  }
  std::optional<std::string> textBeforeCaret() override { return before; }
};

// The focused window as scripted.
class FakeFocusedWindow final : public FocusedWindowReading {
public:
  std::optional<FocusedWindow> window;
  std::optional<FocusedWindow> focusedWindow() override { return window; }
};

// A key typist that records every text and answers as scripted.
class FakeTypist final : public KeystrokeTyping {
public:
  bool result = true;
  std::vector<std::string> texts;
  bool typeText(const std::string& text, std::stop_token) override {
    texts.push_back(text);
    return result;
  }
};

// An inserter that records every text and answers as scripted.
class RecordingInserter final : public TextInserting {
public:
  bool result = true;
  bool insert(const std::string& text, std::stop_token) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    changed_.notify_all();
    return result;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool waitForTexts(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return texts_.size() >= count; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

}  // namespace orvane::test
