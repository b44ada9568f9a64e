/*
 * Calls Factory::make with different configurations and checks which planner, observer and warm-up
 * come back, then runs some of those planners against a scripted endpoint or a loopback server
 * that stalls. services() supplies marked observers, so isPlaceholder() and observerKind() can
 * tell which one was requested without capturing a screen. Tests of local models pass a transport
 * factory that returns a FakeInferenceTransport, while apiConfig() and screenshot() build the
 * input for the endpoint tests. The environment is shared by the whole process, so tests that
 * change it do so through EnvironmentVariable, which restores the old value when its scope ends.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <stdlib.h>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneAgent/LiveAgentSeams.h"
#include "OrvaneKit/Adapters/PlannerAdapters.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/GroundedPlanner.h"
#include "OrvaneKit/Agent/VLMPlanner.h"
#include "tests/support/FakeInference.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"

namespace orvane {
namespace {

using test::FakeInferenceTransport;
using test::ScriptedOpenAIEndpoint;
namespace Factory = AgentPlannerFactory;
using namespace std::chrono_literals;

// Marks the observers the factory asked for.
struct MarkedObserver final : ScreenObserving {
  // The scale stays 0 unless a caller passes one, so a nonzero value shows that it came through
  // the factory's makeObserver call.
  explicit MarkedObserver(std::string kind, double scale = 0) : kind(std::move(kind)), scale(scale) {}
  // Returns no observation at all; tests that plan hand screenshot() to the planner directly
  // instead of going through the observer.
  std::optional<AgentObservation> observe(std::stop_token) override { return std::nullopt; }
  std::string kind;
  double scale;
};

// The two hooks return the same type and differ only in the kind string. isPlaceholder() compares
// against "main display", so the strings here and there must change together.
Factory::LiveServices services() {
  Factory::LiveServices live;
  live.makeObserver = [](double scale, const std::vector<std::string>&) {
    return std::make_shared<MarkedObserver>("capture", scale);
  };
  live.makePlaceholderObserver = [] { return std::make_shared<MarkedObserver>("main display"); };
  return live;
}

std::string observerKind(const Factory::Setup& setup) {
  // The cast gives null for a missing observer as well as for one of another type, and both are
  // reported as "(other)".
  auto* marked = dynamic_cast<MarkedObserver*>(setup.observer.get());
  return marked ? marked->kind : "(other)";
}

// All three parts must agree: the refusing planner, the observer from makePlaceholderObserver and
// an empty warm-up. A setup that mixes the refusing planner with a capture observer therefore
// doesn't count.
bool isPlaceholder(const Factory::Setup& setup) {
  return dynamic_cast<NoPlannerConfigured*>(setup.planner.get()) && observerKind(setup) == "main display" &&
         !setup.warmup;
}

std::vector<std::uint8_t> screenshotPNG() {
  QImage image(400, 400, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so filling it keeps the encoded screenshot the same
  // from run to run.
  image.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// 400 pixels over 400 points at scale 1 make the two units equal, so expected click positions can
// be worked out without a display scale.
AgentObservation screenshot() {
  return {screenshotPNG(), {400, 400}, {{0, 0}, {400, 400}}, 1, std::nullopt};
}

// Sets no API key and leaves modelID at its default, so the key has to come from elsewhere and the
// model to ask from api.model.
VLMPlannerConfiguration apiConfig(PlannerBackend backend, const std::string& baseURL) {
  VLMPlannerConfiguration config;
  config.backend = backend;
  config.api.baseURL = baseURL;
  config.api.model = "test-model";
  return config;
}

TEST(AgentPlannerFactory, UnusableEndpointsAndMissingTransportsGiveThePlaceholder) {
  // The address is well formed here, which leaves the empty model name as the reason for the
  // refusal. The next two cases keep the model name and spoil the address.
  auto emptyModel = apiConfig(PlannerBackend::localAPI, "http://127.0.0.1:9/v1");
  emptyModel.api.model = "";
  EXPECT_TRUE(isPlaceholder(Factory::make(emptyModel, 1, {}, {}, {}, services())));
  EXPECT_TRUE(isPlaceholder(Factory::make(apiConfig(PlannerBackend::remoteAPI, "not a url"), 1, {}, {}, {}, services())));
  EXPECT_TRUE(isPlaceholder(Factory::make(apiConfig(PlannerBackend::remoteAPI, ""), 1, {}, {}, {}, services())));

  VLMPlannerConfiguration mlx;
  // A transport factory may exist and still return null; that must end in the placeholder, not in
  // a planner holding a null transport.
  const InferenceTransportFactory none = [](const std::string&) { return std::shared_ptr<InferenceTransport>(); };
  EXPECT_TRUE(isPlaceholder(Factory::make(mlx, 1, {}, {}, none, services())));
  // The placeholder refuses every goal without looking at the screen.
  const auto refused = Factory::make(mlx, 1, {}, {}, none, services()).planner->plan("g", screenshot(), {}, {});
  EXPECT_FALSE(refused.has_value());
}

TEST(AgentPlannerFactory, LocalModelsGetAWarmUpThatPreparesTheTransport) {
  auto transport = std::make_shared<FakeInferenceTransport>("mlx");
  std::vector<std::string> asked;
  const InferenceTransportFactory factory = [&](const std::string& id) {
    asked.push_back(id);
    return transport;
  };
  VLMPlannerConfiguration config;
  config.modelID = "org/planner";
  const auto setup = Factory::make(config, 0.5, {"keepassxc"}, {}, factory, services());
  // One make() call asks for one transport, under the configured modelID.
  EXPECT_EQ(asked, std::vector<std::string>{"org/planner"});
  ASSERT_TRUE(setup.warmup);
  EXPECT_TRUE(dynamic_cast<VLMPlanner*>(setup.planner.get()));
  EXPECT_EQ(observerKind(setup), "capture");
  EXPECT_EQ(dynamic_cast<MarkedObserver*>(setup.observer.get())->scale, 0.5);
  // Building the setup must leave the transport untouched. Preparation starts only when the caller
  // runs warmup, which then accounts for the single "prepare" below.
  EXPECT_TRUE(transport->calls().empty());
  EXPECT_TRUE(setup.warmup({}));
  EXPECT_EQ(transport->calls(), std::vector<std::string>{"prepare"});

  // API backends have nothing to warm up.
  EXPECT_FALSE(Factory::make(apiConfig(PlannerBackend::localAPI, "http://127.0.0.1:9/v1"), 1, {}, {}, {}, services())
                   .warmup);
}

TEST(AgentPlannerFactory, DeliberationWrapsTheBaseFromTwoSamples) {
  auto transport = std::make_shared<FakeInferenceTransport>();
  const InferenceTransportFactory factory = [&](const std::string&) { return transport; };
  VLMPlannerConfiguration config;
  // One sample leaves nothing to choose between, so the plain planner is returned; two is the
  // lowest count that adds the wrapper.
  config.deliberateSamples = 1;
  EXPECT_TRUE(dynamic_cast<VLMPlanner*>(Factory::make(config, 1, {}, {}, factory, services()).planner.get()));
  config.deliberateSamples = 2;
  EXPECT_TRUE(dynamic_cast<DeliberatingPlanner*>(Factory::make(config, 1, {}, {}, factory, services()).planner.get()));

  // Sample indexes count from zero but are printed from one, so index 0 reads "sample 1".
  EXPECT_EQ(Factory::describeDeliberate({DeliberationStep::Proposed{0, "click (3, 4)"}}),
            "deliberate: sample 1 \u2192 click (3, 4)");
  EXPECT_EQ(Factory::describeDeliberate({DeliberationStep::Decided{"click (3, 4)", 2}}),
            "deliberate: chose click (3, 4) (of 2)");
  EXPECT_EQ(Factory::describeLocate({LocateStep::Zoomed{1, 3, {0, 540, 960, 540}}}),
            "locate: zoom L1 \u2192 tile 3 [0,540 960\u00D7540]");
  // The level is printed as given, even when negative.
  EXPECT_EQ(Factory::describeLocate({LocateStep::NotVisible{-1}}), "locate: target not visible (L-1)");
  // Coordinates are cut, not rounded: 812.7 is printed as 812, where rounding would give 813.
  EXPECT_EQ(Factory::describeLocate({LocateStep::Pinpointed{{812.7, 40.2}}}), "locate: point (812, 40)");
}

TEST(AgentPlannerFactory, AdapterAndSpaceForModelsOutsideTheCatalogue) {
  // With no fixed space from the adapter, the coordinate space is left to the configuration: image
  // pixels by default, or the unit range once normalizedCoordinates is set.
  const auto unknown = Factory::plannerAdapter("nobody/unknown-model", NativeToolsMode::automatic);
  EXPECT_FALSE(unknown.fixedSpace);
  EXPECT_EQ(unknown.adapter->spec().id, JSONToolPlannerAdapter::staticSpec().id);
  EXPECT_EQ(Factory::plannerAdapter("nobody/unknown-model", NativeToolsMode::on).adapter->spec().id,
            NativeToolPlannerAdapter::staticSpec().id);
  VLMPlannerConfiguration config;
  config.modelID = "nobody/unknown-model";
  EXPECT_EQ(Factory::effectiveSpace(config), ModelCoordinateSpace::imagePixels());
  config.normalizedCoordinates = true;
  EXPECT_EQ(Factory::effectiveSpace(config), ModelCoordinateSpace::normalizedUnit());
}

TEST(AgentPlannerFactory, AnEndpointPlannersSpaceFollowsTheModelItAsks) {
  // The on-device model left in the settings is a catalogue planner on the
  // 0–1000 grid; an endpoint never asks it.
  VLMPlannerConfiguration config;
  config.modelID = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  const auto grid = ModelCoordinateSpace::downsampledPixels({1000, 1000});
  EXPECT_EQ(Factory::effectiveSpace(config), grid);
  for (auto backend : {PlannerBackend::localAPI, PlannerBackend::remoteAPI}) {
    config.backend = backend;
    // modelID still names the grid model, so getting image pixels here proves that api.model
    // decided the space.
    config.api.model = "qwen2.5-vl-7b-instruct";
    EXPECT_EQ(Factory::askedModel(config), "qwen2.5-vl-7b-instruct");
    EXPECT_EQ(Factory::effectiveSpace(config), ModelCoordinateSpace::imagePixels());
    config.api.model = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    EXPECT_EQ(Factory::effectiveSpace(config), grid);
    // normalizedCoordinates was not set in this configuration, so the unit range follows from the
    // model name alone.
    config.api.model = "Hcompany/Holo-3.1-4B";
    EXPECT_EQ(Factory::effectiveSpace(config), ModelCoordinateSpace::normalizedUnit());
  }
}

// Sets or, for a null value, unsets a variable for the length of a scope. Only the name's pointer
// is kept, so the name must outlive the object, as string literals do.
class EnvironmentVariable {
public:
  EnvironmentVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change because setenv or unsetenv may invalidate the
    // pointer getenv returned. An empty old_ records that the variable was not set, and the
    // destructor then removes it.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvironmentVariable() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AgentPlannerFactory, ApiBackendsSendTheFallbackKeyOfTheirKind) {
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  // Both keys are present during both rounds, so a backend that picked the other kind's key would
  // send the wrong bearer value and fail the comparison.
  EnvironmentVariable openAI("OPENAI_API_KEY", "sk-remote");
  EnvironmentVariable planner("ORVANE_PLANNER_API_KEY", "sk-local");
  for (const auto& [backend, bearer] : {std::pair{PlannerBackend::localAPI, "Bearer sk-local"},
                                        std::pair{PlannerBackend::remoteAPI, "Bearer sk-remote"}}) {
    endpoint.script(ScriptedOpenAIEndpoint::reply(R"({"action":"done","reason":"ok"})"));
    const auto setup = Factory::make(apiConfig(backend, endpoint.baseURL()), 1, {}, {}, {}, services());
    (void)setup.planner->plan("finish", screenshot(), {}, {});
    const auto requests = endpoint.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().authorization, bearer);
  }
}

// A planner's server that sends nothing, or its head and then nothing: the
// goal ends saying which, never as an unreachable endpoint, though the
// client's idle limit is shorter than both deadlines.
TEST(AgentPlannerFactory, ASilentOrStalledPlannerEndsWithItsOwnWords) {
  test::LoopbackHTTPServer http;
  http.server().Post("/silent/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    // Holding the handler keeps even the response head back. The wait ends early when the server
    // stops, so the test needn't sit through the full 20 seconds.
    http.waitForStop(20s);
    res.set_content("{}", "application/json");
  });
  http.server().Post("/stalled/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    // The head goes out before the provider is first called, so the client sees a started reply
    // with no body. Returning false then aborts the response.
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink&) {
      http.waitForStop(20s);
      return false;
    });
  });
  ASSERT_TRUE(http.start());
  Factory::LiveServices live = services();
  // The idle limit of 0.2 s would fire first if it ended the request, and the lower time bound
  // below would catch that.
  live.endpointIdleSeconds = 0.2;
  live.endpointDeadlines = HTTPDeadlines{0.7, 0.7, 5};
  struct Row {
    const char* path;
    std::string words;
  };
  const Row rows[] = {
      {"/silent", "the planner stopped answering: nothing for 0.7 s"},
      {"/stalled", "the planner stopped answering: its reply stalled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto setup =
        Factory::make(apiConfig(PlannerBackend::localAPI, http.url(std::string(row.path) + "/v1")), 1, {}, {}, {}, live);
    const auto started = std::chrono::steady_clock::now();
    const auto planned = setup.planner->plan("finish", screenshot(), {}, {});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(planned.has_value());
    EXPECT_EQ(ComputerUseAgent::plannerStoppedAnswering(planned.error()), row.words);
    // 600 ms leaves some slack under the 0.7 s deadline yet lies well above the 0.2 s idle limit.
    // The 4 s ceiling is far below the handlers' 20 s wait, so the end can't come from the server
    // giving up.
    EXPECT_GE(took, 600ms) << "ended before its deadline";
    EXPECT_LT(took, 4s);
  }
}

TEST(AgentPlannerFactory, MissingDetectionModelFallsBackToThePlannerModel) {
  const auto models = std::filesystem::temp_directory_path() / ("orvane-factory-" + std::to_string(getpid()));
  std::filesystem::create_directories(models);
  // Pointing the data directory at a new empty folder hides any detection model installed on the
  // machine; the process id keeps parallel runs apart.
  EnvironmentVariable dataHome("XDG_DATA_HOME", models.c_str());
  auto transport = std::make_shared<FakeInferenceTransport>();
  const InferenceTransportFactory factory = [&](const std::string&) { return transport; };
  VLMPlannerConfiguration config;
  config.grounded = true;
  config.groundingBackend = GroundingBackend::locateAnything;
  std::vector<std::string> lines;
  const auto setup =
      Factory::make(config, 1, {}, [&](const std::string& line) { lines.push_back(line); }, factory, services());
  EXPECT_TRUE(dynamic_cast<GroundedPlanner*>(setup.planner.get()));
  ASSERT_EQ(lines.size(), 1u);
  // Only the start and end of the line are fixed, since the reason between the parentheses may
  // vary.
  EXPECT_EQ(lines[0].rfind("locate: native LocateAnything unavailable (", 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); using plannerVLM")) << lines[0];
  // Without a sink nothing is said and nothing fails.
  EXPECT_TRUE(Factory::make(config, 1, {}, {}, factory, services()).planner);
  std::filesystem::remove_all(models);
}

TEST(AgentPlannerFactory, GroundedPlannerAsksTheIntentThenTheQuadrantThenThePoint) {
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  // Questions without tools are streamed.
  endpoint.script(ScriptedOpenAIEndpoint::stream({R"({"action":"click",)", R"("target":"the OK button"})"}));
  endpoint.script(ScriptedOpenAIEndpoint::stream({"4"}));
  endpoint.script(ScriptedOpenAIEndpoint::stream({"1"}));
  endpoint.script(ScriptedOpenAIEndpoint::stream({"[50, ", "60]"}));
  auto config = apiConfig(PlannerBackend::localAPI, endpoint.baseURL());
  config.grounded = true;
  config.groundingBackend = GroundingBackend::plannerVLM;
  std::vector<std::string> lines;
  const auto setup =
      Factory::make(config, 1, {}, [&](const std::string& line) { lines.push_back(line); }, {}, services());
  ASSERT_TRUE(dynamic_cast<GroundedPlanner*>(setup.planner.get()));

  const auto planned = setup.planner->plan("press OK", screenshot(), {}, {});
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Falls back to the first message when none has the system role. Using dump() lets the search
  // work whether the content is a string or a list of parts.
  const auto systemText = [](const nlohmann::json& body) {
    for (const auto& message : body["messages"]) {
      if (message["role"] == "system") return message["content"].dump();
    }
    return body["messages"][0]["content"].dump();
  };
  EXPECT_NE(systemText(requests[0].body).find("Goal: press OK"), std::string::npos);
  for (const std::size_t zoom : {1u, 2u}) {
    EXPECT_NE(systemText(requests[zoom].body).find("Which quadrant contains the OK button?"), std::string::npos);
    EXPECT_EQ(requests[zoom].body["max_tokens"], 12);
  }
  EXPECT_NE(systemText(requests[3].body).find("Give the pixel location of the OK button"), std::string::npos);
  EXPECT_EQ(requests[3].body["max_tokens"], 24);

  // Quadrant 4 of the 400-point screen is its lower right 200 x 200, shown at
  // twice the size; its first quadrant is 100 x 100 points, again doubled, so
  // the point (50, 60) of the last crop lies 12.5 and 15 points into it.
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ((*planned)[0], AgentAction::click({212.5, 215}));
  // Each tile is given in the pixels of the image shown at that step, which is why the second
  // starts at 0,0 and still measures 200 although it covers 100 points. The final point is in
  // screen coordinates, with 212.5 cut to 212.
  EXPECT_EQ(lines, (std::vector<std::string>{"locate: zoom L0 \u2192 tile 4 [200,200 200\u00D7200]",
                                             "locate: zoom L1 \u2192 tile 1 [0,0 200\u00D7200]",
                                             "locate: point (212, 215)"}));
}

}  // namespace
}  // namespace orvane
