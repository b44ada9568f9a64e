/*
 * Checks that RegistryAssembly::make turns a configuration and an optional feature set into a
 * registry with the matching model rows, and that probing a row yields its status and its size on
 * disk. Each test builds its own registry, looks models up by descriptor id and compares the
 * ModelInfo it gets back. Disk results come from a file tree reached through XDG_DATA_HOME,
 * endpoint results from a loopback HTTP server. The environment, the tree and the server's
 * handlers have to be in place before a probe runs.
 */
#include "OrvaneKit/Features/RegistryAssembly.h"

#include <gtest/gtest.h>

#include <chrono>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "tests/OrvaneKit/Features/ModelsTreeFixture.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<ModelDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) out.push_back(d.id);
  return out;
}

// Returns a copy of the first match. An id that is absent gives nullopt, so the caller can assert
// on it before it reads any field.
std::optional<ModelInfo> infoOf(const std::vector<ModelInfo>& infos, std::string_view id) {
  for (const auto& info : infos) {
    if (info.descriptor.id == id) return info;
  }
  return std::nullopt;
}

TEST(RegistryAssemblyTest, RegistersTheCatalogueOfTheRegisteredFeatures) {
  const auto& config = Configuration::defaultValue();
  EXPECT_EQ(RegistryAssembly::make(config, std::nullopt)->all(), ModelCatalog::descriptors(config));

  // Leaving out the agent feature must remove both the planner and the grounding rows, not just
  // one of them.
  const std::set<FeatureID> noAgent{FeatureID::speechToText, FeatureID::windowSearch};
  const auto registry = RegistryAssembly::make(config, noAgent);
  EXPECT_EQ(registry->all(), ModelCatalog::descriptors(config, noAgent));
  EXPECT_TRUE(registry->descriptors(ModelModality::planner).empty());
  EXPECT_TRUE(registry->descriptors(ModelModality::grounding).empty());
  EXPECT_EQ(registry->timeout(), std::chrono::seconds(2));

  // An empty set is not the same as nullopt: nullopt gave the full catalogue above, while an empty
  // set registers nothing.
  EXPECT_TRUE(RegistryAssembly::make(config, std::set<FeatureID>{})->all().empty());
}

TEST(RegistryAssemblyTest, ProbesTheDiskOfTheModelsDirectory) {
  test::ModelsTree tree;
  tree.file("orvane/models/models--argmaxinc--whisper/blobs/a", 85'000'000);
  tree.file("orvane/models/locate-anything-q8_0/locate-anything-q8_0.gguf", 3'150'000'000);
  // The live assembly reads the models directory from the environment.
  test::ScopedEnv dataHome("XDG_DATA_HOME", tree.root().c_str());

  // No directory is passed here, so the scoped variable above must already be set and must stay in
  // scope until the probes are done.
  const auto registry = RegistryAssembly::make(Configuration::defaultValue(), std::nullopt);
  const auto infos = registry->probeAll();
  // Compares the ids as ordered lists, so a row that is missing, repeated or out of place stops
  // the test before single rows are looked up.
  ASSERT_EQ(ids([&] {
              std::vector<ModelDescriptor> out;
              for (const auto& info : infos) out.push_back(info.descriptor);
              return out;
            }()),
            ids(registry->all()));
  struct Case {
    const char* id;
    ModelStatus status;
    // Needs 64 bits: the 3,150,000,000 bytes of the grounding model do not fit in a signed 32-bit
    // integer.
    std::int64_t bytes;
  };
  // Only the two models with a file in the tree report bytes. A row can be ready with 0 bytes, as
  // stt.appleSpeechAnalyzer is, so a size of 0 alone does not mean that a model is not downloaded.
  const std::vector<Case> cases = {
      {"stt.appleSpeechAnalyzer", ModelStatus::ready(), 0},
      {"stt.whisperKit", ModelStatus::ready(), 85'000'000},
      {"stt.fluidAudio", ModelStatus::notDownloaded(), 0},
      {"vlm.ocrOnly", ModelStatus::ready(), 0},
      {"vlm.mlx", ModelStatus::notDownloaded(), 0},
      // No endpoint is set: failed without any request.
      {"stt.api", ModelStatus::failed("no endpoint"), 0},
      {"planner.api", ModelStatus::failed("no endpoint"), 0},
      {"grounding.plannerVLM", ModelStatus::ready(), 0},
      {"grounding.locateanything:brevik/locate-anything.cpp-gguf:locate-anything-q8_0.gguf", ModelStatus::ready(),
       3'150'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto info = infoOf(infos, c.id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, c.status);
    EXPECT_EQ(info->onDiskBytes, c.bytes);
  }
}

TEST(RegistryAssemblyTest, SystemRowsAreReadyWithoutAModelsDirectory) {
  const auto registry = RegistryAssembly::make(Configuration::defaultValue(), std::nullopt,
                                               "/nonexistent/orvane-test/models", nullptr);
  // The same three ids are ready with 0 bytes in the disk test. Here the directory does not exist
  // at all, which must not turn them into notDownloaded or failed.
  for (const char* id : {"stt.appleSpeechAnalyzer", "vlm.ocrOnly", "grounding.plannerVLM"}) {
    auto info = registry->probe(id);
    ASSERT_TRUE(info) << id;
    EXPECT_EQ(info->status, ModelStatus::ready()) << id;
  }
}

TEST(RegistryAssemblyTest, EndpointsAreProbedByOneGetOverLoopback) {
  test::LoopbackHTTPServer http;
  http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  http.server().Get("/locked", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  http.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  // Holds the request open until the server is told to stop, so the client sees an accepted
  // connection with no answer. The handler captures http by reference and relies on it outliving
  // the request.
  http.server().Get("/stalled", [&](const httplib::Request&, httplib::Response& res) {
    http.waitForStop();
    res.status = 200;
  });
  ASSERT_TRUE(http.start());
  // Nothing listens on this port, so the connection itself fails, unlike the routes above, which
  // do answer.
  const auto refused = "http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort()) + "/v1";

  struct Case {
    std::string url;
    ModelStatus status;
  };
  // An answer of 404 or 401 still proves that a server is there, so it counts as ready. A 503 is
  // reported just like a refused connection.
  const std::vector<Case> cases = {
      {http.url("/missing"), ModelStatus::ready()},
      {http.url("/locked"), ModelStatus::ready()},
      {http.url("/broken"), ModelStatus::failed("unreachable")},
      {refused, ModelStatus::failed("unreachable")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Configuration config = Configuration::defaultValue();
    config.speechToText.backend = SpeechBackend::localAPI;
    config.speechToText.api = APIEndpointConfig{c.url, "", "whisper"};
    // Registers speech to text alone; its localAPI backend points at the URL of this row, which is
    // what the stt.api probe then requests.
    const auto registry = RegistryAssembly::make(config, std::set<FeatureID>{FeatureID::speechToText});
    auto info = registry->probe("stt.api");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, c.status);
    EXPECT_EQ(info->onDiskBytes, 0);
  }

  // A server that accepts but never answers is given up on at the 2 s limit.
  Configuration config = Configuration::defaultValue();
  config.agent.vlmPlanner.backend = PlannerBackend::localAPI;
  config.agent.vlmPlanner.api = APIEndpointConfig{http.url("/stalled"), "", "planner"};
  const auto registry = RegistryAssembly::make(config, std::set<FeatureID>{FeatureID::agent});
  // The steady clock cannot jump when the system time is changed, so the two bounds below measure
  // real waiting.
  const auto start = std::chrono::steady_clock::now();
  auto info = registry->probe("planner.api");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status.kind(), ModelStatus::Kind::failed);
  // The request limit and the registry's limit are both 2 s; either may end it.
  EXPECT_TRUE(info->status.reason() == "unreachable" || info->status.reason() == "probe timeout")
      << info->status.reason();
  // The lower bound allows 100 ms of slack under the 2 s limit and shows that the probe did wait.
  // The upper bound fails if the two 2 s limits ran one after the other, since 2 + 2 = 4.
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 4s);
  // Stops the server only after the checks, since the stalled handler is waiting for exactly this.
  http.stop();
}

}  // namespace
}  // namespace orvane
