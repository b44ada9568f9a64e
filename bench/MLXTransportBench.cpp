// The local transport's own cost per turn, with a runtime that answers at
// once, and the llama.cpp runtime's speed on the small test model, its first
// token against llama-cpp-python's.
//   build/bench/MLXTransportBench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "OrvaneMLX/ImageResize.h"
#include "OrvaneMLX/LlamaRuntime.h"
#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvaneMLX/MLXWireTrace.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeVLMRuntime.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// Owns a fresh directory and deletes the whole tree at the end of its scope. Declare it before
// whatever uses files in it, so that it is destroyed after them.
struct Scratch {
  Scratch() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The overload with an error code reports a failed removal without throwing, which matters in
    // a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

// Creates a file of the given length without writing data. Where the file system supports holes,
// the 360 files of 1,000,000 bytes from fillHubCache report 360 MB yet take up almost no disk.
// Missing parent folders are made first, and an existing file is emptied.
void sparse(const fs::path& path, std::int64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::ftruncate(fd, size) != 0) {}
    ::close(fd);
  }
}

// A models folder like a used one: several repositories of a few hundred files.
void fillHubCache(const fs::path& models) {
  for (int repo = 0; repo < 6; ++repo) {
    // Gives models--org--model0 to models--org--model5, the folders of org/model0 to org/model5.
    // BM_DiskTest asks for one of these.
    const fs::path folder = models / "hub" / ("models--org--model" + std::to_string(repo));
    for (int file = 0; file < 60; ++file) {
      const fs::path blob = folder / "blobs" / ("blob" + std::to_string(file));
      sparse(blob, 1'000'000);
      fs::create_directories(folder / "snapshots/abc");
      // The link holds the blob's full path, because a relative target would be resolved from
      // snapshots/abc.
      fs::create_symlink(blob, folder / "snapshots/abc" / ("file" + std::to_string(file)));
    }
  }
}

std::vector<std::uint8_t> screenshot(int width, int height) {
  RGBAImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  // The shift makes the pattern drift with position. Without it the bytes would repeat every 256:
  // i = 512 gives 0 from the product, and the shift turns that into 1. Alpha bytes follow the
  // pattern too, so the picture is not opaque.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
  return *LibpngImageCodec().encode(image);
}

MLXTransportServices fakeServices(const fs::path& root, std::shared_ptr<VLMRuntime> runtime) {
  MLXTransportServices services;
  services.runtime = std::move(runtime);
  services.downloader = std::make_shared<test::UnusedDownloader>();
  services.tokenizerLoader = std::make_shared<test::UnusedTokenizerLoader>();
  services.codec = std::make_shared<LibpngImageCodec>();
  // The folder is captured by value, as the services outlive this call's reference to root.
  services.modelsDirectory = [models = root / "models"] { return models; };
  services.temporaryDirectory = [tmp = root / "tmp"]() -> std::optional<fs::path> { return tmp; };
  services.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  services.expectedBytes = 0;
  return services;
}

void BM_DiskTest(benchmark::State& state) {
  Scratch scratch;
  fillHubCache(scratch.root / "models");
  MLXInferenceTransport transport("org/model3", "mlx", false,
                                  fakeServices(scratch.root, std::make_shared<test::FakeVLMRuntime>()));
  // The cache is filled before the loop, so only the availability check is timed.
  for (auto _ : state) benchmark::DoNotOptimize(transport.isAvailable({}));
}
BENCHMARK(BM_DiskTest)->Unit(benchmark::kMicrosecond);

void BM_DecodeAndResize1280x800(benchmark::State& state) {
  const auto png = screenshot(1280, 800);
  LibpngImageCodec codec;
  for (auto _ : state) {
    auto image = codec.decode(png);
    // The decoded picture is used at once, so the figure is the sum of decoding and resizing.
    // Encoding the PNG happened before the loop.
    benchmark::DoNotOptimize(resizedImage(*image, 512, 512));
  }
}
BENCHMARK(BM_DecodeAndResize1280x800)->Unit(benchmark::kMillisecond);

void BM_TraceTextLevel2(benchmark::State& state) {
  WireRequest request;
  request.systemPrompt = std::string(4000, 's');
  request.userText = "Click the OK button.";
  request.toolSpecs = std::vector<WireToolSpec>();
  for (int i = 0; i < 27; ++i) {
    // The number is spliced between two raw literals; the parenthesis after "tool" ends the first
    // one and is not part of the text. For i = 0 the name reads "tool0" and the whole is one valid
    // JSON object.
    request.toolSpecs->push_back({R"({"function":{"name":"tool)" + std::to_string(i) +
                                  R"(","parameters":{"type":"object"}},"type":"function"})"});
  }
  const WireResponse response{"", std::vector<WireToolCall>{{"left_click", R"({"coordinate":[512.7,300]})"}}};
  for (auto _ : state) {
    // The mapping returns each point unchanged, so no coordinate conversion enters the figure.
    auto marks = MLXWireTrace::marks(*response.toolCalls, [](Point p) { return p; });
    benchmark::DoNotOptimize(MLXWireTrace::text(request, response, 2, std::nullopt));
  }
}
BENCHMARK(BM_TraceTextLevel2)->Unit(benchmark::kMicrosecond);

void BM_WholeTurnWithInstantRuntime(benchmark::State& state) {
  Scratch scratch;
  fillHubCache(scratch.root / "models");
  // fillHubCache makes only the numbered repositories, so org/model needs a blob of its own here.
  sparse(scratch.root / "models/hub/models--org--model/blobs/x", 100);
  MLXInferenceTransport transport("org/model", "mlx", false,
                                  fakeServices(scratch.root, std::make_shared<test::FakeVLMRuntime>()));
  WireRequest request;
  request.userText = "Describe.";
  // Encoded once, outside the timing.
  request.image = screenshot(1280, 800);
  request.maxTokens = 64;
  for (auto _ : state) benchmark::DoNotOptimize(transport.infer(request, {}));
}
BENCHMARK(BM_WholeTurnWithInstantRuntime)->Unit(benchmark::kMillisecond);

// A "download" that names the test model folder: its files, already there.
class LocalFolderDownloader final : public VLMDownloader {
public:
  explicit LocalFolderDownloader(fs::path f) : folder_(std::move(f)) {}
  // Ignores the repository and revision and returns bare file names. The folder must exist, since
  // directory_iterator throws otherwise; both users check that before they create a downloader.
  std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string&, const std::optional<std::string>&,
                                                                       std::stop_token) override {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    return names;
  }
  std::expected<fs::path, LocalRuntimeError> download(const std::string&, const std::string&,
                                                      const std::optional<std::string>&, const std::vector<std::string>&,
                                                      bool, const VLMProgressHandler&, std::stop_token) override {
    // Hands out the folder itself and copies nothing, so whoever receives it must not treat the
    // files as disposable.
    return folder_;
  }

private:
  fs::path folder_;
};

// The runtime itself on Gemma 3 270M (Q4_K_M), when the test models exist.
struct RuntimeRig {
  // Leaves container null when the folder is missing or loading fails. Benchmarks must therefore
  // test container before they touch runtime, which is null too when the folder is missing.
  RuntimeRig() {
    const fs::path folder = fs::path(ORVANE_TEST_MODELS_DIR) / "with-template";
    if (!fs::exists(folder)) return;
    runtime = std::make_unique<LlamaRuntime>(LlamaRuntime::Options{threads, 4096});
    LocalFolderDownloader downloader(folder);
    GGUFTokenizerLoader tokenizers;
    VLMModelConfiguration configuration;
    configuration.id = "bench/gemma";
    auto loaded = runtime->loadContainer(configuration, downloader, tokenizers, false, nullptr, {});
    if (loaded) container = *loaded;
  }
  static constexpr int threads = 4;
  // Declared before container so that it is destroyed after it.
  std::unique_ptr<LlamaRuntime> runtime;
  std::shared_ptr<VLMContainer> container;
};

RuntimeRig& runtimeRig() {
  // The model is loaded on first use and then shared by the benchmarks that call this, so they pay
  // for one load between them. BM_KVMatrix does not use it and creates its own runtime.
  static RuntimeRig rig;
  return rig;
}

// One opening sentence and 24 repeats of another, so that there is real prompt work to measure.
// The peer gets exactly the same text through a file.
const std::string longPrompt = [] {
  std::string text = "You describe application windows for a search index. ";
  for (int i = 0; i < 24; ++i) text += "Name the application, the document and what the window shows. ";
  return text;
}();

// Takes the runtime's own timings, not the benchmark's clock. Callers overwrite info in each
// iteration, so the counters describe the last one. Seconds become milliseconds for the first
// token: 0.12 gives 120.
void report(benchmark::State& state, const VLMCompletionInfo& info) {
  state.counters["ttft_ms"] = info.promptSeconds * 1000;
  state.counters["prompt_tokens"] = static_cast<double>(info.promptTokens);
  // 32 tokens in 0.4 s give 80 per second; a run with no generation time reports 0 and avoids the
  // division.
  state.counters["tok_per_s"] = info.generateSeconds > 0 ? info.generatedTokens / info.generateSeconds : 0;
  state.counters["threads"] = RuntimeRig::threads;
}

// Reads the stream to its end and keeps the completion record, dropping the text. If the stream
// fails to start or breaks off before that record, the caller gets a default-constructed one.
VLMCompletionInfo streamOnce(VLMSession& session, const std::string& text) {
  VLMCompletionInfo info;
  auto stream = session.streamResponse(text, {}, {});
  while (stream) {
    auto event = (*stream)->next({});
    // The first test catches an error, the second the end of the stream.
    if (!event || !*event) break;
    if (auto* done = std::get_if<VLMCompletionInfo>(&**event)) info = *done;
  }
  return info;
}

void BM_RuntimePlainTurn(benchmark::State& state) {
  auto& rig = runtimeRig();
  if (!rig.container) {
    state.SkipWithError("no test models: build OrvaneMLXRuntimeTests first");
    return;
  }
  VLMSessionSettings settings = MLXInferenceTransport::sessionSettings(32);
  // Zero temperature makes the choice of token greedy, so the iterations do comparable work.
  settings.parameters.temperature = 0;
  VLMCompletionInfo info;
  for (auto _ : state) {
    // A new session for each iteration, so no turn builds on the conversation of the one before.
    auto session = rig.runtime->makeSession(rig.container, settings, std::nullopt, std::nullopt);
    info = streamOnce(**session, longPrompt);
  }
  report(state, info);
}
BENCHMARK(BM_RuntimePlainTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RuntimeCachedPrefixTurn(benchmark::State& state) {
  auto& rig = runtimeRig();
  if (!rig.container) {
    state.SkipWithError("no test models: build OrvaneMLXRuntimeTests first");
    return;
  }
  Scratch scratch;
  VLMSessionSettings one = MLXInferenceTransport::sessionSettings(1);
  // This session processes the long prompt once and saves the resulting state. The respond call
  // has to come before the save, or there would be no prefix to store.
  auto builder = rig.runtime->makeSession(rig.container, one, std::nullopt, std::nullopt);
  (void)(*builder)->respond(longPrompt, std::nullopt, {});
  (void)(*builder)->saveKVState(scratch.root / "prefix.safetensors", {});
  VLMSessionSettings settings = MLXInferenceTransport::sessionSettings(32);
  settings.parameters.temperature = 0;
  VLMCompletionInfo info;
  for (auto _ : state) {
    // Loading the state is part of the iteration time, but ttft_ms comes from the completion
    // record and is reported separately.
    auto kv = rig.runtime->loadKVState(scratch.root / "prefix.safetensors");
    auto session = rig.runtime->makeSession(rig.container, settings, std::nullopt, *kv);
    // The text is empty because the prompt is already in the loaded state.
    info = streamOnce(**session, "");
  }
  report(state, info);
}
BENCHMARK(BM_RuntimeCachedPrefixTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

// The time to the first token the caller sees, on Gemma 3 270M with the same
// prompt, threads, batch and context size, against llama-cpp-python's
// high-level Llama API (the peer) in the same run: ours from streamResponse
// to the first text event on a session made beforehand; the peer's from
// create_chat_completion(stream) to its first content chunk, after reset() so
// nothing of the prompt is cached. The peer runs as one process beside ours,
// both warmed up once, and the two take turns, one measurement each, so a
// change in the machine's load reaches both alike. Both run with the same
// libgomp wait policy: the peer inherits this process's environment (set
// OMP_WAIT_POLICY for the whole bench to change it; "policy" says which was
// used). The goal is at most 1.15×. The peer is run with PYTHONPATH at
// $ORVANE_DEPS_DIR/llama-cpp-python-0.3.38 and the gguf tools' numpy; its
// pure-Python dependencies (diskcache, Jinja2) are put in a private folder by
// pip when missing.
const char* peerScript = R"(import sys, time
from llama_cpp import Llama
path, threads, batch, prompt_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
prompt = open(prompt_file).read()
llm = Llama(model_path=path, n_threads=threads, n_threads_batch=threads, n_ctx=4096, n_batch=batch, n_ubatch=batch,
            n_gpu_layers=0, verbose=False)
def first_token():
    llm.reset()
    start = time.perf_counter()
    for chunk in llm.create_chat_completion(messages=[{"role": "user", "content": prompt}], max_tokens=8,
                                            temperature=0, stream=True):
        if chunk["choices"][0]["delta"].get("content"):
            break
    return (time.perf_counter() - start) * 1000
first_token()
print("ready", flush=True)
for line in sys.stdin:
    print(first_token(), flush=True)
)";

// llama-cpp-python, loaded and warmed up, measuring one first token per request.
class Peer {
public:
  // Prepares the Python path, installs what is missing, writes the script and prompt, starts the
  // process and waits until it is warm. Any failure along the way returns null, and the benchmark
  // is then skipped.
  static std::unique_ptr<Peer> start(const fs::path& gguf, int threads, int batch, const std::string& prompt) {
    const char* deps = std::getenv("ORVANE_DEPS_DIR");
    if (!deps) return nullptr;
    const fs::path private_ = fs::temp_directory_path() / "orvane-bench-python";
    // Python searches these folders in order. With /deps as the variable's value the path starts
    // with /deps/llama-cpp-python-0.3.38, then /deps/python-tools-1, and the private folder comes
    // last.
    const std::string path = std::string(deps) + "/llama-cpp-python-0.3.38:" + deps + "/python-tools-1:" + private_.string();
    // The import serves as the probe: pip runs only when it fails. The private folder is not a
    // Scratch, so it survives the run and later ones can skip the install.
    if (std::system(("PYTHONPATH='" + path + "' python3 -c 'import llama_cpp' 2>/dev/null").c_str()) != 0) {
      const std::string install = "PIP_ROOT_USER_ACTION=ignore python3 -m pip install -q --disable-pip-version-check "
                                  "--no-deps --target '" + private_.string() +
                                  "' diskcache==5.6.3 jinja2==3.1.6 markupsafe==3.0.4 typing-extensions==4.16.0";
      if (std::system(install.c_str()) != 0) return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Peer> peer(new Peer);
    const fs::path& root = peer->scratch_.root;
    // Both temporary streams close at the end of their statements, so the files are complete
    // before the child starts.
    std::ofstream(root / "peer.py") << peerScript;
    std::ofstream(root / "prompt.txt") << prompt;
    // The arguments after the script follow the order in which it reads sys.argv: model, threads,
    // batch, prompt file.
    auto process = test::ChildProcess::start(
        {{"python3", (root / "peer.py").string(), gguf.string(), std::to_string(threads), std::to_string(batch),
          (root / "prompt.txt").string()},
         {{"PYTHONPATH", path}},
         true,
         true});
    if (!process) return nullptr;
    peer->process_ = std::move(*process);
    // The script prints "ready" after loading the model and producing one first token, so the two
    // minutes have to cover both.
    if (peer->process_.readLine(std::chrono::minutes(2)) != "ready") return nullptr;
    return peer;
  }

  // One line out, one number back. The script measures once for each line whatever it says, so
  // "go" has no meaning of its own. Nothing is returned if the write fails or no answer comes
  // within a minute.
  std::optional<double> firstTokenMs() {
    if (!process_.write("go\n")) return std::nullopt;
    const auto line = process_.readLine(std::chrono::minutes(1));
    if (!line) return std::nullopt;
    return std::strtod(line->c_str(), nullptr);
  }

private:
  Peer() = default;
  // Members are destroyed in reverse order, so process_ goes before the folder that holds its
  // script and prompt.
  Scratch scratch_;
  test::ChildProcess process_;
};

// Sorts its own copy, so the caller's order is kept. The list must not be empty. Nine samples give
// index 4, the true middle; an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_FirstTokenAgainstLlamaCppPython(benchmark::State& state) {
  auto& rig = runtimeRig();
  if (!rig.container) {
    state.SkipWithError("no test models: build OrvaneMLXRuntimeTests first");
    return;
  }
  VLMSessionSettings settings = MLXInferenceTransport::sessionSettings(8);
  settings.parameters.temperature = 0;
  // The session is made before the clock starts, as the peer's model is already loaded when it is
  // asked. Timing ends at the first text event; other events are passed over, while an error or
  // the end of the stream also stops the loop.
  auto firstToken = [&] {
    auto session = rig.runtime->makeSession(rig.container, settings, std::nullopt, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    auto stream = (*session)->streamResponse(longPrompt, {}, {});
    while (stream) {
      auto event = (*stream)->next({});
      if (!event || !*event || std::holds_alternative<std::string>(**event)) break;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // Becomes both n_batch and n_ubatch in the peer, never below 32: a step size of 8 gives 32, one
  // of 512 stays 512.
  const int batch = std::max(settings.parameters.prefillStepSize, 32);
  auto peer = Peer::start(fs::path(ORVANE_TEST_MODELS_DIR) / "with-template/gemma-3-270m-q4_k_m.gguf",
                          RuntimeRig::threads, batch, longPrompt);
  if (!peer) {
    state.SkipWithError("llama-cpp-python could not be run");
    return;
  }
  firstToken();  // warm-up
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    ours.push_back(firstToken());
    // The library expects seconds. With manual time only our measurement counts towards the
    // reported figure, and the peer's turn in the same iteration stays out of it.
    state.SetIterationTime(ours.back() / 1000);
    const auto peerMs = peer->firstTokenMs();
    if (!peerMs) {
      state.SkipWithError("llama-cpp-python stopped answering");
      return;
    }
    theirs.push_back(*peerMs);
  }
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  // An empty variable is labelled like an unset one.
  state.SetLabel(std::string("policy=") + (policy && *policy ? policy : "default"));
  state.counters["ours_ms"] = median(ours);
  state.counters["llama_cpp_python_ms"] = median(theirs);
  // Ratio of the two medians, not the median of paired ratios: 150 ms against 125 ms gives 1.2,
  // which misses the 1.15 goal.
  state.counters["ratio"] = median(ours) / median(theirs);
  state.counters["threads"] = RuntimeRig::threads;
}
BENCHMARK(BM_FirstTokenAgainstLlamaCppPython)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// runKVMatrix through the transport over the real runtime: three screenshots.
void BM_KVMatrix(benchmark::State& state) {
  const fs::path folder = fs::path(ORVANE_TEST_MODELS_DIR) / "with-template";
  // Checked here because this benchmark does not go through runtimeRig.
  if (!fs::exists(folder)) {
    state.SkipWithError("no test models: build OrvaneMLXRuntimeTests first");
    return;
  }
  Scratch scratch;
  // The services only name this folder, so it has to be created before the run.
  fs::create_directories(scratch.root / "tmp");
  // Starts from the fake services and then swaps in the local folder and the GGUF tokenizer
  // loader, so the real runtime can load the test model without a download.
  auto services = fakeServices(scratch.root, std::make_shared<LlamaRuntime>(LlamaRuntime::Options{RuntimeRig::threads, 4096}));
  services.downloader = std::make_shared<LocalFolderDownloader>(folder);
  services.tokenizerLoader = std::make_shared<GGUFTokenizerLoader>();
  MLXInferenceTransport transport("bench/gemma", "mlx", false, services);
  // Three different sizes, so consecutive pictures never match in dimensions.
  const std::vector<std::vector<std::uint8_t>> shots = {screenshot(1280, 800), screenshot(1440, 900), screenshot(1024, 768)};
  KVMatrixResult result;
  for (auto _ : state) {
    auto run = transport.runKVMatrix(shots, {"Click the OK button.", "Now open the File menu."}, longPrompt, 2, 1);
    if (!run) {
      state.SkipWithError("runKVMatrix failed");
      return;
    }
    result = *run;
  }
  // Indexes agentOn by the length of agentOff, so the two lists must be equally long. The position
  // becomes part of the counter's name: agentOff0, agentOn0 and so on.
  for (std::size_t i = 0; i < result.agentOff.size(); ++i) {
    state.counters["agentOff" + std::to_string(i)] = result.agentOff[i];
    state.counters["agentOn" + std::to_string(i)] = result.agentOn[i];
  }
  // The same pairing holds for describeOff and describeCached.
  for (std::size_t i = 0; i < result.describeOff.size(); ++i) {
    state.counters["describeOff" + std::to_string(i)] = result.describeOff[i];
    state.counters["describeCached" + std::to_string(i)] = result.describeCached[i];
  }
}
BENCHMARK(BM_KVMatrix)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
