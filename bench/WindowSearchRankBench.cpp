// Ranking cost per query over synthetic window indexes, split into its parts.
//   build/bench/WindowSearchRankBench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"
#include "OrvaneKit/WindowSearch/WindowIndex.h"

namespace {

using namespace orvane;
using Clock = std::chrono::system_clock;

// Mixed case and digits are deliberate input for the fold. makeIndex also takes titles from here
// by i % 32, so "conflict", at position 1, is in the titles of windows 1, 33, 65 and so on: one of
// 20 windows, seven of 200.
const char* const kWords[] = {"merge",  "conflict", "branch", "report", "Inbox",    "draft",  "budget", "Q3",
                              "review", "deploy",   "error",  "line",   "File",     "Edit",   "View",   "Help",
                              "status", "commit",   "push",   "pull",   "request",  "2024",   "total",  "build",
                              "test",   "passed",   "failed", "kernel", "terminal", "window", "search", "meeting"};

// About 20 KB of OCR-like text: short lines of words, numbers and punctuation,
// with the odd accented or typographic character.
std::string ocrText(std::mt19937& rng, std::size_t bytes) {
  // The upper bound is inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> roll(0, 99);
  std::string text;
  // The size is checked only between whole words, so a multi-byte character is never cut. The text
  // can run past the requested size by up to 19 bytes.
  while (text.size() < bytes) {
    const int r = roll(rng);
    text += kWords[word(rng)];
    // One roll decides both this and the separator, so an accented insert always ends its line: r
    // = 1 after "merge" gives "merge — café." and a newline.
    if (r < 2) text += " — café";
    text += r < 10 ? ".\n" : (r < 15 ? ", " : " ");
  }
  return text;
}

// Components are independent standard normal draws with no scaling here, so the length grows with
// dims, to about 19.6 for 384.
std::vector<float> unitVector(std::mt19937& rng, int dims) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dims);
  for (auto& x : v) x = normal(rng);
  return v;
}

std::vector<WindowIndexEntry> makeIndex(int windows, int dims) {
  // The fixed seed repeats the same data on each run. Text and vectors draw from this one
  // generator, so changing dims also changes the text of every window after the first.
  std::mt19937 rng(42);
  std::vector<WindowIndexEntry> entries;
  const auto now = Clock::now();
  for (int i = 0; i < windows; ++i) {
    WindowIndexEntry e;
    e.ref.windowID = static_cast<std::uint32_t>(1000 + i);
    e.ref.appName = i % 2 ? "Terminal" : "Mail";
    e.ref.title = std::string(kWords[i % std::size(kWords)]) + " window " + std::to_string(i);
    e.ref.frame = Rect(10.0 * i, 20, 800, 600);
    e.ocrText = ocrText(rng, 20 * 1024);
    std::vector<EmbeddingView> views;
    for (int v = 0; v < 31; ++v) views.push_back({EmbeddingView::Kind::paragraph, unitVector(rng, dims)});
    e.embeddings = WindowEmbeddings(std::move(views));
    // Ages step by one second from a single clock reading, so window 0 is the newest and window
    // 199 is 199 s older.
    e.lastSeen = now - std::chrono::seconds(i);
    // Hashed once the ref and text are filled in, and before the entry is moved away. Description
    // and tabs keep their defaults.
    e.contentHash = WindowIndex::contentHash(e.ref, e.ocrText, e.description, e.tabs);
    entries.push_back(std::move(e));
  }
  return entries;
}

const SearchRanker ranker({1.0, 0.6, 0.5, 0.25}, 600);

// Any count other than 1 selects the four-word query. "in" is the one query word that is not in
// kWords.
const char* queryFor(int words) { return words == 1 ? "conflict" : "merge conflict in report"; }

// Args: windows, dims, query words.
void BM_RankDetailed(benchmark::State& state) {
  const auto entries = makeIndex(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // BM_Cosines uses the same seed, so for equal windows and dims both benchmarks see the same
  // query vector and embeddings.
  std::mt19937 rng(7);
  const auto query = unitVector(rng, static_cast<int>(state.range(1)));
  const char* text = queryFor(static_cast<int>(state.range(2)));
  const auto now = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ranker.rankDetailed(text, query, entries, now, 8));
  state.SetLabel("ms per query");
}
BENCHMARK(BM_RankDetailed)
    ->ArgsProduct({{20, 200}, {384, 512}, {1, 4}})
    ->Unit(benchmark::kMillisecond);

// The fold and tokenise share of one query: every haystack folded and split.
void BM_FoldAndTokenise(benchmark::State& state) {
  // Embeddings are not read here, so four dimensions keep the untimed setup short.
  const auto entries = makeIndex(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) {
    for (const auto& e : entries) {
      // The title is dereferenced unchecked, which relies on makeIndex always setting it. Joining
      // the strings is part of the measured time.
      const auto folded = TextFolding::fold(e.ref.appName + " " + *e.ref.title + " " + e.ocrText);
      benchmark::DoNotOptimize(TextFolding::tokens(folded));
    }
  }
}
BENCHMARK(BM_FoldAndTokenise)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The cosine share: 31 views per window.
void BM_Cosines(benchmark::State& state) {
  const auto entries = makeIndex(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::mt19937 rng(7);
  const auto query = unitVector(rng, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // One iteration covers the whole index: 620 views for 20 windows, 6200 for 200.
    for (const auto& e : entries) benchmark::DoNotOptimize(e.embeddings.bestSimilarity(query));
  }
}
BENCHMARK(BM_Cosines)->ArgsProduct({{20, 200}, {384, 512}})->Unit(benchmark::kMillisecond);

// The sort share: scored hits with ties, as the ranker orders them.
void BM_SortOnly(benchmark::State& state) {
  const auto entries = makeIndex(static_cast<int>(state.range(0)), 4);
  // Only the last weight is non-zero.
  const SearchRanker recencyOnly({0, 0, 0, 1}, 600);
  const auto now = Clock::now();
  // An empty query skips the text work; what is left is the haystack build,
  // recency and the sort.
  for (auto _ : state) benchmark::DoNotOptimize(recencyOnly.rankDetailed("", {}, entries, now));
}
BENCHMARK(BM_SortOnly)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// Fold throughput over 4 MB of OCR-like text, with and without the ASCII fast path.
void BM_FoldThroughput(benchmark::State& state) {
  std::mt19937 rng(3);
  const std::string text = ocrText(rng, 4 * 1024 * 1024);
  const auto path = state.range(0) ? TextFolding::Path::fast : TextFolding::Path::unicode;
  for (auto _ : state) benchmark::DoNotOptimize(TextFolding::fold(text, path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "fast path" : "ICU only");
}
BENCHMARK(BM_FoldThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TokeniseThroughput(benchmark::State& state) {
  std::mt19937 rng(3);
  // Folded before the loop, so only tokenising is timed, and the byte rate counts folded bytes.
  const std::string text = TextFolding::fold(ocrText(rng, 4 * 1024 * 1024));
  const auto path = state.range(0) ? TextFolding::Path::fast : TextFolding::Path::unicode;
  for (auto _ : state) benchmark::DoNotOptimize(TextFolding::tokens(text, path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "fast path" : "ICU only");
}
BENCHMARK(BM_TokeniseThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// diff of 200 listed windows against an index of the same 200, ten moved.
void BM_Diff(benchmark::State& state) {
  const auto entries = makeIndex(200, 4);
  const WindowIndex index(entries);
  std::vector<WindowInfo> listed;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WindowInfo w = entries[i].ref;
    // Hits i = 0, 20, ..., 180; window 20 goes from x = 200 to 201. Only the copy moves, so the
    // index keeps the old frame.
    if (i % 20 == 0) w.frame.origin.x += 1;
    listed.push_back(w);
  }
  for (auto _ : state) benchmark::DoNotOptimize(index.diff(listed));
}
BENCHMARK(BM_Diff)->Unit(benchmark::kMicrosecond);

}  // namespace
