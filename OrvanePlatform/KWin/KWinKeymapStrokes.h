#pragma once

#include <string>

#include "OrvanePlatform/Input/InputPosting.h"

struct xkb_keymap;

namespace orvane {

// How each symbol of `keymap` (its first layout) is typed with keys that go
// through that map unchanged: the lowest level that gives the symbol, the
// key nearest the start for a symbol several keys give, and for level two
// and up the keys that select the level (Shift for two, ISO_Level3_Shift for
// three, both for four). A level whose selecting key the map lacks is left
// out. There are no spare keys: the map is the compositor's, and nothing can
// be bound on it.
PostingKeymap xkbPostingKeymap(xkb_keymap* keymap);

// The same for a keymap in xkb's text form; empty when xkbcommon refuses it.
PostingKeymap xkbPostingKeymap(const std::string& keymapText);

}  // namespace orvane
