#include "OrvaneApp/AppFeatureContext.h"

#include "OrvaneApp/Backend/DesktopBackend.h"

#include "OrvaneApp/FeatureCallbackLink.h"
#include "OrvanePlatform/PulseAudio/SystemAudioOutputMonitor.h"

namespace orvane {

bool AppFeatureContext::defaultSystemAudioOutputProbe() { return SystemAudioOutputMonitor::isOutputActive(); }

AppFeatureContext AppFeatureContext::make(std::shared_ptr<SttIndicator> indicator,
                                          std::shared_ptr<ModelStatusSink> statusSink,
                                          std::shared_ptr<PulseAudioCapture> capture,
                                          InferenceTransportFactory transportFactory,
                                          TranscriberFactory transcriberFactory, const FeatureCallbackLink& shell,
                                          AudioOutputProbe isSystemAudioOutputActive) {
  return AppFeatureContext{
      .indicator = std::move(indicator),
      .statusSink = std::move(statusSink),
      .capture = std::move(capture),
      .transportFactory = std::move(transportFactory),
      .transcriberFactory = std::move(transcriberFactory),
      .chooseTranscript = shell.chooseTranscript(),
      .onSearchEvent = shell.onSearchEvent(),
      .chooseHit = shell.chooseHit(),
      .reacquire = shell.reacquire(),
      .onTextHotkey = shell.onTextHotkey(),
      .onVoiceTrigger = shell.onVoiceTrigger(),
      .onVoiceCommand = shell.onVoiceCommand(),
      .isSystemAudioOutputActive = std::move(isSystemAudioOutputActive),
  };
}

}  // namespace orvane
