// Image preparation and one detect round trip of the native detection runner,
// over the test-double library (build OrvaneLocateAnythingTests first).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "OrvaneLocateAnything/LocateAnythingCAPI.h"
#include "OrvaneLocateAnything/LocateAnythingImage.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"

namespace {

using namespace orvane;

std::vector<std::uint8_t> png(int width, int height) {
  RGBAImage image;
  image.width = width;
  image.height = height;
  // Widening before the multiplication keeps the byte count out of int arithmetic. At four bytes a
  // pixel, 3024 × 1964 comes to 23,756,544 bytes.
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // A gradient, so the encoder has something to compress.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[image.offset(x, y)];
      // The cast keeps the low eight bits, so the ramp restarts every 256 columns: x = 300 stores
      // 44.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  }
  return *LibpngImageCodec().encode(image);
}

const std::vector<std::uint8_t>& smallShot() {
  // Encoded on the first call and kept until exit, so the pass-through and the plain copy work on
  // the same bytes.
  static const auto bytes = png(1600, 900);
  return bytes;
}

const std::vector<std::uint8_t>& retinaShot() {
  // Halved by the 0.5 passed to prepare, 3024 × 1964 becomes 1512 × 982.
  static const auto bytes = png(3024, 1964);
  return bytes;
}

// The pass-through: only the header is read, the bytes are copied once.
void BM_PreparePassThrough1600x900(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LocateAnythingImage::prepare(smallShot(), 0.5, 1600, 1536));
}
BENCHMARK(BM_PreparePassThrough1600x900)->Unit(benchmark::kMicrosecond);

// The baseline: one plain read (copy) of the same bytes.
void BM_PlainCopy1600x900(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(smallShot().begin(), smallShot().end());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PlainCopy1600x900)->Unit(benchmark::kMicrosecond);

// Decode, area-average to 1512 × 982 and encode.
void BM_PrepareDownscale3024x1964(benchmark::State& state) {
  // Same arguments as the pass-through benchmark, so the picture alone decides which path prepare
  // takes.
  for (auto _ : state) benchmark::DoNotOptimize(LocateAnythingImage::prepare(retinaShot(), 0.5, 1600, 1536));
}
BENCHMARK(BM_PrepareDownscale3024x1964)->Unit(benchmark::kMillisecond);

// Returns the reply as JSON text, with a different label and box for each entry: i = 7 gives "item
// 7" with the box 7, 7, 57, 27. BM_RunnerDetect100 checks for the count of 100 made here.
std::string hundredDetections() {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) list.push_back({{"label", "item " + std::to_string(i)}, {"box", {i, i, i + 50, i + 20}}});
  return nlohmann::json{{"detections", list}}.dump();
}

// Writes the model file that the double is loaded with and removes it again. The process id in the
// name keeps concurrent runs apart. Within one process both benchmarks' fixtures use the same path
// and the same text, and being static they leave the file in place until exit.
struct DoubleFixture {
  std::filesystem::path model;
  DoubleFixture() {
    ::chmod(ORVANE_LA_DOUBLE, 0755);
    model = std::filesystem::temp_directory_path() / ("orvane-la-bench-" + std::to_string(getpid()) + ".json");
    // The detections are already dumped, so they go in as a string value, JSON inside JSON. The
    // temporary stream closes at the end of the statement, which completes the file before a load
    // can read it.
    std::ofstream(model) << nlohmann::json{{"defaultReply", hundredDetections()}}.dump();
  }
  ~DoubleFixture() { std::filesystem::remove(model); }
};

const std::vector<std::uint8_t>& tinyShot() {
  static const auto bytes = png(64, 64);
  return bytes;
}

// The double alone: locate and free the reply, called directly.
void BM_DoubleLocateDirect(benchmark::State& state) {
  // Static because the library may call a benchmark function several times while it settles the
  // iteration count.
  static DoubleFixture fixture;
  // RTLD_NOW resolves the symbols here, so no lazy binding falls into the timed loop.
  void* handle = dlopen(ORVANE_LA_DOUBLE, RTLD_NOW | RTLD_LOCAL);
  auto load = reinterpret_cast<la_capi_load_fn>(dlsym(handle, "la_capi_load"));
  auto locate = reinterpret_cast<la_capi_locate_buffer_fn>(dlsym(handle, "la_capi_locate_buffer"));
  auto freeString = reinterpret_cast<la_capi_free_string_fn>(dlsym(handle, "la_capi_free_string"));
  auto freeContext = reinterpret_cast<la_capi_free_fn>(dlsym(handle, "la_capi_free"));
  la_capi_context* context = load(fixture.model.c_str(), 0);
  const std::string prompt = LocateAnythingRequest::phraseAll("item").prompt();
  for (auto _ : state) {
    char* reply = locate(context, tinyShot().data(), static_cast<std::int64_t>(tinyShot().size()), prompt.c_str(), 0);
    benchmark::DoNotOptimize(reply);
    // The reply was allocated by the library and goes back through its own free function, inside
    // the loop so that the cost is counted and memory does not grow.
    freeString(reply);
  }
  // The context must go before dlclose, since the function that frees it lives in the library.
  freeContext(context);
  dlclose(handle);
}
BENCHMARK(BM_DoubleLocateDirect)->Unit(benchmark::kMicrosecond);

// The runner's whole round trip: thread, lock, copy, parse and normalise.
void BM_RunnerDetect100(benchmark::State& state) {
  static DoubleFixture fixture;
  // Opened outside the loop, so the figure covers detect alone and not the loading.
  auto runner = LocateAnythingNativeRunner::open(fixture.model, {}, std::filesystem::path(ORVANE_LA_DOUBLE));
  if (!runner) {
    state.SkipWithError(runner.error().description().c_str());
    return;
  }
  for (auto _ : state) {
    auto found = (*runner)->detect(tinyShot(), "item", {});
    if (!found || found->size() != 100) state.SkipWithError("unexpected reply");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RunnerDetect100)->Unit(benchmark::kMicrosecond);

}  // namespace
