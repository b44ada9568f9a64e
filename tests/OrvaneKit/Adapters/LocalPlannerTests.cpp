// The native-tool planner loop through the on-device transport over llama.cpp
// with the small text model of the runtime tests (a base model: its replies
// mean nothing, so only the plumbing is checked), given a chat template that
// lists the tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "OrvaneKit/Adapters/PlannerAdapters.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Agent/VLMPlanner.h"
#include "OrvaneMLX/LlamaRuntime.h"
#include "OrvaneMLX/MLXInferenceTransport.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/support/AgentPrinting.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const fs::path kModelFolder = fs::path(ORVANE_TEST_MODELS_DIR) / "with-template";

// Hands out the prepared model folder as the downloaded snapshot.
class FolderDownloader final : public VLMDownloader {
public:
  explicit FolderDownloader(fs::path folder) : folder_(std::move(folder)) {}
  std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string&,
                                                                       const std::optional<std::string>&,
                                                                       std::stop_token) override {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted to make the listing
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::expected<fs::path, LocalRuntimeError> download(const std::string&, const std::string&,
                                                      const std::optional<std::string>&, const std::vector<std::string>&,
                                                      bool, const VLMProgressHandler&, std::stop_token) override {
    // Ignores the requested repository, revision and patterns and returns the prepared folder
    // itself, so nothing is fetched or copied.
    return folder_;
  }

private:
  fs::path folder_;
};

// The llama.cpp runtime, recording the tool definitions each session gets.
class RecordingRuntime final : public VLMRuntime {
public:
  std::expected<std::shared_ptr<VLMContainer>, LocalRuntimeError> loadContainer(
      const VLMModelConfiguration& configuration, VLMDownloader& downloader, VLMTokenizerLoader& tokenizerLoader,
      bool useLatest, const VLMProgressHandler& progress, std::stop_token stop) override {
    return real_.loadContainer(configuration, downloader, tokenizerLoader, useLatest, progress, stop);
  }
  // Passes the call on to the real runtime after noting the tools, so the test sees what the
  // transport handed over while llama.cpp does the actual work.
  std::expected<std::unique_ptr<VLMSession>, LocalRuntimeError> makeSession(
      std::shared_ptr<VLMContainer> container, const VLMSessionSettings& settings,
      std::optional<std::vector<nlohmann::json>> tools, std::optional<VLMKVState> restored) override {
    {
      // The inner block ends the lock before the real session is made, so a slow start does not
      // block readers. The copy is taken here because tools is moved from in the call below.
      std::lock_guard lock(mutex_);
      sessions_.push_back(tools);
    }
    return real_.makeSession(std::move(container), settings, std::move(tools), std::move(restored));
  }
  std::expected<VLMKVState, LocalRuntimeError> loadKVState(const fs::path& path) override {
    return real_.loadKVState(path);
  }
  // Returns a copy made under the lock, so the caller can walk through it even if another thread
  // adds a session meanwhile.
  std::vector<std::optional<std::vector<nlohmann::json>>> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

private:
  LlamaRuntime real_{LlamaRuntime::Options{2, 4096}};
  // Mutable so that the const sessions() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::optional<std::vector<nlohmann::json>>> sessions_;
};

// A plain grey picture of 640 by 400, the size the observation below declares. Its content does
// not matter, since only the plumbing is tested.
std::vector<std::uint8_t> screenshot() {
  RGBAImage image{640, 400, {}};
  image.pixels.assign(static_cast<std::size_t>(640) * 400 * 4, 128);
  return *LibpngImageCodec().encode(image);
}

TEST(LocalPlanner, NativeToolTurnsRunThroughLlamaCpp) {
  ASSERT_TRUE(fs::exists(kModelFolder)) << "the runtime test models are missing: " << kModelFolder;
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/orvane-local-planner-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  // The model counts as on disk when its hub folder holds bytes.
  const fs::path snapshot = root / "models" / "hub" / "models--test--gemma" / "snapshots" / "abc";
  fs::create_directories(snapshot);
  fs::create_directories(root / "tmp");
  // The temporary stream is closed at the end of the statement, so the byte is written before the
  // transport looks at the folder. This file only has to exist; the downloader supplies the folder
  // with the real model.
  std::ofstream(snapshot / "weights.gguf") << "x";

  auto runtime = std::make_shared<RecordingRuntime>();
  MLXTransportServices services;
  services.runtime = runtime;
  services.downloader = std::make_shared<FolderDownloader>(kModelFolder);
  services.tokenizerLoader = std::make_shared<GGUFTokenizerLoader>();
  services.codec = std::make_shared<LibpngImageCodec>();
  // Each lambda keeps its own copy of its path.
  services.modelsDirectory = [models = root / "models"] { return models; };
  services.temporaryDirectory = [tmp = root / "tmp"]() -> std::optional<fs::path> { return tmp; };
  // Reports every variable as unset, so the environment of the machine running the test cannot
  // change the transport's behaviour.
  services.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  services.expectedBytes = 0;
  auto transport = std::make_shared<MLXInferenceTransport>("test/gemma", "mlx", false, services);

  // Short replies keep the base model's turns quick.
  auto planner = std::make_shared<VLMPlanner>(transport, std::make_shared<NativeToolPlannerAdapter>(),
                                              ModelCoordinateSpace::imagePixels(), 64,
                                              std::string(AgentPlannerPrompt::system), false);
  // Lets actions run without confirmation and allows the bundle id that the fixed frontmost app
  // reports. An empty executor record at the end then comes from the replies and not from a
  // refusal by the gate.
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {"app"};
  auto executor = std::make_shared<RecordingActionExecutor>();
  // Everything around the planner is a fixed or recording part, so the run neither captures the
  // real screen nor acts on it, and the model's replies are the one thing that varies.
  ComputerUseAgent agent({planner, executor, std::make_shared<DefaultSafetyGate>(policy),
                          std::make_shared<FixedScreenObserver>(
                              AgentObservation{screenshot(), {640, 400}, {{0, 0}, {640, 400}}, 1, std::nullopt}),
                          std::make_shared<FixedFrontmostApp>("app"), std::make_shared<FixedConfirmer>(true),
                          std::make_shared<NoActionVerification>(), std::make_shared<NoSettle>(), {}, {}, {}, {}});
  const auto results = agent.run("click the OK button", {}, 3, {});

  // Every turn reached the runtime with the whole catalogue as tool definitions.
  const auto sessions = runtime->sessions();
  // Without a session the loop below would pass without checking anything, and sessions.front()
  // further down needs an element.
  ASSERT_FALSE(sessions.empty());
  for (const auto& tools : sessions) {
    ASSERT_TRUE(tools);
    // Checked before indexing, so that entry 26, the last of 27, is in range. Testing both ends
    // shows that the catalogue arrives whole and in its order.
    ASSERT_EQ(tools->size(), 27u);
    EXPECT_EQ((*tools)[0]["function"]["name"], "mouse_move");
    EXPECT_EQ((*tools)[26]["function"]["name"], "find");
  }
  // The model's template renders them into the prompt.
  auto tokenizer = GGUFTokenizerLoader().load(kModelFolder, {});
  ASSERT_TRUE(tokenizer) << tokenizer.error().message;
  // Renders the tools recorded from the first session, not a fresh catalogue, so the check covers
  // what really reached the runtime.
  const auto prompt = (*tokenizer)->renderChatTemplate(nlohmann::json::array({{{"role", "user"}, {"content", "hi"}}}),
                                                       *sessions.front(), std::nullopt);
  ASSERT_TRUE(prompt) << prompt.error().message;
  EXPECT_NE(prompt->find("Tools: mouse_move left_click"), std::string::npos) << *prompt;
  // A base model answers neither with tool calls nor with an action object:
  // three unreadable replies end the run on the persistent-error path.
  ASSERT_EQ(results.size(), 1u);
  const std::string last = results.back().note;
  // Checks the start and the end of the note only, because the part between depends on what the
  // model happened to write.
  EXPECT_TRUE(last.starts_with("planner error: malformedToolOutput(")) << last;
  EXPECT_TRUE(last.ends_with("(persistent after 2 retries)")) << last;
  // One first attempt and two retries make three sessions, while the run reports a single result:
  // failed attempts add none of their own.
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_TRUE(executor->recorded().empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane
