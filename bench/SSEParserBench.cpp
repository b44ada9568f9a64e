// 100,000 lines of a streamed chat completion through the server-sent-event
// parser, fed line by line with one line feed each as the client does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OrvaneKit/Support/HTTP/OpenAISSEParser.h"

namespace {

constexpr std::size_t kLines = 100'000;

// A stream shaped like an OpenAI-compatible server's: a role chunk, content
// chunks of a few words, blank separators between events, an occasional
// keep-alive comment, a finish chunk and the end marker.
std::vector<std::string> recordedStream() {
  static const char* words[] = {"The ",      "window ",   "shows ",   "a ",        "terminal ", "with ",
                                "several ",  "tabs; ",    "the ",     "active ",   "one ",      "runs ",
                                "\\\"make ", "test\\\" ", "and ",     "prints ",   "results.", "\\n"};
  const std::string prefix = R"(data: {"id":"chatcmpl-8x1","object":"chat.completion.chunk","created":1718000000,)"
                             R"("model":"qwen3-vl-4b","choices":[{"index":0,"delta":{)";
  std::vector<std::string> lines;
  lines.reserve(kLines);
  lines.push_back(prefix + R"("role":"assistant","content":""},"finish_reason":null}]})");
  lines.emplace_back();
  for (std::size_t i = 0; lines.size() < kLines - 4; ++i) {
    if (i % 200 == 199) {
      lines.emplace_back(": keep-alive");
    } else {
      lines.push_back(prefix + R"("content":")" + words[i % std::size(words)] + R"("},"finish_reason":null}]})");
    }
    lines.emplace_back();
  }
  lines.push_back(prefix + R"(},"finish_reason":"stop"}]})");
  lines.emplace_back();
  lines.emplace_back("data: [DONE]");
  lines.emplace_back();
  return lines;
}

void BM_SSEParserRecordedStream(benchmark::State& state) {
  const auto lines = recordedStream();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  std::size_t deltas = 0;
  for (auto _ : state) {
    orvane::OpenAISSEParser parser;
    std::string fed;
    for (const auto& line : lines) {
      fed.assign(line);
      fed += '\n';
      for (auto& delta : parser.feed(fed)) {
        benchmark::DoNotOptimize(delta.data());
        ++deltas;
      }
    }
    benchmark::DoNotOptimize(parser.isDone());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["deltas_per_stream"] = static_cast<double>(deltas) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SSEParserRecordedStream)->Unit(benchmark::kMillisecond);

}  // namespace
