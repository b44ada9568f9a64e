#include "OrvanePlatform/X11/Input/XTestTextTyper.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "OrvanePlatform/X11/Input/TypedKeys.h"
#include "OrvanePlatform/X11/Input/XTestInputPoster.h"

namespace orvane {

XTestTextTyper::XTestTextTyper(std::string displayName)
    : poster_(std::make_shared<XTestInputPoster>(std::move(displayName))) {}

XTestTextTyper::XTestTextTyper(std::shared_ptr<InputPosting> poster) : poster_(std::move(poster)) {}

bool XTestTextTyper::typeText(const std::string& text, std::stop_token stop) {
  const auto characters = typedCharacters(text);
  const PostingKeymap keymap = poster_->keymap();
  if (keymap.strokes.empty()) return false;
  const std::size_t spares = keymap.spareKeycodes.size();
  auto isMissing = [&](std::uint32_t keysym) { return !keymap.strokes.contains(keysym); };
  // Nothing is sent when a character cannot be typed, so the caller can
  // paste the whole text instead.
  if (!fitsSpareKeys(characters, keymap)) return false;

  // The symbols bound on spare keys now, in the spare keys' order.
  std::vector<std::uint32_t> bound;
  bool ok = true;
  auto giveBack = [&] {
    if (bound.empty()) return;
    // Clients look symbols up in their copy of the map when they read a
    // key: the borrowed keys stay bound until the focused one has.
    ok = poster_->sync() && ok;
    poster_->awaitFocusedClient(clientCatchUp, stop);
    const std::vector<std::uint8_t> used(keymap.spareKeycodes.begin(),
                                         keymap.spareKeycodes.begin() + static_cast<std::ptrdiff_t>(bound.size()));
    ok = poster_->clearKeycodes(used) && ok;
    bound.clear();
  };
  auto strokeFor = [&](std::uint32_t keysym) -> std::optional<KeyStroke> {
    if (!isMissing(keysym)) return keymap.strokes.at(keysym);
    auto found = std::find(bound.begin(), bound.end(), keysym);
    if (found == bound.end()) {
      if (bound.size() == spares) giveBack();
      const std::uint8_t code = keymap.spareKeycodes[bound.size()];
      const std::pair<std::uint8_t, std::uint32_t> binding{code, keysym};
      if (!poster_->bindKeysyms(std::span(&binding, 1))) return std::nullopt;
      bound.push_back(keysym);
      found = std::prev(bound.end());
    }
    return KeyStroke{keymap.spareKeycodes[static_cast<std::size_t>(found - bound.begin())], {}};
  };

  for (const auto& character : characters) {
    if (stop.stop_requested() || !ok) break;
    // The spare keys are shared by one character's symbols: all of them
    // must be bound together, so the batch is given back before it starts
    // when they would not fit beside what is bound.
    std::size_t unbound = 0;
    for (std::uint32_t keysym : character.keysyms) {
      if (isMissing(keysym) && std::find(bound.begin(), bound.end(), keysym) == bound.end()) ++unbound;
    }
    if (bound.size() + unbound > spares) giveBack();
    for (std::uint32_t keysym : character.keysyms) {
      const auto stroke = strokeFor(keysym);
      if (!stroke) {
        ok = false;
        break;
      }
      for (std::uint8_t modifier : stroke->modifiers) ok = poster_->pressKey(modifier) && ok;
      ok = poster_->pressKey(stroke->keycode) && ok;
      ok = poster_->releaseKey(stroke->keycode) && ok;
      for (auto it = stroke->modifiers.rbegin(); it != stroke->modifiers.rend(); ++it) {
        ok = poster_->releaseKey(*it) && ok;
      }
      if (!ok) break;
    }
  }
  giveBack();
  ok = poster_->sync() && ok;
  return ok && !stop.stop_requested();
}

}  // namespace orvane
