/*
 * Brings dictated text to the focused application through the Shell client, either by way of the
 * clipboard and a paste chord or by typing it, and tells which window has the focus. Each
 * operation asks its client source for a connection anew and gives up when it gets none. On the
 * clipboard, saveAndStage comes first, then the wait, then restore, which uses staged_ to see
 * whether the staged text is still there. The operations that change something hold their object's
 * mutex for their whole length, calls to the Shell included.
 */
#include "OrvanePlatform/GnomeShell/GnomeShellDictation.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <vector>

#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("platform.gnome.dictation");
  return *logger;
}

// The first text target of a clipboard's saved contents.
const Pasteboard::Target* textTarget(const Pasteboard::Contents& contents) {
  // In order of preference: contents holding both STRING and UTF8_STRING give the latter,
  // whichever was saved first. The pointer returned points into `contents` and lives no longer
  // than it.
  static constexpr std::array types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};
  for (const char* type : types) {
    auto found = std::ranges::find(contents, std::string(type), &Pasteboard::Target::type);
    if (found != contents.end()) return &*found;
  }
  return nullptr;
}

// The length of the longest prefix of `text` from `start` that holds at most
// `characters` whole UTF-8 characters.
std::size_t pieceEnd(const std::string& text, std::size_t start, std::size_t characters) {
  // For "né!" from 0 with two characters, n takes one byte and é two, so the end is 3.
  std::size_t end = start;
  for (std::size_t count = 0; end < text.size() && count < characters; ++count) {
    // The first byte is taken whatever it is, so a stray continuation byte still moves the end
    // forward and the loop in typeText cannot stall.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end;
}

}  // namespace

GnomeShellPasteboard::GnomeShellPasteboard(GnomeShellClientSource client) : client_(std::move(client)) {}

Pasteboard::Staging GnomeShellPasteboard::saveAndStage(const std::string& text) {
  std::lock_guard lock(mutex_);
  Staging staging;
  auto client = client_();
  if (!client) return staging;
  auto held = client->clipboardText();
  // An outer failure means the clipboard could not be read. It returns before anything is
  // overwritten, so text that could not be saved is not lost.
  if (!held) {
    log().error("clipboard: cannot read it through the Shell ({})", held.error().message);
    return staging;
  }
  // The inner optional is empty when the clipboard held no text; `saved` then stays empty and
  // staging goes on.
  if (*held) staging.saved.push_back({textType, std::vector<std::uint8_t>((*held)->begin(), (*held)->end())});
  auto set = client->setClipboardText(text);
  if (!set) {
    log().error("clipboard: the Shell did not take the text ({})", set.error().message);
    return staging;
  }
  // Noted only once the Shell took the text, since restore compares the clipboard with it.
  staged_ = text;
  staging.staged = true;
  return staging;
}

// Nothing ever notifies this condition variable and its predicate stays false, so only the time
// running out or a stop ends the wait. mutex_ is not taken, which leaves the clipboard free for
// other calls meanwhile.
bool GnomeShellPasteboard::waitForPasteRequest(std::chrono::nanoseconds timeout, std::stop_token stop) {
  std::mutex wait;
  std::condition_variable_any woken;
  std::unique_lock hold(wait);
  // The shorter of the two counts: a timeout of 2 s waits 300 ms, one of 100 ms waits 100 ms. True
  // means the time passed without a stop.
  const auto settle = std::min<std::chrono::nanoseconds>(timeout, pasteSettle);
  return !woken.wait_for(hold, stop, settle, [] { return false; }) && !stop.stop_requested();
}

bool GnomeShellPasteboard::restore(const Contents& saved, RestoreCondition condition) {
  std::lock_guard lock(mutex_);
  auto client = client_();
  if (!client) return false;
  // Whether the clipboard is still ours is judged by its text. A failed read, nothing staged or a
  // clipboard without text also count as not ours, and it is left as it is. Under another
  // condition the text is put back without looking.
  if (condition == RestoreCondition::whileOwned) {
    auto now = client->clipboardText();
    // Another application's copy since the staging wins.
    if (!now || !staged_ || *now != staged_) return false;
  }
  const Target* text = textTarget(saved);
  const std::string restored = text ? std::string(text->data.begin(), text->data.end()) : std::string();
  auto set = client->setClipboardText(restored);
  if (!set) {
    log().error("clipboard: the Shell did not take the restored text ({})", set.error().message);
    return false;
  }
  // Kept when the call above fails, so a later restore under whileOwned can still recognise the
  // staged text.
  staged_.reset();
  return true;
}

bool GnomeShellPasteboard::setText(const std::string& text) {
  std::lock_guard lock(mutex_);
  auto client = client_();
  if (!client) return false;
  auto set = client->setClipboardText(text);
  if (!set) log().error("clipboard: the Shell did not take the text ({})", set.error().message);
  // Forgotten whether or not the call succeeded: a later restore under whileOwned then returns
  // false and does not put older contents over this text.
  staged_.reset();
  return set.has_value();
}

GnomeShellPastePoster::GnomeShellPastePoster(GnomeShellClientSource client) : client_(std::move(client)) {}

bool GnomeShellPastePoster::postPaste(PasteChord chord) {
  std::lock_guard lock(mutex_);
  auto client = client_();
  if (!client) return false;
  // Modifiers go first and v last, so they are already held when v arrives. The longer chord goes
  // down as Control, Shift, v and comes up as v, Shift, Control.
  std::vector<std::uint32_t> chordKeys = {XKB_KEY_Control_L};
  if (chord == PasteChord::controlShiftV) chordKeys.push_back(XKB_KEY_Shift_L);
  chordKeys.push_back(XKB_KEY_v);
  // Holds just the keys whose press succeeded. If Shift fails, only Control is released and v is
  // never pressed.
  std::vector<std::uint32_t> down;
  // The release loop calls key() before it looks at `ok`, so an earlier failure does not skip a
  // release, and one failed release still makes the result false.
  bool ok = true;
  for (std::uint32_t keysym : chordKeys) {
    auto pressed = client->key(keysym, true);
    if (!pressed) {
      log().error("paste: the Shell did not press a key of the chord ({})", pressed.error().message);
      ok = false;
      break;
    }
    down.push_back(keysym);
  }
  // Whatever went down goes up, the last first.
  for (auto it = down.rbegin(); it != down.rend(); ++it) ok = client->key(*it, false).has_value() && ok;
  return ok;
}

GnomeShellTextTyper::GnomeShellTextTyper(GnomeShellClientSource client) : client_(std::move(client)) {}

bool GnomeShellTextTyper::typeText(const std::string& text, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  auto client = client_();
  if (!client || stop.stop_requested()) return false;
  for (std::size_t start = 0; start < text.size();) {
    // Pieces sent before a stop stay typed; false does not mean that nothing arrived.
    if (stop.stop_requested()) return false;
    // Cutting between whole characters keeps a multi-byte one from being split over two calls. A
    // text of 150 characters goes out as 64, 64 and 22.
    const std::size_t end = pieceEnd(text, start, pieceCharacters);
    auto typed = client->typeText(text.substr(start, end - start));
    if (!typed) {
      log().error("typing: the Shell did not type the text ({})", typed.error().message);
      return false;
    }
    start = end;
  }
  return true;
}

GnomeShellFocusedWindowReader::GnomeShellFocusedWindowReader(GnomeShellClientSource client)
    : client_(std::move(client)) {}

std::optional<FocusedWindow> GnomeShellFocusedWindowReader::focusedWindow() {
  auto client = client_();
  if (!client) return std::nullopt;
  // Takes no lock, as nothing is kept between calls. An unreadable list and a list without a
  // focused window give the same empty result.
  auto windows = client->windows();
  if (!windows) return std::nullopt;
  auto focused = std::ranges::find_if(*windows, [](const GnomeShellWindow& w) { return w.has(GnomeShellWindow::focused); });
  if (focused == windows->end()) return std::nullopt;
  return FocusedWindow{focused->id, focused->wmClass, focused->wmClass};
}

}  // namespace orvane
