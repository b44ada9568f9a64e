#include "OrvaneKit/STT/PasteboardInjector.h"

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
                                       std::shared_ptr<KeystrokeTyping> typist, const Clock& clock)
    : strategy_(strategy),
      pasteboard_(std::move(pasteboard)),
      poster_(std::move(poster)),
      focusedText_(std::move(focusedText)),
      typist_(std::move(typist)),
      clock_(clock) {}

bool PasteboardInjector::insert(const std::string& text, std::stop_token stop) {
  if (text.empty()) return false;
  switch (strategy_) {
    case InjectStrategy::pasteAndRestore:
      return pasteAndRestore(text, stop);
    case InjectStrategy::accessibility:
      if (focusedText_ && focusedText_->setFocusedSelectedText(text)) return true;
      // A terminal has no editable text to set and reads Ctrl+V as a
      // control character: the text is typed instead.
      if (typist_ && typist_->typeText(text, stop)) return true;
      // Falls back to pasting silently when nothing takes the text otherwise.
      return pasteAndRestore(text, stop);
    case InjectStrategy::clipboardOnly:
      if (pasteboard_ && pasteboard_->setText(text)) return true;
      log().error("clipboard-only insert failed: the pasteboard rejected the text");
      return false;
  }
  return false;
}

bool PasteboardInjector::pasteAndRestore(const std::string& text, std::stop_token stop) {
  if (!pasteboard_) return false;
  const Pasteboard::Staging staging = pasteboard_->saveAndStage(text);
  if (!staging.staged) {
    log().error("paste-and-restore: failed to stage recognized text on the pasteboard; nothing pasted");
    // The user's clipboard was already cleared: give it back.
    pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::always);
    return false;
  }

  if (!poster_ || !poster_->postPaste()) {
    log().error("paste-and-restore: the paste keystroke could not be posted; nothing pasted");
    pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::whileOwned);
    return false;
  }

  // The target fetches the text only when it handles the paste; restoring
  // before that would make it paste the old contents. Without a request
  // within the timeout the delay since the post has long passed.
  if (pasteboard_->waitForPasteRequest(pasteRequestTimeout, stop)) clock_.sleepFor(restoreDelay, stop);

  // Another application's copy during the window wins over the restore.
  pasteboard_->restore(staging.saved, Pasteboard::RestoreCondition::whileOwned);
  return true;
}

}  // namespace orvane
