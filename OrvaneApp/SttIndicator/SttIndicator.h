#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QString>

#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/EngineRaceState.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/SttLiveInfo.h"

class QWidget;

namespace orvane {

class SttIndicatorWindow;

// The dictation heads-up display: a dark rounded panel centred under the top
// of the work area, with a pulsing orb, a title with a running timer, the
// engine and its model status, the microphone, a detail line and, when
// several engines race, one row per engine. It also shows short notices.
//
// A pure view: it never reads configuration and never calls back. The window
// never takes focus and lets every click through. Main thread only; its
// timers hold the window weakly.
class SttIndicator {
public:
  static constexpr int width = 420;

  SttIndicator();
  ~SttIndicator();
  SttIndicator(const SttIndicator&) = delete;
  SttIndicator& operator=(const SttIndicator&) = delete;

  // Applies a snapshot unless its seq is not 0 and not above the last one
  // applied; an idle snapshot hides the panel.
  void update(const SttLiveInfo& info);
  // Hides the panel and forgets the session.
  void hide();
  // Shows `text` alone for `duration` seconds, unless a session is on screen.
  void flashNotice(const std::string& text, double duration);
  // Records one engine's state in the current race.
  void updateEngineRace(SpeechBackend backend, const EngineRaceState& state);
  // Records the active engine's model status for the subtitle.
  void updateModelStatus(const ModelStatus& status);

  // What is on screen, for tests and diagnostics.
  QWidget* window() const;
  bool isVisible() const;
  QString title() const;
  QString subtitle() const;
  QString device() const;
  QString detail() const;
  // The texts of the rows laid out, top to bottom, title first.
  std::vector<QString> rows() const;
  QColor orbColor() const;
  bool isPulsing() const;
  int contentHeight() const;
  // How often the labels were laid out since the indicator was made.
  int layoutCount() const;

private:
  SttIndicatorWindow* window_;  // owned; deleted with the indicator
};

}  // namespace orvane
