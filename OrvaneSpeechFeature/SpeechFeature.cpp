#include "OrvaneSpeechFeature/SpeechFeature.h"

#include <algorithm>
#include <mutex>

#include "OrvaneApp/SttIndicator/SttIndicator.h"
#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/FeatureID.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/ATSPI/AtspiFocusedTextSetter.h"
#include "OrvanePlatform/PulseAudio/AudioInputDeviceMonitor.h"
#include "OrvanePlatform/PulseAudio/PulseAudioCapture.h"
#include "OrvaneSTT/STTFactory.h"

namespace orvane {

std::shared_ptr<Transcribing> SpeechFeature::makeTranscriber(SpeechBackend backend, const APIEndpointConfig& api) {
  return STTFactory::make(backend, api);
}

double SpeechFeature::noticeSeconds(const std::string& notice) {
  // Long enough to read the whole text, at some fifteen characters a second.
  return std::clamp(static_cast<double>(notice.size()) / 15.0, injectionFailedNoticeSeconds, longestNoticeSeconds);
}

FeatureDescriptor SpeechFeature::descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                            InserterMaker makeInserter, TapMaker makeTap) {
  const DesktopServices& desktop = context.desktop;
  if (!makeInserter && desktop.makePasteboard && desktop.makePastePoster) {
    // One set of desktop services for every inserter: a change of strategy
    // replaces only the injector (on the runtime's queue), never the
    // clipboard, whose window belongs to the main thread. They are made with
    // the first inserter, so a launch with dictation off opens no clipboard
    // (under sway a connection and a thread of its own).
    struct Parts {
      std::once_flag made;
      std::shared_ptr<Pasteboard> pasteboard;
      std::shared_ptr<PasteKeystrokePosting> poster;
      std::shared_ptr<AtspiFocusedTextSetter> focusedText;
      std::shared_ptr<KeystrokeTyping> typist;
      std::shared_ptr<FocusedWindowReading> focusedWindow;
      // The previous dictation stays known across a restart of the feature
      // (a microphone that came back), so the next one still joins it.
      std::shared_ptr<PasteboardInjector::History> history = std::make_shared<PasteboardInjector::History>();
    };
    auto parts = std::make_shared<Parts>();
    makeInserter = [parts, desktop, mainThread](const SpeechToTextConfiguration& speech) -> std::shared_ptr<TextInserting> {
      std::call_once(parts->made, [&] {
        parts->pasteboard = desktop.makePasteboard(*mainThread);
        parts->poster = desktop.makePastePoster();
        parts->focusedText = std::make_shared<AtspiFocusedTextSetter>();
        parts->typist = desktop.makeKeystrokeTyper ? desktop.makeKeystrokeTyper() : nullptr;
        parts->focusedWindow = desktop.makeFocusedWindowReader ? desktop.makeFocusedWindowReader() : nullptr;
      });
      return std::make_shared<PasteboardInjector>(speech.injectStrategy, parts->pasteboard, parts->poster,
                                                  parts->focusedText, parts->typist, parts->focusedWindow,
                                                  speech.terminalWindowClasses, parts->history);
    };
  }
  if (!makeTap && desktop.makeEventTap) {
    makeTap = [makeEventTap = desktop.makeEventTap] { return makeEventTap(EventKinds::keyboardAndClicks); };
  }
  FeatureDescriptor descriptor;
  descriptor.id = FeatureID::speechToText;
  descriptor.requiredPermissions = requiredPermissions(FeatureID::speechToText);
  descriptor.isEnabled = [](const Configuration& configuration) { return configuration.speechToText.enabled; };
  descriptor.makeRuntime = [context, mainThread, makeInserter, makeTap](const Configuration& configuration) {
    const SpeechToTextConfiguration& speech = configuration.speechToText;
    // Without a hot-key tap or a way to insert text on this desktop there is no dictation.
    if (!makeTap || !makeInserter) return std::shared_ptr<FeatureRuntime>();
    SttRuntime::Services services;
    services.tap = makeTap();
    services.capture = context.capture;
    services.transcriberFactory = context.transcriberFactory;
    services.makeInserter = makeInserter;
    services.isSystemAudioOutputActive = context.isSystemAudioOutputActive;
    services.isDefaultInputBluetooth = &AudioInputDeviceMonitor::isDefaultInputBluetooth;
    auto runtime = SttRuntime::make(speech, std::move(services));

    if (context.chooseTranscript) {
      runtime->chooseTranscript = [choose = context.chooseTranscript](const std::vector<TranscriptGroup>& groups,
                                                                      const std::vector<SpeechBackend>& missing) {
        return choose(groups, missing, {});
      };
    }
    if (context.onVoiceCommand) {
      runtime->onVoiceCommand = [route = context.onVoiceCommand](const VoiceCommand& command) {
        return route(command, {});
      };
    }

    // Each notification becomes its own job on the main thread.
    auto post = [mainThread](std::function<void()> job) {
      if (mainThread) mainThread->post(std::move(job));
    };
    runtime->onInjectionFailed = [context, post] {
      post([context] {
        if (context.indicator) {
          context.indicator->flashNotice("Couldn't type the dictated text", injectionFailedNoticeSeconds);
        }
      });
    };
    runtime->onEngineFailed = [context, post](const std::string& notice) {
      post([context, notice] {
        if (context.indicator) context.indicator->flashNotice(notice, noticeSeconds(notice));
        // The tray keeps the whole text for a later look.
        if (context.statusSink && context.statusSink->forwardNotice) context.statusSink->forwardNotice(notice);
      });
    };
    runtime->onLiveInfoChanged = [context, post](const SttLiveInfo& info) {
      post([context, info] {
        if (context.indicator) context.indicator->update(info);
      });
    };
    runtime->onModelStatusChanged = [context, post](const ModelStatus& status) {
      post([context, status] {
        if (context.statusSink && context.statusSink->forward) {
          context.statusSink->forward(FeatureID::speechToText, status);
        }
        if (context.indicator) context.indicator->updateModelStatus(status);
      });
    };
    runtime->onEngineModelStatusChanged = [context, post](SpeechBackend backend, const ModelStatus& status) {
      post([context, backend, status] {
        if (context.statusSink && context.statusSink->forwardSttEngine) {
          context.statusSink->forwardSttEngine(backend, status);
        }
      });
    };
    runtime->onEngineRaceChanged = [context, post](SpeechBackend backend, const EngineRaceState& state) {
      post([context, backend, state] {
        if (context.indicator) context.indicator->updateEngineRace(backend, state);
      });
    };
    return std::static_pointer_cast<FeatureRuntime>(runtime);
  };
  return descriptor;
}

}  // namespace orvane
