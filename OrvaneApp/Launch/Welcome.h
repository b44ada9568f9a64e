#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/Session/DesktopSession.h"

class QWidget;

namespace orvane {

// The one-time welcome alert.
namespace Welcome {

// When the keymap gives no key for part of `chord`, a plain note that says so
// and where to choose another chord: "this keyboard has no Hyper key — choose
// a chord in Settings → Gestures". Nothing when every key is there, or when
// `available` (the modifiers the keymap gives, see keymapModifiers) is unknown.
std::optional<std::string> missingKeyNote(Modifier chord, std::optional<Modifier> available);
// The keys of `chord` the keymap lacks, in PC key names ("Hyper", "Hyper or
// Right Alt"); nothing when every key is there or `available` is unknown.
std::optional<std::string> missingKeys(Modifier chord, std::optional<Modifier> available);

// The alert's informative text: the two chords as configured in PC key names,
// each with its missing-key note; what input access is, only while it is not
// granted; and the paragraph on the AI features when `features` holds any of
// them, naming their tray submenus.
// In a Wayland session it says what works there (desktopSessionNote): under a
// compositor without a backend that note takes the place of the chords and
// of input access; `unavailable` names the features the session cannot serve.
std::string informativeText(const Configuration& configuration, const std::set<FeatureID>& features,
                            std::optional<Modifier> available = std::nullopt, bool inputAccessGranted = false,
                            const DesktopSession& session = {}, const std::vector<std::string>& unavailable = {});

// Shows "Welcome to Orvane" with `informativeText` and one "Continue" button,
// non-modal, so the gestures it describes can be tried while it is open, and
// kept above other windows (the window manager's _NET_WM_STATE_ABOVE);
// returns at once. `dismissed` runs when the user closes it. The alert deletes
// itself when closed; the pointer returned is for an owner that must close it
// earlier. Main thread.
QWidget* present(const std::string& informativeText, std::function<void()> dismissed, QWidget* parent = nullptr);

}  // namespace Welcome

}  // namespace orvane
