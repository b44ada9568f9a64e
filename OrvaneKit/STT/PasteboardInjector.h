#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/TextInserting.h"
#include "OrvaneKit/Support/Clock.h"

namespace orvane {

// Puts a transcript into the focused application by the configured strategy:
//   pasteAndRestore  on the clipboard, a synthetic paste, then the clipboard
//                    as it was (unless another application copied meanwhile)
//   accessibility    the focused element's selection replaced through
//                    accessibility; where nothing focused takes text that
//                    way (a terminal), typed as key events; else
//                    paste-and-restore
//   clipboardOnly    left on the clipboard; nothing is typed
// X11 pastes asynchronously: the target asks for the text only when it
// handles the paste, so the restore waits for that request (then 0.12 s), or
// 1 s when no request comes. Callers insert one text at a time.
class PasteboardInjector final : public TextInserting {
public:
  static constexpr std::chrono::milliseconds restoreDelay{120};
  static constexpr std::chrono::milliseconds pasteRequestTimeout{1000};

  PasteboardInjector(InjectStrategy strategy, std::shared_ptr<Pasteboard> pasteboard,
                     std::shared_ptr<PasteKeystrokePosting> poster, std::shared_ptr<FocusedTextSetting> focusedText,
                     std::shared_ptr<KeystrokeTyping> typist = nullptr, const Clock& clock = Clock::system());

  bool insert(const std::string& text, std::stop_token stop) override;

  InjectStrategy strategy() const { return strategy_; }

private:
  bool pasteAndRestore(const std::string& text, std::stop_token stop);

  InjectStrategy strategy_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<PasteKeystrokePosting> poster_;
  std::shared_ptr<FocusedTextSetting> focusedText_;
  std::shared_ptr<KeystrokeTyping> typist_;
  const Clock& clock_;
};

}  // namespace orvane
