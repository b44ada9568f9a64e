#include "OrvanePlatform/Sway/SwayWindowController.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/Support/SerialQueue.h"
#include "OrvanePlatform/Sway/SwayIPC.h"

namespace orvane {
namespace {

Rect rectOf(const nlohmann::json& rect) {
  return Rect(rect.value("x", 0.0), rect.value("y", 0.0), rect.value("width", 0.0), rect.value("height", 0.0));
}

SwayContainer containerOf(const nlohmann::json& node, bool floating) {
  SwayContainer container;
  container.id = node.value("id", std::int64_t{0});
  const Rect rect = rectOf(node["rect"]);
  const double title = node.contains("deco_rect") ? node["deco_rect"].value("height", 0.0) : 0.0;
  container.frame = Rect(rect.origin.x, rect.origin.y - title, rect.size.width, rect.size.height + title);
  container.floating = floating;
  container.fullscreen = node.value("fullscreen_mode", 0) != 0;
  return container;
}

bool holds(const Rect& frame, Point point) {
  return point.x >= frame.minX() && point.x < frame.maxX() && point.y >= frame.minY() && point.y < frame.maxY();
}

bool isWindow(const nlohmann::json& node) { return node.contains("pid") || node.contains("app_id") || node.contains("window"); }

// The deepest tiled window holding the point, below `node`.
std::optional<SwayContainer> tiledAt(const nlohmann::json& node, Point point) {
  for (const auto& child : node.value("nodes", nlohmann::json::array())) {
    const SwayContainer c = containerOf(child, false);
    if (!holds(c.frame, point)) continue;
    if (child.value("nodes", nlohmann::json::array()).empty() && isWindow(child)) return c;
    if (auto deeper = tiledAt(child, point)) return deeper;
  }
  return std::nullopt;
}

// A full-screen container anywhere under `node`.
std::optional<SwayContainer> fullscreenIn(const nlohmann::json& node) {
  for (const char* list : {"nodes", "floating_nodes"}) {
    for (const auto& child : node.value(list, nlohmann::json::array())) {
      if (child.value("fullscreen_mode", 0) != 0) return containerOf(child, std::string(list) == "floating_nodes");
      if (auto inner = fullscreenIn(child)) return inner;
    }
  }
  return std::nullopt;
}

// The container with this con_id anywhere in the tree.
const nlohmann::json* containerWithId(const nlohmann::json& node, std::int64_t id) {
  if (!node.is_object()) return nullptr;
  if (node.value("id", std::int64_t{-1}) == id) return &node;
  for (const char* list : {"nodes", "floating_nodes"}) {
    // By reference: the node found is returned by address.
    const auto children = node.find(list);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (const auto* found = containerWithId(child, id)) return found;
    }
  }
  return nullptr;
}

// A client that commits a buffer for an older size after a newer one was
// asked for makes sway take that size for its floating window: after a quick
// resize, foot ends short of where it was dropped, and stays so. Once the
// gesture is over, the last frame is asked for again until the tree shows its
// size twice in a row. A client may keep a size of its own (xterm rounds to
// its cells), so it is asked again a few times only, within a second, and not
// at all once another grab has begun.
void settleSize(SwayIPC& ipc, std::int64_t id, const Rect& frame, const std::atomic<std::uint64_t>& grabs,
                std::uint64_t grab) {
  using namespace std::chrono_literals;
  constexpr int kMaxRequests = 3;
  const std::string command = swayFrameCommand(id, frame, false);
  const double width = std::lround(frame.size.width), height = std::lround(frame.size.height);
  int matched = 0, requests = 0;
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(40ms);
    if (grabs.load() != grab) return;
    auto tree = ipc.getTree();
    if (!tree) return;
    const auto* node = containerWithId(*tree, id);
    if (!node) return;  // closed meanwhile
    const Size now = containerOf(*node, true).frame.size;
    if (std::abs(now.width - width) <= 1 && std::abs(now.height - height) <= 1) {
      if (++matched == 2) return;
      continue;
    }
    matched = 0;
    if (requests++ == kMaxRequests || !ipc.runCommand(command)) return;
  }
}

// One grabbed container: its frame at the grab and the commands to it.
class SwayWindow final : public WindowCommitting {
 public:
  SwayWindow(std::shared_ptr<SwayIPC> ipc, SwayContainer container, std::shared_ptr<SerialQueue> settling,
             std::shared_ptr<const std::atomic<std::uint64_t>> grabs, std::uint64_t grab)
      : ipc_(std::move(ipc)),
        container_(container),
        settling_(std::move(settling)),
        grabs_(std::move(grabs)),
        grab_(grab),
        worker_([this](std::stop_token stop) { run(stop); }) {}

  // Sends what is still pending, then stops (the thread's stop wakes its wait).
  ~SwayWindow() override { worker_.request_stop(); }

  Rect startFrame() const override { return container_.frame; }

  bool commit(const FramePlan& plan) override {
    std::lock_guard hold(lock_);
    if (failed_) return false;
    pending_ = plan;
    wake_.notify_all();
    return true;
  }

 private:
  void run(std::stop_token stop) {
    for (;;) {
      FramePlan plan;
      {
        std::unique_lock hold(lock_);
        // A stop asked for between the check and the sleep still wakes it.
        if (!wake_.wait(hold, stop, [&] { return pending_.has_value(); })) {
          if (lastSize_ && !failed_) {
            // Where the window was last put, at the size it was last given.
            const Rect frame(lastOrigin_, *lastSize_);
            // The job holds no queue: the last owner of one may not be its own thread.
            settling_->async([ipc = ipc_, id = container_.id, frame, grabs = grabs_, grab = grab_] {
              settleSize(*ipc, id, frame, *grabs, grab);
            });
          }
          return;
        }
        plan = *pending_;
        pending_.reset();
      }
      lastOrigin_ = plan.frame.origin;
      if (!plan.moveOnly) lastSize_ = plan.frame.size;
      // One command in flight: frames committed while it runs wait, and only
      // the newest of them goes next.
      auto done = ipc_->runCommand(swayFrameCommand(container_.id, plan.frame, plan.moveOnly));
      if (!done) {
        std::lock_guard hold(lock_);
        if (!failed_) Log::engine().warn("sway: window {} refused a frame: {}", container_.id, done.error().message);
        failed_ = true;
        pending_.reset();
      }
    }
  }

  std::shared_ptr<SwayIPC> ipc_;
  SwayContainer container_;
  std::shared_ptr<SerialQueue> settling_;
  std::shared_ptr<const std::atomic<std::uint64_t>> grabs_;
  std::uint64_t grab_;  // this grab's number
  // What the worker sent last: the origin of any frame, the size of the last
  // one with a size. The worker's own.
  Point lastOrigin_;
  std::optional<Size> lastSize_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::optional<FramePlan> pending_;
  bool failed_ = false;
  std::jthread worker_;  // last: it starts once the rest is there
};

}  // namespace

std::string swayFrameCommand(std::int64_t id, const Rect& frame, bool moveOnly) {
  const auto x = static_cast<long>(std::lround(frame.origin.x));
  const auto y = static_cast<long>(std::lround(frame.origin.y));
  const std::string target = "[con_id=" + std::to_string(id) + "] ";
  const std::string move = "move absolute position " + std::to_string(x) + " " + std::to_string(y);
  if (moveOnly) return target + move;
  const auto w = static_cast<long>(std::lround(frame.size.width));
  const auto h = static_cast<long>(std::lround(frame.size.height));
  // Commands joined by a comma share the criteria.
  return target + "resize set " + std::to_string(w) + " " + std::to_string(h) + ", " + move;
}

std::optional<SwayContainer> swayContainerAt(const nlohmann::json& tree, Point point) {
  for (const auto& output : tree.value("nodes", nlohmann::json::array())) {
    if (output.value("type", "") != "output" || output.value("name", "").starts_with("__")) continue;
    if (!holds(rectOf(output["rect"]), point)) continue;
    const std::string visible = output.value("current_workspace", "");
    for (const auto& workspace : output.value("nodes", nlohmann::json::array())) {
      if (workspace.value("type", "") != "workspace" || workspace.value("name", "") != visible) continue;
      // A full-screen window covers the whole output: it is the one there.
      if (auto full = fullscreenIn(workspace)) return full;
      const auto& floating = workspace.value("floating_nodes", nlohmann::json::array());
      for (auto it = floating.rbegin(); it != floating.rend(); ++it) {
        const SwayContainer c = containerOf(*it, true);
        if (holds(c.frame, point)) return c;
      }
      return tiledAt(workspace, point);
    }
  }
  return std::nullopt;
}

ScreenSnapshot swayScreenSnapshot(const nlohmann::json& outputs, const nlohmann::json& workspaces) {
  std::vector<Rect> usable;
  std::vector<Rect> monitors;
  for (const auto& output : outputs) {
    if (!output.value("active", false)) continue;
    const Rect monitor = rectOf(output["rect"]);
    Rect frame = monitor;
    for (const auto& workspace : workspaces) {
      if (workspace.value("output", "") == output.value("name", "") && workspace.value("visible", false)) {
        frame = rectOf(workspace["rect"]);
      }
    }
    usable.push_back(frame);
    monitors.push_back(monitor);
  }
  return ScreenSnapshot(std::move(usable), std::move(monitors));
}

ScreenSnapshot currentSwayScreenSnapshot(const std::string& swaySocket) {
  auto ipc = SwayIPC::connect(swaySocket.empty() ? SwayIPC::socketFromEnvironment() : swaySocket);
  if (!ipc) return ScreenSnapshot::empty();
  auto outputs = (*ipc)->getOutputs();
  auto workspaces = (*ipc)->getWorkspaces();
  if (!outputs || !workspaces) return ScreenSnapshot::empty();
  return swayScreenSnapshot(*outputs, *workspaces);
}

SwayWindowController::SwayWindowController(std::string swaySocket)
    : socket_(swaySocket.empty() ? SwayIPC::socketFromEnvironment() : std::move(swaySocket)),
      settling_(std::make_shared<SerialQueue>("orvane.sway.settle")),
      grabs_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

SwayWindowController::~SwayWindowController() = default;

std::shared_ptr<WindowCommitting> SwayWindowController::windowUnderCursor(Point point) {
  std::shared_ptr<SwayIPC> ipc;
  std::expected<nlohmann::json, SwayError> tree = std::unexpected(SwayError::noSocket("not asked"));
  {
    std::lock_guard hold(lock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!ipc_) {
        auto connected = SwayIPC::connect(socket_);
        if (!connected) {
          Log::engine().warn("sway: no IPC connection ({})", connected.error().message);
          return nullptr;
        }
        ipc_ = std::move(*connected);
      }
      tree = ipc_->getTree();
      if (tree) break;
      // A connection that broke (sway restarted) is opened again once.
      ipc_.reset();
    }
    ipc = ipc_;
  }
  if (!tree || !ipc) return nullptr;
  const auto container = swayContainerAt(*tree, point);
  if (!container) return nullptr;
  if (container->fullscreen) {
    Log::engine().debug("sway: the window under the pointer is full-screen; left alone");
    return nullptr;
  }
  if (!container->floating) {
    Log::engine().debug("sway: the window under the pointer is tiled; left alone");
    return nullptr;
  }
  const std::uint64_t grab = ++*grabs_;
  return std::make_shared<SwayWindow>(std::move(ipc), *container, settling_, grabs_, grab);
}

}  // namespace orvane
