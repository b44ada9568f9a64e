#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "OrvaneKit/Accessibility/WindowCommitting.h"
#include "OrvaneKit/Engine/Gesture.h"
#include "OrvaneKit/Geometry/DisplayArea.h"
#include "OrvaneKit/Geometry/GestureStart.h"
#include "OrvaneKit/Geometry/Rect.h"
#include "OrvaneKit/Geometry/SnapResolver.h"

namespace orvane {

// Everything a drag needs to turn a pointer position into frames, fixed when
// the drag begins.
struct GesturePlan {
  GestureStart start;
  SnapResolver resolver;

  // The start frame changed by the pointer's total displacement; never depends
  // on earlier frames, so skipped positions lose nothing.
  Rect followFrame(Point cursor) const;

  // The zone a release at `cursor` would snap into, with its frame laid out in
  // `display`, the display under the pointer; only moves on a known display snap.
  std::optional<ZonePreview> pendingProposal(Point cursor, const std::optional<DisplayArea>& display) const;

  bool operator==(const GesturePlan&) const = default;
};

// The decision core of the window engine: a plain value whose reduce turns one
// event into the ordered effects to carry out. No I/O, no clocks, no threads.
class GestureMachine {
public:
  enum class State { idle, dragging };

  // What the engine hands in when a drag can begin: the plan and the grabbed window.
  struct BeginContext {
    GesturePlan plan;
    std::shared_ptr<WindowCommitting> commit;
    bool operator==(const BeginContext&) const = default;
  };

  // The gesture recognised from the held modifiers changed; `begin` is absent
  // for `none` or when no window could be grabbed.
  struct IntentChanged {
    Gesture gesture = Gesture::none;
    std::optional<BeginContext> begin;
    bool operator==(const IntentChanged&) const = default;
  };
  // The pointer moved (after coalescing), with the display it is on now;
  // absent when no display is known.
  struct CursorMoved {
    Point point;
    std::optional<DisplayArea> display;
    bool operator==(const CursorMoved&) const = default;
  };
  // The engine stops, or applies a configuration while no drag is in progress.
  struct ConfigChanged {
    bool operator==(const ConfigChanged&) const = default;
  };
  using Event = std::variant<IntentChanged, CursorMoved, ConfigChanged>;

  // Write the frame to that window.
  struct Commit {
    FramePlan plan;
    std::shared_ptr<WindowCommitting> to;
    bool operator==(const Commit&) const = default;
  };
  // Show the preview of that zone.
  struct ShowPreview {
    ZonePreview preview;
    bool operator==(const ShowPreview&) const = default;
  };
  // Hide the preview.
  struct HidePreview {
    bool operator==(const HidePreview&) const = default;
  };
  using Effect = std::variant<Commit, ShowPreview, HidePreview>;

  GestureMachine() = default;

  // Mutating; the effects are in the order they must be carried out.
  std::vector<Effect> reduce(const Event& event);

  State state() const { return drag_ ? State::dragging : State::idle; }
  const GesturePlan* plan() const { return drag_ ? &drag_->plan : nullptr; }
  std::shared_ptr<WindowCommitting> commit() const { return drag_ ? drag_->window : nullptr; }
  std::optional<ZonePreview> lastProposal() const { return drag_ ? drag_->lastProposal : std::nullopt; }

private:
  // A drag in progress holds what it began with; finishing it is one reset.
  struct Drag {
    GesturePlan plan;
    std::shared_ptr<WindowCommitting> window;
    std::optional<ZonePreview> lastProposal;
  };

  std::vector<Effect> intentChanged(const IntentChanged& event);
  std::vector<Effect> cursorMoved(const CursorMoved& moved);
  std::vector<Effect> finish();

  std::optional<Drag> drag_;
};

}  // namespace orvane
