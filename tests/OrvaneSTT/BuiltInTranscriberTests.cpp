#include "OrvaneSTT/BuiltInTranscriber.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "OrvaneSTT/SpeechBounds.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/OrvaneSTT/SpeechTestAudio.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/WordErrors.h"

namespace orvane {
namespace {

using test::speech;

namespace fs = std::filesystem;
using test::LogCapture;

using test::ScopedVariable;

// The Moonshine set this build records (package weights, the token list the
// build wrote); none of the other folders.
MoonshineFiles::Locations packageOnly() {
  const auto defaults = MoonshineFiles::defaultLocations();
  return {{}, {}, defaults.packageFolder, defaults.packageTokens};
}
const MoonshineFiles::Locations noMoonshine{};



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
      {nullptr, nullptr, "C.UTF-8", "und"},
      {"POSIX", nullptr, "de_DE.UTF-8", "und"},
      {nullptr, nullptr, nullptr, "und"},
  };
  for (const Row& row : rows) {
    ScopedVariable all("LC_ALL", row.all), messages("LC_MESSAGES", row.messages), lang("LANG", row.lang);
    EXPECT_EQ(BuiltInTranscriber::currentLocale(), row.tag) << (row.lang ? row.lang : "(unset)");
  }
}

TEST(BuiltInTranscriber, TheConfiguredLanguageWinsAndOnlyEnglishPrepares) {
  struct Row {
    std::optional<std::string> configured;
    const char* lang;
    bool prepares;
    std::string notice;
  };
  const std::string german = "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 "
                             "Dictation for German.";
  const Row rows[] = {
      {std::nullopt, "C.UTF-8", true, ""},
      {std::nullopt, nullptr, true, ""},
      {std::nullopt, "POSIX", true, ""},
      {std::nullopt, "en_GB.UTF-8", true, ""},
      {std::nullopt, "en_US.UTF-8", true, ""},
      {"", "C.UTF-8", true, ""},
      {"  ", "en_IE.UTF-8", true, ""},
      {"Auto", "C.UTF-8", true, ""},
      {std::nullopt, "de_DE.UTF-8", false, german},
      {"en-US", "de_DE.UTF-8", true, ""},
      {"en_AU.UTF-8", "fr_FR.UTF-8", true, ""},
      {"de", "en_US.UTF-8", false, german},
      {"fr-FR", "C.UTF-8", false,
       "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for French."},
  };
  LogCapture logs;
  for (const Row& row : rows) {
    ScopedVariable all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", row.lang);
    BuiltInTranscriber sphinx(row.configured, noMoonshine);
    const std::string label = row.configured.value_or("(none)") + " / " + (row.lang ? row.lang : "(unset)");
    EXPECT_EQ(sphinx.prepare({}), row.prepares) << label;
    EXPECT_EQ(sphinx.prepareFailure().value_or(""), row.notice) << label;
  }
  EXPECT_EQ(logs.count("locale not supported by PocketSphinx: de"), 1u);

  // A language chosen later applies to the next prepare(), and a success
  // clears the reason.
  ScopedVariable lang("LANG", "C.UTF-8");
  BuiltInTranscriber sphinx(std::nullopt, noMoonshine);
  sphinx.setLanguage("de-AT");
  EXPECT_FALSE(sphinx.prepare({}));
  EXPECT_EQ(sphinx.prepareFailure(), german);
  sphinx.setLanguage(std::nullopt);
  EXPECT_TRUE(sphinx.prepare({}));
  EXPECT_EQ(sphinx.prepareFailure(), std::nullopt);
}

TEST(BuiltInTranscriber, ARefusedLanguageTranscribesNothingOnEitherEngine) {
  // Dictation transcribes even after prepare() said no: neither PocketSphinx,
  // which loads nothing, nor a Moonshine loaded while the language was
  // English may hand back words then.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  const auto file = speech(scratch.root(), "open the window and move it to the left", 16000, 1);
  const std::string french =
      "The built-in recogniser understands English only. Choose Whisper in Settings \u2192 Dictation for French.";
  for (const auto& locations : {noMoonshine, packageOnly()}) {
    BuiltInTranscriber engine(std::nullopt, locations);
    const std::string name(displayName(engine.engine()));
    ASSERT_TRUE(engine.prepare({})) << name;
    ASSERT_TRUE(engine.transcribe({file, 2.0}, {})) << name;
    engine.setLanguage("fr");
    EXPECT_FALSE(engine.prepare({})) << name;
    auto refused = engine.transcribe({file, 2.0}, {});
    ASSERT_FALSE(refused) << name << " typed: " << *refused;
    EXPECT_EQ(refused.error().domain, BuiltInTranscriber::domain);
    EXPECT_EQ(refused.error().code, BuiltInTranscriber::languageNotSupported) << name;
    EXPECT_EQ(refused.error().message, french) << name;
    engine.setLanguage("en-GB");
    EXPECT_TRUE(engine.transcribe({file, 2.0}, {})) << name;
  }
}

TEST(BuiltInTranscriber, RunsMoonshineWhenItsFilesAreFoundAndPocketSphinxWithOneWarningOtherwise) {
  LogCapture logs;
  EXPECT_EQ(BuiltInTranscriber(std::nullopt, packageOnly()).engine(), BuiltInEngine::moonshine);
  // The build wrote the token list, so the app finds Moonshine by itself.
  EXPECT_EQ(BuiltInTranscriber().engine(), BuiltInEngine::moonshine);
  EXPECT_EQ(builtInEngine(), BuiltInEngine::moonshine);
  EXPECT_EQ(displayName(SpeechBackend::appleSpeechAnalyzer), "Moonshine");

  for (int i = 0; i < 3; ++i) EXPECT_EQ(BuiltInTranscriber(std::nullopt, noMoonshine).engine(), BuiltInEngine::pocketSphinx);
  std::size_t warnings = 0;
  for (const auto& line : logs.messages("stt.apple")) warnings += line.starts_with("Moonshine files not found");
  EXPECT_LE(warnings, 1u) << "the fallback is said once per process";
}

// A damaged token list in the models folder used to end the process at the
// first dictation (the library aborts on a token that is not base64). Now
// prepare refuses with the reason, which the indicator shows, and a
// transcription answers with an error.
TEST(BuiltInTranscriber, ADamagedMoonshineTokenListIsRefusedWithItsReason) {
  ScopedVariable lang("LANG", "C.UTF-8");
  const auto package = MoonshineFiles::locate(packageOnly());
  ASSERT_TRUE(package.has_value());
  test::ScratchFolder models;
  const fs::path folder = models.root() / MoonshineFiles::folderName;
  fs::create_directories(folder);
  fs::create_symlink(package->encoder, folder / MoonshineFiles::encoderName);
  fs::create_symlink(package->decoder, folder / MoonshineFiles::decoderName);
  std::ofstream(folder / MoonshineFiles::tokensName) << "PHVuaz4= 0\nPHM+ 1\nnot-base64 2\n";
  BuiltInTranscriber transcriber(std::nullopt, {models.root(), {}, {}, {}});
  ASSERT_EQ(transcriber.engine(), BuiltInEngine::moonshine);
  EXPECT_FALSE(transcriber.prepare({}));
  const auto reason = transcriber.prepareFailure();
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("Moonshine could not load its model"), std::string::npos) << *reason;
  EXPECT_NE(reason->find("is damaged: tokens.txt line 3 holds a token that is not base64"), std::string::npos)
      << *reason;
  const auto file = speech(models.root(), "hello there", 16000, 1);
  const auto heard = transcriber.transcribe(CapturedAudio{file, 1.0}, {});
  EXPECT_FALSE(heard.has_value());
}

TEST(BuiltInTranscriber, PrepareChecksThePocketSphinxModelFiles) {
  LogCapture logs;
  ScopedVariable lang("LANG", "C.UTF-8");
  EXPECT_TRUE(BuiltInTranscriber(std::nullopt, noMoonshine).prepare({}));
  test::ScratchFolder empty;
  BuiltInTranscriber missing(std::nullopt, noMoonshine, empty.root());
  EXPECT_FALSE(missing.prepare({}));
  EXPECT_EQ(missing.prepareFailure(), "PocketSphinx is not installed \u2014 install the package pocketsphinx-en-us");
  const auto lines = logs.messages("stt.apple");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("speech model install failed: ", 0), 0u);
  EXPECT_NE(lines.back().find("pocketsphinx-en-us"), std::string::npos);
}

TEST(BuiltInTranscriber, MoonshineHearsEspeakInAnyFormat) {
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({})) << moonshine.prepareFailure().value_or("");
  const std::string said = "open the window and move it to the left";
  for (auto [rate, channels] : {std::pair{48000, 2}, std::pair{16000, 1}}) {
    const auto file = speech(scratch.root(), said, rate, channels);
    auto text = moonshine.transcribe({file, 2.0}, {});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_LE(test::wordErrors(said, *text), 1u) << rate << ": " << *text;
  }
  // Unloaded, it loads again on the next transcription.
  moonshine.unload({});
  const auto file = speech(scratch.root(), said, 16000, 1);
  auto again = moonshine.transcribe({file, 2.0}, {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_LE(test::wordErrors(said, *again), 1u) << *again;
  const auto empty = test::writeTone(scratch / "empty.wav", 48000, 1, 0);
  EXPECT_EQ(moonshine.transcribe({empty, 0}, {}).error().code, BuiltInTranscriber::emptyAudio);
}

TEST(BuiltInTranscriber, MoonshineHearsAShortCommandWhateverSilenceSurroundsIt) {
  // Spoken as the key goes down (no quiet before it), a moment after with
  // the key held on, or after a long pause: Moonshine on the bare clip
  // answered nothing for the first two.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({})) << moonshine.prepareFailure().value_or("");
  const std::string said = "open the window";
  const auto clip = speech(scratch.root(), said, 16000, 1);
  struct Padding {
    const char* before;
    const char* after;
  };
  for (const Padding padding : {Padding{"0", "0"}, Padding{"0", "2"}, Padding{"0.6", "2"}, Padding{"1.5", "0"}}) {
    const auto padded = scratch / (std::string("padded-") + padding.before + "-" + padding.after + ".wav");
    const std::string command =
        "sox '" + clip.string() + "' '" + padded.string() + "' pad " + padding.before + " " + padding.after;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto text = moonshine.transcribe({padded, 3.0}, {});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_LE(test::wordErrors(said, *text), 1u)
        << padding.before << " s before, " << padding.after << " s after: \"" << *text << "\"";
  }
}

TEST(BuiltInTranscriber, MoonshineHearsShortCommandsInOtherVoicesAndSpeeds) {
  // Spoken 0.2 s after the press with the key held 0.5 s after: with 50 ms
  // of quiet kept before the speech, Moonshine answered nothing for some of
  // these voices and speeds.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({})) << moonshine.prepareFailure().value_or("");
  struct Command {
    const char* voice;
    const char* speed;  // words a minute
    const char* said;
  };
  const Command commands[] = {
      {"en+f3", "175", "open the window"},
      {"en-us", "130", "open the window"},
      {"en+m3", "220", "six apples and seven pears"},
      {"en-us", "175", "turn the music down a little"},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(std::string(command.voice) + " at " + command.speed);
    const auto raw = scratch / "raw.wav";
    const auto held = scratch / "held.wav";
    const std::string make = std::string("espeak-ng -v ") + command.voice + " -s " + command.speed + " -w '" +
                             raw.string() + "' '" + command.said + "' && sox '" + raw.string() + "' -r 16000 -c 1 '" +
                             held.string() + "' pad 0.2 0.5";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto text = moonshine.transcribe({held, 2.0}, {});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_LE(test::wordErrors(command.said, *text), 1u) << "\"" << *text << "\"";
  }
}

TEST(BuiltInTranscriber, MoonshineHearsASentenceWhoseSpeechMoonshineAloneEndsAtOnce) {
  // Cut to its speech with 0.4 s of quiet before and 0.3 s after, this
  // sentence is 10.04 s long, a length for which Moonshine answers its end
  // token first and so nothing: however the speech is framed, it is heard.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  const std::string said =
      "Yesterday the team met to plan the next release. We agreed to fix the search results first, then to make the "
      "settings easier to find, and finally to write down every step.";
  const auto clip = speech(scratch.root(), said, 16000, 1);
  const auto held = scratch / "held.wav";
  const std::string command = "sox '" + clip.string() + "' '" + held.string() + "' pad 0.2 0.5";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({})) << moonshine.prepareFailure().value_or("");
  const auto text = moonshine.transcribe({held, 10.0}, {});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_LE(test::wordErrors(said, *text), 3u) << *text;
}

// Resident memory of this process in megabytes.
long residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST(BuiltInTranscriber, ALongDictationDecodedInPiecesKeepsEveryWordInOrder) {
  // Decoded in pieces, a long dictation loses no word and doubles none at a
  // cut, whether the cuts fall in pauses or, in one long sentence, between
  // words; the held key after the speech adds nothing. Its text comes with
  // the decode's memory given back.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  struct Row {
    const char* name;
    std::string said;
    std::size_t longestPiece;
    const char* heldAfter;  // seconds of the held key after the speech
    std::vector<const char*> inOrder;
  };
  const Row rows[] = {
      {"three sentences in pieces of 4 s",
       "Please open the window on the left. Then move the report to the top of the screen. Send the notes to the "
       "team before Friday.",
       4 * 16000, "1.5", {"open", "window", "left", "move", "report", "screen", "send", "notes", "friday"}},
      {"a paragraph of 22 s in pieces of 15 s",
       "Dear Anna, thank you for the photos from the trip. The mountains looked even better than I remembered. I "
       "have printed the one of the lake and put it on the wall in the kitchen. We are planning to visit again in "
       "the spring, maybe for a whole week this time, so that we can walk to the old village and back. Let me know "
       "if you would like to join us. The children ask about you all the time.",
       15 * 16000, "0.5", {"anna", "photos", "mountains", "kitchen", "spring", "village", "join", "children", "time"}},
      {"one sentence of 16 s without a pause in pieces of 10 s",
       "the quickest way to finish the report is to take the numbers from last month and put them into the table on "
       "the second page and then write a short note under each of them that says what changed and why it changed so "
       "that the people who read it on Monday know what to ask about when we meet",
       10 * 16000, "0.5", {"quickest", "report", "numbers", "table", "second", "note", "changed", "monday", "meet"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto clip = speech(scratch.root(), row.said, 16000, 1);
    const auto held = scratch / "held.wav";
    const std::string pad = "sox '" + clip.string() + "' '" + held.string() + "' pad 0.2 " + row.heldAfter;
    ASSERT_EQ(std::system(pad.c_str()), 0) << pad;
    const auto mono = sherpa::readMono(held);
    ASSERT_TRUE(mono);
    ASSERT_GE(SpeechBounds::pieceStarts(*mono, row.longestPiece).size(), 1u) << "the clip is not long enough";
    const double seconds = static_cast<double>(mono->size()) / 16000;

    MoonshineDecoding decoding;
    decoding.longestPiece = row.longestPiece;
    BuiltInTranscriber moonshine(std::nullopt, packageOnly(), BuiltInTranscriber::defaultModelFolder, decoding);
    ASSERT_TRUE(moonshine.prepare({})) << moonshine.prepareFailure().value_or("");
    const long loaded = residentMegabytes();
    const auto text = moonshine.transcribe({held, seconds}, {});
    const long atText = residentMegabytes();
    ASSERT_TRUE(text) << text.error().message;
    // Moonshine hears a word or two differently now and then (the end of the
    // paragraph comes back as "ask him out you all" in pieces and whole); a
    // word lost or doubled at a cut changes the count besides.
    EXPECT_LE(test::wordErrorRate(row.said, *text), 0.1) << *text;
    const auto words = test::transcriptWords(*text);
    const auto saidWords = test::transcriptWords(row.said);
    EXPECT_LE(std::max(words.size(), saidWords.size()) - std::min(words.size(), saidWords.size()), 2u) << *text;
    std::size_t next = 0;
    for (const char* word : row.inOrder) {
      const auto found = std::find(words.begin() + static_cast<std::ptrdiff_t>(next), words.end(), word);
      EXPECT_NE(found, words.end()) << word << " missing or out of order in: " << *text;
      if (found != words.end()) next = static_cast<std::size_t>(found - words.begin()) + 1;
    }
    // The arena held some 250 MB more than the model when the text came.
    ASSERT_GE(mono->size(), decoding.releaseBeforeTextFrom) << "too short for the arena to go before the text";
    EXPECT_LT(atText, loaded + 60) << "the decode's memory is still held at the text";
    EXPECT_TRUE(moonshine.waitUntilRenewed()) << "no fresh recogniser after the text";
    // So the tests after this one start from what the process held before it.
    moonshine.unload({});
  }
}

TEST(BuiltInTranscriber, MoonshineGivesItsMemoryBackWhenUnloaded) {
  // A decode leaves some 450 MB of freed arena pages with the C library;
  // unloading must give them back, not only the model.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  const auto clip = speech(scratch.root(), "please move this window to the left half of the screen", 16000, 1);
  const long before = residentMegabytes();
  {
    BuiltInTranscriber moonshine(std::nullopt, packageOnly());
    ASSERT_TRUE(moonshine.prepare({}));
    ASSERT_TRUE(moonshine.transcribe({clip, 4.0}, {}));
    ASSERT_TRUE(moonshine.waitUntilRenewed());
    // The weights alone are 63 MB.
    EXPECT_GT(residentMegabytes(), before + 60) << "the model never loaded";
    moonshine.unload({});
    EXPECT_LT(residentMegabytes(), before + 50) << "kept after unloading";
  }
}

TEST(BuiltInTranscriber, MoonshineHoldsLittleMoreThanItsModelBetweenDictations) {
  // One decode takes some 250 MB (with ONNX Runtime's arena on, some 450 MB
  // that the recogniser keeps); between dictations only the loaded model may
  // stay.
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  const std::string said = "please move this window to the left half of the screen";
  const auto clip = speech(scratch.root(), said, 16000, 1);
  const long before = residentMegabytes();
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({}));
  const long loaded = residentMegabytes();
  for (int dictation = 0; dictation < 2; ++dictation) {
    const auto text = moonshine.transcribe({clip, 4.0}, {});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_LE(test::wordErrors(said, *text), 1u) << dictation << ": " << *text;
    ASSERT_TRUE(moonshine.waitUntilRenewed()) << "no recogniser after dictation " << dictation;
    EXPECT_LT(residentMegabytes(), loaded + 60) << "the decode's memory is kept after dictation " << dictation;
  }
  // A dictation that ends while the recogniser is being renewed waits for it.
  ASSERT_TRUE(moonshine.transcribe({clip, 4.0}, {}));
  const auto during = moonshine.transcribe({clip, 4.0}, {});
  ASSERT_TRUE(during) << during.error().message;
  EXPECT_LE(test::wordErrors(said, *during), 1u) << *during;
  // Unloaded while a renewal runs, nothing is loaded again.
  moonshine.unload({});
  EXPECT_FALSE(moonshine.waitUntilRenewed());
  EXPECT_LT(residentMegabytes(), before + 50) << "kept after unloading";
}

TEST(BuiltInTranscriber, AKeyLetGoDuringTheWarmUpDecodesOnTheWarmedRecogniserWithoutAReload) {
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  const std::string said = "close the tab";
  const auto clip = speech(scratch.root(), said, 16000, 1);
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({}));
  ASSERT_EQ(moonshine.loads(), 1u);
  // The transcription starts while the warm-up decode of the fresh
  // recogniser is still under way, as after a short dictation.
  moonshine.recordingStarted();
  const auto text = moonshine.transcribe({clip, 1.0}, {});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_LE(test::wordErrors(said, *text), 1u) << *text;
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  // One load for the renewal after the transcription, none before it.
  EXPECT_EQ(moonshine.loads(), 2u) << "the warmed recogniser was dropped and loaded again under the transcription";
}

TEST(BuiltInTranscriber, MoonshineWarmsAFreshRecogniserWhileARecordingRunsAndGivesTheMemoryBackAfterIt) {
  ScopedVariable lang("LANG", "C.UTF-8");
  {
    // Nothing is loaded for a language it refuses.
    BuiltInTranscriber french(std::string("fr-FR"), packageOnly());
    french.recordingStarted();
    EXPECT_FALSE(french.waitUntilRenewed());
  }
  test::ScratchFolder scratch;
  const std::string said = "please move this window to the left half of the screen";
  const auto clip = speech(scratch.root(), said, 16000, 1);
  BuiltInTranscriber moonshine(std::nullopt, packageOnly());
  ASSERT_TRUE(moonshine.prepare({}));
  const long loaded = residentMegabytes();
  EXPECT_FALSE(moonshine.isWarm());

  moonshine.recordingStarted();
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  // Warm only once its decode of the noise ended.
  EXPECT_TRUE(moonshine.isWarm());
  // Warming takes the pages the decode of the recording would fault in.
  EXPECT_GT(residentMegabytes(), loaded + 100) << "the warm-up decoded nothing";
  const auto text = moonshine.transcribe({clip, 4.0}, {});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_LE(test::wordErrors(said, *text), 1u) << *text;
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  EXPECT_FALSE(moonshine.isWarm()) << "the recogniser that decoded was kept";
  EXPECT_LT(residentMegabytes(), loaded + 60) << "the decode's memory is kept after the dictation";

  // A recording thrown away gives back what warming took.
  moonshine.recordingStarted();
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  ASSERT_TRUE(moonshine.isWarm());
  moonshine.recordingDiscarded();
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  EXPECT_FALSE(moonshine.isWarm());
  EXPECT_LT(residentMegabytes(), loaded + 60) << "the warm-up's memory is kept after a discarded recording";

  // After an unload, a recording's start loads the model again and warms it.
  moonshine.unload({});
  EXPECT_FALSE(moonshine.waitUntilRenewed());
  moonshine.recordingStarted();
  ASSERT_TRUE(moonshine.waitUntilRenewed());
  EXPECT_TRUE(moonshine.isWarm());
  const auto again = moonshine.transcribe({clip, 4.0}, {});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_LE(test::wordErrors(said, *again), 1u) << *again;
}

TEST(BuiltInTranscriber, ConvertedCapacityLeavesRoom) {
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(48000, 48000, 16000), 17024);
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(44100, 44100, 16000), 17024);
  EXPECT_EQ(BuiltInTranscriber::convertedCapacity(1, 44100, 16000), 1024);
}

TEST(BuiltInTranscriber, PocketSphinxRecognisesSpeechInAnyFormat) {
  ScopedVariable lang("LANG", "C.UTF-8");
  test::ScratchFolder scratch;
  BuiltInTranscriber sphinx(std::nullopt, noMoonshine);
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

TEST(BuiltInTranscriber, PocketSphinxOnEmptyAndUnreadableRecordings) {
  test::ScratchFolder scratch;
  BuiltInTranscriber sphinx(std::nullopt, noMoonshine);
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
