/*
 * Reads a `get_tree` reply into flat lists of windows and workspaces, then answers lookups on
 * them. parseSwayTree walks the tree depth first, handing the output, workspace, floating state
 * and parent layout down to each client it records. The order of the window list carries the
 * stacking, so windowAt and framesAbove depend on the walk keeping it. Lookups return pointers
 * into the layout's own vector, valid only while that layout lives and its list is unchanged.
 */
#include "OrvanePlatform/Sway/Windows/SwayTree.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

using nlohmann::json;

// A missing key and a value of another type, null included, both give an empty string, so callers
// test for one case only.
std::string stringAt(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolAt(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

// All four numbers must be there; a partial rect gives nullopt rather than one with made-up zeros.
std::optional<Rect> rectAt(const json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || !it->is_object()) return std::nullopt;
  const auto number = [&](const char* field) -> std::optional<double> {
    const auto f = it->find(field);
    if (f == it->end() || !f->is_number()) return std::nullopt;
    return f->get<double>();
  };
  const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
  if (!x || !y || !w || !h) return std::nullopt;
  return Rect(*x, *y, *w, *h);
}

// Returns a reference into `node` or to the static empty array, so a caller can loop over it
// without a check as long as `node` lives.
const json& children(const json& node, const char* key) {
  static const json none = json::array();
  const auto it = node.find(key);
  return it != node.end() && it->is_array() ? *it : none;
}

// What a node inherits from its ancestors. walk passes it by value, so a change made in one branch
// does not reach its siblings.
struct Context {
  std::string output;
  std::string workspace;
  bool floating = false;
  std::string parentLayout;
};

// A node with a client: a container that holds no others and names a
// process. Split containers have neither a pid nor a client of their own.
bool isClient(const json& node) {
  const std::string type = stringAt(node, "type");
  if (type != "con" && type != "floating_con") return false;
  const auto pid = node.find("pid");
  return pid != node.end() && pid->is_number_integer() && children(node, "nodes").empty() &&
         children(node, "floating_nodes").empty();
}

SwayWindow windowOf(const json& node, const Context& context) {
  SwayWindow window;
  window.conID = node.value("id", std::int64_t{0});
  window.pid = node.value("pid", std::int32_t{0});
  window.appID = stringAt(node, "app_id");
  window.xwayland = stringAt(node, "shell") == "xwayland";
  // sway reports a null app_id for an XWayland client, which stringAt has made empty; the class
  // stands in for it.
  if (window.appID.empty()) {
    if (const auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
      window.appID = stringAt(*props, "class");
    }
  }
  window.title = stringAt(node, "name");
  window.workspace = context.workspace;
  window.output = context.output;
  window.floating = context.floating || stringAt(node, "type") == "floating_con";
  window.focused = boolAt(node, "focused");
  window.visible = boolAt(node, "visible");
  const auto fullscreen = node.find("fullscreen_mode");
  window.fullscreen = fullscreen != node.end() && fullscreen->is_number_integer() && fullscreen->get<int>() != 0;

  const Rect rect = rectAt(node, "rect").value_or(Rect());
  // The rect leaves out the title bar drawn above it; a tab or stack puts
  // the title in its parent's bar instead, which is not this window's.
  const double deco = rectAt(node, "deco_rect").value_or(Rect()).size.height;
  const bool ownTitleBar = context.parentLayout != "tabbed" && context.parentLayout != "stacked";
  // With a rect at y 130, height 400, and a title bar of 30, the frame starts at y 100 and is 430
  // high: the bottom edge stays at 530.
  window.frame = deco > 0 && ownTitleBar && !window.fullscreen
                     ? Rect(rect.origin.x, rect.origin.y - deco, rect.size.width, rect.size.height + deco)
                     : rect;
  // window_rect is relative to the container's rect: an inner origin of (2, 0) in a rect at (100,
  // 130) puts the content at (102, 130). A missing or empty one falls back to the whole rect.
  if (const auto inner = rectAt(node, "window_rect"); inner && inner->size.width > 0 && inner->size.height > 0) {
    window.content = Rect(rect.origin.x + inner->origin.x, rect.origin.y + inner->origin.y, inner->size.width,
                          inner->size.height);
  } else {
    window.content = rect;
  }
  return window;
}

void walk(const json& node, Context context, SwayLayout& layout) {
  if (!node.is_object()) return;
  const std::string type = stringAt(node, "type");
  if (type == "output") {
    context.output = stringAt(node, "name");
  } else if (type == "workspace") {
    context.workspace = stringAt(node, "name");
    context.floating = false;
    SwayWorkspace workspace;
    workspace.name = context.workspace;
    workspace.output = context.output;
    workspace.area = rectAt(node, "rect").value_or(Rect());
    workspace.visible = boolAt(node, "visible");
    workspace.focused = boolAt(node, "focused");
    // Only the workspace entry is dropped for `__i3`; the walk goes on, so scratchpad windows are
    // still recorded and inScratchpad can find them.
    if (context.output != "__i3") layout.workspaces.push_back(std::move(workspace));
  } else if (type == "floating_con") {
    context.floating = true;
  }
  if (isClient(node)) {
    layout.windows.push_back(windowOf(node, context));
    return;
  }
  // A node's layout says how its children are arranged, so it goes into their context only; the
  // client case above still sees the layout of its own parent.
  Context inner = context;
  inner.parentLayout = stringAt(node, "layout");
  // Tiled children come before floating ones; the lookups below read this order as bottom to top
  // for floating windows.
  for (const auto& child : children(node, "nodes")) walk(child, inner, layout);
  for (const auto& child : children(node, "floating_nodes")) walk(child, inner, layout);
}

}  // namespace

const SwayWindow* SwayLayout::focusedWindow() const {
  const auto it = std::ranges::find_if(windows, [](const SwayWindow& w) { return w.focused; });
  return it == windows.end() ? nullptr : &*it;
}

const SwayWindow* SwayLayout::window(std::int64_t conID) const {
  const auto it = std::ranges::find_if(windows, [conID](const SwayWindow& w) { return w.conID == conID; });
  return it == windows.end() ? nullptr : &*it;
}

const SwayWindow* SwayLayout::windowAt(Point point) const {
  const auto holds = [&](const SwayWindow& w) { return w.visible && w.frame.contains(point); };
  // A full-screen window hides everything of its workspace.
  for (const auto& w : windows) {
    if (w.fullscreen && holds(w)) return &w;
  }
  // Backwards, because the last floating window is on top: with overlapping floating B then C in
  // the list, a point in both gives C.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (it->floating && holds(*it)) return &*it;
  }
  for (const auto& w : windows) {
    if (!w.floating && holds(w)) return &w;
  }
  return nullptr;
}

// `after` turns true once the walk passes `window` itself, so only later floating windows count as
// above a floating one. For tiled T and floating F1, F2 in that order, T gets the frames of F1 and
// F2, F1 gets that of F2, and F2 gets none. A full-screen `window` gets an empty list.
std::vector<Rect> SwayLayout::framesAbove(const SwayWindow& window) const {
  std::vector<Rect> out;
  bool after = false;
  for (const auto& w : windows) {
    if (w.conID == window.conID) {
      after = true;
      continue;
    }
    if (w.workspace != window.workspace || !w.visible) continue;
    if (window.fullscreen) continue;
    const bool above = w.fullscreen || (w.floating && (!window.floating || after));
    if (above) out.push_back(w.frame);
  }
  return out;
}

SwayLayout parseSwayTree(const nlohmann::json& tree) {
  SwayLayout layout;
  walk(tree, Context{}, layout);
  return layout;
}

WindowInfo windowInfoOf(const SwayWindow& window) {
  WindowInfo info;
  info.windowID = static_cast<std::uint32_t>(window.conID);
  info.pid = window.pid;
  info.appName = window.appID;
  if (!window.appID.empty()) {
    std::string id = window.appID;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold in non-ASCII text.
    std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    info.bundleID = std::move(id);
  }
  if (!window.title.empty()) info.title = window.title;
  info.frame = window.frame;
  info.isOnScreen = window.visible;
  info.isMinimized = window.inScratchpad();
  return info;
}

}  // namespace orvane
