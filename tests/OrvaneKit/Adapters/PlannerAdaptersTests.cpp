/*
 * Exercises the three planner adapters in both directions: an agent turn plus resolved settings
 * becomes a prompt request, and a model reply plus a parse context becomes actions or an adapter
 * failure. The JSON adapter reads an object out of the reply text, the native adapter reads tool
 * calls and falls back to that text, and the Holo adapter reads one step object with grid
 * coordinates. The fixtures at the top feed all three, so a change to the shared turn, settings or
 * contexts shifts expectations throughout. Failures are compared as exact values, message
 * included, which pins the order in which an adapter makes its checks.
 */
#include "OrvaneKit/Adapters/PlannerAdapters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "tests/support/AgentPrinting.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

// Four bytes are enough of an image here, because the tests compare the request's image with this
// value. It has to stay above the parse contexts: they call screen() while being initialised, and
// variables at namespace scope in one file are initialised in order of definition.
const std::vector<std::uint8_t> kPNG{0x89, 'P', 'N', 'G'};

AgentObservation screen() {
  AgentObservation o = AgentObservation::testStub();
  o.imageData = kPNG;
  return o;
}

// The goal "open it" and the window "Files — Home" reappear literally in the expected user texts
// below. Passing an outcome makes the adapters put a "Previous action" line in front of them.
InferenceObservation agentTurn(std::optional<OutcomeFeedback> outcome = std::nullopt) {
  WindowInfo w;
  w.appName = "Files";
  w.title = "Home";
  return InferenceObservation::agent("open it", screen(), {w}, std::move(outcome));
}

// The values are matched to the fields by position, so reordering ResolvedSettings would shift
// them. The 700 comes back as maxTokens in the JSON adapter's request test.
ResolvedSettings settings(std::string prompt) {
  return {std::move(prompt), 700, std::nullopt, 1, std::nullopt, {CapabilitySet::plan, CapabilitySet::act}, std::nullopt};
}

const ParseContext kPixels{ModelCoordinateSpace::imagePixels(), screen()};
const ParseContext kUnit{ModelCoordinateSpace::normalizedUnit(), screen()};
// Without an observation there is no display to map model coordinates onto, which the adapters
// report as missingMapping.
const ParseContext kNoObservation{ModelCoordinateSpace::imagePixels(), std::nullopt};
const OutcomeFeedback kOutcome{"left click @ (1, 1)", true, "ok", std::nullopt, std::nullopt};

using Output = std::expected<ModelOutput, AdapterFailure>;
// Builds the failure that a parser gives for a reply it can't use. The text is part of the
// comparison, so rewording a parser message breaks the rows that quote it.
Output malformed(std::string text) { return std::unexpected(PlanningError::malformedToolOutput(std::move(text))); }

// The JSON adapter keeps a custom prompt and adds a coordinate sentence after a blank line. The
// user text is goal, then windows, then the contract reminder; a previous outcome goes in front of
// the goal and is also carried as a value of its own.
TEST(JSONToolPlannerAdapter, Request) {
  const JSONToolPlannerAdapter adapter;
  EXPECT_EQ(adapter.spec().id, "planner.json");
  EXPECT_EQ(adapter.spec().displayName, "JSON Tool Planner");
  const auto first = adapter.assemblePrompt(agentTurn(), settings("custom"));
  ASSERT_TRUE(first);
  // A customised prompt is told the coordinate convention the reply is read in.
  EXPECT_EQ(first->systemPrompt, "custom\n\nCoordinates are pixel positions in the provided screenshot.");
  EXPECT_EQ(first->userText, "Goal: open it\nCandidate windows on screen:\n- Files — Home\n" +
                                 std::string(AgentPlannerPrompt::contractReminder));
  EXPECT_EQ(first->image, kPNG);
  EXPECT_EQ(first->maxTokens, 700);
  // This adapter describes its actions in the prompt text, so the request must carry no tool list.
  EXPECT_FALSE(first->toolSpecs);
  const auto withOutcome = adapter.assemblePrompt(agentTurn(kOutcome), settings("custom"));
  EXPECT_TRUE(withOutcome->userText.starts_with("Previous action: left click @ (1, 1) — executed (ok).\nGoal: open it\n"));
  EXPECT_EQ(withOutcome->outcome, kOutcome);
  // A window observation has no goal to plan for, so assembling fails instead of producing an
  // empty prompt.
  EXPECT_EQ(adapter.assemblePrompt(InferenceObservation::window({}), settings("")).error(),
            AdapterFailure(AdapterError::wrongObservation));
}

// The object may sit inside prose and a code fence, and when two objects follow each other the
// first one wins: "type" is returned and the later "done" is ignored. The last two rows fix the
// order of checks. Text without an object is malformed even when the observation is missing, while
// a readable "done" still fails with missingMapping although it has no coordinate.
TEST(JSONToolPlannerAdapter, Replies) {
  const JSONToolPlannerAdapter adapter;
  struct Row {
    std::string reply;
    ParseContext context;
    Output expected;
  };
  const Row rows[] = {
      {"Sure:\n```json\n{\"action\":\"left_click\",\"coordinate\":[10,20]}\n```", kPixels,
       ModelOutput::actions({AgentAction::click({10, 20})})},
      {"{\"action\":\"type\",\"text\":\"a\"} {\"action\":\"done\"}", kPixels,
       ModelOutput::actions({AgentAction::typeText("a")})},
      {"nothing here", kPixels, malformed("no JSON object in model output: nothing here")},
      {"{\"coordinate\":[1,1]}", kPixels, malformed("invalid action JSON: {\"coordinate\":[1,1]}")},
      {"{\"action\":\"done\"}", kNoObservation, std::unexpected(AdapterError::missingMapping)},
      {"no json", kNoObservation, malformed("no JSON object in model output: no json")},
  };
  for (const Row& row : rows) {
    // Every reply also carries a "done" tool call that none of the expected results contain, which
    // shows that this adapter reads the text and ignores tool calls.
    EXPECT_EQ(adapter.parse(WireResponse{row.reply, std::vector<WireToolCall>{{"done", "{}"}}}, row.context),
              row.expected)
        << row.reply;
  }
}

TEST(NativeToolPlannerAdapter, Request) {
  const NativeToolPlannerAdapter adapter;
  EXPECT_EQ(adapter.spec().id, "planner.native-tools");
  // An empty prompt and the unchanged stock prompt both count as "not customised" and are swapped
  // for the tool-first text.
  for (const std::string& prompt : {std::string(), std::string(AgentPlannerPrompt::system)}) {
    EXPECT_EQ(adapter.assemblePrompt(agentTurn(), settings(prompt))->systemPrompt, AgentPlannerPrompt::toolFirstSystem);
  }
  const auto request = adapter.assemblePrompt(agentTurn(kOutcome), settings("Be careful."));
  // A custom prompt is added after the tool-first text and does not replace it, since the model
  // still needs the tool instructions.
  EXPECT_EQ(request->systemPrompt, std::string(AgentPlannerPrompt::toolFirstSystem) + "\n\nBe careful.");
  EXPECT_TRUE(request->userText.starts_with("Previous action: "));
  EXPECT_TRUE(request->userText.ends_with(AgentPlannerPrompt::toolCallReminder));
  ASSERT_TRUE(request->toolSpecs);
  EXPECT_EQ(*request->toolSpecs, AgentToolSpecs::all());
}

// The prompt and the tools sent name the space the reply is read in: a model
// told "pixels" and read on a 0–1000 grid clicks somewhere else.
TEST(PlannerAdapters, RequestsStateTheSpaceTheReplyIsReadIn) {
  struct Row {
    ModelCoordinateSpace space;
    std::string sentence;   // in the JSON contract
    std::string toolWords;  // in the click tool's description and its coordinate's
    std::string items;      // the coordinate's item type
  };
  const Row rows[] = {
      {ModelCoordinateSpace::imagePixels(), "Coordinates are pixel positions in the provided screenshot.",
       "pixel coordinate", "integer"},
      {ModelCoordinateSpace::downsampledPixels({1000, 1000}), "integers on a 0–1000 grid", "0–1000 grid", "integer"},
      {ModelCoordinateSpace::normalizedUnit(), "fractions from 0 to 1", "0–1", "number"},
  };
  for (const Row& row : rows) {
    // Starts from the stock prompt, so the wording has to come from the adapter's own text for
    // each space and not from a sentence added to a custom prompt.
    ResolvedSettings layered = settings(std::string(AgentPlannerPrompt::system));
    layered.coordinateSpace = row.space;
    const std::string space = testing::PrintToString(static_cast<int>(row.space.kind));

    const auto json = JSONToolPlannerAdapter().assemblePrompt(agentTurn(), layered);
    ASSERT_TRUE(json);
    EXPECT_NE(json->systemPrompt.find(row.sentence), std::string::npos) << space << json->systemPrompt;
    // Finding the right sentence is not enough: a prompt that kept the pixel wording next to the
    // grid wording would contradict itself. The pixel phrase must therefore be present for image
    // pixels and absent for the other two spaces.
    const bool saysPixels = json->systemPrompt.find("pixel positions") != std::string::npos;
    EXPECT_EQ(saysPixels, row.space == ModelCoordinateSpace::imagePixels()) << space;

    const auto native = NativeToolPlannerAdapter().assemblePrompt(agentTurn(), layered);
    ASSERT_TRUE(native && native->toolSpecs);
    EXPECT_EQ(native->systemPrompt.find("Use pixel coordinates") != std::string::npos,
              row.space == ModelCoordinateSpace::imagePixels())
        << space << native->systemPrompt;
    // Index 1 relies on the catalogue order, so the name is asserted before the description and
    // schema are read.
    const auto click = nlohmann::json::parse((*native->toolSpecs)[1].json);
    ASSERT_EQ(click["function"]["name"], "left_click");
    EXPECT_NE(click["function"]["description"].get<std::string>().find(row.toolWords), std::string::npos)
        << space << click.dump();
    const auto& coordinate = click["function"]["parameters"]["properties"]["coordinate"];
    // The coordinate's description is matched on the first five bytes of the tool words. The dash
    // takes three bytes in UTF-8, so "0–1000 grid" and "0–1" both shorten to "0–1", and "pixel
    // coordinate" shortens to "pixel".
    EXPECT_NE(coordinate["description"].get<std::string>().find(row.toolWords.substr(0, 5)), std::string::npos)
        << space << coordinate.dump();
    // Unit fractions need "number"; an integer schema would leave a model just 0 and 1 to choose
    // from.
    EXPECT_EQ(coordinate["items"]["type"], row.items) << space;
    EXPECT_EQ(*native->toolSpecs, AgentToolSpecs::all(row.space)) << space;
  }
}

TEST(NativeToolPlannerAdapter, Replies) {
  const NativeToolPlannerAdapter adapter;
  // "done" closes the plan, so the click at (3, 4) after it must be dropped. With no text
  // argument, "done" gets the summary "complete".
  const std::vector<WireToolCall> plan{{"left_click", "{\"coordinate\":[1,2]}"},
                                       {"type", "{\"text\":\"hi\"}"},
                                       {"done", "{}"},
                                       {"left_click", "{\"coordinate\":[3,4]}"}};
  EXPECT_EQ(adapter.parse(WireResponse{"", plan}, kPixels),
            Output(ModelOutput::actions(
                {AgentAction::click({1, 2}), AgentAction::typeText("hi"), AgentAction::done("complete")})));
  // One bad call fails the whole turn: the valid "type" before it is not returned as a partial
  // plan.
  EXPECT_EQ(adapter.parse(WireResponse{"", std::vector<WireToolCall>{{"type", "{\"text\":\"a\"}"},
                                                                      {"left_click", "nope"},
                                                                      {"done", "{}"}}},
                          kPixels),
            malformed("missing/invalid coordinate"));
  EXPECT_EQ(adapter.parse(WireResponse{"", std::vector<WireToolCall>{{"key", "{\"text\":5}"}}}, kPixels),
            malformed("key requires text"));
  {
    // An empty call list takes the text path and logs that it did so. The capture lives in its own
    // block, so it covers this one parse. A "wait" without a duration becomes 500 ms.
    test::LogCapture log;
    EXPECT_EQ(adapter.parse(WireResponse{"{\"action\":\"wait\"}", std::vector<WireToolCall>{}}, kPixels),
              Output(ModelOutput::actions({AgentAction::wait(500)})));
    EXPECT_EQ(log.messages("agent"),
              std::vector<std::string>{"native planner: no tool call this turn — falling back to rawText JSON parse"});
  }
  EXPECT_EQ(adapter.parse(WireResponse{"prose", std::nullopt}, kPixels),
            malformed("no JSON object in model output: prose"));
  // Here the missing observation is reported before the empty text is looked at, the reverse of
  // the JSON adapter, which complains about the text first.
  EXPECT_EQ(adapter.parse(WireResponse{"", std::nullopt}, kNoObservation),
            Output(std::unexpected(AdapterError::missingMapping)));
}

TEST(HoloAgentPrompt, Texts) {
  // The byte and line counts pin the prompt as a whole, so any edit that changes its length has to
  // be made here too.
  EXPECT_EQ(HoloAgentPrompt::system.size(), 921u);
  EXPECT_EQ(std::count(HoloAgentPrompt::system.begin(), HoloAgentPrompt::system.end(), '\n'), 10);
  EXPECT_EQ(HoloAgentLoopAdapter::defaultSystemPrompt, HoloAgentPrompt::system);
  EXPECT_TRUE(HoloAgentPrompt::system.starts_with("You are Holo, a GUI agent operating a Linux desktop (X11). "));
  EXPECT_EQ(HoloAgentPrompt::system.find("macOS"), std::string_view::npos);
  std::vector<WindowInfo> windows;
  for (int i = 0; i < 15; ++i) {
    WindowInfo w;
    w.appName = "A" + std::to_string(i);
    // Window 1 gets an empty title while the others keep the default. The expected text tells the
    // two apart: "- A0" has no dash, but "- A1 — " keeps the dash and a trailing space.
    if (i == 1) w.title = "";
    windows.push_back(w);
  }
  const std::string text = HoloAgentPrompt::user("g", windows, {"one", "two"});
  EXPECT_TRUE(text.starts_with("Task: g\nCandidate windows on screen:\n- A0\n- A1 — \n- A2\n"));
  // Fifteen windows go in and twelve come out: A0 to A11 are listed and A12 onwards are cut.
  EXPECT_NE(text.find("- A11\n"), std::string::npos);
  EXPECT_EQ(text.find("- A12"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Prior steps:\none\ntwo\nRespond with the next step as a single JSON object."));
  // With no windows and no history, their headings vanish as well, leaving the task and the
  // closing instruction.
  EXPECT_EQ(HoloAgentPrompt::user("g", {}, {}), "Task: g\nRespond with the next step as a single JSON object.");
}

// A custom prompt is used exactly as given here, with no coordinate sentence and no stock text
// added, unlike in the other two adapters. Empty and stock planner prompts both select the Holo
// text.
TEST(HoloAgentLoopAdapter, PromptChoice) {
  const HoloAgentLoopAdapter adapter;
  EXPECT_EQ(adapter.assemblePrompt(agentTurn(), settings(""))->systemPrompt, HoloAgentPrompt::system);
  EXPECT_EQ(adapter.assemblePrompt(agentTurn(), settings(std::string(AgentPlannerPrompt::system)))->systemPrompt,
            HoloAgentPrompt::system);
  EXPECT_EQ(adapter.assemblePrompt(agentTurn(), settings("mine"))->systemPrompt, "mine");
  const auto request = adapter.assemblePrompt(agentTurn(kOutcome), settings(""));
  EXPECT_TRUE(request->userText.starts_with("Previous action: left click @ (1, 1) — executed (ok).\nTask: open it\n"));
  // The outcome becomes a leading line and must not open a history section as well.
  EXPECT_EQ(request->userText.find("Prior steps"), std::string::npos);
  EXPECT_FALSE(request->toolSpecs);
  EXPECT_EQ(request->image, kPNG);
}

// Coordinates are read on a 0–1000 grid with both ends included: 1000 is accepted and 1001 is out
// of bounds. The stub's display makes the mapping come out as the same numbers, so 500 / 1000 of
// its width lands on 500.
TEST(HoloAgentLoopAdapter, Steps) {
  const HoloAgentLoopAdapter adapter;
  // A successful step yields a description at confidence 0.8 together with one action. The
  // description joins the non-empty "note", "thought" and "element" values as labelled lines, or
  // holds the final text for "answer".
  auto mixed = [](std::string text, AgentAction action) -> Output {
    return ModelOutput::mixed(WindowDescription{std::move(text), 0.8}, {std::move(action)});
  };
  struct Row {
    std::string reply;
    // The context varies because just the tools with coordinates need an observation: "write",
    // "answer" and "wait" succeed without one. For "click" the missing observation is reported
    // even when x and y are missing too.
    ParseContext context;
    Output expected;
  };
  // Drag checks its target first, then its start, then the bounds, and each stage has its own
  // failure. Scroll falls back to down and 3 for an unknown direction and a missing amount, and
  // passes 99 through uncapped. Tool names are case-sensitive. A null field counts as absent, but
  // a field of the wrong type, such as "1" for x or 2.5 for amount, makes the whole step invalid.
  const Row rows[] = {
      {R"({"tool_call":{"tool_name":"click","x":500,"y":500}})", kUnit, mixed("", AgentAction::click({500, 500}))},
      {R"({"tool_call":{"tool_name":"left_click","x":1000,"y":1000}})", kUnit, mixed("", AgentAction::click({1000, 1000}))},
      {R"({"tool_call":{"tool_name":"click","x":1001,"y":0}})", kUnit,
       std::unexpected(PlanningError::coordinatesOutOfBounds())},
      {R"({"tool_call":{"tool_name":"click","x":5}})", kUnit, malformed("click requires x,y")},
      {R"({"tool_call":{"tool_name":"click","x":5,"y":5}})", kNoObservation, std::unexpected(AdapterError::missingMapping)},
      {R"({"tool_call":{"tool_name":"click"}})", kNoObservation, std::unexpected(AdapterError::missingMapping)},
      {R"({"tool_call":{"tool_name":"write","content":"hi","press_enter":true}})", kNoObservation,
       mixed("", AgentAction::typeText("hi", true))},
      {R"({"tool_call":{"tool_name":"write"}})", kUnit, malformed("write requires content")},
      {R"({"tool_call":{"tool_name":"answer"}})", kNoObservation, mixed("complete", AgentAction::done("complete"))},
      {R"({"tool_call":{"tool_name":"answer","content":""}})", kNoObservation, mixed("", AgentAction::done(""))},
      {R"({"tool_call":{"tool_name":"scroll","x":100,"y":200,"direction":"sideways"}})", kUnit,
       mixed("", AgentAction::scroll({100, 200}, ScrollDirection::down, 3))},
      {R"({"tool_call":{"tool_name":"scroll","x":100,"y":200,"direction":"up","amount":99}})", kUnit,
       mixed("", AgentAction::scroll({100, 200}, ScrollDirection::up, 99))},
      {R"({"tool_call":{"tool_name":"drag","to_x":5}})", kUnit, malformed("drag args unspecified")},
      {R"({"tool_call":{"tool_name":"drag","to_x":5,"to_y":6}})", kUnit, malformed("drag requires x,y")},
      {R"({"tool_call":{"tool_name":"drag","x":100,"y":100,"to_x":2000,"to_y":6}})", kUnit,
       std::unexpected(PlanningError::coordinatesOutOfBounds())},
      {R"({"tool_call":{"tool_name":"drag","x":100,"y":100,"to_x":200,"to_y":300}})", kUnit,
       mixed("", AgentAction::drag({100, 100}, {200, 300}))},
      {R"({"tool_call":{"tool_name":"wait"}})", kNoObservation, mixed("", AgentAction::wait(500))},
      {R"({"tool_call":{"tool_name":"hover","x":1,"y":1}})", kUnit, malformed("unsupported Holo tool: hover")},
      {R"({"tool_call":{"tool_name":"Click","x":1,"y":1}})", kUnit, malformed("unsupported Holo tool: Click")},
      {R"(Step: {"note":"n","thought":"","tool_call":{"tool_name":"click","element":"OK button","x":0,"y":0}} done)",
       kUnit, mixed("note: n\nelement: OK button", AgentAction::click({0, 0}))},
      {R"({"note":null,"thought":"t","tool_call":{"tool_name":"wait","element":null}})", kUnit,
       mixed("thought: t", AgentAction::wait(500))},
      {R"({"tool_call":null})", kUnit, malformed("Holo step missing tool_call")},
      {R"({"note":"x"})", kUnit, malformed("Holo step missing tool_call")},
      {R"({"tool_call":{"x":1,"y":1}})", kUnit, malformed("invalid Holo step JSON")},
      {R"({"tool_call":{"tool_name":"click","x":"1","y":1}})", kUnit, malformed("invalid Holo step JSON")},
      {R"({"tool_call":{"tool_name":"scroll","x":1,"y":1,"amount":2.5}})", kUnit, malformed("invalid Holo step JSON")},
      {R"({"tool_call":{"tool_name":"write","content":5}})", kUnit, malformed("invalid Holo step JSON")},
      {R"({"note":5,"tool_call":{"tool_name":"wait"}})", kUnit, malformed("invalid Holo step JSON")},
      {R"({not json})", kUnit, malformed("invalid Holo step JSON")},
      {"no object", kUnit, malformed("no JSON object in Holo output")},
  };
  for (const Row& row : rows) EXPECT_EQ(adapter.parse(WireResponse{row.reply, std::nullopt}, row.context), row.expected) << row.reply;
}

TEST(HoloAgentLoopAdapter, GridThroughTheUnitSpace) {
  // The worked example's display: 1512 × 982 points at (1440, 0), 3024 × 1964 pixels.
  const ParseContext retina{ModelCoordinateSpace::normalizedUnit(),
                            AgentObservation{kPNG, {3024, 1964}, {{1440, 0}, {1512, 982}}, 2, std::nullopt}};
  const HoloAgentLoopAdapter adapter;
  // Returns the desktop point of a click at a grid position, after checking by way of std::get
  // that the step came back as mixed output holding a click.
  auto clickAt = [&](int x, int y) {
    auto out = adapter.parse(
        WireResponse{"{\"tool_call\":{\"tool_name\":\"click\",\"x\":" + std::to_string(x) + ",\"y\":" +
                         std::to_string(y) + "}}",
                     std::nullopt},
        retina);
    return std::get<AgentAction::Click>(std::get<ModelOutput::Mixed>(out->value).actions.at(0).value).at;
  };
  // Halfway across is 1440 + 0.5 × 1512 = 2196 and halfway down is 0.5 × 982 = 491. The result is
  // in points on the desktop, so the display's origin counts and the pixel size does not show.
  const Point centre = clickAt(500, 500);
  EXPECT_NEAR(centre.x, 2196, 1e-9);
  EXPECT_NEAR(centre.y, 491, 1e-9);
  // The far corner reaches the display's edge exactly: 1440 + 1512 = 2952, and 982.
  const Point corner = clickAt(1000, 1000);
  EXPECT_NEAR(corner.x, 2952, 1e-9);
  EXPECT_NEAR(corner.y, 982, 1e-9);
}

// Each call returns a new state that has to be passed to the next. A mixed output adds its
// description to the history, while an empty description or an output with actions alone adds
// nothing, so four outputs leave "A" and "B".
TEST(HoloAgentLoopAdapter, ThreadsTheHistory) {
  const HoloAgentLoopAdapter adapter;
  TurnState state = TurnState::empty();
  state = adapter.threadState(state, ModelOutput::mixed(WindowDescription{"A", 0.8}, {}));
  state = adapter.threadState(state, ModelOutput::mixed(WindowDescription{"", 0.8}, {}));
  state = adapter.threadState(state, ModelOutput::actions({}));
  state = adapter.threadState(state, ModelOutput::mixed(WindowDescription{"B", 0.8}, {}));
  EXPECT_EQ(state.history, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace orvane
