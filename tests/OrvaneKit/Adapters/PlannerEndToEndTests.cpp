// The agent loop planning over a scripted OpenAI-compatible endpoint on
// 127.0.0.1, through the vision-language planner, the planner adapters and
// the OpenAI-compatible inference transport.
#include <gtest/gtest.h>

#include "OrvaneKit/Adapters/PlannerAdapters.h"
#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "OrvaneKit/Agent/ComputerUseAgent.h"
#include "OrvaneKit/Agent/DeliberatingPlanner.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneKit/Agent/VLMPlanner.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Support/Base64.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"
#include "tests/support/XvfbScreenshot.h"

namespace orvane {
namespace {

using Endpoint = test::ScriptedOpenAIEndpoint;

// Requests go through the curl transport to the scripted endpoint, so the tests see the body as it
// was sent. Each test starts its endpoint before this reads the base URL.
std::shared_ptr<OpenAIInferenceTransport> transport(const Endpoint& endpoint) {
  return std::make_shared<OpenAIInferenceTransport>(
      OpenAICompatibleClient(endpoint.baseURL(), std::string("sk-test"), 30, std::make_shared<CurlHTTPTransport>()),
      "planner-model", "http-vlm");
}

// The laptop display: 1512 × 982 points at (1440, 0), captured at 3024 × 1964.
const std::vector<std::uint8_t>& screenshot() {
  // The capture is made once per process and shared by the tests, since the static is initialised
  // on the first call.
  static const auto png = test::xvfbRootScreenshotPNG(3024, 1964);
  // EXPECT is used because the ASSERT macros can't be used in a function that returns a value. On
  // failure an empty vector is returned, and each test stops on that before it plans anything.
  EXPECT_TRUE(png) << (png ? "" : png.error());
  static const std::vector<std::uint8_t> empty;
  return png ? *png : empty;
}

// The scale of 2 must agree with the sizes: 3024 / 1512 and 1964 / 982 are both 2.
AgentObservation observation() { return {screenshot(), {3024, 1964}, {{1440, 0}, {1512, 982}}, 2, std::nullopt}; }

// Opens the gate for the frontmost app "app" that run() supplies, with no confirmation and no
// pause between actions, so that what gets executed depends on the plan.
SafetyPolicy allowing() {
  SafetyPolicy p;
  p.mode = ExecutionMode::autoExecuteBenign;
  p.confirmation = ConfirmationPolicy::never;
  p.allowedBundleIDs = {"app"};
  p.minInterActionMs = 0;
  return p;
}

// Runs the agent loop with its gate in place and fixed or do-nothing parts around it. The executor
// records actions and is shared with the caller, who inspects it once the run has ended.
std::vector<ActionResult> run(std::shared_ptr<ActionPlanning> planner, std::shared_ptr<RecordingActionExecutor> executor) {
  ComputerUseAgent agent({std::move(planner), std::move(executor), std::make_shared<DefaultSafetyGate>(allowing()),
                          std::make_shared<FixedScreenObserver>(observation()), std::make_shared<FixedFrontmostApp>("app"),
                          std::make_shared<FixedConfirmer>(true), std::make_shared<NoActionVerification>(),
                          std::make_shared<NoSettle>(), {}, {}, {}, {}});
  return agent.run("type hello into the box", {}, 100, {});
}

// Reads replies on the 0–1000 grid. Passing the stock prompt lets the native adapter replace it
// with its tool-first text for that grid.
std::shared_ptr<VLMPlanner> planner(const Endpoint& endpoint, std::shared_ptr<const ModelAdapter> adapter) {
  return std::make_shared<VLMPlanner>(transport(endpoint), std::move(adapter),
                                      ModelCoordinateSpace::downsampledPixels({1000, 1000}), 1024,
                                      std::string(AgentPlannerPrompt::system), false);
}

// Width and height from a PNG's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::vector<std::uint8_t>& png) {
  // Reads a big-endian 32-bit number. Width and height sit at offsets 16 and 20, after the 8-byte
  // signature and the header chunk's length and type, so at least 24 bytes are needed. Each byte
  // is widened before the shift, as shifting a promoted int by 24 could reach its sign bit. The
  // bytes 00 00 0B D0 give 3024.
  auto be = [&](std::size_t at) {
    return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
           std::uint32_t(png[at + 3]);
  };
  return {be(16), be(20)};
}

TEST(PlannerEndToEnd, NativeToolCallsLandOnTheDesktop) {
  ASSERT_FALSE(screenshot().empty());
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  // The click after "done" must never reach the executor, and the text of "done" becomes the
  // summary of the final result.
  endpoint.script(Endpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[500,500]})"},
                                                 {"type", R"({"text":"hello"})"},
                                                 {"done", R"({"text":"typed it"})"},
                                                 {"left_click", R"({"coordinate":[10,10]})"}}));
  auto executor = std::make_shared<RecordingActionExecutor>();
  const auto results = run(planner(endpoint, std::make_shared<NativeToolPlannerAdapter>()), executor);

  const auto recorded = executor->recorded();
  // Two actions are recorded for four calls: "done" ends the run without being executed, and the
  // call behind it is dropped.
  ASSERT_EQ(recorded.size(), 2u);
  const Point at = std::get<AgentAction::Click>(recorded[0].value).at;
  // Grid 500 is half the display, 1440 + 756 = 2196 across and 491 down.
  EXPECT_NEAR(at.x, 2196, 1e-9);
  EXPECT_NEAR(at.y, 491, 1e-9);
  EXPECT_EQ(recorded[1], AgentAction::typeText("hello"));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), (ActionResult{true, false, "done — typed it"}));

  const auto requests = endpoint.requests();
  // One reply carries the whole plan, so the loop must not ask the model again between the click
  // and the typing.
  ASSERT_EQ(requests.size(), 1u);
  const auto& body = requests[0].body;
  ASSERT_EQ(body["tools"].size(), 27u);
  for (std::size_t i = 0; i < 27; ++i) {
    // The tools are sent in catalogue order, which other tests rely on when they index the list.
    EXPECT_EQ(body["tools"][i]["function"]["name"], AgentToolSpecs::actionNames()[i]);
  }
  EXPECT_EQ(body["tool_choice"], "auto");
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[0]["content"].size(), 1u);
  // The planner reads this model on the 0–1000 grid, and the prompt says so.
  EXPECT_EQ(messages[0]["content"][0]["text"],
            AgentPlannerPrompt::toolFirstSystemFor(ModelCoordinateSpace::downsampledPixels({1000, 1000})));
  int images = 0;
  for (const auto& part : messages[1]["content"]) {
    if (part["type"] == "text") {
      EXPECT_TRUE(part["text"].get<std::string>().starts_with("Goal: "));
    }
    if (part["type"] != "image_url") continue;
    ++images;
    const std::string url = part["image_url"]["url"];
    const std::string prefix = "data:image/png;base64,";
    // Checked with ASSERT because the next step cuts the prefix off by its length.
    ASSERT_TRUE(url.starts_with(prefix));
    const auto bytes = Base64::decode(url.substr(prefix.size()));
    ASSERT_TRUE(bytes);
    // The grid affects how coordinates are read and not the picture: the image sent still has its
    // full 3024 × 1964 pixels.
    EXPECT_EQ(pngSize(*bytes), (std::pair<std::uint32_t, std::uint32_t>{3024, 1964}));
  }
  // Counted separately, since the checks inside the loop would pass without running if no image
  // part were sent.
  EXPECT_EQ(images, 1);
}

TEST(PlannerEndToEnd, TextRepliesAndPersistentFailures) {
  ASSERT_FALSE(screenshot().empty());
  {
    // No tool calls: the JSON in the text is read, and the fallback is logged.
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.start());
    endpoint.script(Endpoint::reply("Sure:\n```json\n{\"action\":\"left_click\",\"coordinate\":[500,500]}\n```"));
    // The text reply held a click and no "done", so the loop asks again and needs a second reply
    // to finish.
    endpoint.script(Endpoint::reply(std::nullopt, {{"done", "{}"}}));
    test::LogCapture log;
    auto executor = std::make_shared<RecordingActionExecutor>();
    const auto results = run(planner(endpoint, std::make_shared<NativeToolPlannerAdapter>()), executor);
    EXPECT_EQ(executor->recorded().size(), 1u);
    EXPECT_EQ(results.back(), (ActionResult{true, false, "done — complete"}));
    // The count is one for two turns, as the second reply brings a tool call and skips the
    // fallback.
    EXPECT_EQ(log.count("native planner: no tool call this turn — falling back to rawText JSON parse"), 1u);
  }
  {
    // Three unreadable replies in a row.
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.start());
    // Three replies cover the first attempt and the two retries named in the expected message. The
    // run then ends with a single blocked result and nothing executed.
    for (int i = 0; i < 3; ++i) endpoint.script(Endpoint::reply("I would click the button."));
    auto executor = std::make_shared<RecordingActionExecutor>();
    const auto results = run(planner(endpoint, std::make_shared<NativeToolPlannerAdapter>()), executor);
    EXPECT_TRUE(executor->recorded().empty());
    EXPECT_EQ(results, std::vector<ActionResult>{ActionResult::blocked(
                           "planner error: malformedToolOutput(\"no JSON object in model output: I would click the "
                           "button.\") (persistent after 2 retries)")});
    EXPECT_EQ(endpoint.requests().size(), 3u);
  }
  {
    // The JSON planner over a streamed reply.
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.start());
    // The object is split across two chunks and neither is valid JSON alone, so the stream has to
    // be joined before parsing.
    endpoint.script(Endpoint::stream({"{\"action\":", "\"type\",\"text\":\"hi\"}"}));
    endpoint.script(Endpoint::stream({"{\"action\":\"done\"}"}));
    auto executor = std::make_shared<RecordingActionExecutor>();
    run(planner(endpoint, std::make_shared<JSONToolPlannerAdapter>()), executor);
    EXPECT_EQ(executor->recorded(), std::vector<AgentAction>{AgentAction::typeText("hi")});
    EXPECT_FALSE(endpoint.requests()[0].body.contains("tools"));
  }
}

TEST(PlannerEndToEnd, DeliberationAsksOncePerSample) {
  ASSERT_FALSE(screenshot().empty());
  Endpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  endpoint.script(Endpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[500,500]})"}}));
  endpoint.script(Endpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[100,100]})"}}));
  endpoint.script(Endpoint::reply(std::nullopt, {{"left_click", R"({"coordinate":[500,500]})"}}));
  // The second turn is sampled three times as well, so it needs three "done" replies: 2 turns × 3
  // samples make the 6 requests.
  for (int i = 0; i < 3; ++i) endpoint.script(Endpoint::reply(std::nullopt, {{"done", "{}"}}));
  auto executor = std::make_shared<RecordingActionExecutor>();
  auto deliberating = std::make_shared<DeliberatingPlanner>(planner(endpoint, std::make_shared<NativeToolPlannerAdapter>()),
                                                            3, std::make_shared<MajorityVotePlanDecider>());
  run(deliberating, executor);
  EXPECT_EQ(endpoint.requests().size(), 6u);
  // The vote picks one plan and the samples are not run one after another. Two of three chose
  // (500, 500), which lands at x = 2196; the outvoted (100, 100) would give 1591.2.
  ASSERT_EQ(executor->recorded().size(), 1u);
  EXPECT_NEAR(std::get<AgentAction::Click>(executor->recorded()[0].value).at.x, 2196, 1e-9);
}

}  // namespace
}  // namespace orvane
