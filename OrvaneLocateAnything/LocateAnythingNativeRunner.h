#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Grounding/LocateAnythingRunning.h"
#include "OrvaneLocateAnything/LocateAnythingImage.h"

namespace orvane {

// Passed with every request: hybrid 0, slow 1, fast 2.
enum class LocateAnythingDecodeMode : std::int32_t { hybrid = 0, slow = 1, fast = 2 };

std::optional<LocateAnythingDecodeMode> locateAnythingDecodeModeFromRawValue(std::int32_t raw);

// Runs the detection model through the native library loaded at run time. One
// model context, made on first use and kept until an idle sweep frees it; every
// call on it runs under one lock. Each request runs on a thread of its own that
// holds the runner's state, so the library is never closed during a call.
class LocateAnythingNativeRunner final : public LocateAnythingRunning {
public:
  struct Options {
    std::int32_t threads = 0;  // 0: the library's default
    LocateAnythingDecodeMode mode = LocateAnythingDecodeMode::hybrid;
    double inputScale = 0.5;                     // clamped to 0.05…1
    double downscaleLongEdgeThreshold = 1600;    // raised to 1
    double maxPreparedLongEdge = 1536;           // raised to 1
  };

  // The library search, in order: the file ORVANE_LOCATEANYTHING_DYLIB names
  // (an absolute path to a regular file not writable by group or others; a set
  // variable naming no file is "not found", with no fall-through), then
  // <folder of the executable>/../lib/orvane/liblocate_anything.so.
  static std::optional<std::filesystem::path> defaultLibraryPath();

  // Opens the library (the default search when `library` is absent) and checks
  // its interface; the model is loaded by the first request.
  static std::expected<std::shared_ptr<LocateAnythingNativeRunner>, LocateAnythingNativeError> open(
      std::filesystem::path modelPath, Options options, std::optional<std::filesystem::path> library = std::nullopt);

  // The runner the application uses: the catalogue's model file, which must be
  // downloaded, threads 0, scale 0.5, threshold 1600, cap 1536.
  static std::expected<std::shared_ptr<LocateAnythingNativeRunner>, LocateAnythingNativeError> make(
      const std::string& modelID, LocateAnythingDecodeMode mode, const std::filesystem::path& modelsDirectory);

  ~LocateAnythingNativeRunner() override;

  using LocateAnythingRunning::detect;
  // Waits for the request's thread; a stop request ends the wait with
  // inferenceFailed("cancelled") while the native call runs to its end.
  LocateAnythingResult detect(std::span<const std::uint8_t> imageData, const LocateAnythingRequest& request,
                              std::stop_token stop) override;
  // Frees the context once idle long enough; does nothing while a request holds the lock.
  void unloadIdleContext(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point now) override;

  // The reply document as detections in the 0…1000 frame of `frame`.
  static LocateAnythingResult parseReply(const std::string& json, Size frame);

  struct State;

private:
  explicit LocateAnythingNativeRunner(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orvane
