#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/Input/HotKey.h"

namespace orvane {

// The Qt key code KGlobalAccel stores for a hot key: the key's symbol as Qt
// names it (Qt::Key_G, Qt::Key_Space, Qt::Key_F5 …, from the US layout's
// symbol of the key) with Qt's modifier bits (Shift, Control, Alt, and Meta
// for Super, which Orvane stores as fn). Nothing for a modifier-only hot key
// (KGlobalAccel fires those only at the release), one with Hyper (Qt has no
// bit for it) or a key Qt has no code for.
std::optional<int> kglobalaccelKeyOf(const HotKey& hotKey);

// Dictation's and window search's hot keys under KWin, through KGlobalAccel
// (org.kde.kglobalaccel, which KWin 6 serves): while running, each watched hot
// key with a key is an action of Orvane's component there, with that key as
// its shortcut; the component's signals tell each press and release as they
// happen (repeats are dropped). A press hands on the hot key's modifiers and
// then its key (KeyDown), a release the KeyUp and then no modifiers, as the
// sway tap does; nothing else of the keyboard is heard. The actions go again
// at stop. Modifier-only hot keys are not heard here. Events go to the
// handler on the tap's own thread, in order.
class KWinGlobalShortcutTapSource final : public EventTapping {
 public:
  // `busAddress` empty: the session bus.
  explicit KWinGlobalShortcutTapSource(std::string busAddress = {}, std::string component = "orvane");
  ~KWinGlobalShortcutTapSource() override;

  // False (logged) when KGlobalAccel cannot be reached.
  bool start(Handler handler) override;
  void stop() override;
  void setWatchedHotKeys(std::vector<HotKey> hotKeys) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane
