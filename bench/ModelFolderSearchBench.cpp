// The models-directory search behind every disk probe, over a hub cache of
// 10,000 repositories (50,000 folders): the size the search is capped at.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"

namespace orvane {
namespace {

constexpr int repositories = 10'000;

// hub/models--org<i>--repo<i>/{blobs,refs,snapshots/main}: five folders per
// repository, 50,000 in all, built once and removed at exit.
class HubTree {
public:
  HubTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (int i = 0; i < repositories; ++i) {
      const auto repo = root_ / "hub" / ("models--org" + std::to_string(i) + "--repo" + std::to_string(i));
      std::filesystem::create_directories(repo / "blobs");
      std::filesystem::create_directories(repo / "refs");
      std::filesystem::create_directories(repo / "snapshots" / "main");
    }
  }
  ~HubTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

private:
  std::filesystem::path root_;
};

const HubTree& tree() {
  static const HubTree instance;
  return instance;
}

// A key no folder has: every folder is listed (until the visit cap).
void BM_SearchMiss(benchmark::State& state) {
  const auto& root = tree().root();
  for (auto _ : state) benchmark::DoNotOptimize(ModelDiskLocator::matchingDirectories("absent", root));
}
BENCHMARK(BM_SearchMiss)->Unit(benchmark::kMillisecond);

// One repository matches; its folder is not entered, the rest still is.
void BM_SearchHit(benchmark::State& state) {
  const auto& root = tree().root();
  for (auto _ : state) {
    auto found = ModelDiskLocator::matchingDirectories("repo4242", root);
    if (found.size() != 1) state.SkipWithError("expected one match");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchHit)->Unit(benchmark::kMillisecond);

// The disk probe's whole rule: search for unfinished blobs, then sizes.
void BM_DiskProbeIsDownloaded(benchmark::State& state) {
  const auto& root = tree().root();
  for (auto _ : state) benchmark::DoNotOptimize(DiskProbe::isDownloaded("repo4242", 150'000'000, root));
}
BENCHMARK(BM_DiskProbeIsDownloaded)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
