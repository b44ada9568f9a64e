/*
 * Turns the bridge script's JSON reports into a picture of the desktop and builds the JSON
 * commands that go back to it. Small parsers read windows and rectangles out of a report, and
 * apply() folds the result into the lists the struct already holds, so a report carries only what
 * changed. The lookups, hit test and screen snapshot read those lists and depend on the
 * bottom-to-top order apply() keeps. The command builders hold no state.
 */
#include "OrvanePlatform/KWin/KWinLayout.h"

#include <algorithm>

namespace orvane {
namespace {

// Anything but an object gives the empty rectangle, and a missing side counts as 0.
Rect rectOf(const nlohmann::json& value) {
  if (!value.is_object()) return Rect();
  return Rect(value.value("x", 0.0), value.value("y", 0.0), value.value("w", 0.0), value.value("h", 0.0));
}

std::optional<KWinWindow> windowOf(const nlohmann::json& value) {
  // The id is the one required member, since updates, removals and stacking all match on it;
  // everything below has a default.
  if (!value.is_object() || !value.contains("id") || !value["id"].is_string()) return std::nullopt;
  KWinWindow window;
  window.id = value["id"].get<std::string>();
  window.caption = value.value("caption", "");
  window.resourceClass = value.value("class", "");
  window.pid = value.value("pid", std::int64_t{0});
  window.frame = rectOf(value.value("frame", nlohmann::json()));
  window.normal = value.value("normal", false);
  window.dialog = value.value("dialog", false);
  window.minimized = value.value("minimized", false);
  window.fullScreen = value.value("fullScreen", false);
  window.maximized = value.value("maximized", false);
  // These three default to true, unlike the flags above: a report that leaves them out still
  // yields a window that windowAt() can find.
  window.onCurrentDesktop = value.value("onCurrentDesktop", true);
  window.moveable = value.value("moveable", true);
  window.resizeable = value.value("resizeable", true);
  return window;
}

// The right and bottom edges are outside, so a point on the shared edge of two adjoining windows
// belongs to one of them only.
bool holds(const Rect& frame, Point point) {
  return point.x >= frame.minX() && point.x < frame.maxX() && point.y >= frame.minY() && point.y < frame.maxY();
}

}  // namespace

bool KWinLayout::apply(const nlohmann::json& report) {
  if (!report.is_object()) return false;
  if (report.value("reset", false)) *this = KWinLayout();
  if (auto changed = report.find("windows"); changed != report.end() && changed->is_array()) {
    for (const auto& value : *changed) {
      auto window = windowOf(value);
      if (!window) continue;
      auto known = std::find_if(windows.begin(), windows.end(), [&](const KWinWindow& w) { return w.id == window->id; });
      // A known window is replaced in place, which keeps its position in the stacking order.
      if (known != windows.end()) {
        *known = std::move(*window);
      } else {
        windows.push_back(std::move(*window));  // on top until the stacking says otherwise
      }
    }
  }
  if (auto removed = report.find("removed"); removed != report.end() && removed->is_array()) {
    for (const auto& id : *removed) {
      if (!id.is_string()) continue;
      std::erase_if(windows, [&](const KWinWindow& w) { return w.id == id.get<std::string>(); });
    }
  }
  if (auto stacking = report.find("stacking"); stacking != report.end() && stacking->is_array()) {
    // Windows the order names go in its order; others (not reported as
    // stacked yet) keep theirs below them.
    std::vector<KWinWindow> ordered;
    // With windows [A, B, C] and an order of [C, A], C and then A move to `ordered`, B stays, and
    // the result is [B, C, A]. Each is erased as it is moved, so an id named twice is not found
    // the second time.
    for (const auto& id : *stacking) {
      if (!id.is_string()) continue;
      auto found = std::find_if(windows.begin(), windows.end(), [&](const KWinWindow& w) { return w.id == id.get<std::string>(); });
      if (found == windows.end()) continue;
      ordered.push_back(std::move(*found));
      windows.erase(found);
    }
    windows.insert(windows.end(), std::make_move_iterator(ordered.begin()), std::make_move_iterator(ordered.end()));
  }
  if (auto reported = report.find("screens"); reported != report.end() && reported->is_array()) {
    // Screens are replaced as a whole, unlike windows, so one that was unplugged needs no removal
    // entry.
    screens.clear();
    for (const auto& value : *reported) {
      if (!value.is_object()) continue;
      screens.push_back({value.value("name", ""), rectOf(value.value("geometry", nlohmann::json())),
                         rectOf(value.value("area", nlohmann::json()))});
    }
  }
  if (auto id = report.find("active"); id != report.end() && id->is_string()) active = id->get<std::string>();
  if (auto at = report.find("cursor"); at != report.end() && at->is_object()) {
    cursor = Point{at->value("x", 0.0), at->value("y", 0.0)};
  }
  return true;
}

// The pointer leads into `windows`, so it is good only until the next apply() or the end of this
// layout.
const KWinWindow* KWinLayout::window(const std::string& id) const {
  auto found = std::find_if(windows.begin(), windows.end(), [&](const KWinWindow& w) { return w.id == id; });
  return found == windows.end() ? nullptr : &*found;
}

const KWinWindow* KWinLayout::windowAt(Point point) const {
  // The list runs bottom to top, so walking it backwards meets the topmost window first.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!(it->normal || it->dialog) || it->minimized || !it->onCurrentDesktop) continue;
    if (holds(it->frame, point)) return &*it;
  }
  return nullptr;
}

ScreenSnapshot KWinLayout::screenSnapshot() const {
  std::vector<Rect> usable;
  std::vector<Rect> monitors;
  for (const KWinScreen& screen : screens) {
    // A screen without a reported work area offers its whole geometry. Both lists get one entry a
    // screen, so equal indexes mean the same screen.
    usable.push_back(screen.workArea.isEmpty() ? screen.geometry : screen.workArea);
    monitors.push_back(screen.geometry);
  }
  return ScreenSnapshot(std::move(usable), std::move(monitors));
}

nlohmann::json kwinFrameCommand(const std::string& id, const Rect& frame, bool moveOnly) {
  nlohmann::json command{{"op", "frame"}, {"id", id}, {"x", frame.origin.x}, {"y", frame.origin.y}};
  // Without "w" and "h" the command carries no size at all, rather than one that may be out of
  // date.
  if (!moveOnly) {
    command["w"] = frame.size.width;
    command["h"] = frame.size.height;
  }
  return command;
}

nlohmann::json kwinActivateCommand(const std::string& id) { return {{"op", "activate"}, {"id", id}}; }
nlohmann::json kwinRestoreCommand(const std::string& id) { return {{"op", "restore"}, {"id", id}}; }
nlohmann::json kwinMaximizeCommand(const std::string& id) { return {{"op", "maximize"}, {"id", id}}; }
nlohmann::json kwinCursorCommand(bool watch) { return {{"op", "cursor"}, {"watch", watch}}; }
nlohmann::json kwinPlaceCommand(std::int64_t pid, const std::string& caption, Point origin) {
  return {{"op", "place"}, {"pid", pid}, {"caption", caption}, {"x", origin.x}, {"y", origin.y}};
}

}  // namespace orvane
