#pragma once

#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "OrvaneKit/Actions/AgentAction.h"
#include "OrvaneKit/Actions/CoordinateMapping.h"
#include "OrvaneKit/Actions/PlanningError.h"
#include "OrvaneKit/Inference/WireTool.h"

namespace orvane {

// A self-test of native tool calling through the local transport: the agent's
// tool catalogue must reach the runtime in the function-tool shape, and a tool
// call the runtime reports must come back as the agent action it describes.
// Nothing in the application calls it; the orvane-tool-probe executable does.
struct ToolTranslateProbe {
  ToolTranslateProbe() = delete;

  using Decoder =
      std::function<std::expected<AgentAction, PlanningError>(const WireToolCall&, const CoordinateMapping&)>;

  // Prints the header and one line per check, runs every check, and returns
  // the issues in the order they were found.
  static std::vector<std::string> check(const std::vector<WireToolSpec>& catalogue,
                                        std::span<const std::string> actionNames, const Decoder& decoder,
                                        std::ostream& out);
  // Prints the PASS or FAIL line; true on PASS.
  static bool report(const std::vector<std::string>& issues, std::ostream& out);
  // The verdict step: on FAIL the process ends with status 1.
  static void finish(const std::vector<std::string>& issues, std::ostream& out);
  // The whole probe over the agent's catalogue and decoder, to standard
  // output. The arguments are ignored.
  static void run(const std::vector<std::string>& args);
};

}  // namespace orvane
