#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvaneSTT/SherpaOnnxEngine.h"
#include "tests/support/ChildProcess.h"

namespace orvane::test {

// Tiny random speech models written by make_tiny_speech_models.py with
// Debian's python3-onnx, into a fresh folder per process, and the real
// Moonshine weights setup-deps installs. Paths come from the build.
class TinySpeechModels {
public:
  enum class Kind { whisper, parakeet, nemotron };

  static const TinySpeechModels& shared() {
    static const TinySpeechModels models;
    return models;
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& root() const { return root_; }

  // The folder of one generated set, with the file names the engines download.
  std::filesystem::path folder(Kind kind) const { return root_ / name(kind); }
  static const char* name(Kind kind) {
    switch (kind) {
      case Kind::whisper: return "whisper";
      case Kind::parakeet: return "parakeet";
      case Kind::nemotron: return "nemotron";
    }
    return "";
  }

  // Copies a generated set into `target` (made as needed).
  void copy(Kind kind, const std::filesystem::path& target) const {
    std::filesystem::create_directories(target);
    for (const auto& entry : std::filesystem::directory_iterator(folder(kind))) {
      std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Writes a Whisper set whose encoder carries `padBytes` unused bytes.
  bool writePaddedWhisper(const std::filesystem::path& target, long long padBytes, std::string* why) const {
    return run({"whisper", target.string(), std::to_string(padBytes)}, why);
  }

  // The real Moonshine base set: encoder, merged decoder, and the token list
  // the build writes.
  sherpa::OfflineModelFiles moonshine() const {
    const std::filesystem::path base = ORVANE_MOONSHINE_MODELS;
    return {sherpa::OfflineFamily::moonshine, base / "encoder_model.ort", base / "decoder_model_merged.ort", {},
            ORVANE_MOONSHINE_TOKENS, sherpa::defaultThreads};
  }

  sherpa::OfflineModelFiles whisperFiles(const std::filesystem::path& folder) const {
    return {sherpa::OfflineFamily::whisper, folder / "base-encoder.int8.onnx", folder / "base-decoder.int8.onnx", {},
            folder / "base-tokens.txt", 1};
  }
  sherpa::OfflineModelFiles parakeetFiles(const std::filesystem::path& folder) const {
    return {sherpa::OfflineFamily::nemoTransducer, folder / "encoder.int8.onnx", folder / "decoder.int8.onnx",
            folder / "joiner.int8.onnx", folder / "tokens.txt", 1};
  }
  sherpa::OnlineModelFiles nemotronFiles(const std::filesystem::path& folder) const {
    return {folder / "encoder.int8.onnx", folder / "decoder.int8.onnx", folder / "joiner.int8.onnx",
            folder / "tokens.txt", 1};
  }

  ~TinySpeechModels() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

private:
  TinySpeechModels() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-speech-models-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    root_ = pattern;
    for (Kind kind : {Kind::whisper, Kind::parakeet, Kind::nemotron}) {
      if (!run({name(kind), folder(kind).string()}, &error_)) return;
    }
    ok_ = true;
  }

  static bool run(std::vector<std::string> arguments, std::string* why) {
    std::vector<std::string> argv{ORVANE_TEST_PYTHON, ORVANE_TINY_SPEECH_MODELS_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::start(argv);
    if (!child) {
      *why = child.error();
      return false;
    }
    const auto status = child->waitForExit(std::chrono::seconds(120));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      *why = "make_tiny_speech_models.py " + arguments[0] + " failed";
      return false;
    }
    return true;
  }

  std::filesystem::path root_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace orvane::test
