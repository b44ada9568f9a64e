// The window-search text embedder on all-MiniLM-L6-v2 (the weights
// scripts/setup-deps installs): one short query, one 300-character sentence
// and a window's whole-text piece (the longest pass a search after a redraw
// waits for), tokens per second on one slot, one window's batch of 31 chunks with a 20 KB
// full-text chunk, and 20 windows' batches through the default pool from as
// many analysis threads as the runtime would use; and 200 sentences one at a
// time through one slot, and as one batch through one slot and through the
// default pool, against sentence-transformers' batched encode of the same
// sentences with the same model at the same thread count (one per slot). The
// peer runs live when bench/TextEmbedderPeer/install has put it into its
// folder; otherwise the figures recorded below stand in, with their date.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <time.h>

#include <nlohmann/json.hpp>

#include "OrvanePlatform/MiniLM/MiniLMEncoder.h"
#include "OrvaneSearch/OnDeviceTextEmbedder.h"

namespace orvane {
namespace {

MiniLMEncoder& encoder() {
  static MiniLMEncoder* instance = [] {
    auto* e = new MiniLMEncoder({"/nonexistent", ORVANE_MINILM_PACKAGE_DIR});
    if (auto loaded = e->load(); !loaded) {
      std::fprintf(stderr, "the MiniLM weights are missing (%s); run scripts/setup-deps\n", loaded.error().c_str());
      std::exit(1);
    }
    return e;
  }();
  return *instance;
}

const std::string query = "merge conflict pull request";
const std::string sentence =
    "The quarterly planning document lists every open pull request, the release checklist for the desktop "
    "client, the notes from Tuesday's design review and the budget figures that finance asked the team to "
    "confirm before the end of the month, plus links.";

std::string fullText() {
  std::string text;
  while (text.size() < 20'000) text += sentence + " ";
  return text;
}

const std::string longPiece = fullText();

std::vector<std::string> windowChunks() {
  std::vector<std::string> chunks{fullText()};
  for (int i = 0; i < 30; ++i) chunks.push_back(sentence.substr(0, 40 + std::size_t(i) * 8));
  return chunks;
}

void BM_EncodeText(benchmark::State& state, const std::string* text) {
  auto& e = encoder();
  openblas_set_num_threads(int(state.range(0)));
  const auto ids = e.tokenize(*text);
  for (auto _ : state) benchmark::DoNotOptimize(e.forward(ids));
  state.counters["tokens"] = double(ids.size());
  state.counters["tokens/s"] = benchmark::Counter(double(ids.size()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  openblas_set_num_threads(1);
}

OnDeviceTextEmbedder::Models models() {
  OnDeviceTextEmbedder::Models m;
  m.contextual = [](const std::string&) {
    return std::make_unique<MiniLMEncoder>(MiniLMEncoder::Locations{"/nonexistent", ORVANE_MINILM_PACKAGE_DIR});
  };
  return m;
}

void BM_WindowBatch(benchmark::State& state) {
  encoder();
  OnDeviceTextEmbedder embedder("en", models(), 1);
  embedder.dimensions();
  const auto chunks = windowChunks();
  embedder.embed(chunks, {});  // loads the slot
  for (auto _ : state) benchmark::DoNotOptimize(embedder.embed(chunks, {}));
}

void BM_TwentyWindowsThroughTheDefaultPool(benchmark::State& state) {
  encoder();
  OnDeviceTextEmbedder embedder("en", models());
  embedder.dimensions();
  const auto chunks = windowChunks();
  const int processors = int(std::thread::hardware_concurrency());
  const int workers = std::max(1, std::min(processors - 1, 20));
  for (std::size_t i = 0; i < embedder.slotCount(); ++i) embedder.embed(chunks, {});  // loads every slot
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        while (next.fetch_add(1) < 20) benchmark::DoNotOptimize(embedder.embed(chunks, {}));
      });
    }
  }
  state.counters["slots"] = double(embedder.slotCount());
  state.counters["threads"] = double(workers);
}

std::vector<std::string> twoHundredSentences() {
  const std::string words[] = {"the", "release", "window", "quarterly", "merge", "request", "budget", "terminal",
                               "design", "review", "invoice", "desktop", "search", "notes", "team", "month"};
  std::vector<std::string> sentences;
  for (int i = 0; i < 200; ++i) {
    std::string text = "Sentence " + std::to_string(i) + ":";
    const int count = 6 + (i * 7) % 30;  // 6 to 35 words
    for (int w = 0; w < count; ++w) text += " " + words[(i * 5 + w * 3) % std::size(words)];
    sentences.push_back(text + ".");
  }
  return sentences;
}

// sentence-transformers' encode() of twoHundredSentences() at its default
// batch size, PyTorch on the CPU with this many threads, for a machine where
// it cannot run: sentences per second, the mean of two live runs of this
// benchmark (sentence-transformers 6.2.0, torch 2.15.0) on this project's
// shared 8-core machine at a load average of 16. At 4 threads PyTorch's
// worker threads spin against the load and the peer falls to 13-18/s.
const std::map<int, double> recordedPeer = {{1, 127.4}, {4, 15.4}};
constexpr const char* recordedPeerDate = "2026-12-16";

// The peer's folder, when bench/TextEmbedderPeer/install has filled it.
std::optional<std::filesystem::path> peerFolder() {
  const char* chosen = std::getenv("ORVANE_EMBEDDER_PEER");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder = chosen ? chosen
                                 : home ? std::filesystem::path(home) / ".cache/orvane-deps/sentence-transformers-6.2.0"
                                        : std::filesystem::path();
  if (folder.empty() || !std::filesystem::exists(folder / ".complete")) return std::nullopt;
  return folder;
}

// The live peer's rate on `sentences` with `threads` threads, or nothing.
std::optional<double> livePeer(const std::vector<std::string>& sentences, int threads) {
  static std::map<int, std::optional<double>> measured;
  if (auto known = measured.find(threads); known != measured.end()) return known->second;
  std::optional<double> rate;
  if (const auto folder = peerFolder()) {
    const auto input = std::filesystem::temp_directory_path() / ("orvane-peer-" + std::to_string(::getpid()) + ".json");
    std::ofstream(input) << nlohmann::json(sentences).dump();
    const std::string command = "PYTHONPATH='" + folder->string() + "' python3 '" ORVANE_EMBEDDER_PEER_SCRIPT
                                "' --model '" ORVANE_MINILM_PACKAGE_DIR "' --threads " + std::to_string(threads) +
                                " < '" + input.string() + "' 2>/dev/null";
    if (FILE* peer = ::popen(command.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, peer)) {
        double value = 0;
        if (std::sscanf(line, "sentences_per_s %lf", &value) == 1) rate = value;
      }
      ::pclose(peer);
    }
    std::filesystem::remove(input);
  }
  measured[threads] = rate;
  return rate;
}

double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Sentences per second: each text alone through one slot, or the whole list
// as one batch through one slot or through the default pool (the batch is
// shared out over the slots that are free, one thread each). BLAS: one
// thread per slot, as the embedder runs it.
void BM_TwoHundredSentences(benchmark::State& state, bool batched) {
  encoder();
  const std::optional<int> pool = state.range(0) > 0 ? std::optional<int>(int(state.range(0))) : std::nullopt;
  OnDeviceTextEmbedder embedder("en", models(), pool);
  embedder.dimensions();
  const auto sentences = twoHundredSentences();
  for (std::size_t i = 0; i < embedder.slotCount(); ++i) embedder.embed(sentences, {});  // loads the slots
  double seconds = 0;
  const double processorStart = processorSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (batched) {
      benchmark::DoNotOptimize(embedder.embed(sentences, {}));
    } else {
      for (const auto& sentence : sentences) benchmark::DoNotOptimize(embedder.embed(sentence, {}));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rate = seconds > 0 ? double(sentences.size()) * double(state.iterations()) / seconds : 0;
  // On a shared machine the wall-clock rate falls with the load; the rate
  // per second of processor time (every thread of this process) does much less.
  const double processor = processorSeconds() - processorStart;
  state.counters["ours_per_cpu_s"] =
      processor > 0 ? double(sentences.size()) * double(state.iterations()) / processor : 0;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  const int threads = int(embedder.slotCount());
  state.counters["slots"] = double(threads);
  state.counters["ours_sentences_per_s"] = rate;
  std::optional<double> peer = livePeer(sentences, threads);
  state.counters["peer_live"] = peer ? 1 : 0;
  if (!peer) {
    if (auto recorded = recordedPeer.find(threads); recorded != recordedPeer.end()) peer = recorded->second;
  }
  if (peer) {
    state.counters["st_batched_per_s"] = *peer;
    state.counters["ratio"] = rate / *peer;
    state.SetLabel((state.counters["peer_live"] ? std::string("peer live")
                                                : std::string("peer recorded ") + recordedPeerDate) +
                   ", OpenBLAS " + openblas_get_corename());
  } else {
    state.SetLabel(std::string("no peer: run bench/TextEmbedderPeer/install, OpenBLAS ") +
                   openblas_get_corename());
  }
}

BENCHMARK_CAPTURE(BM_EncodeText, query5words, &query)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeText, sentence300chars, &sentence)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeText, wholeTextPiece, &longPiece)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyWindowsThroughTheDefaultPool)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: the slot count, 0 for the default pool.
BENCHMARK_CAPTURE(BM_TwoHundredSentences, oneAtATime, false)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TwoHundredSentences, batched, true)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane
