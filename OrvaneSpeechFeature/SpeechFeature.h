#pragma once

#include <functional>
#include <memory>
#include <string>

#include "OrvaneApp/AppFeatureContext.h"
#include "OrvaneKit/Dictation/SttRuntime.h"
#include "OrvaneKit/Features/FeatureDescriptor.h"
#include "OrvaneKit/Support/Executor.h"

namespace orvane {

// Presents dictation to the feature host and wires its runtime to the shell's
// shared capture, indicator, status sink, chooser and command router.
struct SpeechFeature {
  SpeechFeature() = delete;

  // The text inserter for the section's strategy and terminal list; the live
  // one by default (the clipboard through Qt and an XTest Ctrl+V, AT-SPI, XTest
  // typing). Called on the main thread when the runtime is made and on the
  // runtime's queue when those settings change.
  using InserterMaker = std::function<std::shared_ptr<TextInserting>(const SpeechToTextConfiguration&)>;
  // The hot-key event tap; an XInput tap of keys and clicks by default.
  using TapMaker = std::function<std::shared_ptr<EventTapping>()>;

  // The descriptor: id speechToText, Accessibility and Microphone, enabled
  // by the section's flag. makeRuntime (main thread) builds a fresh tap,
  // inserter and SttRuntime over the context's capture and factory; every
  // notification of the runtime is posted to `mainThread` and never waited
  // for.
  static FeatureDescriptor descriptor(const AppFeatureContext& context, std::shared_ptr<Executor> mainThread,
                                      InserterMaker makeInserter = {}, TapMaker makeTap = {});

  // The engine STTFactory makes for the same arguments.
  static std::shared_ptr<Transcribing> makeTranscriber(SpeechBackend backend, const APIEndpointConfig& api);

  static constexpr double injectionFailedNoticeSeconds = 2.4;
  static constexpr double longestNoticeSeconds = 8;
  // How long a notice stays: the short time, more for a long text.
  static double noticeSeconds(const std::string& notice);
};

}  // namespace orvane
