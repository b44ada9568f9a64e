#include "OrvanePlatform/Sway/SwayTrayMenuPlacement.h"

#include <algorithm>
#include <vector>

#include "OrvanePlatform/Sway/SwayIPC.h"

namespace orvane {
namespace {

Rect rectOf(const nlohmann::json& rect) {
  if (!rect.is_object()) return Rect();
  return Rect(rect.value("x", 0.0), rect.value("y", 0.0), rect.value("width", 0.0), rect.value("height", 0.0));
}

// Whether a list of output names (a bar's `outputs` or `tray_outputs`) takes
// `name`: an absent or empty list, or "*", means every output.
bool listTakes(const nlohmann::json& names, const std::string& name) {
  if (!names.is_array() || names.empty()) return true;
  for (const auto& entry : names) {
    if (!entry.is_string()) continue;
    if (entry == "*" || entry == name) return true;
  }
  return false;
}

bool showsTrayOn(const nlohmann::json& bar, const std::string& output) {
  if (!bar.is_object()) return false;
  const nlohmann::json none = nlohmann::json::array();
  const nlohmann::json& trays = bar.contains("tray_outputs") ? bar["tray_outputs"] : none;
  // `tray_output none` hides the tray on every output.
  if (trays.is_array() && trays.size() == 1 && trays[0] == "none") return false;
  return listTakes(bar.contains("outputs") ? bar["outputs"] : none, output) && listTakes(trays, output);
}

double gap(const nlohmann::json& bar, const char* side) {
  const auto gaps = bar.find("gaps");
  if (gaps == bar.end() || !gaps->is_object()) return 0;
  return gaps->value(side, 0.0);
}

struct Output {
  std::string name;
  Rect whole;
  Rect usable;  // the visible workspace's rect: the docked bars left out
};

}  // namespace

std::optional<Point> swayTrayMenuOrigin(const nlohmann::json& bars, const nlohmann::json& outputs,
                                        const nlohmann::json& workspaces, Size menu) {
  if (!bars.is_array() || !outputs.is_array()) return std::nullopt;
  std::string focusedOutput;
  std::vector<Output> active;
  for (const auto& output : outputs) {
    if (!output.is_object() || !output.value("active", false)) continue;
    Output entry{output.value("name", ""), rectOf(output.value("rect", nlohmann::json())), Rect()};
    entry.usable = entry.whole;
    if (workspaces.is_array()) {
      for (const auto& workspace : workspaces) {
        if (!workspace.is_object() || workspace.value("output", "") != entry.name) continue;
        if (workspace.value("visible", false)) entry.usable = rectOf(workspace.value("rect", nlohmann::json()));
        if (workspace.value("focused", false)) focusedOutput = entry.name;
      }
    }
    active.push_back(std::move(entry));
  }
  // The focused output first, the others in sway's order.
  std::stable_partition(active.begin(), active.end(), [&](const Output& o) { return o.name == focusedOutput; });
  for (const Output& output : active) {
    for (const auto& bar : bars) {
      if (!showsTrayOn(bar, output.name)) continue;
      const bool docked = bar.value("mode", "dock") == "dock";
      const bool atBottom = bar.value("position", "bottom") == "bottom";
      const Rect& whole = output.whole;
      // A docked bar sits between the output's edge and the workspace; one
      // that is hidden or overlaid shows at the edge itself.
      double y = 0;
      if (atBottom) {
        const double barTop = docked ? output.usable.maxY() : whole.maxY() - gap(bar, "bottom");
        y = barTop - menu.height;
      } else {
        y = docked ? output.usable.minY() : whole.minY() + gap(bar, "top");
      }
      double x = whole.maxX() - gap(bar, "right") - menu.width;
      // A menu larger than the output starts at its top-left corner.
      x = std::max(whole.minX(), x);
      y = std::clamp(y, whole.minY(), std::max(whole.minY(), whole.maxY() - menu.height));
      return Point{x, y};
    }
  }
  return std::nullopt;
}

std::optional<Point> currentSwayTrayMenuOrigin(Size menu, const std::string& swaySocket) {
  auto ipc = SwayIPC::connect(swaySocket.empty() ? SwayIPC::socketFromEnvironment() : swaySocket);
  if (!ipc) return std::nullopt;
  auto bars = (*ipc)->getBarConfigs();
  auto outputs = (*ipc)->getOutputs();
  auto workspaces = (*ipc)->getWorkspaces();
  if (!bars || !outputs || !workspaces) return std::nullopt;
  return swayTrayMenuOrigin(*bars, *outputs, *workspaces, menu);
}

}  // namespace orvane
