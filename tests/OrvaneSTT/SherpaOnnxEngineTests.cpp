/*
 * Runs the live recogniser layer on tiny model sets and on a Moonshine set that hears real speech:
 * loading, refusing damaged files, converting audio, keeping recordings apart and downloading. A
 * test usually copies a set into a scratch folder, builds an adapter or recogniser over it, and
 * then looks at the result, the log lines and the folder. Tests that should not download name a
 * hub on a closed port, so a file wrongly taken for absent fails at once. The table of engine rows
 * ties each kind to its folder and log wording, and the tests that cover all three adapters walk
 * it. The download tests serve the same sets from a small hub on loopback.
 */
#include "OrvaneSTT/SherpaOnnxEngine.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <future>
#include <random>

#include "OrvaneKit/Models/ModelDiskLocator.h"
#include "OrvaneKit/Models/ModelSizeCatalog.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/Support/TemporaryFiles.h"
#include "OrvaneSTT/AudioFile.h"
#include "OrvaneSTT/OnDeviceTranscribers.h"
#include "OrvaneSTT/TokenList.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/OrvaneSTT/SpeechTestAudio.h"
#include "tests/OrvaneSTT/TinySpeechModels.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using test::speech;

namespace fs = std::filesystem;
using test::LogCapture;
using test::ScratchFolder;
using Kind = test::TinySpeechModels::Kind;

// An EXPECT cannot stop the caller, and an ASSERT is not allowed in a function that returns a
// value. That is why the tests repeat the check with ASSERT_TRUE(tiny.ok()) before they use the
// models.
const test::TinySpeechModels& models() {
  const auto& shared = test::TinySpeechModels::shared();
  EXPECT_TRUE(shared.ok()) << shared.error();
  return shared;
}

// A hub nothing listens on: any download attempt fails at once.
std::string deadHub() { return "http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort()); }

// Reads byte for byte. A file that cannot be opened gives an empty string and no error, so a
// caller that depends on the content has to check for it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation keeps no tail of the old content behind. The stream is a temporary that closes at the
// end of the statement, so the bytes are in the file before anything loads it.
void writeFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold, so the characters pass
  // through unsigned char.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool anyNameEndsWith(const fs::path& folder, std::string_view suffix) {
  std::error_code error;
  // With the error code a folder that cannot be opened gives an empty range instead of an
  // exception. An absent folder therefore answers false.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().ends_with(suffix)) return true;
  }
  return false;
}

// One on-device engine as the tests drive it: its adapter over the live
// engine layer, where its models go, and its log prefix.
struct EngineRow {
  Kind kind;
  const char* logPrefix;       // "whisper", "fluidaudio", "nemotron"
  std::string readyLine;       // the adapter's ready line
  std::string unloadLine;
  // Takes the models root and returns the folder in which this engine's set has to lie.
  fs::path (*modelFolder)(const fs::path& models);
  // The name under which ModelDiskLocator finds the set. It can differ from the log prefix:
  // Parakeet logs as "fluidaudio" but is looked up as "parakeet".
  std::string diskKey;
};

// Whisper's folder lies directly below the models root, the other two lie one level deeper in the
// engine folder.
fs::path whisperFolder(const fs::path& models) { return models / "models--orvane--whisper"; }
fs::path parakeetFolder(const fs::path& models) { return models / sherpa::engineFolder / "models--orvane--parakeet"; }
fs::path nemotronFolder(const fs::path& models) { return models / sherpa::engineFolder / "models--orvane--nemotron"; }

// The order is relied on: the test for failed transfers picks its engines by index, 0 for Whisper,
// 1 for Parakeet and 2 for Nemotron.
const EngineRow engineRows[] = {
    {Kind::whisper, "whisper", "whisper model ready: base", "whisper model unloaded after idle", whisperFolder,
     "whisper"},
    {Kind::parakeet, "fluidaudio", "fluidaudio (parakeet) model ready",
     "fluidaudio (parakeet) model unloaded after idle", parakeetFolder, "parakeet"},
    {Kind::nemotron, "nemotron", "nemotron model ready (1120ms chunks)", "nemotron model unloaded after idle",
     nemotronFolder, "nemotron"},
};

// The adapter of `row` over the live engines; the Parakeet engine's default
// folder lies under `dataHome`, which stands for Application Support.
std::unique_ptr<Transcribing> adapter(const EngineRow& row, const fs::path& models, const fs::path& dataHome,
                                      const std::string& hub) {
  switch (row.kind) {
    case Kind::whisper:
      return std::make_unique<SherpaWhisperTranscriber>("base", sherpa::makeWhisperEngine(hub), models);
    case Kind::parakeet:
      // The data folder goes in twice, to the engine as the base of its default folder and to the
      // adapter as the prefix to replace. The two must agree, or the default folder is not moved
      // below the models folder.
      return std::make_unique<SherpaParakeetTranscriber>(sherpa::makeParakeetEngine(dataHome, hub), models, dataHome);
    case Kind::nemotron:
      return std::make_unique<SherpaNemotronTranscriber>(1120, sherpa::makeParakeetEngine(dataHome, hub), models,
                                                         dataHome);
  }
  return nullptr;
}

// The files the engines fetch are the ones the Models pane sizes.
TEST(SherpaOnnxEngine, FetchesTheModelSetsTheSizeTableLists) {
  const std::pair<SpeechBackend, sherpa::HubModelSet> sets[] = {
      {SpeechBackend::whisperKit, sherpa::whisperModelSet("base")},
      {SpeechBackend::fluidAudio, sherpa::parakeetModelSet()},
      {SpeechBackend::nemotron, sherpa::nemotronModelSet()},
  };
  for (const auto& [backend, set] : sets) {
    SCOPED_TRACE(std::string(toString(backend)));
    const auto listed = ModelSizeCatalog::speechModelSet(backend);
    ASSERT_TRUE(listed);
    EXPECT_EQ(set.repository, listed->repository);
    // The lists are compared as vectors, so the order of the files has to agree as well as their
    // names.
    EXPECT_EQ(set.files, std::vector<std::string>(listed->files.begin(), listed->files.end()));
  }
}

TEST(SherpaOnnxEngine, EachTinyModelLoadsRunsAndUnloadsThroughItsAdapter) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  // Three seconds of 48 kHz stereo need a down-mix and a rate conversion, two seconds of 16 kHz
  // mono need neither, and the third file has a format but no frames.
  const fs::path stereo = test::writeTone(scratch / "stereo.wav", 48000, 2, 48000 * 3);
  const fs::path mono = test::writeTone(scratch / "mono.wav", 16000, 1, 16000 * 2);
  const fs::path silent = test::writeTone(scratch / "empty.wav", 44100, 2, 0);
  for (const EngineRow& row : engineRows) {
    SCOPED_TRACE(row.logPrefix);
    LogCapture logs;
    const fs::path modelsDir = scratch / (std::string(row.logPrefix) + "-models");
    // Copied to the very folder the adapter will look in, so the load finds its files and does not
    // turn to the dead hub.
    tiny.copy(row.kind, row.modelFolder(modelsDir));
    auto engine = adapter(row, modelsDir, scratch / "data", deadHub());
    ASSERT_TRUE(engine->prepare({}));
    EXPECT_EQ(logs.count(row.readyLine), 1u);
    for (const fs::path& wav : {stereo, mono}) {
      auto text = engine->transcribe({wav, 1.0}, {});
      // Success is all that is asked for here; the words the tiny models produce are not compared.
      EXPECT_TRUE(text.has_value()) << wav << ": " << (text ? "" : text.error().message);
    }
    // Empty audio is never decoded (the Whisper recogniser would crash on
    // it); Nemotron's adapter cannot make a buffer for it.
    if (row.kind == Kind::nemotron) {
      EXPECT_EQ(engine->transcribe({silent, 0.0}, {}).error().code, -2);
    } else {
      EXPECT_EQ(engine->transcribe({silent, 0.0}, {}), "");
    }
    engine->unload({});
    EXPECT_EQ(logs.count(row.unloadLine), 1u);
    // After an unload the next transcription loads the model again.
    EXPECT_TRUE(engine->transcribe({mono, 1.0}, {}).has_value());
    // The log was not cleared in between, so the count covers the first prepare and the reload.
    EXPECT_EQ(logs.count(row.readyLine), 2u);
    // The model folder is the one the disk locator finds for the engine.
    EXPECT_EQ(ModelDiskLocator::matchingDirectories(row.diskKey, modelsDir),
              std::vector<fs::path>{row.modelFolder(modelsDir)});

    // A token file that does not match the model is the adapter's load
    // failure, not the end of the process.
    const fs::path tokens = row.modelFolder(modelsDir) / (row.kind == Kind::whisper ? "base-tokens.txt" : "tokens.txt");
    std::string extra = readFile(tokens);
    // Forty lines of the usual form, with ids from 1000 to 1039. Each can be read by itself, so it
    // is the list as a whole that disagrees with the model.
    for (int i = 0; i < 40; ++i) extra += "eHl6 " + std::to_string(1000 + i) + "\n";
    writeFile(tokens, extra);
    logs.clear();
    // A new adapter is needed, because the one above holds its model again after the reload and
    // would not look at the changed file.
    EXPECT_FALSE(adapter(row, modelsDir, scratch / "data", deadHub())->prepare({}));
    const auto lines = logs.messages(std::string("stt.") + row.logPrefix);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(row.logPrefix) + " load failed: the model set in ")) << lines[0];
    EXPECT_NE(lines[0].find("is damaged"), std::string::npos) << lines[0];
  }
}

TEST(SherpaOnnxEngine, DamagedModelSetsAreRefusedBeforeTheLibrarySeesThem) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  using Damage = std::function<void(const fs::path& folder)>;
  // These helpers return the damage as a closure, which a table row carries until its own copy of
  // the set exists. They capture the pointer to the file name by value, which works because the
  // names are string literals.
  const auto truncate = [](const char* file) {
    return Damage([file](const fs::path& folder) {
      const std::string data = readFile(folder / file);
      writeFile(folder / file, data.substr(0, data.size() / 2));
    });
  };
  const auto garbage = [](const char* file) {
    return Damage([file](const fs::path& folder) {
      std::string noise(4096, '\0');
      // The fixed seed gives the same noise in each run, so a failure can be repeated.
      std::mt19937 random(7);
      for (char& c : noise) c = static_cast<char>(random());
      writeFile(folder / file, noise);
    });
  };
  const auto remove = [](const char* file) { return Damage([file](const fs::path& folder) { fs::remove(folder / file); }); };
  const auto empty = [](const char* file) { return Damage([file](const fs::path& folder) { writeFile(folder / file, ""); }); };
  // The blank token is the last line of these lists, so dropping that one tests its absence.
  // Dropping the first line also leaves the list one short, but with the blank still in place.
  // getline removes the line ends, which is why they are added again when the rest is written.
  const auto dropLine = [](bool blank) {
    return Damage([blank](const fs::path& folder) {
      std::ifstream in(folder / "tokens.txt");
      std::string line, kept;
      std::vector<std::string> lines;
      while (std::getline(in, line)) lines.push_back(line);
      // Drop the blank token, or an ordinary one.
      lines.erase(blank ? lines.end() - 1 : lines.begin());
      for (const auto& l : lines) kept += l + "\n";
      writeFile(folder / "tokens.txt", kept);
    });
  };
  const auto addLine = [](const char* file) {
    return Damage([file](const fs::path& folder) { writeFile(folder / file, readFile(folder / file) + "zz 99\n"); });
  };
  // One more metadata entry after the model's own, which a later one overrides.
  const auto metadata = [](std::string key, std::string value) {
    // Writes the entry as protocol buffer bytes: a tag, a length and the content. The tag 0x72 is
    // 14 * 8 + 2, that is field 14 with a length in front, and the key and value nested in it are
    // fields 1 and 2. The length is a single byte, which holds up to 127. The longest entry here
    // fits: 2 + 10 bytes for "vocab_size" and 2 + 19 for its value make 33.
    return Damage([key, value](const fs::path& folder) {
      const auto field = [](char tag, const std::string& bytes) {
        return std::string(1, tag) + static_cast<char>(bytes.size()) + bytes;
      };
      writeFile(folder / "encoder.int8.onnx",
                readFile(folder / "encoder.int8.onnx") + field('\x72', field('\x0a', key) + field('\x12', value)));
    });
  };
  struct Row {
    Kind kind;
    const char* what;
    Damage damage;
    std::string named;  // the file the message names
  };
  // Of the two vocabulary sizes, 9223372036854775807 needs 64 bits, while 2147483647 is the
  // largest 32-bit int and has to be refused all the same. Their rows expect the number in the
  // message, so a refusal for some other reason does not pass.
  const Row rows[] = {
      {Kind::parakeet, "one token short", dropLine(false), "tokens.txt"},
      {Kind::parakeet, "one token too many", addLine("tokens.txt"), "tokens.txt"},
      {Kind::parakeet, "no blank token", dropLine(true), "tokens.txt"},
      {Kind::parakeet, "joiner missing", remove("joiner.int8.onnx"), "joiner.int8.onnx"},
      {Kind::parakeet, "decoder empty", empty("decoder.int8.onnx"), "decoder.int8.onnx"},
      {Kind::parakeet, "encoder cut in half", truncate("encoder.int8.onnx"), "encoder.int8.onnx"},
      {Kind::parakeet, "joiner replaced by noise", garbage("joiner.int8.onnx"), "joiner.int8.onnx"},
      {Kind::parakeet, "a vocabulary no int holds", metadata("vocab_size", "9223372036854775807"),
       "encoder.int8.onnx names a vocabulary size of 9223372036854775807"},
      {Kind::nemotron, "a vocabulary one past the int range", metadata("vocab_size", "2147483647"),
       "encoder.int8.onnx names a vocabulary size of 2147483647"},
      {Kind::nemotron, "one token too many", addLine("tokens.txt"), "tokens.txt"},
      {Kind::nemotron, "no blank token", dropLine(true), "tokens.txt"},
      {Kind::nemotron, "encoder cut in half", truncate("encoder.int8.onnx"), "encoder.int8.onnx"},
      {Kind::nemotron, "tokens missing", remove("tokens.txt"), "tokens.txt"},
      {Kind::whisper, "more tokens than the vocabulary",
       Damage([](const fs::path& folder) {
         std::string tokens = readFile(folder / "base-tokens.txt");
         // Thirty more entries, ids 50 to 79, in the form the list already uses, so it is their
         // number that has to be noticed.
         for (int i = 50; i < 80; ++i) tokens += "eHl6 " + std::to_string(i) + "\n";
         writeFile(folder / "base-tokens.txt", tokens);
       }),
       "base-tokens.txt"},
      {Kind::whisper, "decoder missing", remove("base-decoder.int8.onnx"), "base-decoder.int8.onnx"},
      {Kind::whisper, "encoder cut in half", truncate("base-encoder.int8.onnx"), "base-encoder.int8.onnx"},
  };
  ScratchFolder scratch;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(test::TinySpeechModels::name(row.kind)) + ": " + row.what);
    // Each row gets a folder of its own, so the damage of one cannot reach the next.
    const fs::path folder = scratch / std::to_string(index++);
    tiny.copy(row.kind, folder);
    row.damage(folder);
    std::optional<TranscriptionError> failure;
    // The two recogniser classes come back in different result types. A generic lambda takes
    // either, keeps just the error, and lets a recogniser that did load go at the end of the
    // statement.
    const auto keep = [&](const auto& loaded) {
      if (!loaded) failure = loaded.error();
    };
    switch (row.kind) {
      case Kind::whisper: keep(sherpa::OfflineRecognizer::load(tiny.whisperFiles(folder))); break;
      case Kind::parakeet: keep(sherpa::OfflineRecognizer::load(tiny.parakeetFiles(folder))); break;
      case Kind::nemotron: keep(sherpa::OnlineRecognizer::load(tiny.nemotronFiles(folder))); break;
    }
    ASSERT_TRUE(failure.has_value());
    const auto loaded = std::expected<void, TranscriptionError>(std::unexpected(*failure));
    EXPECT_EQ(loaded.error().domain, sherpa::domain);
    // This code tells a refusal by the checks from a failure inside the library, which is reported
    // as notLoaded in the case after the loop.
    EXPECT_EQ(loaded.error().code, sherpa::damagedModel);
    EXPECT_NE(loaded.error().message.find(row.named), std::string::npos) << loaded.error().message;
  }

  // A file our checks cannot judge (the Moonshine weights are not ONNX
  // protocol buffers) that the library cannot load: it answers NULL, which
  // is the load failure.
  const fs::path folder = scratch / "moonshine";
  fs::create_directories(folder);
  // Starts from the paths of the working set and exchanges the encoder alone, so nothing but the
  // noise can stop the load.
  auto files = tiny.moonshine();
  garbage("encoder_model.ort")(folder);
  files.encoder = folder / "encoder_model.ort";
  auto loaded = sherpa::OfflineRecognizer::load(files);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code, sherpa::notLoaded);
}

// The Moonshine token list is read by the library without checks of its own:
// a token that is not base64 aborts the process at the first decoded word,
// and a short list is indexed past its end. Each damage is refused by name,
// before the library is handed the set.
TEST(SherpaOnnxEngine, DamagedMoonshineTokenListsAreRefusedWithTheirReason) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  const sherpa::OfflineModelFiles real = tiny.moonshine();
  const std::string original = readFile(real.tokens);
  // readFile gives an empty string for a list it cannot open. Stopping here keeps the indexing of
  // single lines further down within bounds.
  ASSERT_GT(original.size(), 1000u);
  // The list as lines, to change one of them.
  std::vector<std::string> lines;
  // Splits at line ends without adding an empty entry after the last one. If the last line has no
  // line end, end is npos; substr then clips the huge length to what is left, and start moves to
  // the size, which ends the loop.
  for (std::size_t start = 0; start < original.size();) {
    const auto end = original.find('\n', start);
    lines.push_back(original.substr(start, end - start));
    start = end == std::string::npos ? original.size() : end + 1;
  }
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
  };
  auto withLine = [&](std::size_t index, std::string line) {
    auto changed = lines;
    changed[index] = std::move(line);
    return join(changed);
  };
  std::string binary;
  std::mt19937 random(7);
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(random() & 0xff);
  std::string highBytes;
  for (int i = 0; i < 4096; ++i) highBytes += static_cast<char>(0x80 | (random() & 0x7f));
  auto cut = lines;
  // The first 1000 lines keep their ids without a gap, so the list is sound in itself and only its
  // length against the model's 32000 is wrong.
  cut.resize(1000);

  struct Row {
    const char* what;
    std::string text;
    std::string reason;  // what the message says
  };
  // Some values are chosen to slip through a careless check. "PHM" has three characters where
  // base64 needs a multiple of four, and "PH=M" has its padding before the end. 4294967296 is 2 to
  // the power of 32 and would turn into 0 if it were cut to 32 bits. 67108873 is 67108864 + 9, so
  // it is the right id for that line moved up by 64 M. An id equal to the number of lines is
  // already one too high, as ids start at 0.
  const Row rows[] = {
      {"a token that is not base64", withLine(2, "not-base64 2"), "tokens.txt line 3 holds a token that is not base64"},
      {"an exclamation mark in a token", withLine(5, "PHM! 5"), "tokens.txt line 6 holds a token that is not base64"},
      {"padding inside a token", withLine(4, "PH=M 4"), "tokens.txt line 5 holds a token that is not base64"},
      {"a token of the wrong length", withLine(4, "PHM 4"), "tokens.txt line 5 holds a token that is not base64"},
      {"random binary bytes", binary, "tokens.txt holds binary data"},
      {"high bytes without a NUL", highBytes, "tokens.txt line 1"},
      {"a line without its id", withLine(1, "PHM+"), "tokens.txt line 2 is not a token and an id"},
      {"a tab instead of the space", withLine(1, "PHM+\t1"), "tokens.txt line 2 is not a token and an id"},
      {"a third field", withLine(1, "PHM+ 1 1"), "tokens.txt line 2 is not a token and an id"},
      {"an id that is no number", withLine(1, "PHM+ one"), "tokens.txt line 2 holds an id that is not a number"},
      {"a negative id", withLine(1, "PHM+ -1"), "tokens.txt line 2 holds an id that is not a number"},
      {"an id beyond an int", withLine(1, "PHM+ 4294967296"), "tokens.txt line 2 holds an id that is not a number"},
      {"an id twice", withLine(1, "PHM+ 0"), "tokens.txt line 2 repeats the id 0"},
      {"an id that leaves a gap", withLine(lines.size() - 1, "AA== 99999"),
       "tokens.txt line " + std::to_string(lines.size()) + " holds the id 99999, past the " +
           std::to_string(lines.size()) + " lines of the list"},
      // Far past any count kept track of, with the last id in place: the
      // engine would drop that word without a word.
      {"an id moved past 64 M", withLine(9, "PHM+ 67108873"),
       "tokens.txt line 10 holds the id 67108873, past the " + std::to_string(lines.size()) + " lines of the list"},
      {"the largest id there is", withLine(9, "PHM+ 2147483647"), "tokens.txt line 10 holds the id 2147483647"},
      {"an id one past the last line", withLine(9, "PHM+ " + std::to_string(lines.size())),
       "tokens.txt line 10 holds the id " + std::to_string(lines.size()) + ", past the"},
      {"an empty line inside", withLine(10, ""), "tokens.txt line 11 is empty"},
      {"Windows line ends", withLine(7, "PHM+ 7\r"), "tokens.txt line 8 ends in a carriage return"},
      {"the list cut short", join(cut), "tokens.txt has 1000 tokens, the model 32000"},
      {"no tokens at all", std::string(), "tokens.txt is missing or empty"},
  };
  ScratchFolder scratch;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path folder = scratch / ("moonshine-" + std::to_string(index++));
    fs::create_directories(folder);
    // Only the token list is exchanged. The weights stay those of the working set, so the refusal
    // can come from the list alone.
    sherpa::OfflineModelFiles files = real;
    files.tokens = folder / "tokens.txt";
    writeFile(files.tokens, row.text);
    auto loaded = sherpa::OfflineRecognizer::load(files);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().domain, sherpa::domain);
    EXPECT_EQ(loaded.error().code, sherpa::damagedModel);
    EXPECT_NE(loaded.error().message.find(row.reason), std::string::npos) << loaded.error().message;
  }

  // The list the build writes passes, also without its last line end.
  const fs::path folder = scratch / "moonshine-unterminated";
  fs::create_directories(folder);
  // Dropping one byte removes just the final line end and leaves the last entry whole.
  writeFile(folder / "tokens.txt", original.substr(0, original.size() - 1));
  EXPECT_TRUE(checkBase64TokenList(real.tokens, 32000).has_value());
  EXPECT_TRUE(checkBase64TokenList(folder / "tokens.txt", 32000).has_value());
}

TEST(SherpaOnnxEngine, EveryNemotronRecordingGetsItsOwnStream) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  auto engine = sherpa::makeParakeetEngine(scratch / "data", deadHub());
  tiny.copy(Kind::nemotron, scratch / "models--orvane--nemotron");
  auto recognizer = engine->makeNemotronRecognizer(1120);
  // The recogniser is given the parent folder and looks for models--orvane--nemotron below it,
  // which is why the set was copied one level down.
  ASSERT_TRUE(recognizer->loadModels(scratch.root(), {}).has_value());

  // Makes interleaved stereo with the same sample in both channels. The frequency is in radians
  // per frame: at 48 kHz, 0.05 is about 382 Hz and 0.2 about 1528 Hz, so the two recordings differ
  // clearly.
  auto tone = [](float frequency, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
      samples[static_cast<std::size_t>(2 * i)] = samples[static_cast<std::size_t>(2 * i + 1)] =
          0.3f * std::sin(static_cast<float>(i) * frequency);
    }
    return samples;
  };
  const auto first = tone(0.05f, 48000 * 2), second = tone(0.2f, 48000);
  // One whole recording in the order the recogniser needs: reset, feed, finish. A failed finish
  // turns into "?", so it is not mistaken for an empty text.
  auto once = [&](const std::vector<float>& samples) {
    recognizer->reset();
    EXPECT_TRUE(recognizer->process(samples, 48000, 2, {}).has_value());
    auto text = recognizer->finish({});
    EXPECT_TRUE(text.has_value());
    return text.value_or("?");
  };
  // The reference text, taken before the recogniser has heard anything else.
  const std::string alone = once(second);
  once(first);
  // Nothing of the first recording reaches the second.
  EXPECT_EQ(once(second), alone);
  // Feeding after the end without a reset (the library would abort on a
  // finished stream) starts a new stream.
  EXPECT_TRUE(recognizer->process(second, 48000, 2, {}).has_value());
  EXPECT_EQ(recognizer->finish({}), alone);
}

TEST(SherpaOnnxEngine, WhisperHearsLongRecordingsInWindowsAndEmptyOnesNotAtAll) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  tiny.copy(Kind::whisper, whisperFolder(scratch.root()));
  auto engine = sherpa::makeWhisperEngine(deadHub());
  auto instance = engine->create({"base", scratch.root(), false, true}, {});
  ASSERT_TRUE(instance.has_value()) << instance.error().message;
  struct Row {
    int seconds;
    std::size_t results;
  };
  // No audio gives no window and so no result. That 28 s fit into one window and 65 s take three
  // holds for windows from 28 s to just under 32.5 s that do not overlap, since two of them then
  // cover less than 65 s. A change of the window length beyond that range changes this table.
  for (const Row row : {Row{0, 0}, Row{10, 1}, Row{28, 1}, Row{65, 3}}) {
    // The same file is overwritten for each row, so the instance has to read it anew at each call.
    const fs::path wav = test::writeTone(scratch / "tone.wav", 16000, 1, 16000L * row.seconds);
    auto results = (*instance)->transcribe(wav, {});
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(results->size(), row.results) << row.seconds << " s";
  }
  // An unreadable recording is the audio reader's error.
  writeFile(scratch / "broken.wav", "not a recording");
  auto broken = (*instance)->transcribe(scratch / "broken.wav", {});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().domain, AudioFile::domain);
}

TEST(SherpaOnnxEngine, RecordingsBecomeSixteenKilohertzMono) {
  struct Row {
    int rate;
    int channels;
    int frames;
    std::size_t expected;
  };
  // The expected length is frames * 16000 / rate. 4800 frames at 48 kHz give 1600, while 8000
  // frames at 8 kHz are stretched to 16000. The last row shows that no frames are no error.
  const Row rows[] = {{16000, 1, 16000, 16000}, {48000, 2, 48000, 16000}, {8000, 1, 8000, 16000},
                      {44100, 2, 44100, 16000}, {48000, 6, 4800, 1600},   {22050, 1, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels) + " channels");
    // Channels that cancel out, over a constant: the mix is the constant.
    std::vector<float> samples(static_cast<std::size_t>(row.frames) * row.channels);
    for (int f = 0; f < row.frames; ++f) {
      for (int c = 0; c < row.channels; ++c) {
        // With an even number of channels they hold 0.65 and -0.15 in turn, whose mean is 0.25.
        // With one channel the swing is 0. A mix that took a single channel or the sum would miss
        // the constant.
        const float swing = (c % 2 == 0 ? 1.f : -1.f) * (row.channels % 2 == 0 ? 0.4f : 0.f);
        samples[static_cast<std::size_t>(f * row.channels + c)] = 0.25f + swing;
      }
    }
    auto mono = sherpa::toMono(samples, row.rate, row.channels);
    ASSERT_TRUE(mono.has_value());
    // The resampler may round its output length, so two samples either way are allowed.
    EXPECT_NEAR(static_cast<double>(mono->size()), static_cast<double>(row.expected), 2.0);
    // The value is read in the middle, away from the ends where a resampling filter is still
    // settling. The empty row has no middle and skips this.
    if (mono->size() > 200) {
      EXPECT_NEAR((*mono)[mono->size() / 2], 0.25f, 0.01f);
    }
  }
  EXPECT_FALSE(sherpa::toMono(std::vector<float>(4), 0, 1).has_value());
  // Rates no recorder writes are refused before the resampler sizes its
  // output (a 1 Hz recording once asked for gigabytes).
  const std::vector<float> second(16000, 0.25f);
  // 7999 and 192001 lie one step outside the accepted range. 8000 in the table above and 192000
  // below show that both limits themselves are accepted.
  for (const int rate : {1, 7999, 192001, 2'000'000'000}) {
    const auto refused = sherpa::toMono(second, rate, 1);
    ASSERT_FALSE(refused.has_value()) << rate;
    EXPECT_NE(refused.error().message.find("outside 8–192 kHz"), std::string::npos) << refused.error().message;
  }
  EXPECT_TRUE(sherpa::toMono(second, 192000, 1).has_value());
}

TEST(SherpaOnnxEngine, RealSpeechComesBackAsItsWords) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  auto recognizer = sherpa::OfflineRecognizer::load(tiny.moonshine());
  ASSERT_TRUE(recognizer.has_value()) << recognizer.error().message;
  // A 48 kHz stereo recording goes through the layer's down-mix and conversion.
  const fs::path wav = speech(scratch.root(), "The quick brown fox jumps over the lazy dog. Please open the window.",
                              48000, 2);
  auto mono = sherpa::readMono(wav);
  ASSERT_TRUE(mono.has_value());
  const std::string text = lower((*recognizer)->transcribe(*mono));
  // Single words are looked for in the lowered text, so punctuation and capital letters do not
  // matter.
  for (const char* word : {"quick", "brown", "fox", "lazy", "dog", "open", "window"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word << " not in: " << text;
  }
  // A recogniser that has just worked must answer an empty input with an empty text.
  EXPECT_EQ((*recognizer)->transcribe({}), "");
}

// Resident memory of this process in megabytes, after the C library has
// given back what it can.
long trimmedResidentMegabytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number is given in kilobytes. stol skips the blanks in front of it and stops at the unit
    // behind it.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) / 1024;
  }
  // If the line is not found, both measurements are -1 and the growth comes out as 0. The
  // comparison in the test below then fails and does not pass by accident.
  return -1;
}

TEST(SherpaOnnxEngine, AModelWithoutMemoryPatternsHearsTheSameWithASmallerArenaAndLeavesNoOptionsFile) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  // The options file is written in the application's private temporary folder.
  const fs::path runtime = scratch / "run";
  fs::create_directories(runtime);
  // The XDG rules want the runtime folder to be open to its owner alone, so the rights are set
  // whatever the umask left.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  test::ScopedVariable runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  const fs::path options = runtime / std::string(TemporaryFiles::folderName);
  const fs::path wav = speech(scratch.root(), "Please move this window to the left half of the screen.", 16000, 1);
  auto mono = sherpa::readMono(wav);
  ASSERT_TRUE(mono.has_value());
  // What one decode adds to the process, the recogniser still loaded.
  auto decodeGrowth = [&](bool patterns, std::string& text) {
    auto files = tiny.moonshine();
    files.memoryPatterns = patterns;
    auto recognizer = sherpa::OfflineRecognizer::load(files);
    EXPECT_TRUE(recognizer.has_value()) << recognizer.error().message;
    // The literal is a long because both returns of the lambda have to give the same type.
    if (!recognizer) return 0L;
    // Turning the patterns off goes through an options file. The private folder shows that this
    // way was taken, and its being empty on the next line shows that the file is gone once the
    // load returns.
    EXPECT_TRUE(patterns || fs::is_directory(options)) << "no private folder for the options file";
    EXPECT_TRUE(!fs::exists(options) || fs::is_empty(options)) << "the options file outlived the load";
    const long before = trimmedResidentMegabytes();
    text = lower((*recognizer)->transcribe(*mono));
    return trimmedResidentMegabytes() - before;
  };
  std::string without, with;
  // Each call loads a recogniser of its own and drops it on return, so the two are not in memory
  // together.
  const long withoutGrowth = decodeGrowth(false, without);
  const long withGrowth = decodeGrowth(true, with);
  for (const char* word : {"move", "window", "left", "half", "screen"}) {
    EXPECT_NE(without.find(word), std::string::npos) << word << " not in: " << without;
  }
  // About 260 MB against 460 MB.
  EXPECT_LT(withoutGrowth, withGrowth - 100) << "memory patterns were not turned off";
}

// A hub on loopback serving the files of one folder under every repository,
// counting requests; `truncate` names a file whose transfer stops halfway,
// `missing` a file it answers 404 for.
class LoopbackHub {
public:
  LoopbackHub(fs::path folder, std::string truncate = "", std::string missing = "")
      : folder_(std::move(folder)), truncate_(std::move(truncate)), missing_(std::move(missing)) {
    // The route is registered before the server starts. Its first group takes the repository,
    // which is ignored, and its second the file name, which is looked up in the folder.
    http_.server().Get(R"(/(.+)/resolve/main/([^/]+))", [this](const httplib::Request& request,
                                                               httplib::Response& response) {
      // Counted before the file is looked up, so requests that end in a 404 count too.
      ++requests_;
      const std::string name = request.matches[2];
      const fs::path file = folder_ / name;
      if (name == missing_ || !fs::exists(file)) {
        response.status = 404;
        response.set_content("Repository not found", "text/plain");
        return;
      }
      // The content provider below runs after this handler has returned. Shared ownership keeps
      // the bytes alive until the transfer is over.
      auto body = std::make_shared<std::string>(readFile(file));
      if (name == truncate_) {
        // The full length is announced but half of it is sent. For 1000 bytes the first call
        // writes 500; the next one finds the offset at 500 and returns false, which breaks the
        // transfer off. The client can tell only by comparing what it got with the announced
        // length.
        response.set_content_provider(body->size(), "application/octet-stream",
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        if (offset >= body->size() / 2) return false;
                                        sink.write(body->data(), body->size() / 2);
                                        return true;
                                      });
        return;
      }
      response.set_content(*body, "application/octet-stream");
    });
    EXPECT_TRUE(http_.start());
  }

  std::string url() const { return http_.baseURL(); }
  int requests() const { return requests_; }

private:
  fs::path folder_;
  std::string truncate_, missing_;
  // Handlers add to it on the server's threads while the test reads it. Being atomic, it also
  // keeps the hub from being copied or moved, which matters because the handler holds this.
  std::atomic<int> requests_{0};
  // Declared last and so destroyed first, before the members that the handler reads.
  test::LoopbackHTTPServer http_;
};

TEST(SherpaOnnxEngineDownloads, APrepareLandsTheSetWhereTheModelLayerLooks) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  ScratchFolder scratch;
  // Whisper's set crosses the half-size rule (80.5 MB) only with a real-sized encoder.
  std::string why;
  // The padding makes the encoder 81 MB, just above the 80.5 MB at which the set counts as
  // downloaded.
  ASSERT_TRUE(tiny.writePaddedWhisper(scratch / "padded-whisper", 81'000'000, &why)) << why;
  for (const EngineRow& row : engineRows) {
    SCOPED_TRACE(row.logPrefix);
    const fs::path source = row.kind == Kind::whisper ? scratch / "padded-whisper" : tiny.folder(row.kind);
    LoopbackHub hub(source);
    const fs::path modelsDir = scratch / (std::string(row.logPrefix) + "-models");
    const auto backend = row.kind == Kind::whisper    ? SpeechBackend::whisperKit
                         : row.kind == Kind::parakeet ? SpeechBackend::fluidAudio
                                                      : SpeechBackend::nemotron;
    EXPECT_FALSE(isModelDownloaded(backend, modelsDir));

    // Two prepares at once never write into one file.
    auto a = adapter(row, modelsDir, scratch / "data", hub.url());
    auto b = adapter(row, modelsDir, scratch / "data", hub.url());
    auto first = std::async(std::launch::async, [&] { return a->prepare({}); });
    auto second = std::async(std::launch::async, [&] { return b->prepare({}); });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    const int fetched = hub.requests();
    // Each file of the set has to be asked for at least once. There is no upper limit, since two
    // prepares were running.
    EXPECT_GE(fetched, static_cast<int>(std::distance(fs::directory_iterator(source), fs::directory_iterator())));
    for (const auto& entry : fs::directory_iterator(source)) {
      // The bytes are compared, so a file mixed from two transfers would be noticed even if its
      // length were right.
      EXPECT_EQ(readFile(row.modelFolder(modelsDir) / entry.path().filename()), readFile(entry.path()))
          << entry.path().filename();
    }
    EXPECT_FALSE(anyNameEndsWith(row.modelFolder(modelsDir), ".incomplete"));
    EXPECT_EQ(ModelDiskLocator::matchingDirectories(row.diskKey, modelsDir),
              std::vector<fs::path>{row.modelFolder(modelsDir)});
    // The tiny Parakeet and Nemotron sets stay below their half-size rule.
    EXPECT_EQ(isModelDownloaded(backend, modelsDir), row.kind == Kind::whisper);

    // Files present are not fetched again.
    EXPECT_TRUE(adapter(row, modelsDir, scratch / "data", hub.url())->prepare({}));
    // The third adapter starts unloaded and has to go through the set again. An unchanged count
    // shows that it took the files from the folder.
    EXPECT_EQ(hub.requests(), fetched);
  }
}

TEST(SherpaOnnxEngineDownloads, AFailedTransferLeavesNoFileAndFailsTheLoad) {
  const auto& tiny = models();
  ASSERT_TRUE(tiny.ok());
  struct Row {
    // Refers into the table of engines, which lives as long as the program, so the row can hold a
    // reference.
    const EngineRow& engine;
    const char* truncate;
    const char* missing;
    std::string reason;
  };
  // The expected reasons break off before the host and port, since the port is known only once the
  // hub runs.
  const Row rows[] = {
      {engineRows[0], "base-decoder.int8.onnx", "", "could not download base-decoder.int8.onnx: download of "},
      {engineRows[0], "", "base-encoder.int8.onnx", "could not download base-encoder.int8.onnx: HTTP 404 from http://"},
      {engineRows[1], "joiner.int8.onnx", "", "could not download joiner.int8.onnx: download of "},
      {engineRows[2], "", "tokens.txt", "could not download tokens.txt: HTTP 404 from http://"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.engine.logPrefix) + " " + row.truncate + row.missing);
    // The folder and the hub are new for each row, so no file fetched earlier can hide a failed
    // transfer.
    ScratchFolder scratch;
    LoopbackHub hub(tiny.folder(row.engine.kind), row.truncate, row.missing);
    LogCapture logs;
    EXPECT_FALSE(adapter(row.engine, scratch.root(), scratch / "data", hub.url())->prepare({}));
    const auto lines = logs.messages(std::string("stt.") + row.engine.logPrefix);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(row.engine.logPrefix) + " load failed: " + row.reason)) << lines[0];
    const fs::path folder = row.engine.modelFolder(scratch.root());
    // Each row fills in one of the two names, so joining them gives the file that failed.
    const std::string failed = std::string(row.truncate) + row.missing;
    // Files that arrived before the failure may stay. What must not exist is the failed file under
    // its final name, which a later load would take for complete, or a partial one beside it.
    EXPECT_FALSE(fs::exists(folder / failed));
    EXPECT_FALSE(anyNameEndsWith(folder, ".incomplete"));
  }
}

}  // namespace
}  // namespace orvane
