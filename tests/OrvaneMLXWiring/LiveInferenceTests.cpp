#include "OrvaneMLXWiring/LiveInference.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "OrvaneMLX/MLXInferenceTransport.h"

namespace orvane {
namespace {

TEST(LiveInference, TheFactoryAlwaysMakesAnMLXTransport) {
  ::unsetenv("ORVANE_PREFIX_CACHE");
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

}  // namespace
}  // namespace orvane
