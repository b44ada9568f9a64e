/*
 * Builds the requests of three planner styles and turns their replies into actions. All three
 * accept only agent observations and share one request builder; they differ in prompts and in how
 * a reply is read. The JSON planner takes one action from the reply text, the native planner
 * decodes tool calls and falls back to that same text path, and the Holo planner decodes its own
 * step format. Points become desktop points through the mapping in the parse context. Only Holo
 * returns a description beside its actions, and threadState adds that description to the turn
 * history.
 */
#include "OrvaneKit/Adapters/PlannerAdapters.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Agent/AgentPlannerPrompt.h"
#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"
#include "OrvaneKit/Agent/JSONActionExtractor.h"
#include "OrvaneKit/Support/JSONFields.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

using nlohmann::json;

const InferenceObservation::Agent* agentCase(const InferenceObservation& observation) {
  return std::get_if<InferenceObservation::Agent>(&observation.value);
}

// The convention the reply will be read in, which the texts sent must state.
ModelCoordinateSpace replySpace(const ResolvedSettings& settings) {
  // The prompts, and for the native planner the tool specs too, are built from this value; if they
  // named another space than the one used for parsing, points would land in the wrong place.
  return settings.coordinateSpace.value_or(ModelCoordinateSpace::imagePixels());
}

WireRequest plannerRequest(const InferenceObservation::Agent& agent, const ResolvedSettings& settings,
                           std::string systemPrompt, std::string userText) {
  WireRequest request;
  request.systemPrompt = std::move(systemPrompt);
  // The outcome line goes in front of the user text, so it is the first thing the model reads
  // there. The outcome itself is also stored on the request below.
  request.userText = AgentPlannerPrompt::outcomeLine(agent.outcome) + userText;
  request.image = agent.observation.imageData;
  request.maxTokens = settings.maxTokens;
  request.outcome = agent.outcome;
  return request;
}

// One JSON action from the reply text, as the JSON planner reads it.
std::expected<AgentAction, AdapterFailure> actionFromText(const std::string& text, const ParseContext& context) {
  // Text is read before the mapping is checked, so a reply with no usable JSON reports its own
  // error even when the mapping is missing as well.
  auto input = JSONActionExtractor::parse(text);
  if (!input) return std::unexpected(input.error());
  auto mapping = context.mapping();
  if (!mapping) return std::unexpected(AdapterError::missingMapping);
  auto action = ComputerUseToolDecoder::decode(*input, *mapping);
  if (!action) return std::unexpected(action.error());
  return *action;
}

}  // namespace

const ModelAdapterSpec& JSONToolPlannerAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"planner.json",
                                     "JSON Tool Planner",
                                     ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act},
                                     false,
                                     false};
  return spec;
}

std::expected<WireRequest, AdapterFailure> JSONToolPlannerAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
  const auto* agent = agentCase(observation);
  if (agent == nullptr) return std::unexpected(AdapterError::wrongObservation);
  return plannerRequest(*agent, settings, AgentPlannerPrompt::configuredSystemFor(settings.systemPrompt, replySpace(settings)),
                        AgentPlannerPrompt::user(agent->goal, agent->context));
}

std::expected<ModelOutput, AdapterFailure> JSONToolPlannerAdapter::parse(const WireResponse& response,
                                                                         const ParseContext& context) const {
  auto action = actionFromText(response.rawText, context);
  if (!action) return std::unexpected(action.error());
  // This planner yields exactly one action per reply.
  return ModelOutput::actions({*action});
}

const ModelAdapterSpec& NativeToolPlannerAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"planner.native-tools",
                                     "Native Tool Planner",
                                     ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act},
                                     false,
                                     true};
  return spec;
}

std::expected<WireRequest, AdapterFailure> NativeToolPlannerAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
  const auto* agent = agentCase(observation);
  if (agent == nullptr) return std::unexpected(AdapterError::wrongObservation);
  // Taken once so that the system prompt and the tool specs state the same coordinates.
  const ModelCoordinateSpace space = replySpace(settings);
  std::string system = AgentPlannerPrompt::toolFirstSystemFor(space);
  // A customised planner prompt rides behind the tool-first contract.
  if (!settings.systemPrompt.empty() && settings.systemPrompt != AgentPlannerPrompt::system) {
    system += "\n\n" + settings.systemPrompt;
  }
  WireRequest request =
      plannerRequest(*agent, settings, std::move(system), AgentPlannerPrompt::toolFirstUser(agent->goal, agent->context));
  request.toolSpecs = AgentToolSpecs::all(space);
  return request;
}

std::expected<ModelOutput, AdapterFailure> NativeToolPlannerAdapter::parse(const WireResponse& response,
                                                                           const ParseContext& context) const {
  // Checked before anything is decoded, so a missing mapping fails the turn even if no call names
  // a point.
  auto mapping = context.mapping();
  if (!mapping) return std::unexpected(AdapterError::missingMapping);
  // An absent list and an empty one are treated alike: the model may have written its action as
  // plain text.
  if (!response.toolCalls || response.toolCalls->empty()) {
    Log::agent().info("native planner: no tool call this turn — falling back to rawText JSON parse");
    auto action = actionFromText(response.rawText, context);
    if (!action) return std::unexpected(action.error());
    return ModelOutput::actions({*action});
  }
  std::vector<AgentAction> actions;
  // Calls are decoded in order and the turn is all or nothing: one bad call discards the actions
  // decoded before it. Decoding stops at the first done, so click, done, click gives two actions,
  // and a malformed call after done does no harm.
  for (const WireToolCall& call : *response.toolCalls) {
    auto action = ComputerUseToolDecoder::decode(call, *mapping);
    if (!action) return std::unexpected(action.error());
    actions.push_back(*action);
    if (action->is<AgentAction::Done>()) break;
  }
  return ModelOutput::actions(std::move(actions));
}

// --- Holo ---------------------------------------------------------------------

const std::string_view HoloAgentPrompt::system =
    "You are Holo, a GUI agent operating a Linux desktop (X11). Given a screenshot and a task, decide the"
    " SINGLE next step. Coordinates are integers in the range [0, 1000], normalized to the screenshot with a"
    " top-left origin (NOT pixels). Available tools:\n"
    "- click: click a UI element. Args: element (a detailed description of the target), x, y.\n"
    "- write: type text into the focused field. Args: content, press_enter (true to press Return after).\n"
    "- scroll: scroll at a point. Args: x, y, direction (up|down|left|right), amount.\n"
    "- answer: finish the task and return the final answer. Args: content.\n"
    "Output ONLY a single JSON object, no prose and no markdown fences.\n"
    "<output_format>\n"
    "```json\n"
    "{\"note\": \"task-relevant information to remember, or null\", \"thought\": \"your reasoning\", \"tool_call\":"
    " {\"tool_name\": \"click|write|scroll|answer\", \"element\": \"...\", \"x\": 0, \"y\": 0, \"content\":"
    " \"...\", \"press_enter\": false}}\n"
    "```\n"
    "</output_format>";

// Has to stay below the definition of HoloAgentPrompt::system. Objects in one source file are
// initialised in the order they are defined, so this copies a view that is already filled.
const std::string_view HoloAgentLoopAdapter::defaultSystemPrompt = HoloAgentPrompt::system;

std::string HoloAgentPrompt::user(const std::string& goal, const std::vector<WindowInfo>& windows,
                                  const std::vector<std::string>& history) {
  std::string text = "Task: " + goal + "\n";
  if (!windows.empty()) {
    text += "Candidate windows on screen:\n";
    // At most 12 windows are listed, in the order given; with 20 windows the last 8 are left out,
    // which bounds the prompt's length.
    for (std::size_t i = 0; i < std::min<std::size_t>(windows.size(), 12); ++i) {
      text += "- " + windows[i].appName;
      if (windows[i].title) text += " — " + *windows[i].title;
      text += "\n";
    }
  }
  if (!history.empty()) {
    text += "Prior steps:\n";
    // A step may itself span several lines, since holoDataText joins its parts with line feeds.
    for (const std::string& step : history) text += step + "\n";
  }
  text += "Respond with the next step as a single JSON object.";
  return text;
}

namespace {

// One flat record serves every tool. All arguments are optional here because which ones are
// required depends on the tool, and holoActions decides that.
struct HoloToolCall {
  std::string toolName;
  std::optional<std::string> element;
  std::optional<double> x, y;
  std::optional<std::string> content;
  std::optional<bool> pressEnter;
  std::optional<std::string> direction;
  std::optional<std::int64_t> amount;
  std::optional<double> toX, toY;
};

// A step without a tool call still decodes; parse then rejects it with a message of its own.
struct HoloStep {
  std::optional<std::string> note;
  std::optional<std::string> thought;
  std::optional<HoloToolCall> toolCall;
};

// Strict optional fields: absent or null is nothing, a present value of
// another type makes the whole step unreadable.
bool readString(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  // `out` stays untouched here, so an absent or null field remains empty and still counts as
  // success.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readNumber(const json& object, const char* key, std::optional<double>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Accepts both integers and fractions, such as 500 and 500.5, but not the string "500".
  if (!it->is_number()) return false;
  out = it->get<double>();
  return true;
}

bool readBool(const json& object, const char* key, std::optional<bool>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Neither 1 nor "true" passes as a boolean.
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readInteger(const json& object, const char* key, std::optional<std::int64_t>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Which numbers count as an integer is left to readInt; whatever it refuses makes the step
  // unreadable.
  auto value = json_fields::readInt(*it, key);
  if (!value) return false;
  out = *value;
  return true;
}

// Returns nothing for a step that can't be read, and a step with an empty toolCall when the model
// simply named no tool. Keys that aren't looked up are ignored.
std::optional<HoloStep> decodeStep(const json& object) {
  if (!object.is_object()) return std::nullopt;
  HoloStep step;
  if (!readString(object, "note", step.note) || !readString(object, "thought", step.thought)) return std::nullopt;
  const auto it = object.find("tool_call");
  if (it == object.end() || it->is_null()) return step;
  if (!it->is_object()) return std::nullopt;
  const json& c = *it;
  HoloToolCall call;
  const auto name = c.find("tool_name");
  // The tool name is the one mandatory field, as nothing can be chosen without it.
  if (name == c.end() || !name->is_string()) return std::nullopt;
  call.toolName = name->get<std::string>();
  // The chain stops at the first field of a wrong type. For example {"tool_name": "click", "x":
  // "12"} fails at x, and the whole step is dropped rather than clicking with a missing
  // coordinate.
  const bool ok = readString(c, "element", call.element) && readNumber(c, "x", call.x) &&
                  readNumber(c, "y", call.y) && readString(c, "content", call.content) &&
                  readBool(c, "press_enter", call.pressEnter) && readString(c, "direction", call.direction) &&
                  readInteger(c, "amount", call.amount) && readNumber(c, "to_x", call.toX) &&
                  readNumber(c, "to_y", call.toY);
  if (!ok) return std::nullopt;
  step.toolCall = std::move(call);
  return step;
}

// A point on the 0…1000 grid as a desktop point.
std::expected<Point, AdapterFailure> gridPoint(const HoloToolCall& call, std::optional<double> x,
                                               std::optional<double> y, const ParseContext& context) {
  auto mapping = context.mapping();
  if (!mapping) return std::unexpected(AdapterError::missingMapping);
  // Both coordinates are needed; the message names the tool that lacked them.
  if (!x || !y) return std::unexpected(PlanningError::malformedToolOutput(call.toolName + " requires x,y"));
  // Dividing by 1000 turns a grid value into a fraction of each side, the form a normalizedUnit
  // space reads. On a 1920 × 1080 image, x 500 and y 250 become 0.5 and 0.25, which is pixel (960,
  // 270).
  auto mapped = mapping->toGlobalPoint({*x / 1000, *y / 1000});
  if (!mapped) return std::unexpected(PlanningError::coordinatesOutOfBounds());
  return *mapped;
}

// Turns one tool call into a list holding one action. It accepts more names than the default Holo
// prompt offers: left_click, drag and wait are understood too.
std::expected<std::vector<AgentAction>, AdapterFailure> holoActions(const HoloToolCall& call,
                                                                    const ParseContext& context) {
  const std::string& name = call.toolName;
  if (name == "click" || name == "left_click") {
    auto at = gridPoint(call, call.x, call.y, context);
    if (!at) return std::unexpected(at.error());
    return std::vector{AgentAction::click(*at)};
  }
  if (name == "write") {
    if (!call.content) return std::unexpected(PlanningError::malformedToolOutput("write requires content"));
    // Return is pressed only when the model asked for it; an absent press_enter means no.
    return std::vector{AgentAction::typeText(*call.content, call.pressEnter.value_or(false))};
  }
  // The fallback text must match the one in holoDataText, so that the action and the description
  // report the same answer.
  if (name == "answer") return std::vector{AgentAction::done(call.content.value_or("complete"))};
  if (name == "scroll") {
    auto at = gridPoint(call, call.x, call.y, context);
    if (!at) return std::unexpected(at.error());
    // Only the point is required for a scroll. A missing or unknown direction becomes down and a
    // missing amount becomes 3, so a sloppy reply still scrolls.
    const auto direction = call.direction ? fromString<ScrollDirection>(*call.direction) : std::nullopt;
    return std::vector{AgentAction::scroll(*at, direction.value_or(ScrollDirection::down), call.amount.value_or(3))};
  }
  if (name == "drag") {
    // Checked first so that a missing destination gets its own message; a missing start is
    // reported by gridPoint as "drag requires x,y".
    if (!call.toX || !call.toY) return std::unexpected(PlanningError::malformedToolOutput("drag args unspecified"));
    auto from = gridPoint(call, call.x, call.y, context);
    if (!from) return std::unexpected(from.error());
    auto to = gridPoint(call, call.toX, call.toY, context);
    if (!to) return std::unexpected(to.error());
    return std::vector{AgentAction::drag(*from, *to)};
  }
  // The length is fixed; no argument of the call is read.
  if (name == "wait") return std::vector{AgentAction::wait(500)};
  return std::unexpected(PlanningError::malformedToolOutput("unsupported Holo tool: " + name));
}

// Builds the text that describes a step. For an answer it is the answer alone, without note or
// thought. Otherwise the non-empty parts are joined one per line: a thought "open menu" and an
// element "File" give "thought: open menu", then "element: File". With no parts the result is
// empty.
std::string holoDataText(const HoloStep& step, const HoloToolCall& call) {
  if (call.toolName == "answer") return call.content.value_or("complete");
  std::vector<std::string> lines;
  if (step.note && !step.note->empty()) lines.push_back("note: " + *step.note);
  if (step.thought && !step.thought->empty()) lines.push_back("thought: " + *step.thought);
  if (call.element && !call.element->empty()) lines.push_back("element: " + *call.element);
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

}  // namespace

const ModelAdapterSpec& HoloAgentLoopAdapter::staticSpec() {
  static const ModelAdapterSpec spec{"holo-agent",
                                     "Holo 3.1 GUI Agent",
                                     ModelModality::planner,
                                     {CapabilitySet::plan, CapabilitySet::act},
                                     true,
                                     false};
  return spec;
}

std::expected<WireRequest, AdapterFailure> HoloAgentLoopAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
  const auto* agent = agentCase(observation);
  if (agent == nullptr) return std::unexpected(AdapterError::wrongObservation);
  // The general planner prompt is treated as unset, so the model gets the Holo tool list and
  // output format that parse expects. Any other text replaces the Holo prompt completely. The
  // configured coordinate space isn't consulted here: the Holo prompt always states the 0 to 1000
  // grid.
  const bool defaultPrompt = settings.systemPrompt.empty() || settings.systemPrompt == AgentPlannerPrompt::system;
  return plannerRequest(*agent, settings,
                        defaultPrompt ? std::string(HoloAgentPrompt::system) : settings.systemPrompt,
                        HoloAgentPrompt::user(agent->goal, agent->context, {}));
}

std::expected<ModelOutput, AdapterFailure> HoloAgentLoopAdapter::parse(const WireResponse& response,
                                                                       const ParseContext& context) const {
  // Picks the object out of the reply, so text around it, such as a markdown fence, need not break
  // parsing.
  const auto object = JSONActionExtractor::firstJSONObject(response.rawText);
  if (!object) return std::unexpected(PlanningError::malformedToolOutput("no JSON object in Holo output"));
  // The false argument turns off exceptions: bad JSON comes back as a discarded value, which must
  // be tested before decodeStep uses it.
  const json parsed = json::parse(*object, nullptr, false);
  const auto step = parsed.is_discarded() ? std::nullopt : decodeStep(parsed);
  if (!step) return std::unexpected(PlanningError::malformedToolOutput("invalid Holo step JSON"));
  if (!step->toolCall) return std::unexpected(PlanningError::malformedToolOutput("Holo step missing tool_call"));
  // An error here, such as a point outside the display, fails the whole reply, description
  // included.
  auto actions = holoActions(*step->toolCall, context);
  if (!actions) return std::unexpected(actions.error());
  const double confidence = actions->empty() ? 0 : 0.8;
  return ModelOutput::mixed(WindowDescription{holoDataText(*step, *step->toolCall), confidence}, std::move(*actions));
}

// Works on a copy and leaves `previous` unchanged. Only a mixed output with some text adds an
// entry; other outputs, or a step without note, thought and element, return the state as it was.
// Equal texts from repeated steps are each kept.
TurnState HoloAgentLoopAdapter::threadState(const TurnState& previous, const ModelOutput& output) const {
  const auto* mixed = std::get_if<ModelOutput::Mixed>(&output.value);
  if (mixed == nullptr || mixed->data.text.empty()) return previous;
  TurnState next = previous;
  next.history.push_back(mixed->data.text);
  return next;
}

}  // namespace orvane
