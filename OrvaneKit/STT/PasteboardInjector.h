#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneKit/STT/Pasteboard.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/TerminalWindows.h"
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
// A terminal (see terminalInput) gets its own paste chord, or the text typed
// as keys, for it reads Ctrl+V as a control character.
// X11 pastes asynchronously: the target asks for the text only when it
// handles the paste, so the restore waits for that request (then 0.12 s).
// When no request comes within 1 s the paste may not have landed: the
// transcript stays on the clipboard for the user to paste by hand.
// The transcript joins the text before the caret as typed text would (see
// joinedAfter): read from the focused element where it shows its text, else
// taken from the previous insertion into the same window.
// Callers insert one text at a time.
class PasteboardInjector final : public TextInserting {
public:
  static constexpr std::chrono::milliseconds restoreDelay{120};
  static constexpr std::chrono::milliseconds pasteRequestTimeout{1000};

  // The previous insertion and the window it went into (0: unknown), shared
  // by the injectors that follow one another (a new strategy, a restart).
  struct History {
    std::mutex lock;
    std::optional<std::pair<std::uint64_t, std::string>> last;
  };

  PasteboardInjector(InjectStrategy strategy, std::shared_ptr<Pasteboard> pasteboard,
                     std::shared_ptr<PasteKeystrokePosting> poster, std::shared_ptr<FocusedTextSetting> focusedText,
                     std::shared_ptr<KeystrokeTyping> typist = nullptr,
                     std::shared_ptr<FocusedWindowReading> focusedWindow = nullptr,
                     std::vector<std::string> extraTerminalClasses = {}, std::shared_ptr<History> history = nullptr,
                     const Clock& clock = Clock::system());

  bool insert(const std::string& text, std::stop_token stop) override;

  InjectStrategy strategy() const { return strategy_; }

private:
  bool pasteAndRestore(const std::string& text, PasteChord chord, std::stop_token stop);
  // Types into a terminal that has no paste chord for the clipboard; the
  // transcript is left on the clipboard when typing fails.
  bool typeIntoTerminal(const std::string& text, std::stop_token stop);
  // The transcript with what joins it to the text before the caret.
  // Keeps what went into the window, for the next dictation's join.
  void remember(const std::string& inserted, const std::optional<FocusedWindow>& window);
  // Puts the joined text in by the strategy; whether it went in.
  bool insertJoined(const std::string& text, std::optional<TerminalInput> terminal, PasteChord chord,
                    std::stop_token stop);
  std::string joined(const std::string& text, const std::optional<FocusedWindow>& window);

  InjectStrategy strategy_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<PasteKeystrokePosting> poster_;
  std::shared_ptr<FocusedTextSetting> focusedText_;
  std::shared_ptr<KeystrokeTyping> typist_;
  std::shared_ptr<FocusedWindowReading> focusedWindow_;
  std::vector<std::string> extraTerminalClasses_;
  std::shared_ptr<History> history_;
  const Clock& clock_;
};

}  // namespace orvane
