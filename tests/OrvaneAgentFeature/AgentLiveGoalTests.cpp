// Goals on a real desktop, planned by a scripted OpenAI-compatible endpoint on
// loopback: a 1440×900 Xvfb under openbox, captured at half scale, with a Tk
// form as the application the agent works in.
#include <gtest/gtest.h>

// The HTTP server's headers first: Xlib's macros (Success, None, Bool,
// Status) break them.
#include <httplib.h>

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "OrvaneAgent/AgentPlannerFactory.h"
#include "OrvaneAgentFeature/LiveAgentServices.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "OrvaneKit/Support/HTTP/OpenAICompatibleClient.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeAgentSeams.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::ScriptedOpenAIEndpoint;
using test::XvfbDisplay;

constexpr double kCaptureScale = 0.5;  // the 1440×900 screen is sent as 720×450

// One desktop serves all tests in the process and starts on first use. A failed start is stored as
// a null pointer, so it is reported once and each later call throws without trying again.
XvfbDisplay& desktop() {
  static std::unique_ptr<XvfbDisplay> server = [] {
    XvfbDisplay::Options options;
    options.width = 1440;
    options.height = 900;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    auto started = XvfbDisplay::start(options);
    if (!started) {
      ADD_FAILURE() << started.error();
      return std::unique_ptr<XvfbDisplay>{};
    }
    (*started)->exportAsDefault();
    return std::move(*started);
  }();
  if (!server) throw std::runtime_error("no Xvfb");
  return *server;
}

// A Tk form: a "Start" button that moves the keyboard focus to an entry, which
// prints its text on every key. Its window's class is OrvaneTk, so the agent's
// allowlist names it "orvanetk".
class TkForm {
public:
  static constexpr const char* title = "Orvane Tk form";
  // Follows from the button's placement in the script: 50 + 200 / 2 = 150 across and 40 + 60 / 2 =
  // 70 down. Moving or resizing the button there means changing this too.
  static constexpr Point buttonCentre{150, 70};  // inside the client window

  static std::unique_ptr<TkForm> start() {
    auto form = std::unique_ptr<TkForm>(new TkForm);
    // The process id keeps parallel test processes apart. Two forms alive in one process would
    // share the folder, and the first one destroyed would delete it for both.
    form->folder_ = fs::temp_directory_path() / ("orvane-tk-" + std::to_string(::getpid()));
    fs::create_directories(form->folder_);
    const fs::path script = form->folder_ / "form.tcl";
    // Tk's root window is withdrawn because the class can be chosen only for a toplevel made here.
    // Standard output is a pipe and therefore buffered, so each puts needs its flush for the test
    // to see the line in time. "ready" comes after update, when the widgets have been laid out.
    std::ofstream(script) << "wm withdraw .\n"
                             "toplevel .t -class OrvaneTk -width 400 -height 260\n"
                             "wm title .t {" << title << "}\n"
                             "wm geometry .t 400x260+300+200\n"
                             "button .t.b -text Start -command {puts pressed; flush stdout; focus .t.e}\n"
                             "entry .t.e\n"
                             "place .t.b -x 50 -y 40 -width 200 -height 60\n"
                             "place .t.e -x 50 -y 150 -width 300 -height 32\n"
                             "bind .t.e <KeyRelease> {puts \"text [.t.e get]\"; flush stdout}\n"
                             "update\n"
                             "puts ready; flush stdout\n";
    ChildProcess::Options options;
    options.argv = {"wish", script.string()};
    options.captureStdout = true;
    auto process = ChildProcess::start(options);
    if (!process) {
      ADD_FAILURE() << "wish did not start: " << process.error();
      return nullptr;
    }
    form->process_ = std::move(*process);
    // "ready" proves only that the script ran through. The window manager may still be mapping the
    // window, so findClient waits for that separately.
    if (form->process_.readLine(10s) != "ready") {
      ADD_FAILURE() << "the Tk form never came up";
      return nullptr;
    }
    if (!form->findClient()) {
      ADD_FAILURE() << "the Tk form's window never became viewable";
      return nullptr;
    }
    return form;
  }

  ~TkForm() {
    // The process ends before its folder is deleted, so the script is not pulled away from a
    // running wish.
    process_.stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The client window's top-left corner on the root.
  Point origin() const { return origin_; }
  // Desktop coordinates, valid only once findClient has filled origin_; start hands out no form
  // for which that failed.
  Point button() const { return {origin_.x + buttonCentre.x, origin_.y + buttonCentre.y}; }

  // Waits for a line the form printed.
  bool printed(const std::string& line) {
    // Lines that do not match are read and dropped, so calls must follow the order in which the
    // form prints. Typing "hello" prints a line per key release, and the shorter texts are skipped
    // until the full one arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto next = process_.readLine(500ms);
      if (next == line) return true;
    }
    return false;
  }

private:
  TkForm() = default;

  // Looks for the form in the list of clients that the window manager keeps on the root window,
  // until it is viewable or 10 seconds have passed. Fills origin_ on success and leaves it
  // untouched otherwise.
  bool findClient() {
    auto connection = desktop().connect();
    Display* display = connection.get();
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    return test::waitUntil(display, 10s, [&] {
      auto clients = readLongProperty(display, DefaultRootWindow(display), clientList, XA_WINDOW);
      for (long id : clients.value_or(std::vector<long>{})) {
        char* name = nullptr;
        // A window without a name is passed over. A name that was returned belongs to the caller,
        // hence the comparison into a bool before XFree.
        if (!XFetchName(display, Window(id), &name) || !name) continue;
        const bool match = std::string(name) == title;
        XFree(name);
        XWindowAttributes attributes{};
        // A listed window may not be mapped yet, and a click on it would miss, so it counts only
        // when it is viewable.
        if (!match || !XGetWindowAttributes(display, Window(id), &attributes) || attributes.map_state != IsViewable) {
          continue;
        }
        int x = 0, y = 0;
        Window child = 0;
        // The window manager puts the client inside a frame, so the window's own x and y are
        // relative to that frame. Translating its corner (0, 0) to the root gives the true desktop
        // position, title bar and borders included.
        XTranslateCoordinates(display, Window(id), DefaultRootWindow(display), 0, 0, &x, &y, &child);
        origin_ = {double(x), double(y)};
        return true;
      }
      return false;
    });
  }

  fs::path folder_;
  ChildProcess process_;
  Point origin_;
};

// Points the planner at the scripted endpoint. The model name matters even though no model runs:
// it decides which coordinate system the planner asks for and how it reads the answer.
VLMPlannerConfiguration endpointPlanner(const ScriptedOpenAIEndpoint& endpoint, std::string model) {
  VLMPlannerConfiguration config;
  config.backend = PlannerBackend::localAPI;
  config.api.baseURL = endpoint.baseURL();
  config.api.model = std::move(model);
  return config;
}

// One planner turn on the real screenshot: where does the model's point land?
TEST(AgentLiveGoal, AModelsPointLandsOnTheScreenPixelUnderItForEveryPlannerKind) {
  // The display must be exported before the observer is made, because the screenshot is taken from
  // the default display.
  desktop();
  using Answer = ScriptedOpenAIEndpoint::Answer;
  struct Row {
    std::string name;
    std::function<VLMPlannerConfiguration(const ScriptedOpenAIEndpoint&)> config;
    // One answer for each request the planner is expected to make, in order; the count is compared
    // with the requests received.
    std::vector<Answer> answers;
    Point expected;        // desktop point
    std::string promptSays;  // in the request that asked for the point
  };
  const std::string qwen = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";  // a catalogue planner on the 0–1000 grid
  // The same desktop is reached by different units. On the grid, 250 / 1000 × 1440 = 360 and 500 /
  // 1000 × 900 = 450. Screenshot pixels are divided by the capture scale: 150 / 0.5 = 300 and 200
  // / 0.5 = 400. Fractions multiply the desktop size: 0.25 × 1440 = 360 and 0.5 × 900 = 450.
  const std::vector<Row> rows{
      {"endpoint naming a catalogue model: its 0–1000 grid",
       [&](const ScriptedOpenAIEndpoint& e) { return endpointPlanner(e, qwen); },
       {ScriptedOpenAIEndpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[250,500]})"}})},
       {360, 450},
       "Click at a 0–1000 grid coordinate."},
      {"endpoint with another name: pixels of the screenshot, whatever the on-device model",
       [&](const ScriptedOpenAIEndpoint& e) {
         auto config = endpointPlanner(e, "qwen2.5-vl-7b-instruct");
         // With the endpoint backend this on-device name must have no influence; if it did,
         // [150,200] would be read on the grid and land at (216, 180).
         config.modelID = qwen;
         return config;
       },
       {ScriptedOpenAIEndpoint::stream({R"({"action":"left_click",)", R"("coordinate":[150,200]})"})},
       {300, 400},
       "Coordinates are pixel positions in the provided screenshot."},
      {"endpoint with another name and normalised coordinates configured",
       [&](const ScriptedOpenAIEndpoint& e) {
         auto config = endpointPlanner(e, "qwen2.5-vl-7b-instruct");
         config.normalizedCoordinates = true;
         return config;
       },
       {ScriptedOpenAIEndpoint::stream({R"({"action":"left_click","coordinate":[0.25,0.5]})"})},
       {360, 450},
       "Coordinates are fractions from 0 to 1"},
      {"on-device catalogue model: its 0–1000 grid",
       [&](const ScriptedOpenAIEndpoint&) {
         VLMPlannerConfiguration config;
         config.backend = PlannerBackend::mlx;
         config.modelID = qwen;
         return config;
       },
       {ScriptedOpenAIEndpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[250,500]})"}})},
       {360, 450},
       "Click at a 0–1000 grid coordinate."},
      {"grounded: the located point, through two zooms",
       [&](const ScriptedOpenAIEndpoint& e) {
         auto config = endpointPlanner(e, "qwen2.5-vl-7b-instruct");
         // The two quadrant answers narrow the desktop to a tile of 360×225 whose corner is at (0,
         // 225). It is shown at 720×450, so [600, 350] is (300, 175) inside the tile, and adding
         // the corner gives (300, 400).
         config.grounded = true;
         return config;
       },
       // The intent, the top-left quadrant, its bottom-left quadrant, then
       // the point in that tile (shown twice as large again).
       {ScriptedOpenAIEndpoint::stream({R"({"action":"click","target":"the Start button"})"}),
        ScriptedOpenAIEndpoint::stream({"1"}), ScriptedOpenAIEndpoint::stream({"3"}),
        ScriptedOpenAIEndpoint::stream({"[600, 350]"})},
       {300, 400},
       "Give the pixel location of the Start button"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedOpenAIEndpoint endpoint;
    // The whole script is loaded before the endpoint starts, so the first request already finds
    // its answer.
    for (const Answer& answer : row.answers) endpoint.script(answer);
    ASSERT_TRUE(endpoint.start());
    std::vector<std::string> onDeviceModels;
    // Stands in for on-device inference by sending it to the same scripted endpoint, and notes
    // which model was asked for. It captures locals by reference, so it must not be used beyond
    // this iteration.
    const InferenceTransportFactory onDevice = [&](const std::string& modelID) -> std::shared_ptr<InferenceTransport> {
      onDeviceModels.push_back(modelID);
      return std::make_shared<OpenAIInferenceTransport>(
          OpenAICompatibleClient(endpoint.baseURL(), std::nullopt, 30, std::make_shared<CurlHTTPTransport>()),
          "on-device", "test-device");
    };
    const auto config = row.config(endpoint).validated();
    auto setup = AgentPlannerFactory::make(config, kCaptureScale, {}, {}, onDevice, LiveAgentServices::plannerServices());
    ASSERT_TRUE(setup.planner && setup.observer);
    const auto observation = setup.observer->observe({});
    ASSERT_TRUE(observation);
    // 1440×900 at half scale. The expected points in the rows hold only for this size.
    EXPECT_EQ(observation->pixelSize, (Size{720, 450}));

    const auto plan = setup.planner->plan("press Start", *observation, {}, std::nullopt, {});
    // The error is a variant; its index tells which kind of failure occurred without needing a
    // printer for each alternative.
    ASSERT_TRUE(plan) << testing::PrintToString(plan.error().index());
    ASSERT_FALSE(plan->empty());
    EXPECT_EQ(plan->front(), AgentAction::click(row.expected)) << plan->front().previewDescription();
    // Equal counts show that no scripted answer was left over and that the planner asked nothing
    // extra, such as a retry.
    ASSERT_EQ(endpoint.requests().size(), row.answers.size());
    // The last request is the one that asked for the point: the only one in the plain rows, the
    // fourth in the grounded row.
    const std::string asked = endpoint.requests().back().body.dump();
    EXPECT_NE(asked.find(row.promptSays), std::string::npos) << asked.substr(0, 3000);
    // Exactly one entry is expected, so the factory was called once and with the configured model
    // name.
    if (config.backend == PlannerBackend::mlx) EXPECT_EQ(onDeviceModels, std::vector<std::string>{qwen});
    endpoint.stop();
  }
}

AgentConfiguration readmePolicy(const VLMPlannerConfiguration& planner) {
  // The README's worked example, for this form instead of Mousepad.
  auto config = AgentConfiguration::defaultValue();
  config.enabled = true;
  config.policy.mode = ExecutionMode::confirmEach;
  config.policy.confirmation = ConfirmationPolicy::everyAction;
  // Only the form's window is allowed, so a click or key meant for anything else on the desktop
  // falls outside the policy.
  config.policy.allowedBundleIDs = {"orvanetk"};
  config.policy.minInterActionMs = 250;
  config.policy.maxStepsPerGoal = 20;
  config.policy.allowDestructive = true;
  config.vlmPlanner = planner;
  return config;
}

TEST(AgentLiveGoal, TheReadmeExampleClicksAndTypesIntoTheFormAfterConfirmation) {
  desktop();
  auto form = TkForm::start();
  ASSERT_TRUE(form);
  // The model sees the 720×450 screenshot: the button's centre is at half its
  // desktop coordinates, on a whole pixel.
  const Point pixel{std::floor(form->button().x * kCaptureScale), std::floor(form->button().y * kCaptureScale)};
  const Point click{pixel.x / kCaptureScale, pixel.y / kCaptureScale};

  ScriptedOpenAIEndpoint endpoint;
  // The three scripts are consumed one per turn: click, type, then plain words with no action in
  // them, which end the goal.
  endpoint.script(ScriptedOpenAIEndpoint::stream({R"({"action":"left_click","coordinate":[)" +
                                                  std::to_string(int(pixel.x)) + "," + std::to_string(int(pixel.y)) +
                                                  "]}"}));
  endpoint.script(ScriptedOpenAIEndpoint::stream({R"({"action":"type","text":"hello"})"}));
  // Done, said in words.
  endpoint.script(ScriptedOpenAIEndpoint::stream({"I pressed Start and typed hello into the field."}));
  ASSERT_TRUE(endpoint.start());

  const auto config = readmePolicy(endpointPlanner(endpoint, "scripted-vlm"));
  auto services = LiveAgentServices::runtimeServices(SnapConfiguration{}, {});
  // Approves what it is asked and records the prompts. The test keeps its own pointer because
  // services is moved into the runtime below.
  auto confirmer = std::make_shared<test::ScriptedConfirmer>(true);
  services.confirmer = confirmer;
  services.makeTimer = {};
  auto runtime = std::make_shared<AgentRuntime>(config, kCaptureScale, std::move(services));
  Configuration configuration;
  configuration.agent = config;
  configuration.windowSearch.captureScale = kCaptureScale;
  // The runtime receives the full configuration before it starts, so the capture scale it works
  // with agrees with the one used to compute pixel.
  runtime->apply(configuration);
  ASSERT_TRUE(runtime->start());

  const auto results = runtime->runGoal("press Start, then type hello into the field", {});
  std::vector<std::string> notes;
  for (const auto& result : results) notes.push_back(result.note);
  // Two actions and the closing message. The notes are printed on a mismatch, since they tell at
  // which step the goal went another way.
  ASSERT_EQ(results.size(), 3u) << testing::PrintToString(notes);
  EXPECT_TRUE(results[0].executed) << results[0].note;
  EXPECT_TRUE(results[1].executed) << results[1].note;
  EXPECT_EQ(results[2], (ActionResult{true, false, "done — I pressed Start and typed hello into the field."}));
  // The form itself confirms what the results claim. The press has to be looked for first: it
  // moves the focus to the entry, without which the typed text would go nowhere, and its line
  // precedes the text lines.
  EXPECT_TRUE(form->printed("pressed"));
  EXPECT_TRUE(form->printed("text hello"));

  // Each action was asked about, naming the window it lands in; typing is high risk.
  const std::string where = "\n\nLands in: “Orvane Tk form” — OrvaneTk";
  // The whole list is compared, so an extra prompt fails as well as a missing one; the closing
  // message asks for no confirmation. The click is shown in desktop coordinates, not in the
  // screenshot pixels the model gave.
  EXPECT_EQ(confirmer->prompts,
            (std::vector<std::string>{"Allow: " + AgentAction::click(click).previewDescription() + "?" + where,
                                      "⚠️ destructive — Allow: type \"hello\"?" + where}));
  runtime->stop();
  endpoint.stop();
}

}  // namespace
}  // namespace orvane
