/*
 * Makes transports through the live factory and checks their type, how they take up
 * ORVANE_PREFIX_CACHE and how a model without a GGUF build is refused. The tests change
 * environment variables of the whole process, so they must not run side by side within one.
 */
#include "OrvaneMLXWiring/LiveInference.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "OrvaneMLX/MLXInferenceTransport.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

TEST(LiveInference, TheFactoryAlwaysMakesAnMLXTransport) {
  ::unsetenv("ORVANE_PREFIX_CACHE");
  // Making a transport does not judge the id: even an empty or malformed one is kept as given.
  for (const char* id : {"mlx-community/LFM2-VL-450M-8bit", "someone/custom", "", "not a repo id"}) {
    auto transport = LiveInference::mlxTransportFactory()(id);
    ASSERT_NE(transport, nullptr) << id;
    EXPECT_EQ(transport->label(), "mlx") << id;
    auto* local = dynamic_cast<MLXInferenceTransport*>(transport.get());
    ASSERT_NE(local, nullptr) << id;
    EXPECT_EQ(local->modelID(), id);
    EXPECT_FALSE(local->prefixCacheEnabled());
  }
  ::setenv("ORVANE_PREFIX_CACHE", "1", 1);
  auto cached = LiveInference::mlxTransportFactory()("someone/custom");
  EXPECT_TRUE(dynamic_cast<MLXInferenceTransport&>(*cached).prefixCacheEnabled());
  ::unsetenv("ORVANE_PREFIX_CACHE");
}

TEST(LiveInference, ACatalogueModelWithoutAGGUFBuildFailsToPrepare) {
  // Nothing is downloaded for it: the runtime refuses before the hub is asked.
  test::ScratchFolder data;
  ::setenv("XDG_DATA_HOME", data.root().c_str(), 1);
  test::LogCapture logs;
  auto transport = LiveInference::mlxTransportFactory()("mlx-community/gemma-4-12B-4bit");
  EXPECT_FALSE(transport->prepare({}));
  EXPECT_FALSE(transport->isAvailable({}));
  // Two calls fail above, but the reason is logged once.
  EXPECT_EQ(logs.count("MLX load failed: no GGUF build of mlx-community/gemma-4-12B-4bit is known on Linux"), 1u);
  // XDG_DATA_HOME points at the scratch folder, so a download would have left its traces here.
  EXPECT_FALSE(std::filesystem::exists(data / "orvane/models/hub"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvane
