#include "OrvaneKit/STT/PasteboardInjector.h"

#include "OrvaneKit/STT/TranscriptJoin.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane {
namespace {

spdlog::logger& log() {
  static const auto logger = Log::category("stt.inject");
  return *logger;
}

}  // namespace

PasteboardInjector::PasteboardInjector(InjectStrategy strategy, std::shared_ptr<Pasteboard> pasteboard,
                                       std::shared_ptr<PasteKeystrokePosting> poster,
                                       std::shared_ptr<FocusedTextSetting> focusedText,
                                       std::shared_ptr<KeystrokeTyping> typist,
                                       std::shared_ptr<FocusedWindowReading> focusedWindow,
                                       std::vector<std::string> extraTerminalClasses,
                                       std::shared_ptr<History> history, const Clock& clock)
    : strategy_(strategy),
      pasteboard_(std::move(pasteboard)),
      poster_(std::move(poster)),
      focusedText_(std::move(focusedText)),
      typist_(std::move(typist)),
      focusedWindow_(std::move(focusedWindow)),
      extraTerminalClasses_(std::move(extraTerminalClasses)),
      history_(history ? std::move(history) : std::make_shared<History>()),
      clock_(clock) {}

std::string PasteboardInjector::joined(const std::string& text, const std::optional<FocusedWindow>& window) {
  const std::uint64_t windowID = window ? window->id : 0;
  std::optional<std::string> before = focusedText_ ? focusedText_->textBeforeCaret() : std::nullopt;
  std::lock_guard lock(history_->lock);
  // Without a field that shows its text, the previous insertion into the
  // same window is the best guess of what stands before the caret.
  const auto& last = history_->last;
  if (!before && last && last->first == windowID) before = last->second;
  return before ? joinedAfter(*before, text) : text;
}

void PasteboardInjector::remember(const std::string& inserted, const std::optional<FocusedWindow>& window) {
  std::lock_guard lock(history_->lock);
  history_->last = {window ? window->id : 0, inserted};
}

bool PasteboardInjector::insert(const std::string& raw, std::stop_token stop) {
  if (raw.empty()) return false;
  const bool typesIntoWindow = strategy_ != InjectStrategy::clipboardOnly;
  const std::optional<FocusedWindow> window =
      typesIntoWindow && focusedWindow_ ? focusedWindow_->focusedWindow() : std::nullopt;
  const std::optional<TerminalInput> terminal =
      window ? terminalInput(*window, extraTerminalClasses_) : std::nullopt;
  if (terminal) log().info("the focused window is a terminal ({}): {}", window->className,
                           *terminal == TerminalInput::type ? "typing the text" : "pasting with Ctrl+Shift+V");
  const PasteChord chord = terminal ? PasteChord::controlShiftV : PasteChord::controlV;
  const std::string text = typesIntoWindow ? joined(raw, window) : raw;
  // Only text that went in stands before the caret for the next dictation.
  const bool inserted = insertJoined(text, terminal, chord, stop);
  if (inserted && typesIntoWindow) remember(text, window);
  return inserted;
}

bool PasteboardInjector::insertJoined(const std::string& text, std::optional<TerminalInput> terminal, PasteChord chord,
                                      std::stop_token stop) {
  switch (strategy_) {
    case InjectStrategy::pasteAndRestore:
      if (terminal == TerminalInput::type) return typeIntoTerminal(text, stop);
      return pasteAndRestore(text, chord, stop);
    case InjectStrategy::accessibility:
      if (focusedText_ && focusedText_->setFocusedSelectedText(text)) return true;
      // A terminal has no editable text to set and reads Ctrl+V as a
      // control character: the text is typed instead.
      if (typist_ && typist_->typeText(text, stop)) return true;
      if (terminal == TerminalInput::type) return typeIntoTerminal(text, stop);
      // Falls back to pasting silently when nothing takes the text otherwise.
      return pasteAndRestore(text, chord, stop);
    case InjectStrategy::clipboardOnly:
      if (pasteboard_ && pasteboard_->setText(text)) return true;
      log().error("clipboard-only insert failed: the pasteboard rejected the text");
      return false;
  }
  return false;
}

bool PasteboardInjector::typeIntoTerminal(const std::string& text, std::stop_token stop) {
  if (typist_ && typist_->typeText(text, stop)) return true;
  log().error("the transcript could not be typed into the terminal; it is left on the clipboard");
  if (pasteboard_) pasteboard_->setText(text);
  return false;
}

bool PasteboardInjector::pasteAndRestore(const std::string& text, PasteChord chord, std::stop_token stop) {
  if (!pasteboard_) return false;
  const Pasteboard::Staging staging = pasteboard_->saveAndStage(text);
  if (!staging.staged) {
    log().error("paste-and-restore: failed to stage recognized text on the pasteboard; nothing pasted");
    // The user's clipboard was already cleared: give it back.
    pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::always);
    return false;
  }

  if (!poster_ || !poster_->postPaste(chord)) {
    log().error("paste-and-restore: the paste keystroke could not be posted; nothing pasted");
    pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::whileOwned);
    return false;
  }

  // The target fetches the text only when it handles the paste; restoring
  // before that would make it paste the old contents.
  if (!pasteboard_->waitForPasteRequest(pasteRequestTimeout, stop)) {
    // Nobody asked for the text: the window may have read the chord as
    // something else. Restoring would lose the words; they stay to be pasted.
    log().warn("paste-and-restore: no application asked for the text; it is left on the clipboard");
    return true;
  }
  clock_.sleepFor(restoreDelay, stop);

  // Another application's copy during the window wins over the restore.
  pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::whileOwned);
  return true;
}

}  // namespace orvane
