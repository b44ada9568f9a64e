#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane {

// What the built-in recogniser runs:
//   moonshine     Moonshine base (English) on the sherpa-onnx offline
//                 recogniser, when its files are found;
//   pocketSphinx  PocketSphinx with Debian's US English model otherwise.
enum class BuiltInEngine { moonshine, pocketSphinx };

// The Moonshine base files the built-in recogniser loads: the weights of the
// moonshine-cpp package and the token list the build writes from its
// tokenizer.bin (the package has none the offline recogniser reads).
struct MoonshineFiles {
  static constexpr const char* folderName = "moonshine-base-en";
  static constexpr const char* encoderName = "encoder_model.ort";
  static constexpr const char* decoderName = "decoder_model_merged.ort";
  static constexpr const char* tokensName = "tokens.txt";

  std::filesystem::path encoder, decoder, tokens;
  bool operator==(const MoonshineFiles&) const = default;

  // Where the files may be, in order: <modelsDirectory>/moonshine-base-en,
  // `installedFolder` (share/orvane/moonshine-base-en beside the executable's
  // folder, where `make install` copies them), then the package folder
  // recorded at configure time with the token list the build wrote. An empty
  // path is skipped.
  struct Locations {
    std::filesystem::path modelsDirectory;
    std::filesystem::path installedFolder;
    std::filesystem::path packageFolder;
    std::filesystem::path packageTokens;
  };
  // The app's: the models directory, the folder beside this executable and
  // the ones this build recorded.
  static Locations defaultLocations();
  // The first complete set (every file present and not empty); none when no
  // location has one. Reads only file sizes; any thread.
  static std::optional<MoonshineFiles> locate(const Locations& locations);
};

// The engine the built-in recogniser runs at the default locations, looked up
// on every call (a few file checks).
BuiltInEngine builtInEngine();

// "Moonshine", "PocketSphinx".
std::string_view displayName(BuiltInEngine engine);

}  // namespace orvane
