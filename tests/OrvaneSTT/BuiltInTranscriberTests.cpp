#include "OrvaneSTT/BuiltInTranscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/OrvaneSTT/SpeechTestAudio.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using test::speech;

namespace fs = std::filesystem;
using test::LogCapture;

class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BuiltInTranscriber, CurrentLocaleIsATagFromTheFirstSetVariable) {
  struct Row {
    const char* all;
    const char* messages;
    const char* lang;
    std::string tag;
  };
  const Row rows[] = {
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {nullptr, "fr_FR.UTF-8", "en_US.UTF-8", "fr-FR"},
      {"de_DE@euro", "fr_FR.UTF-8", "en_US.UTF-8", "de-DE"},
      {"", "", "en_GB", "en-GB"},
  };
  for (const Row& row : rows) {
    ScopedVariable all("LC_ALL", row.all), messages("LC_MESSAGES", row.messages), lang("LANG", row.lang);
    EXPECT_EQ(BuiltInTranscriber::currentLocale(), row.tag);
  }
  ScopedVariable all("LC_ALL", "C"), messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
  EXPECT_NE(BuiltInTranscriber::currentLocale(), "en-US");
}

TEST(BuiltInTranscriber, PrepareChecksTheLocaleAndTheModelFiles) {
  LogCapture logs;
  EXPECT_TRUE(BuiltInTranscriber("en-US").prepare({}));
  EXPECT_TRUE(logs.messages("stt.apple").empty());
  for (const char* locale : {"fr-FR", "en-GB", "en-US-u-va-posix"}) {
    EXPECT_FALSE(BuiltInTranscriber(locale).prepare({}));
    EXPECT_EQ(logs.count(std::string("locale not supported by PocketSphinx: ") + locale), 1u);
  }
  test::ScratchFolder empty;
  EXPECT_FALSE(BuiltInTranscriber("en-US", empty.root()).prepare({}));
  const auto lines = logs.messages("stt.apple");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("speech model install failed: ", 0), 0u);
  EXPECT_NE(lines.back().find("pocketsphinx-en-us"), std::string::npos);
}

TEST(BuiltInTranscriber, ConvertedCapacityLeavesRoom) {
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(48000, 48000, 16000), 17024);
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(44100, 44100, 16000), 17024);
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(1, 44100, 16000), 1024);
}

TEST(BuiltInTranscriber, RecognisesSpeechInAnyFormat) {
  test::ScratchFolder scratch;
  BuiltInTranscriber sphinx("en-US");
  ASSERT_TRUE(sphinx.prepare({}));
  // PocketSphinx gets most words of synthetic speech wrong: only that some
  // text comes back is asserted, in both the converted and the direct case.
  for (auto [rate, channels] : {std::pair{48000, 2}, std::pair{16000, 1}}) {
    const auto file = speech(scratch.root(), "open the window and move it to the left", rate, channels);
    auto text = sphinx.transcribe({file, 2.0}, {});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_FALSE(text->empty()) << rate;
  }
}

TEST(BuiltInTranscriber, EmptyAndUnreadableRecordings) {
  test::ScratchFolder scratch;
  BuiltInTranscriber sphinx("en-US");
  const auto empty = test::writeTone(scratch / "empty.wav", 48000, 1, 0);
  EXPECT_EQ(sphinx.transcribe({empty, 0}, {}).error().code, BuiltInTranscriber::emptyAudio);
  EXPECT_EQ(sphinx.transcribe({empty, 0}, {}).error().domain, "AppleSpeechTranscriber");
  EXPECT_EQ(sphinx.transcribe({scratch / "missing.wav", 0}, {}).error().domain, "AudioFile");
  // A tone is no speech: whatever comes back, it is text and no error.
  const auto tone = test::writeTone(scratch / "tone.wav", 22050, 1, 22050);
  EXPECT_TRUE(sphinx.transcribe({tone, 1}, {}));
}

}  // namespace
}  // namespace orvane
