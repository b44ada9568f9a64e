/*
 * Checks how the window search feature's descriptor turns a configuration and an app context into
 * a runtime. Each test passes SearchFeature::descriptor a context of stub callbacks, a manually
 * driven executor and a factory that builds the runtime from fakes. The descriptor is then
 * questioned directly, or makeRuntime is called and the result cast back to WindowSearchRuntime to
 * inspect its hooks. Work posted to the executor waits until runPending, so a test can look at the
 * state before and after the main thread's turn.
 */
#include <gtest/gtest.h>

#include <thread>

#include "OrvaneSearchFeature/SearchFeature.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"

namespace orvane {
namespace {

using namespace orvane::test;

// Has the signature the descriptor expects of a runtime factory. The transport factory is ignored
// because the fakes stand in for the inference parts too, while the section is still passed
// through.
std::shared_ptr<WindowSearchRuntime> fakeRuntime(const WindowSearchConfiguration& section,
                                                 const InferenceTransportFactory&) {
  return WindowSearchRuntime::make(section,
                                   {std::make_shared<FakeEnumerator>(), std::make_shared<FakeCapturer>(),
                                    std::make_shared<FakeRecognizer>(), std::make_shared<FakeEmbedder>(),
                                    std::make_shared<FakeDescriber>(), std::make_shared<FakeFocuser>(),
                                    std::make_shared<FakeTabEnumerator>()});
}

// Sets every callback that the wiring test later looks for on the runtime. The picker stub cancels
// and the reacquire stub finds nothing, so neither could lead to a window being focused.
AppFeatureContext contextWithCallbacks(std::shared_ptr<ModelStatusSink> sink) {
  AppFeatureContext context;
  context.statusSink = std::move(sink);
  context.onSearchEvent = [](const WindowSearchEvent&) {};
  context.chooseHit = [](const WindowSearchPickerViewState&, const AppFeatureContext::Thumbnails&, WindowSearchInput,
                         std::stop_token) { return WindowPickerOutcome::cancel(); };
  context.reacquire = [](WindowSearchInput, const std::string&, std::stop_token) { return std::nullopt; };
  context.onTextHotkey = [] {};
  context.onVoiceTrigger = [](MicActivationPolicy::Trigger) {};
  return context;
}

TEST(SearchFeature, DescriptorFollowsTheSection) {
  auto executor = std::make_shared<ManualExecutor>();
  const auto descriptor =
      SearchFeature::descriptor(contextWithCallbacks(std::make_shared<ModelStatusSink>()), executor, fakeRuntime);
  EXPECT_EQ(descriptor.id, FeatureID::windowSearch);
  EXPECT_EQ(descriptor.requiredPermissions, requiredPermissions(FeatureID::windowSearch));
  // One descriptor is asked twice with the flag flipped, so an answer fixed when the descriptor
  // was built would fail one of the two checks.
  Configuration configuration;
  configuration.windowSearch.enabled = false;
  EXPECT_FALSE(descriptor.isEnabled(configuration));
  configuration.windowSearch.enabled = true;
  EXPECT_TRUE(descriptor.isEnabled(configuration));
}

TEST(SearchFeature, RuntimeHasEveryCallbackBeforeItStarts) {
  auto executor = std::make_shared<ManualExecutor>();
  const auto descriptor =
      SearchFeature::descriptor(contextWithCallbacks(std::make_shared<ModelStatusSink>()), executor, fakeRuntime);
  auto runtime = std::dynamic_pointer_cast<WindowSearchRuntime>(descriptor.makeRuntime(Configuration{}));
  ASSERT_NE(runtime, nullptr);
  EXPECT_TRUE(runtime->onModelStatusChanged);
  // The hooks are not all named alike on both sides: onSearchEvent in the context arrives here as
  // onEvent, and onTextHotkey as onTextSearchHotkey.
  EXPECT_TRUE(runtime->onEvent);
  EXPECT_TRUE(runtime->chooseHit);
  EXPECT_TRUE(runtime->reacquire);
  EXPECT_TRUE(runtime->onTextSearchHotkey);
  EXPECT_TRUE(runtime->onVoiceTrigger);
}

TEST(SearchFeature, StatusesReachTheSinkOnTheMainThread) {
  auto executor = std::make_shared<ManualExecutor>();
  auto sink = std::make_shared<ModelStatusSink>();
  std::vector<std::pair<FeatureID, ModelStatus>> received;
  sink->forward = [&](FeatureID id, const ModelStatus& status) { received.emplace_back(id, status); };
  const auto descriptor = SearchFeature::descriptor(contextWithCallbacks(sink), executor, fakeRuntime);
  auto runtime = std::dynamic_pointer_cast<WindowSearchRuntime>(descriptor.makeRuntime(Configuration{}));
  ASSERT_NE(runtime, nullptr);

  // The status is raised off the main thread. Joining first means that a sink called directly on
  // the worker would already have filled the vector when it is checked for emptiness.
  std::jthread worker([&] { runtime->onModelStatusChanged(ModelStatus::notDownloaded()); });
  worker.join();
  EXPECT_TRUE(received.empty());  // nothing until the main thread runs
  EXPECT_EQ(executor->runPending(), 1u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, FeatureID::windowSearch);
  EXPECT_EQ(received[0].second, ModelStatus::notDownloaded());

  sink->forward = nullptr;
  // Raised on the test's own thread this time, and it still goes through the executor: one job
  // runs, finds no forward function, and the count of received statuses stays at 1.
  runtime->onModelStatusChanged(ModelStatus::unknown());
  EXPECT_EQ(executor->runPending(), 1u);  // runs, and drops the status
  EXPECT_EQ(received.size(), 1u);
}

}  // namespace
}  // namespace orvane
