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
  // Each call of many texts, by the texts it was given, and where it went.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop) override {
    calls.push_back({texts, false});
    return Embedding::embed(texts, stop);
  }
  std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override {
    calls.push_back({texts, true});
    return Embedding::embed(texts, stop);
  }
  std::map<std::string, int> asked;
  std::map<std::string, bool> failing;
  struct Call {
    std::vector<std::string> texts;
    bool onSpareCores = false;
  };
  std::vector<Call> calls;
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

// Many texts at once: the kept ones come from memory, the others go to the
// embedder in one call, each once however often it is asked, and are kept
// for later; a text that gave no vector is asked again next time.
TEST(RecentEmbeddings, ManyTextsAskTheEmbedderOnceForThoseNotKept) {
  auto inner = std::make_shared<CountingEmbedder>();
  RecentEmbeddings recent(inner);
  recent.embed("backup", {});
  inner->failing["flaky"] = true;
  const auto vectors = recent.embedOnSpareCores({"photos", "backup", "flaky", "photos", "disk"}, {});
  EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{6}, {6}, {}, {6}, {4}}));
  ASSERT_EQ(inner->calls.size(), 1u);
  EXPECT_EQ(inner->calls[0].texts, (std::vector<std::string>{"photos", "flaky", "disk"}));
  EXPECT_TRUE(inner->calls[0].onSpareCores);
  EXPECT_EQ(inner->asked["backup"], 1);

  inner->failing.erase("flaky");
  EXPECT_EQ(recent.embed(std::vector<std::string>{"disk", "flaky", "photos"}, {}),
            (std::vector<std::vector<float>>{{4}, {5}, {6}}));
  ASSERT_EQ(inner->calls.size(), 2u);
  EXPECT_EQ(inner->calls[1].texts, std::vector<std::string>{"flaky"});
  EXPECT_FALSE(inner->calls[1].onSpareCores);
  // All kept now: no call at all.
  recent.embed(std::vector<std::string>{"flaky", "disk"}, {});
  EXPECT_EQ(inner->calls.size(), 2u);
}

}  // namespace
}  // namespace orvane
