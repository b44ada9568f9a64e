/*
 * Runs an AppCoordinator inside CoordinatorHarness and checks model selection, endpoint changes,
 * deletion, downloads and the status tables. Calls start the work, background results land while
 * the harness pumps, and outcomes are read from the configuration, the harness's call log and
 * captured log lines. The log capture is opened after the harness is built, so its counts leave
 * out start-up. Where a test proves that something did not happen, it first waits for the work to
 * settle, or the check would pass too early.
 */
#include "OrvaneApp/AppCoordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

#include "OrvaneKit/Models/ModelStorage.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::CoordinatorHarness;
using SM = AppStateMachine;
namespace fs = std::filesystem;

// A speech backend whose endpoint is not configured: the reconcile moves it to
// the system recogniser, so a reconcile that is applied is seen.
Configuration unconfiguredRemoteSpeech() {
  Configuration c;
  c.speechToText.backend = SpeechBackend::remoteAPI;
  return c;
}

// Counts whole-line matches; a line that merely contains the text does not count.
int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(AppCoordinatorModels, OfTwoReconcilesOnlyTheSecondSends) {
  CoordinatorHarness h(unconfiguredRemoteSpeech());
  test::LogCapture logs;
  // Nothing is pumped between the two calls, so the second overtakes the first before its result
  // can be applied.
  h->reconcileModelSelection("first");
  h->reconcileModelSelection("launch");
  ASSERT_TRUE(h.pumpUntil([&] { return h->isReconcileSettled(); }));
  // One more pump after settling gives a late send from the first reconcile the chance to show up
  // in the counts.
  h.pump();
  EXPECT_EQ(h->currentConfiguration().speechToText.backend, SpeechBackend::appleSpeechAnalyzer);
  auto app = logs.messages("app");
  EXPECT_EQ(count(app, "model selection reconciled: launch"), 1);
  EXPECT_EQ(count(app, "model selection reconciled: first"), 0);
  auto perf = logs.messages("perf");
  // rfind with position 0 matches at the start of the line alone, so whatever follows the prefix
  // is ignored.
  EXPECT_EQ(std::count_if(perf.begin(), perf.end(),
                          [](const std::string& l) { return l.rfind("send(configReconciled) render", 0) == 0; }),
            1);
}

TEST(AppCoordinatorModels, AReconcileWhoseProbeEndsAfterAChangeSendsNothing) {
  test::LoopbackHTTPServer server;
  std::promise<void> reached;
  std::atomic<bool> reachedOnce{false};
  std::promise<void> release;
  // A shared future, because several requests may wait on the same release.
  auto released = release.get_future().share();
  server.server().Get("/v1", [&](const httplib::Request&, httplib::Response& response) {
    // Setting a promise twice throws, so the exchange lets the first request alone signal it.
    if (!reachedOnce.exchange(true)) reached.set_value();
    // The wait is bounded so that a test that fails before the release does not leave the handler
    // blocked for good.
    released.wait_for(5s);
    response.status = 200;
  });
  ASSERT_TRUE(server.start());
  Configuration configuration = unconfiguredRemoteSpeech();
  // Gives the reconcile an endpoint to probe, which holds it open. Speech stays unconfigured, so
  // applying the result would move its backend and be noticed.
  configuration.windowSearch.api.baseURL = server.baseURL() + "/v1";
  configuration.windowSearch.api.model = "m";
  CoordinatorHarness h(configuration);
  test::LogCapture logs;
  h->reconcileModelSelection("launch");
  // Waits until the request is inside the handler, so the change below surely falls during the
  // probe.
  ASSERT_EQ(reached.get_future().wait_for(10s), std::future_status::ready) << "the probe never came";
  // The user changes something while the probe is out.
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.resizeEnabled = false; })});
  release.set_value();
  ASSERT_TRUE(h.pumpUntil([&] { return h->isReconcileSettled(); }));
  h.pump();
  // The backend the reconcile would have replaced is still there, and the user's change was not
  // overwritten by the older configuration it started from.
  EXPECT_EQ(h->currentConfiguration().speechToText.backend, SpeechBackend::remoteAPI);
  EXPECT_FALSE(h->currentConfiguration().resizeEnabled);
  EXPECT_TRUE(logs.messages("app").empty());
  // The coordinator goes down before the server, so nothing of its own is still calling an
  // endpoint that has closed.
  h->shutdown();
  server.stop();
}

TEST(AppCoordinatorModels, SetEndpointTable) {
  struct Case {
    std::string name;
    ModelModality modality;
    std::string baseURL;
    bool stored;
    std::string logged;  // the refusal line, when refused
  };
  const std::string refusal = "rejected insecure API endpoint (cleartext http to a non-loopback host): ";
  const std::vector<Case> cases = {
      {"plain http on the local network", ModelModality::vision, "http://192.168.1.20/v1", false,
       refusal + "http://192.168.1.20"},
      {"user info and query never logged", ModelModality::speechToText, "http://user:pw@10.0.0.2:8080/v1?key=x", false,
       refusal + "http://10.0.0.2:8080"},
      {"http to 127.0.0.1", ModelModality::speechToText, "http://127.0.0.1:1234/v1", true, ""},
      {"http to localhost", ModelModality::vision, "http://localhost/v1", true, ""},
      {"http to [::1]", ModelModality::planner, "http://[::1]:9000/v1", true, ""},
      {"https anywhere", ModelModality::vision, "https://models.example.com/v1", true, ""},
      {"empty", ModelModality::planner, "", true, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new harness for each row, so the save count starts at zero and no earlier endpoint is left
    // in the configuration.
    CoordinatorHarness h;
    test::LogCapture logs;
    const Configuration before = h->currentConfiguration();
    APIEndpointConfig endpoint{row.baseURL, "sk-secret", "model-a"};
    EXPECT_EQ(h->setEndpoint(row.modality, endpoint), row.stored);
    if (!row.stored) {
      // Compares the whole list, so a second line in this category would fail as well.
      EXPECT_EQ(logs.messages("app"), std::vector<std::string>{row.logged});
      EXPECT_EQ(h->currentConfiguration(), before);
      EXPECT_EQ(h.log.count("save"), 0);
      // Goes through the records of every captured category, since the password or query could
      // leak somewhere other than the refusal line.
      for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("pw"), std::string::npos);
        EXPECT_EQ(record.message.find("key=x"), std::string::npos);
      }
      continue;
    }
    const Configuration after = h->currentConfiguration();
    // The last branch stands for the planner; grounding has no row in the table and is checked
    // after the loop.
    const APIEndpointConfig& stored = row.modality == ModelModality::speechToText ? after.speechToText.api
                                      : row.modality == ModelModality::vision     ? after.windowSearch.api
                                                                                  : after.agent.vlmPlanner.api;
    EXPECT_EQ(stored.baseURL, row.baseURL);
    EXPECT_EQ(stored.model, "model-a");
    EXPECT_EQ(h.log.count("save"), 1);
  }
  // Grounding has no endpoint of its own: the event goes out, nothing changes.
  CoordinatorHarness h;
  const Configuration before = h->currentConfiguration();
  EXPECT_TRUE(h->setEndpoint(ModelModality::grounding, APIEndpointConfig{"https://x.example/v1", "", "m"}));
  // The save shows that the event went through the state machine even though the configuration
  // comes out equal.
  EXPECT_EQ(h.log.count("save"), 1);
  EXPECT_EQ(h->currentConfiguration(), before);
}

// Starts each test with speech-to-text running, because a resync is seen as a "speechToText apply"
// entry in the call log.
struct ModelFilesTest : ::testing::Test {
  void SetUp() override {
    // Permissions are granted before the launch, and the feature is enabled after it, so that it
    // can start.
    h.permissions->set({Permission::accessibility, Permission::microphone});
    h->send(SM::Launched{true});
    h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.speechToText.enabled = true; })});
    h.pump();
    ASSERT_TRUE(h->featureHost().isRunning(FeatureID::speechToText));
    // Drops the entries made by starting the feature, so the tests count their own applies from
    // zero.
    h.log.clear();
  }
  static void writeFile(const fs::path& file, std::size_t bytes) {
    // The stream is a temporary and closes at the end of the statement, so the full size is on
    // disk when this returns.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
  }
  CoordinatorHarness h;
};

TEST_F(ModelFilesTest, DeletingAModelFreesItsBytesAndResyncs) {
  const fs::path models = ModelStorage::directory();
  // The directory name is the repository name with its slash written as "--" after "models--",
  // which is how the id passed to deleteModel finds it. The second model is there to show that its
  // neighbour is left alone.
  writeFile(models / "models--Hcompany--Holo-3.1-4B" / "blobs" / "weights", 1234);
  writeFile(models / "models--other--Kept" / "blobs" / "weights", 99);
  std::optional<ModelDeletion::Result> result;
  h->deleteModel("planner.mlx:Hcompany/Holo-3.1-4B", [&](ModelDeletion::Result r) { result = r; });
  ASSERT_TRUE(h.pumpUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->freedBytes, 1234);
  EXPECT_EQ(result->removedDirectories, 1);
  EXPECT_FALSE(fs::exists(models / "models--Hcompany--Holo-3.1-4B"));
  EXPECT_TRUE(fs::exists(models / "models--other--Kept"));
  EXPECT_EQ(h.log.count("speechToText apply"), 1);

  // No files of its own: zero, at once, and no resync.
  h.log.clear();
  result.reset();
  h->deleteModel("stt.api", [&](ModelDeletion::Result r) { result = r; });
  // Asserted without pumping: with nothing to delete, the callback has already run when
  // deleteModel returns.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, ModelDeletion::Result{});
  h.pump();
  EXPECT_EQ(h.log.count("speechToText apply"), 0);
}

// A transport whose preparation writes into the models directory, or waits for
// a stop and lingers a moment before it returns.
class WritingTransport final : public InferenceTransport {
public:
  // Keeps a reference to the log, so the log must outlive every transport; the test declares it
  // before the harness.
  WritingTransport(std::string repo, test::CallLog& log, bool waitForStop)
      : repo_(std::move(repo)), log_(log), waitForStop_(waitForStop) {}
  std::string label() const override { return "writing"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest&, std::stop_token) override {
    return std::unexpected(TransportError{});
  }
  bool prepare(std::stop_token stop) override {
    // Logged before the wait, so the test can tell when the first download is really inside
    // prepare.
    log_.add("prepare " + repo_ + (waitForStop_ ? " (waits)" : ""));
    if (waitForStop_) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(2ms);
      // Lingers after the stop so that a second download that did not wait would log its prepare
      // before "returned" and break the expected order.
      std::this_thread::sleep_for(300ms);
      log_.add("returned " + repo_);
      return false;
    }
    // Opening a stream does not create directories, so the test makes the models directory
    // beforehand.
    std::ofstream(ModelStorage::directory() / "downloaded.bin", std::ios::binary) << std::string(1000, 'x');
    return true;
  }

private:
  std::string repo_;
  test::CallLog& log_;
  bool waitForStop_;
};

TEST(AppCoordinatorModels, ASuccessfulDownloadResyncsOnceAndASecondDownloadWaitsForTheCancelledFirst) {
  test::CallLog transports;
  std::atomic<int> made{0};
  test::CoordinatorOptions options;
  options.transportFactory = [&](const std::string& repo) -> std::shared_ptr<InferenceTransport> {
    // The first transport made waits for its stop; every later one writes.
    return std::make_shared<WritingTransport>(repo, transports, made.fetch_add(1) == 0);
  };
  CoordinatorHarness h({}, options);
  h.permissions->set({Permission::accessibility, Permission::microphone});
  h->send(SM::Launched{true});
  h->send(SM::ConfigChanged{h->config([](Configuration& c) { c.speechToText.enabled = true; })});
  h.pump();
  fs::create_directories(ModelStorage::directory());
  h.log.clear();

  std::vector<std::optional<double>> progress;
  std::optional<bool> first, second;
  auto a = h->downloadModel("planner.mlx:acme/model", [&](std::optional<double> p) { progress.push_back(p); },
                            [&](bool ok, const std::string&) { first = ok; });
  // Zero is the id given back when no download starts, as the unknown id below shows.
  ASSERT_NE(a, 0u);
  ASSERT_TRUE(h.pumpUntil([&] { return transports.count("prepare acme/model (waits)") == 1; }));
  // The first transport is still inside prepare here, so the next request for the same repository
  // arrives while the cancelled one is winding down.
  h->cancelDownload(a);
  h->downloadModel("planner.mlx:acme/model", {}, [&](bool ok, const std::string&) { second = ok; });
  ASSERT_TRUE(h.pumpUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_FALSE(*first);
  EXPECT_TRUE(*second);
  // "returned" between the two prepares proves that the downloads did not overlap.
  EXPECT_EQ(transports.calls(), (std::vector<std::string>{"prepare acme/model (waits)", "returned acme/model",
                                                          "prepare acme/model"}));
  ASSERT_FALSE(progress.empty());
  // The first report carries no fraction: the download has begun but its share is not known yet.
  EXPECT_EQ(progress[0], std::nullopt);
  h.pump();
  // One feature-host apply, for the successful download only.
  EXPECT_EQ(h.log.count("speechToText apply"), 1);

  // An id the catalogue does not know: false at once.
  std::optional<bool> unknown;
  // The callback has run by the time the call returns, so no pump is needed before checking it.
  EXPECT_EQ(h->downloadModel("vlm.api", {}, [&](bool ok, const std::string&) { unknown = ok; }), 0u);
  EXPECT_EQ(unknown, false);
}

TEST(AppCoordinatorModels, StatusReportsLandInTheTablesAndRender) {
  CoordinatorHarness h;
  test::LogCapture logs;
  // Each of the two reports changes a table and renders once, which gives the two menu builds
  // counted below.
  h->modelStatusChanged(FeatureID::windowSearch, ModelStatus::downloading(0.5));
  h->sttEngineStatusChanged(SpeechBackend::whisperKit, ModelStatus::ready());
  EXPECT_EQ(h->modelStatuses().at(FeatureID::windowSearch), ModelStatus::downloading(0.5));
  EXPECT_EQ(h->sttEngineStatuses().at(SpeechBackend::whisperKit), ModelStatus::ready());
  auto perf = logs.messages("perf");
  EXPECT_EQ(std::count_if(perf.begin(), perf.end(),
                          [](const std::string& l) { return l.rfind("render menu-build", 0) == 0; }),
            2);
  // A refresh keeps the live downloading state over the disk's view.
  h->refreshModelStatuses();
  h.pump();
  // More than one entry means the refresh has merged its results, so the check on the downloading
  // state is not made too early.
  ASSERT_TRUE(h.pumpUntil([&] { return h->modelStatuses().size() > 1; }, 5s));
  EXPECT_EQ(h->modelStatuses().at(FeatureID::windowSearch), ModelStatus::downloading(0.5));
  h->refreshSttDownloadedState();
  ASSERT_TRUE(h.pumpUntil([&] { return !h->sttDownloadedBackends().empty(); }, 5s));
  EXPECT_TRUE(h->sttDownloadedBackends().contains(SpeechBackend::appleSpeechAnalyzer));
  // Reporting this engine as ready above filled the status table, not the downloaded set, which
  // comes from the scan.
  EXPECT_FALSE(h->sttDownloadedBackends().contains(SpeechBackend::whisperKit));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(AppCoordinatorModels, ARefreshThatChangesNoTableDoesNotRender) {
  test::CoordinatorHarness h;
  // The first resync fills both tables, so the second one has something equal to compare with.
  h->resyncRuntimesAfterModelChange();
  ASSERT_TRUE(h.pumpUntil([&] { return !h->sttDownloadedBackends().empty() && !h->modelStatuses().empty(); }, 5s));
  h.pump();
  // Opened after the first round, whose renders are expected and must not be counted.
  test::LogCapture logs;
  h->resyncRuntimesAfterModelChange();
  // Both scans come back with what the tables hold already.
  ASSERT_TRUE(h.pumpUntil([&] { return h->pendingBackgroundTasks() == 0; }, 5s));
  auto perf = logs.messages("perf");
  EXPECT_EQ(std::count_if(perf.begin(), perf.end(),
                          [](const std::string& l) { return l.rfind("render menu-build", 0) == 0; }),
            0);
}

}  // namespace
}  // namespace orvane
