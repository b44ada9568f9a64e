// Time of one render of the tray menu from a realistic snapshot: the
// coordinator renders after every lifecycle event and before the menu opens.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "OrvaneApp/Menu/MenuBarController.h"
#include "OrvaneKit/State/AppStateMachine.h"

namespace {

using namespace orvane;

// The application is built on the first call and every later call returns the same object, since
// Qt allows one per process. The platform variable has to be set before that construction, because
// Qt picks its platform plugin then. A DISPLAY that is already set leaves the choice alone.
QApplication& application() {
  // No display is needed to lay out the menu's rows.
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static like the application itself.
  static int argc = 1;
  static char name[] = "MenuRenderBench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// The variant changes two things: its parity switches the agent feature, and it sets the window
// search download fraction. Variant 0 gives agent on and 0.0, variant 1 gives agent off and 0.01.
MenuBarSnapshot realisticSnapshot(int variant) {
  Configuration configuration = Configuration::defaultValue();
  configuration.speechToText.enabled = true;
  configuration.windowSearch.enabled = true;
  configuration.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
  configuration.agent.enabled = variant % 2 == 0;
  AppStateMachine machine(configuration);
  // Both events go in before viewState() is read below, so the snapshot shows the state after
  // launch and engine start.
  machine.reduce(AppStateMachine::Launched{true});
  machine.reduce(AppStateMachine::EngineStartResult{true});
  MenuBarSnapshot snapshot;
  snapshot.viewState = machine.viewState();
  snapshot.version = "0.1.0";
  snapshot.displayName = "Orvane";
  snapshot.startsAtLogin = true;
  snapshot.registeredFeatures = {FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch,
                                 FeatureID::agent};
  snapshot.modelStatuses.insert_or_assign(FeatureID::speechToText, ModelStatus::ready());
  snapshot.modelStatuses.insert_or_assign(FeatureID::windowSearch, ModelStatus::downloading(0.01 * variant));
  snapshot.modelStatuses.insert_or_assign(FeatureID::agent, ModelStatus::notDownloaded());
  snapshot.sttEngineStatuses.insert_or_assign(SpeechBackend::whisperKit, ModelStatus::downloading(0.426));
  snapshot.sttEngineStatuses.insert_or_assign(SpeechBackend::nemotron, ModelStatus::failed("unreachable"));
  snapshot.sttDownloadedBackends = {SpeechBackend::appleSpeechAnalyzer, SpeechBackend::fluidAudio};
  snapshot.missingPermissions[FeatureID::agent] = {Permission::screenRecording};
  snapshot.featureRunStates.insert_or_assign(FeatureID::speechToText, FeatureRunState::running());
  snapshot.featureRunStates.insert_or_assign(FeatureID::windowSearch, FeatureRunState::running());
  snapshot.featureRunStates.insert_or_assign(FeatureID::agent,
                                             FeatureRunState::gated({Permission::screenRecording}));
  return snapshot;
}

void BM_RenderFullMenu(benchmark::State& state) {
  // Qt needs the application before any widget exists, so this comes ahead of the controller.
  application();
  MenuBarController controller;
  // Both snapshots are built before the loop, which keeps their cost out of the timing.
  const MenuBarSnapshot snapshots[] = {realisticSnapshot(0), realisticSnapshot(1)};
  std::size_t i = 0;
  for (auto _ : state) {
    // Alternate two snapshots so every render changes some rows.
    controller.render(snapshots[i++ % 2]);
  }
}
BENCHMARK(BM_RenderFullMenu)->Unit(benchmark::kMicrosecond);

}  // namespace
