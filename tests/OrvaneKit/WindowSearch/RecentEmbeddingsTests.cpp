#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/RecentEmbeddings.h"

namespace orvane {
namespace {

// Gives each text a vector of its length and counts what it was asked;
// texts in `failing` give none.
class CountingEmbedder final : public Embedding {
public:
  int dimensions() const override { return 1; }
  using Embedding::embed;
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    ++asked[text];
    if (failing.contains(text)) return {};
    return {float(text.size())};
  }
  std::map<std::string, int> asked;
  std::map<std::string, bool> failing;
};

TEST(RecentEmbeddings, TheSameTextIsEmbeddedOnceWhileItIsAmongTheLastFew) {
  auto inner = std::make_shared<CountingEmbedder>();
  RecentEmbeddings recent(inner, 2);
  EXPECT_EQ(recent.embed("merge conflicts", {}), std::vector<float>{15});
  EXPECT_EQ(recent.embed("merge conflicts", {}), std::vector<float>{15});
  EXPECT_EQ(inner->asked["merge conflicts"], 1);

  // The least recently used goes first: "merge conflicts" was used after
  // "merge", so "merge" makes way for "conflicts".
  recent.embed("merge", {});
  recent.embed("merge conflicts", {});
  recent.embed("conflicts", {});
  recent.embed("merge conflicts", {});
  recent.embed("merge", {});
  EXPECT_EQ(inner->asked["merge conflicts"], 1);
  EXPECT_EQ(inner->asked["merge"], 2);
  EXPECT_EQ(inner->asked["conflicts"], 1);
  EXPECT_EQ(recent.dimensions(), 1);
}

TEST(RecentEmbeddings, NoVectorAndAStoppedCallAreAskedAgain) {
  auto inner = std::make_shared<CountingEmbedder>();
  RecentEmbeddings recent(inner);
  inner->failing["flaky"] = true;
  EXPECT_TRUE(recent.embed("flaky", {}).empty());
  inner->failing.erase("flaky");
  EXPECT_EQ(recent.embed("flaky", {}), std::vector<float>{5});
  EXPECT_EQ(inner->asked["flaky"], 2);

  std::stop_source stop;
  stop.request_stop();
  recent.embed("stopped", stop.get_token());
  EXPECT_EQ(recent.embed("stopped", {}), std::vector<float>{7});
  EXPECT_EQ(inner->asked["stopped"], 2);
}

}  // namespace
}  // namespace orvane
