#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "OrvaneApp/ModelStatusSink.h"
#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/STT/MicActivationPolicy.h"
#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/STT/TranscriptGroup.h"
#include "OrvaneApp/Backend/DesktopBackend.h"
#include "OrvaneKit/Session/DesktopServices.h"
#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"
#include "OrvaneKit/Support/OwnWindowsHiding.h"
#include "OrvaneKit/VoiceCommands/VoiceCommand.h"
#include "OrvaneKit/WindowSearch/WindowPickerOutcome.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"
#include "OrvaneKit/WindowSearch/WindowSearchInput.h"
#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"

namespace orvane {

class SttIndicator;
class PulseAudioCapture;
class FeatureCallbackLink;

// The shared services and callbacks the shell hands to every feature. The
// feature provider receives it once at launch; each descriptor builder keeps
// what it needs. Treat it as immutable: copy it freely, to any thread.
//
// Every callback may be invoked from any thread. The shell's callbacks hold the
// shell weakly and move to the main thread before touching it; once the shell
// is gone they do nothing and answer the neutral value: nothing from
// chooseTranscript and reacquire, cancel from chooseHit, false from
// onVoiceCommand.
//
// chooseTranscript, chooseHit, reacquire and onVoiceCommand block until the
// shell answers (possibly after the user has chosen), the caller's stop token
// is triggered or the shell goes; each then returns the neutral value. They
// must never be called on the main thread, which has to run the shell's
// answer: called there they answer the neutral value at once.
struct AppFeatureContext {
  using TranscriberFactory = orvane::TranscriberFactory;
  // (diverging transcripts, engines that gave none) → the chosen text.
  using ChooseTranscript = std::function<std::optional<std::string>(
      const std::vector<TranscriptGroup>&, const std::vector<SpeechToTextConfiguration::Backend>&, std::stop_token)>;
  using SearchEventHandler = std::function<void(const WindowSearchEvent&)>;
  // Thumbnail PNG data by window id.
  using Thumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;
  using ChooseHit = std::function<WindowPickerOutcome(const WindowSearchPickerViewState&, const Thumbnails&,
                                                      WindowSearchInput, std::stop_token)>;
  // (how the query came in, the previous query) → the new query.
  using Reacquire =
      std::function<std::optional<std::string>(WindowSearchInput, const std::string&, std::stop_token)>;
  using TextHotkeyHandler = std::function<void()>;
  using VoiceTriggerHandler = std::function<void(MicActivationPolicy::Trigger)>;
  // True when the command was handled.
  using VoiceCommandHandler = std::function<bool(const VoiceCommand&, std::stop_token)>;
  using AudioOutputProbe = std::function<bool()>;

  // The probe the shell passes: whether the default sound output plays now.
  static bool defaultSystemAudioOutputProbe();

  // The shell's context: its shared objects and factories, and the callbacks
  // of `shell`, which hold it weakly.
  static AppFeatureContext make(std::shared_ptr<SttIndicator> indicator, std::shared_ptr<ModelStatusSink> statusSink,
                                std::shared_ptr<PulseAudioCapture> capture, InferenceTransportFactory transportFactory,
                                TranscriberFactory transcriberFactory, const FeatureCallbackLink& shell,
                                AudioOutputProbe isSystemAudioOutputActive = defaultSystemAudioOutputProbe);

  // The shell's single dictation indicator.
  std::shared_ptr<SttIndicator> indicator;
  // The shell's model-status sink.
  std::shared_ptr<ModelStatusSink> statusSink;
  // The single microphone capture, shared by dictation and voice window search.
  std::shared_ptr<PulseAudioCapture> capture;
  // Model id → transport, or none. Any thread.
  InferenceTransportFactory transportFactory;
  // Any thread.
  TranscriberFactory transcriberFactory;
  // Lets the user pick one of several diverging transcripts.
  ChooseTranscript chooseTranscript;
  // Feeds the live window-search trace.
  SearchEventHandler onSearchEvent;
  // Shows the results picker.
  ChooseHit chooseHit;
  // Asks again for a query, by voice or typed.
  Reacquire reacquire;
  // Starts a typed window search.
  TextHotkeyHandler onTextHotkey;
  // Drives voice window search from its hot key.
  VoiceTriggerHandler onVoiceTrigger;
  // Routes a spoken command.
  VoiceCommandHandler onVoiceCommand;
  // Whether system sound output is playing now. Any thread.
  AudioOutputProbe isSystemAudioOutputActive = defaultSystemAudioOutputProbe;
  // Takes the shell's windows off the screen while a feature captures it; none: nothing is hidden.
  std::shared_ptr<OwnWindowsHiding> ownWindows;
  // The desktop services of the session's backend, from which each feature
  // takes its live implementations.
  DesktopServices desktop = DesktopBackend::current();
};

}  // namespace orvane
