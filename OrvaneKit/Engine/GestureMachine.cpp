#include "OrvaneKit/Engine/GestureMachine.h"

#include "OrvaneKit/Geometry/SnapZone.h"

namespace orvane {

Rect GesturePlan::followFrame(Point cursor) const {
  const Vector delta{cursor.x - start.startCursor.x, cursor.y - start.startCursor.y};
  return start.strategy.frame(start.startFrame, delta);
}

std::optional<ZonePreview> GesturePlan::pendingProposal(Point cursor, const std::optional<DisplayArea>& display) const {
  if (!start.strategy.allowsSnap() || !display) return std::nullopt;
  const auto zone = resolver.zone(cursor, display->usable, display->monitor);
  if (!zone) return std::nullopt;
  // A move keeps the start frame's size, which is what `center` would use.
  const Size windowSize{start.startFrame.width(), start.startFrame.height()};
  return ZonePreview{*zone, frame(*zone, display->usable, windowSize, start.gap, start.sideFraction)};
}

std::vector<GestureMachine::Effect> GestureMachine::reduce(const Event& event) {
  if (const auto* changed = std::get_if<IntentChanged>(&event)) return intentChanged(*changed);
  if (const auto* moved = std::get_if<CursorMoved>(&event)) return cursorMoved(*moved);
  return finish();
}

std::vector<GestureMachine::Effect> GestureMachine::intentChanged(const IntentChanged& event) {
  // Any change of intent ends the current drag first (with its snap, if any);
  // the new one starts from the context captured before that snap was written.
  auto effects = finish();
  if (event.gesture != Gesture::none && event.begin) {
    drag_ = Drag{event.begin->plan, event.begin->commit, std::nullopt};
  }
  return effects;
}

std::vector<GestureMachine::Effect> GestureMachine::cursorMoved(const CursorMoved& moved) {
  if (!drag_ || !drag_->window) return {};
  const Point point = moved.point;
  std::vector<Effect> effects;
  effects.reserve(2);
  // The window keeps following the pointer while a zone is previewed; it only
  // jumps into the zone when the gesture finishes.
  effects.push_back(Commit{FramePlan{drag_->plan.followFrame(point), drag_->plan.start.strategy.preservesSize()},
                           drag_->window});
  auto proposal = drag_->plan.pendingProposal(point, moved.display);
  // Frames are compared with the zones: the same zone on another display (the
  // top edge followed across the seam) is another target.
  if (proposal == drag_->lastProposal) return effects;
  if (proposal) {
    effects.push_back(ShowPreview{*proposal});
  } else {
    effects.push_back(HidePreview{});
  }
  drag_->lastProposal = std::move(proposal);
  return effects;
}

std::vector<GestureMachine::Effect> GestureMachine::finish() {
  std::vector<Effect> effects;
  if (drag_ && drag_->lastProposal && drag_->window) {
    // The snap frame is the one proposed; size and position are both written.
    effects.push_back(Commit{FramePlan{drag_->lastProposal->frame, false}, drag_->window});
    effects.push_back(HidePreview{});
  }
  drag_.reset();
  return effects;
}

}  // namespace orvane
