/*
 * Exercises the checks that give a model row its status, from the single probes up to the registry
 * that runs them. DiskProbe judges a row by the bytes found under its disk key, ReachabilityProbe
 * by whether its endpoint answers, and CurlHTTPReachability is the live check behind the latter,
 * run here against a loopback server. ModelRegistry picks a probe by the row's category, runs it
 * under a time limit and caches the result by id. Its tests use small lambdas as probes, so that
 * order, timeouts and locking can be watched without disk or network.
 */
#include "OrvaneKit/Features/CurlHTTPReachability.h"
#include "OrvaneKit/Features/ModelRegistry.h"
#include "OrvaneKit/Features/ReachabilityProbe.h"
#include "OrvaneKit/Models/DiskProbe.h"

#include "ModelsTreeFixture.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <algorithm>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::ModelsTree;

// A row judged by its files: it has no endpoint, and the key leads to its folder. Name and
// modality are fixed, so even an id such as vlm.mlx sits on a speech row here; the tests vary the
// category instead.
ModelDescriptor diskRow(std::string id, std::optional<std::string> key, std::int64_t expected,
                        BackendCategory category = BackendCategory::coreML) {
  return ModelDescriptor{std::move(id), "Row", ModelModality::speechToText, category, expected, std::nullopt,
                         std::move(key)};
}

// The counterpart for endpoint rows. It has no disk key and an expected size of 0, so the endpoint
// is what a probe has to go by; nullopt means that none is set.
ModelDescriptor apiRow(std::string id, std::optional<std::string> endpoint,
                       ModelModality modality = ModelModality::planner) {
  return ModelDescriptor{std::move(id), "API", modality, BackendCategory::localAPI, 0, std::move(endpoint),
                         std::nullopt};
}

// --- DiskProbe --------------------------------------------------------------

TEST(DiskProbe, SystemRowsAreReadyWithoutADirectory) {
  // The path does not exist, so a ready answer shows that the system category settles the result
  // without the folder.
  const std::filesystem::path missing = "/nonexistent/orvane-test/models";
  for (const char* id : {"stt.appleSpeechAnalyzer", "vlm.ocrOnly", "grounding.plannerVLM"}) {
    const auto row = diskRow(id, std::nullopt, 0, BackendCategory::system);
    EXPECT_EQ(DiskProbe::probe(row, missing), (ModelInfo{row, ModelStatus::ready(), 0})) << id;
  }
}

TEST(DiskProbe, RowsWithoutAKeyAreNotDownloaded) {
  ModelsTree tree;
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The root is a usable folder and the category is not system, so the answer comes from the
    // key.
    const auto row = diskRow("vlm.mlx", key, 100, BackendCategory::mlx);
    EXPECT_EQ(DiskProbe::probe(row, tree.root()), (ModelInfo{row, ModelStatus::notDownloaded(), 0}));
  }
}

TEST(DiskProbe, AModelsFolderThatCannotBeUsedFailsItsRowsWithThePathAndTheReason) {
  ModelsTree tree;
  // A plain file takes the place of the models folder. The expected message is built from the path
  // returned here, because the status text names it.
  const auto plain = tree.file("models", 10);
  const auto row = diskRow("stt.whisperKit", "whisper", 150'000'000);
  const std::string why = "The models folder " + plain.string() + " cannot be used: it is not a folder";
  EXPECT_EQ(DiskProbe::probe(row, plain), (ModelInfo{row, ModelStatus::failed(why), 0}));
  // Rows that do not live in the folder are judged as before.
  const auto system = diskRow("stt.apple", "", 0, BackendCategory::system);
  EXPECT_EQ(DiskProbe::probe(system, plain).status, ModelStatus::ready());
}

TEST(DiskProbe, ReadyFromHalfTheExpectedSize) {
  ModelsTree tree;
  const auto row = diskRow("stt.whisperKit", "whisper", 150'000'000);
  // Half of 150'000'000 is 75'000'000 and the bound is inclusive, so 74'999'999 bytes are one too
  // few. The bytes found are reported either way. The key "whisper" finds the folder
  // models--org--whisper below hub.
  tree.file("hub/models--org--whisper/blobs/a", 74'999'999);
  EXPECT_EQ(DiskProbe::probe(row, tree.root()), (ModelInfo{row, ModelStatus::notDownloaded(), 74'999'999}));
  // The same path again, so the file is replaced: the probe then reports 75'000'000 and not the
  // sum of both.
  tree.file("hub/models--org--whisper/blobs/a", 75'000'000);
  EXPECT_EQ(DiskProbe::probe(row, tree.root()), (ModelInfo{row, ModelStatus::ready(), 75'000'000}));
  // Odd sizes: the half is truncated.
  EXPECT_TRUE(DiskProbe::isDownloaded("whisper", 150'000'001, tree.root()));
  // With 75'000'000 bytes on disk, 150'000'001 / 2 truncates to exactly that and passes, while
  // 150'000'002 / 2 is 75'000'001 and does not.
  EXPECT_FALSE(DiskProbe::isDownloaded("whisper", 150'000'002, tree.root()));
  // Nothing on disk matches this key, and an expected size of 0 does not make up for it.
  EXPECT_FALSE(DiskProbe::isDownloaded("locate", 0, tree.root()));
}

TEST(DiskProbe, AnUnfinishedDownloadIsNotReadyButShowsItsBytes) {
  ModelsTree tree;
  const auto row = diskRow("stt.fluidAudio", "parakeet", 650'000'000);
  tree.file("hub/models--org--parakeet/blobs/done", 600'000'000);
  // The finished 600'000'000 bytes are well over half of 650'000'000, so it is this file that
  // holds the status back. It still adds its 10'000'000 to the reported size.
  tree.file("hub/models--org--parakeet/blobs/next.incomplete", 10'000'000);
  EXPECT_EQ(DiskProbe::probe(row, tree.root()), (ModelInfo{row, ModelStatus::notDownloaded(), 610'000'000}));
}

TEST(DiskProbe, NoExpectedSizeNeedsAnyBytes) {
  ModelsTree tree;
  // Half of 0 is 0, which a bare size comparison would accept with nothing on disk. The steps
  // below go from no folder over an empty one to a single byte, and the row turns ready at the
  // last.
  const auto row = diskRow("planner.mlx:org/custom", "custom", 0, BackendCategory::mlx);
  EXPECT_EQ(DiskProbe::probe(row, tree.root()).status, ModelStatus::notDownloaded());
  tree.folder("hub/models--org--custom/blobs");
  EXPECT_EQ(DiskProbe::probe(row, tree.root()).status, ModelStatus::notDownloaded());
  tree.file("hub/models--org--custom/blobs/x", 1);
  EXPECT_EQ(DiskProbe::probe(row, tree.root()), (ModelInfo{row, ModelStatus::ready(), 1}));
}

// --- ReachabilityProbe over a scripted reachability ---------------------------

class ScriptedReachability final : public HTTPReachability {
public:
  explicit ScriptedReachability(bool answer) : answer_(answer) {}
  bool reachable(const std::string& url, std::stop_token) override {
    // The list is guarded so that the check can run on another thread than the one reading it.
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return answer_;
  }
  std::vector<std::string> urls() const {
    // The copy is made under the lock; a reference would be read after the lock is gone.
    std::lock_guard lock(mutex_);
    return urls_;
  }

private:
  bool answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

TEST(ReachabilityProbe, StatusesFromTheCheck) {
  auto up = std::make_shared<ScriptedReachability>(true);
  auto down = std::make_shared<ScriptedReachability>(false);
  const auto row = apiRow("planner.api", "http://127.0.0.1:1/v1");
  // The probe shares ownership of the check, so up can still be asked for its URLs once the
  // temporary probe is gone.
  EXPECT_EQ(ReachabilityProbe(up).probe(row), (ModelInfo{row, ModelStatus::ready(), 0}));
  EXPECT_EQ(ReachabilityProbe(down).probe(row), (ModelInfo{row, ModelStatus::failed("unreachable"), 0}));
  EXPECT_EQ(up->urls(), (std::vector<std::string>{"http://127.0.0.1:1/v1"}));

  const auto noEndpoint = apiRow("stt.api", std::nullopt);
  // This check would answer true, so the failure comes from the missing endpoint.
  EXPECT_EQ(ReachabilityProbe(up).probe(noEndpoint), (ModelInfo{noEndpoint, ModelStatus::failed("no endpoint"), 0}));
  EXPECT_EQ(up->urls().size(), 1u);  // no request for a row without endpoint
}

// --- CurlHTTPReachability against a loopback server ---------------------------

class CurlReachabilityTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto& server = http.server();
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("up", "text/plain"); });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server.Get("/error", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      // Following this redirect would leave the test server for https on port 1. The redirect
      // answer itself has to count.
      res.set_redirect("https://127.0.0.1:1/elsewhere");
    });
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Holds the answer back until TearDown stops the server, so the client's limit or its stop
      // token has to end the check.
      http.waitForStop();
      res.set_content("late", "text/plain");
    });
    // Headers at once, then a body that never ends: the check must not wait for it.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // Sends one byte, then waits up to 50 ms for the server to stop. Returning true keeps the
        // stream open; false after a stop lets the handler finish, so stopping the server does not
        // hang on it.
        sink.write("x", 1);
        return !http.waitForStop(50ms);
      });
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      // The logger runs on the server's threads while the test may be reading the list.
      std::lock_guard lock(mutex);
      requests.push_back(req.method + " " + req.path);
    });
    // Started after the routes are registered, so no request can arrive before its handler exists.
    ASSERT_TRUE(http.start());
  }

  // The server's threads use the members below: stop it before they go.
  void TearDown() override { http.stop(); }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  // The server logs a request after it has sent the answer, so the client can
  // be ahead of the log by a moment.
  std::vector<std::string> seenOnce(size_t count) {
    // Polls every 5 ms for at most 2 seconds, then returns whatever has been logged. A list that
    // is still too short is not reported here but shows up in the caller's comparison.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (seen().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return seen();
  }

  LoopbackHTTPServer http;
  std::mutex mutex;
  std::vector<std::string> requests;
  CurlHTTPReachability reachability;
};

TEST_F(CurlReachabilityTest, AnyAnswerBelow500CountsAsReachable) {
  EXPECT_TRUE(reachability.reachable(http.url("/ok"), {}));
  EXPECT_TRUE(reachability.reachable(http.url("/missing"), {}));
  EXPECT_TRUE(reachability.reachable(http.url("/moved"), {}));  // not followed
  // A 404 still proves that a server is answering, whereas 500 and 503 count as unreachable
  // although an answer came.
  EXPECT_FALSE(reachability.reachable(http.url("/busy"), {}));
  EXPECT_FALSE(reachability.reachable(http.url("/error"), {}));
  // One GET to the URL itself each time, nothing added to the path.
  // Each check may land on another server thread, so the log's order is free.
  auto requests = seenOnce(5);
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /busy", "GET /error", "GET /missing", "GET /moved", "GET /ok"}));
}

TEST_F(CurlReachabilityTest, ABodyIsNotRead) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(reachability.reachable(http.url("/endless"), {}));
  // The bound lies below the two-second limit, so a check that went on reading until its timeout
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(CurlReachabilityTest, RefusedConnectionIsUnreachable) {
  const auto url = "http://127.0.0.1:" + std::to_string(LoopbackHTTPServer::closedPort()) + "/v1";
  EXPECT_FALSE(reachability.reachable(url, {}));
  // Another scheme and a text that is no URL give false like a refused connection, without an
  // exception.
  EXPECT_FALSE(reachability.reachable("ftp://127.0.0.1/", {}));
  EXPECT_FALSE(reachability.reachable("not a url", {}));
}

TEST_F(CurlReachabilityTest, AStalledServerHitsTheTwoSecondLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reachability.reachable(http.url("/stall"), {}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the check really waited instead of giving up at once; the upper one
  // leaves 1.5 seconds of slack over the limit.
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 3500ms);
}

TEST_F(CurlReachabilityTest, StopEndsTheCheckEarly) {
  std::stop_source stop;
  // Declared after stop, so it is destroyed first and joins while stop still exists.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // A 10 second limit keeps the timeout out of the way: a return within 1.5 seconds has to come
  // from the stop requested at 200 ms.
  CurlHTTPReachability patient(10s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(patient.reachable(http.url("/stall"), stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(CurlReachabilityTest, ProbeOverTheLiveCheck) {
  ReachabilityProbe probe(std::make_shared<CurlHTTPReachability>());
  const auto up = apiRow("vlm.api", http.url("/missing"), ModelModality::vision);
  const auto down = apiRow("vlm.api", http.url("/busy"), ModelModality::vision);
  // The threshold of the live check carries through to the row: 404 becomes ready, 503 becomes
  // failed.
  EXPECT_EQ(probe.probe(up).status, ModelStatus::ready());
  EXPECT_EQ(probe.probe(down).status, ModelStatus::failed("unreachable"));
}

// --- ModelRegistry ------------------------------------------------------------

ModelProbe fixedProbe(ModelStatus status, std::int64_t bytes = 0) {
  // Status and bytes are captured by copy, because the lambda outlives this call. It can ignore
  // the stop token since it answers at once.
  return [status, bytes](const ModelDescriptor& d, std::stop_token) { return ModelInfo{d, status, bytes}; };
}

TEST(ModelRegistry, RegisteringAnIdAgainKeepsItsPlace) {
  ModelRegistry registry(2s);
  registry.registerDescriptors({diskRow("a", "ka", 1), diskRow("b", "kb", 2)});
  // Key, size and modality change while the id stays. The row is replaced at index 0 instead of
  // being appended, and the modality filter follows the new value, moving it from speech to
  // vision.
  auto updated = diskRow("a", "ka2", 3);
  updated.modality = ModelModality::vision;
  registry.registerDescriptor(updated);
  const auto all = registry.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], updated);
  EXPECT_EQ(all[1].id, "b");
  EXPECT_EQ(registry.descriptors(ModelModality::vision), std::vector<ModelDescriptor>{updated});
  EXPECT_EQ(registry.descriptors(ModelModality::speechToText).size(), 1u);
  EXPECT_TRUE(registry.descriptors(ModelModality::grounding).empty());
}

TEST(ModelRegistry, ProbeCachesAndAnswersOnlyForRegisteredIds) {
  ModelRegistry registry(2s);
  // Probes are registered by category, so this one serves the whisperKit row but not the system
  // row.
  registry.setProbe(fixedProbe(ModelStatus::ready(), 42), BackendCategory::coreML);
  registry.registerDescriptor(diskRow("stt.whisperKit", "whisper", 1));
  registry.registerDescriptor(diskRow("vlm.ocrOnly", std::nullopt, 0, BackendCategory::system));

  EXPECT_FALSE(registry.probe("stt.nothing"));
  EXPECT_FALSE(registry.cached("stt.nothing"));
  // Registering a row does not probe it, and cached() just looks without starting a probe.
  EXPECT_FALSE(registry.cached("stt.whisperKit"));

  const auto info = registry.probe("stt.whisperKit");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, ModelStatus::ready());
  EXPECT_EQ(info->onDiskBytes, 42);
  EXPECT_EQ(registry.cached("stt.whisperKit"), info);

  // No probe serves `system` here: unknown, and cached as such.
  const auto unknown = registry.probe("vlm.ocrOnly");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, ModelStatus::unknown());
  EXPECT_EQ(registry.cached("vlm.ocrOnly"), unknown);
}

TEST(ModelRegistry, ASlowProbeTimesOut) {
  ModelRegistry registry(100ms);
  // The probe writes this through a reference, so it must have ended before the test function
  // returns.
  std::atomic<bool> sawStop = false;
  registry.setProbe(
      [&](const ModelDescriptor& d, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        sawStop = true;
        return ModelInfo{d, ModelStatus::ready(), 0};
      },
      BackendCategory::localAPI);
  const auto row = apiRow("planner.api", "http://127.0.0.1:1/");
  registry.registerDescriptor(row);
  const auto start = std::chrono::steady_clock::now();
  // The limit is 100 ms. The lambda goes on to return ready after the stop, but that late value is
  // dropped, and the timeout is what gets returned and cached.
  const auto info = registry.probe("planner.api");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(info, (ModelInfo{row, ModelStatus::failed("probe timeout"), 0}));
  EXPECT_EQ(registry.cached("planner.api"), info);
  // The late probe was told to stop, and had ended before probe() returned.
  EXPECT_TRUE(sawStop);
}

TEST(ModelRegistry, ProbeAllRunsOneAfterAnotherInOrder) {
  ModelRegistry registry(2s);
  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  std::mutex mutex;
  std::vector<std::string> calls;
  registry.setProbe(
      [&](const ModelDescriptor& d, std::stop_token) {
        // Counts the probes inside this lambda, and mostAtOnce keeps the peak. The 5 ms pause
        // widens the window in which an overlapping probe would be noticed.
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::this_thread::sleep_for(5ms);
        {
          std::lock_guard lock(mutex);
          calls.push_back(d.id);
        }
        --running;
        return ModelInfo{d, ModelStatus::notDownloaded(), 0};
      },
      BackendCategory::coreML);
  registry.setProbe(fixedProbe(ModelStatus::ready()), BackendCategory::system);
  registry.registerDescriptors({diskRow("c", "kc", 1), diskRow("s", std::nullopt, 0, BackendCategory::system),
                                diskRow("a", "ka", 1), diskRow("b", "kb", 1)});
  const auto infos = registry.probeAll();
  std::vector<std::string> ids;
  for (const auto& info : infos) ids.push_back(info.descriptor.id);
  // Results come in the order of registration, neither sorted by id nor grouped by category. The
  // list of calls lacks "s" because the system row goes to the fixed probe, which records nothing.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "s", "a", "b"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(infos[1].status, ModelStatus::ready());
}

TEST(ModelRegistry, ProbeAllOfAnEmptyRegistryIsEmpty) {
  ModelRegistry registry(2s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry.probeAll().empty());
  // With no rows there is nothing to wait for, so the 2 second limit must not show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(ModelRegistry, ReplaceCatalogKeepsProbesAndCache) {
  ModelRegistry registry(2s);
  registry.setProbe(fixedProbe(ModelStatus::ready()), BackendCategory::coreML);
  registry.registerDescriptor(diskRow("old", "k", 1));
  ASSERT_TRUE(registry.probe("old"));
  registry.replaceCatalog({diskRow("new", "k", 1)});
  EXPECT_EQ(registry.all().size(), 1u);
  EXPECT_EQ(registry.all()[0].id, "new");
  // Cache and catalogue are separate. The earlier result can still be looked up by its id, but a
  // fresh probe needs a registered row and so gives nothing for "old". The row "new" is served by
  // the probe set before the swap.
  EXPECT_TRUE(registry.cached("old"));
  EXPECT_FALSE(registry.probe("old"));
  EXPECT_EQ(registry.probe("new")->status, ModelStatus::ready());
}

TEST(ModelRegistry, StaysUsableWhileAProbeWaits) {
  ModelRegistry registry(5s);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  registry.setProbe(
      [&](const ModelDescriptor& d, std::stop_token) {
        // A promise can be set just once, so this probe may run a single time in the test; a
        // second run would throw.
        entered.set_value();
        released.wait();
        return ModelInfo{d, ModelStatus::ready(), 0};
      },
      BackendCategory::localAPI);
  registry.registerDescriptor(apiRow("planner.api", "http://127.0.0.1:1/"));
  std::jthread prober([&] { registry.probe("planner.api"); });
  // Waits until the probe is inside its lambda. Without this the calls below could finish before
  // it started and would prove nothing about the lock.
  entered.get_future().wait();
  // These would deadlock if the probe held the registry's lock.
  registry.registerDescriptor(diskRow("x", "kx", 1));
  EXPECT_EQ(registry.all().size(), 2u);
  // The probe has not returned yet, so there is no result to cache.
  EXPECT_FALSE(registry.cached("planner.api"));
  release.set_value();
  // Releasing the probe is not enough: the result is stored on the prober's side afterwards, so
  // the cache is read after the join.
  prober.join();
  EXPECT_EQ(registry.cached("planner.api")->status, ModelStatus::ready());
}

TEST(ModelRegistry, ConcurrentUseFromManyThreads) {
  ModelRegistry registry(2s);
  registry.setProbe(fixedProbe(ModelStatus::ready()), BackendCategory::coreML);
  {
    // The jthreads join at the end of the inner block, so the checks below see the registry at
    // rest.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&registry, t] {
        for (int i = 0; i < 50; ++i) {
          // Eight threads share 20 ids. A thread runs through 50 consecutive numbers, enough to
          // reach all 20, and thread 1 starts at 50 % 20 = 10. The same id is thus registered and
          // probed from several threads, and since registering again replaces the row, 20 rows
          // remain after 400 calls.
          const std::string id = "m" + std::to_string((t * 50 + i) % 20);
          registry.registerDescriptor(diskRow(id, "k", 1));
          registry.probe(id);
          registry.cached(id);
          registry.all();
        }
      });
    }
  }
  EXPECT_EQ(registry.all().size(), 20u);
  for (const auto& d : registry.all()) EXPECT_EQ(registry.cached(d.id)->status, ModelStatus::ready());
}

TEST(ModelRegistry, WithTimeoutReturnsTheFirstAnswer) {
  // The arguments are the limit, the fallback and the work, then optionally an outer stop token.
  // Work that finishes in time supplies the result.
  EXPECT_EQ(ModelRegistry::withTimeout<int>(1s, -1, [](std::stop_token) { return 7; }), 7);
  // The work ends by returning 7, but only after the stop, so the caller gets the fallback.
  EXPECT_EQ(ModelRegistry::withTimeout<int>(
                20ms, -1,
                [](std::stop_token stop) {
                  while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                  return 7;
                }),
            -1);
  std::stop_source outer;
  // Requested before the call begins. The work has to see this through its own token and not wait
  // for the 10 second limit, and the fallback wins over its late 7.
  outer.request_stop();
  EXPECT_EQ(ModelRegistry::withTimeout<int>(
                10s, -1,
                [](std::stop_token stop) {
                  while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                  return 7;
                },
                outer.get_token()),
            -1);
}

}  // namespace
}  // namespace orvane
