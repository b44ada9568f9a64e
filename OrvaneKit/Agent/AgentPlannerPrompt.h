#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Actions/ModelCoordinateSpace.h"
#include "OrvaneKit/Desktop/WindowInfo.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Models/DefaultPrompts.h"

namespace orvane {

// The fixed prompt texts of the agent planners.
struct AgentPlannerPrompt {
  // The default planner system prompt: one action per turn as strict JSON. Three
  // lines joined by single line feeds, no line feed at the end.
  static constexpr std::string_view system = default_prompts::planner;

  // The default of earlier releases, which told the model it saw a macOS
  // screen. It was saved word for word as the configured prompt, so a stored
  // prompt equal to it is read as the current default.
  static constexpr std::string_view formerSystem =
      "You are a computer-use agent operating a macOS screen. Given a screenshot and a goal, decide the"
      " SINGLE next action and output it as STRICT JSON with no prose, no markdown fences. Use exactly"
      " this schema (omit fields not needed by the action):\n"
      "{\"action\": <name>, \"coordinate\": [x, y], \"start_coordinate\": [x, y], \"text\": <string>,"
      " \"scroll_direction\": \"up|down|left|right\", \"scroll_amount\": <int>, \"duration\": <seconds>}\n"
      "Valid action names: mouse_move, left_click, right_click, middle_click, double_click,"
      " triple_click, left_click_drag, scroll, type, key, hold_key, wait, screenshot, done. Coordinates"
      " are pixel positions in the provided screenshot. For \"key\", text is a chord like \"cmd+s\" or"
      " \"Return\". When the goal is achieved or impossible, output {\"action\": \"done\", \"text\": <short"
      " reason>}. Output ONLY the JSON object.";

  // The whole-plan-as-tool-calls contract of models that call tools natively.
  static constexpr std::string_view toolFirstSystem =
      "You are a computer-use agent operating a Linux desktop (X11). Given a screenshot and a goal, output"
      " the COMPLETE PLAN that accomplishes the ENTIRE goal as a SEQUENCE OF TOOL CALLS in THIS ONE turn,"
      " ending with the `done` tool. Emit ALL the steps now, in order \u2014 call multiple tools, do not stop"
      " after one.\n"
      "\n"
      "Example \u2014 goal \"open a new tab and run: echo hello\":\n"
      "  1) call new_tab\n"
      "  2) call type  with text=\"echo hello\" and press_enter=true\n"
      "  3) call done  with text=\"ran the command\"\n"
      "\n"
      "Use pixel coordinates read from the screenshot for click/move tools. Prefer the dedicated tools (new_tab,"
      " new_window, type with press_enter, copy, paste, \u2026) over hunting for tiny buttons. Only stop the sequence"
      " BEFORE `done` if a later step needs a coordinate you genuinely cannot know until an earlier step runs (e.g."
      " clicking a button that only appears afterward) \u2014 then emit the steps you can and the rest will come"
      " next turn with a fresh screenshot. Never repeat a step you already emitted. Do not answer in prose.";

  // The closing line of `user`.
  static constexpr std::string_view contractReminder =
      "Respond with ONLY one JSON object like {\"action\": \"left_click\", \"coordinate\": [x, y]} using a valid"
      " action name \u2014 no prose, no code fences.";

  // The closing line of `toolFirstUser`.
  static constexpr std::string_view toolCallReminder =
      "Emit the COMPLETE remaining plan now as multiple tool calls in order, ending with `done`. Do not stop after"
      " one tool unless a later step needs a result you can't see yet. No prose.";

  // The system prompt or the tool-first contract with its coordinate sentence
  // stating `space`, the convention the reply is read in; for image pixels,
  // the constants unchanged.
  static std::string systemFor(const ModelCoordinateSpace& space);
  static std::string toolFirstSystemFor(const ModelCoordinateSpace& space);
  // A configured system prompt as a JSON-contract planner sends it: the
  // default becomes systemFor(space); a customised prompt that does not state
  // the coordinate convention gets the sentence that does after a blank line;
  // an empty prompt stays empty.
  static std::string configuredSystemFor(const std::string& prompt, const ModelCoordinateSpace& space);

  // "Goal: <goal>", up to 12 candidate windows, then the JSON contract reminder.
  static std::string user(const std::string& goal, const std::vector<WindowInfo>& windows);
  // The same, closing with the tool-call reminder.
  static std::string toolFirstUser(const std::string& goal, const std::vector<WindowInfo>& windows);
  // One to three lines about the previous action, each ending in a line feed;
  // empty without an outcome.
  static std::string outcomeLine(const std::optional<OutcomeFeedback>& outcome);
};

}  // namespace orvane
