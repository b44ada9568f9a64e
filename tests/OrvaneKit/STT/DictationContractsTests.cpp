/*
 * Pins the value types and the two interfaces that dictation rests on: labels and equality of
 * audio formats, equality of key events and recordings, the default methods of capture and
 * transcription, and the step from a locale setting to a language code. The interface tests use
 * small subclasses that override just the required methods, so the other calls reach the base
 * class.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "OrvaneKit/STT/AudioCapturing.h"
#include "OrvaneKit/STT/CaptureAudioFormat.h"
#include "OrvaneKit/STT/CapturedAudio.h"
#include "OrvaneKit/STT/KeyEvent.h"
#include "OrvaneKit/STT/Transcribing.h"

namespace orvane {
namespace {

TEST(CaptureAudioFormat, LabelsAndSummary) {
  struct Row {
    double rate;
    int channels;
    int depth;
    bool isFloat;
    const char* rateLabel;
    const char* bitrateLabel;
    const char* summary;
  };
  // The bitrate is rate times channels times depth: 48,000 x 1 x 32 is 1,536,000, shown as 1.5
  // Mbps. A rate in whole kilohertz has no decimal, others get one, so 22,050 reads 22.1 kHz. One
  // and two channels have words; other counts, zero included, are shown as a number with "ch".
  const Row rows[] = {
      {48'000, 1, 32, true, "48 kHz", "1.5 Mbps", "48 kHz · mono · 32-bit float · 1.5 Mbps"},
      {44'100, 2, 16, false, "44.1 kHz", "1.4 Mbps", "44.1 kHz · stereo · 16-bit · 1.4 Mbps"},
      {16'000, 1, 16, false, "16 kHz", "256 kbps", "16 kHz · mono · 16-bit · 256 kbps"},
      {16'000, 1, 32, true, "16 kHz", "512 kbps", "16 kHz · mono · 32-bit float · 512 kbps"},
      // Exactly 1,000,000 b/s is the first megabit label.
      {62'500, 1, 16, false, "62.5 kHz", "1.0 Mbps", "62.5 kHz · mono · 16-bit · 1.0 Mbps"},
      // 999,999 b/s stays in kilobits and rounds up to 1000.
      {999'999, 1, 1, false, "1000.0 kHz", "1000 kbps", "1000.0 kHz · mono · 1-bit · 1000 kbps"},
      {8'000, 3, 8, false, "8 kHz", "192 kbps", "8 kHz · 3 ch · 8-bit · 192 kbps"},
      {8'000, 0, 16, false, "8 kHz", "0 kbps", "8 kHz · 0 ch · 16-bit · 0 kbps"},
      {22'050, 6, 24, false, "22.1 kHz", "3.2 Mbps", "22.1 kHz · 6 ch · 24-bit · 3.2 Mbps"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.summary);
    const CaptureAudioFormat format{row.rate, row.channels, row.depth, row.isFloat, "Built-in"};
    EXPECT_EQ(format.sampleRateLabel(), row.rateLabel);
    EXPECT_EQ(format.bitrateLabel(), row.bitrateLabel);
    EXPECT_EQ(format.summary(), row.summary);
    // The raw figure is the exact product; rounding belongs to the labels alone.
    EXPECT_DOUBLE_EQ(format.bitrateBitsPerSecond(), row.rate * row.channels * row.depth);
  }
}

TEST(CaptureAudioFormat, DeviceNameTakesPartInEqualityAndHashing) {
  const CaptureAudioFormat a{48'000, 1, 32, true, "USB mic"};
  CaptureAudioFormat b = a;
  b.deviceName = "Headset";
  CaptureAudioFormat none = a;
  none.deviceName.reset();
  EXPECT_NE(a, b);
  EXPECT_NE(a, none);
  EXPECT_EQ(none, (CaptureAudioFormat{48'000, 1, 32, true, std::nullopt}));
  // The summary leaves the device name out, so two unequal formats can read the same.
  EXPECT_EQ(a.summary(), b.summary());
  const std::unordered_set<CaptureAudioFormat> set{a, b, none, a};
  EXPECT_EQ(set.size(), 3u);
}

TEST(KeyEvent, ReleaseAndModifierChangeAreTheSameEvent) {
  EXPECT_EQ(KeyEvent{}, (KeyEvent{std::nullopt, Modifier()}));
  // Neither event carries a key code, and no other field tells a release from a modifier change,
  // so code that receives one cannot tell which it was.
  const KeyEvent release{std::nullopt, Modifier::control};
  const KeyEvent change{std::nullopt, Modifier::control};
  EXPECT_EQ(release, change);
  EXPECT_NE(release, (KeyEvent{KeyCode::space, Modifier::control}));
}

TEST(CapturedAudio, EqualByPathAndExactDuration) {
  EXPECT_EQ((CapturedAudio{"/tmp/a.wav", 1.5}), (CapturedAudio{"/tmp/a.wav", 1.5}));
  // Durations are compared without tolerance: a difference of 0.0000001 already makes two
  // recordings unequal.
  EXPECT_NE((CapturedAudio{"/tmp/a.wav", 1.5}), (CapturedAudio{"/tmp/a.wav", 1.5000001}));
  EXPECT_NE((CapturedAudio{"/tmp/a.wav", 1.5}), (CapturedAudio{"/tmp/b.wav", 1.5}));
}

// A capture that supplies only the three required operations.
class MinimalCapture final : public AudioCapturing {
public:
  bool start() override { return true; }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override { return std::nullopt; }
  void cancel() override {}
};

TEST(AudioCapturing, DefaultsReportNothingAndIgnoreHandlers) {
  MinimalCapture capture;
  bool called = false;
  // Both handlers set the same flag, so one check at the end covers both setters.
  capture.setLevelHandler([&](float) { called = true; });
  capture.setOnFirstBuffer([&] { called = true; });
  ASSERT_TRUE(capture.start());
  // The base class keeps no state, so this stays false even after start() succeeded. A capture
  // whose callers ask must override it.
  EXPECT_FALSE(capture.isCapturing());
  EXPECT_EQ(capture.lastFormat(), std::nullopt);
  EXPECT_EQ(capture.stopAndFinalize({}), std::nullopt);
  EXPECT_FALSE(called);
}

// An engine without its own unload().
class EchoTranscriber final : public Transcribing {
public:
  SpeechBackend backend() const override { return SpeechBackend::localAPI; }
  bool prepare(std::stop_token) override { return true; }
  // Echoes the file name without opening the file, so the path need not exist. A duration of zero
  // or less takes the error path.
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio& audio, std::stop_token) override {
    if (audio.duration <= 0) return std::unexpected(TranscriptionError::make("EchoTranscriber", -1, "no audio"));
    return audio.fileURL.filename().string();
  }
};

TEST(Transcribing, DefaultUnloadReturnsAndTheEngineStaysUsable) {
  std::shared_ptr<Transcribing> engine = std::make_shared<EchoTranscriber>();
  engine->unload({});
  auto text = engine->transcribe({"/tmp/x.wav", 1}, {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "x.wav");
  auto failure = engine->transcribe({"/tmp/x.wav", 0}, {});
  ASSERT_FALSE(failure.has_value());
  EXPECT_EQ(failure.error(), TranscriptionError::make("EchoTranscriber", -1, "no audio"));
  // The description is the message alone, without the domain or the code.
  EXPECT_EQ(failure.error().localizedDescription(), "no audio");
}

TEST(TranscriptionLanguageCode, TheSettingBecomesTheCodeAModelTakes) {
  // The part before the first separator is kept, trimmed and put in lower case: " DE " gives "de"
  // and "fr_FR.UTF-8" gives "fr". "auto", "C" and "POSIX" name no language and give none. A
  // leading part with anything but letters is refused whole, so f"r is not cut down to "f".
  const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
      {"fr", "fr"},          {"fr-FR", "fr"},      {"fr_FR.UTF-8", "fr"}, {" DE ", "de"},
      {"yue-Hant-HK", "yue"}, {"de@euro", "de"},   {std::nullopt, std::nullopt},
      {"", std::nullopt},    {"auto", std::nullopt}, {"AUTO", std::nullopt}, {"C", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"12", std::nullopt}, {"f\"r", std::nullopt},
  };
  for (const auto& [setting, code] : rows) {
    EXPECT_EQ(transcriptionLanguageCode(setting), code) << setting.value_or("(none)");
  }
}

}  // namespace
}  // namespace orvane
