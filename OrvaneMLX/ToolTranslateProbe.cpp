/*
 * Checks tool translation in both directions and turns the outcome into a process status. check()
 * converts the catalogue to runtime specs and sample runtime calls back to agent actions,
 * gathering failures in one list instead of stopping at the first. report() prints the verdict on
 * that list, finish() ends the process on failure, and run() joins them over the agent's own
 * catalogue and decoder. An empty list is the only sign of success.
 */
#include "OrvaneMLX/ToolTranslateProbe.h"

#include <cstdlib>
#include <iostream>
#include <set>

#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"
#include "OrvaneMLX/MLXToolBridge.h"

namespace orvane {
namespace {

// Prints the outcome either way, but records the label as an issue only on failure.
void line(std::ostream& out, bool passed, const std::string& label, std::vector<std::string>& issues) {
  out << "  " << (passed ? "✓" : "✗") << ' ' << label << '\n';
  if (!passed) issues.push_back(label);
}

}  // namespace

std::vector<std::string> ToolTranslateProbe::check(const std::vector<WireToolSpec>& catalogue,
                                                   std::span<const std::string> actionNames, const Decoder& decoder,
                                                   std::ostream& out) {
  std::vector<std::string> issues;
  out << "== ToolTranslateProbe: WireToolSpec ⇄ runtime tool spec, runtime tool call → WireToolCall → AgentAction ==\n";

  const auto tools = MLXToolBridge::toolSpecs(catalogue);
  line(out, tools.size() == catalogue.size(),
       "all " + std::to_string(catalogue.size()) + " tools decode to the runtime's tool-spec form", issues);

  std::set<std::string> names;
  for (const auto& tool : tools) {
    const auto type = tool.find("type");
    // This check and the shape check below print no line of their own; a failure shows up only in
    // the verdict.
    if (type == tool.end() || !type->is_string() || type->get<std::string>() != "function") issues.push_back("spec.type");
    const auto function = tool.find("function");
    const bool shaped = function != tool.end() && function->is_object() && function->contains("name") &&
                        (*function)["name"].is_string() && function->contains("parameters") &&
                        (*function)["parameters"].is_object();
    if (!shaped) {
      issues.push_back("spec.function shape");
      // A misshapen spec adds no name, so a tool that is expected can also fail the name
      // comparison below.
      continue;
    }
    names.insert((*function)["name"].get<std::string>());
  }
  // Comparing sets ignores order and repeats, but a missing name and an extra one both fail.
  const std::set<std::string> expected(actionNames.begin(), actionNames.end());
  line(out, names == expected,
       "every action name present + well-formed (" + std::to_string(names.size()) + "/" +
           std::to_string(actionNames.size()) + ")",
       issues);

  // The expected actions repeat the numbers of the arguments, so the checks pass only if decoding
  // with this mapping leaves points unchanged.
  const CoordinateMapping mapping{ModelCoordinateSpace::imagePixels(), AgentObservation::testStub()};
  const std::string sample = "hello from the probe";
  struct Translation {
    std::string tool;
    nlohmann::json arguments;
    AgentAction expected;
    std::string label;
  };
  // The drag uses four different numbers, so swapped end points would show: start_coordinate (1,2)
  // must come first and coordinate (3,4) second.
  const std::vector<Translation> translations = {
      {"left_click", {{"coordinate", {10, 20}}}, AgentAction::click({10, 20}, MouseButton::left),
       "left_click → .click(10,20)"},
      {"left_click_drag", {{"start_coordinate", {1, 2}}, {"coordinate", {3, 4}}},
       AgentAction::drag({1, 2}, {3, 4}, MouseButton::left), "left_click_drag → .drag(1,2 → 3,4)"},
      {"scroll", {{"coordinate", {5, 5}}, {"scroll_direction", "down"}, {"scroll_amount", 3}},
       AgentAction::scroll({5, 5}, ScrollDirection::down, 3), "scroll → .scroll(down, 3)"},
      {"type", {{"text", sample}}, AgentAction::typeText(sample, false), "type → .typeText"},
  };
  for (const Translation& translation : translations) {
    const WireToolCall wire = MLXToolBridge::wireCall({translation.tool, translation.arguments});
    std::optional<AgentAction> action;
    // On a changed name the decoder is not run and `action` stays empty, so the line below fails
    // too and the case leaves two issues.
    if (wire.name != translation.tool) {
      issues.push_back(translation.tool + ": wire name mismatch");
    } else if (auto decoded = decoder(wire, mapping)) {
      action = *decoded;
    }
    // A decoder error also leaves `action` empty; testing it first keeps the comparison from
    // reading an empty optional.
    line(out, action && *action == translation.expected, translation.label, issues);
  }

  // Looks for "[7,8]" without a space, so the arguments must be compact JSON with the point as an
  // array of numbers. The label shows the actual text for diagnosis.
  const WireToolCall serialised = MLXToolBridge::wireCall({"left_click", {{"coordinate", {7, 8}}}});
  const bool plain = serialised.argumentsJSON.find("\"coordinate\"") != std::string::npos &&
                     serialised.argumentsJSON.find("[7,8]") != std::string::npos;
  line(out, plain, "arguments serialize as plain JSON: " + serialised.argumentsJSON, issues);
  return issues;
}

// Only prints and returns the verdict, so it can be used without ending the process.
bool ToolTranslateProbe::report(const std::vector<std::string>& issues, std::ostream& out) {
  if (issues.empty()) {
    out << "PASS — tool translation round-trips end-to-end\n";
    return true;
  }
  out << "FAIL — " << issues.size() << " issue(s): ";
  for (std::size_t i = 0; i < issues.size(); ++i) out << (i ? ", " : "") << issues[i];
  out << '\n';
  return false;
}

void ToolTranslateProbe::finish(const std::vector<std::string>& issues, std::ostream& out) {
  if (!report(issues, out)) {
    // std::exit does not destroy local objects, so a stream owned by a caller could lose its
    // buffered output without this flush.
    out.flush();
    std::exit(1);
  }
}

// Returns only on PASS; otherwise finish() has already ended the process.
void ToolTranslateProbe::run(const std::vector<std::string>&) {
  const auto issues = check(AgentToolSpecs::all(), AgentToolSpecs::actionNames(),
                            [](const WireToolCall& call, const CoordinateMapping& mapping) {
                              return ComputerUseToolDecoder::decode(call, mapping);
                            },
                            std::cout);
  finish(issues, std::cout);
}

}  // namespace orvane
