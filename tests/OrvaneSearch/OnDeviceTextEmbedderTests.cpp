#include <gtest/gtest.h>

#include "OrvaneSearch/OnDeviceTextEmbedder.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

// What the fake models were asked, shared by every instance a factory made.
struct ModelLog {
  std::mutex mutex;
  int created = 0;
  std::atomic<int> destroyed{0};
  std::vector<int> embeddedBy;  // instance number per text, in call order
  std::set<int> failingLoads;   // instance numbers whose load fails
  bool assets = true;
  std::string identity;  // every instance's
  std::atomic<int> concurrentUse{0};
  std::atomic<bool> overlapped{false};
  // Per call of tokenVectorsOfBatchShared: the instance, the threads it was
  // given and the texts.
  struct SharedCall {
    int instance = 0;
    int threads = 0;
    std::vector<std::string> texts;
    bool operator==(const SharedCall&) const = default;
  };
  std::vector<SharedCall> sharedCalls;
  // How often an instance let go of its work space.
  std::atomic<int> workSpacesReleased{0};
};

// Token vectors a text's length and first byte determine, so each text has
// its own vector.
std::vector<std::vector<float>> tokensOf(const std::string& text) {
  const float a = static_cast<float>(text.size());
  const float b = static_cast<float>(static_cast<unsigned char>(text[0]));
  return {{a, b, 1}, {a + 2, b, 3}};
}

class FakeContextualModel final : public ContextualEmbeddingModel {
 public:
  FakeContextualModel(std::shared_ptr<ModelLog> log, int number,
                      std::function<std::vector<std::vector<float>>(const std::string&)> tokens)
      : log_(std::move(log)), number_(number), tokens_(std::move(tokens)) {}
  ~FakeContextualModel() override { ++log_->destroyed; }
  std::string engineName() const override { return "FakeContextual"; }
  std::string identity() const override { return log_->identity; }
  int dimension() const override { return 3; }
  bool hasAvailableAssets() override { return log_->assets; }
  std::expected<void, std::string> load() override {
    std::lock_guard lock(log_->mutex);
    if (log_->failingLoads.contains(number_)) return std::unexpected("weights unreadable");
    return {};
  }
  std::expected<std::vector<std::vector<float>>, std::string> tokenVectors(const std::string& text) override {
    if (log_->concurrentUse.fetch_add(1) != 0) log_->overlapped = true;
    {
      std::lock_guard lock(log_->mutex);
      log_->embeddedBy.push_back(number_);
    }
    auto result = tokens_(text);
    log_->concurrentUse.fetch_sub(1);
    return result;
  }
  std::vector<std::expected<std::vector<std::vector<float>>, std::string>> tokenVectorsOfBatchShared(
      const std::vector<std::string>& texts, int threads) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->sharedCalls.push_back({number_, threads, texts});
    }
    return tokenVectorsOfBatch(texts);
  }
  void releaseWorkSpace() override { ++log_->workSpacesReleased; }

 private:
  std::shared_ptr<ModelLog> log_;
  int number_;
  std::function<std::vector<std::vector<float>>(const std::string&)> tokens_;
};

class FakeSentenceModel final : public SentenceEmbeddingModel {
 public:
  std::string engineName() const override { return "FakeSentence"; }
  int dimension() const override { return 4; }
  std::optional<std::vector<double>> vector(const std::string& text) override {
    if (text == "unknown") return std::nullopt;
    return std::vector<double>{0.25, 0.5, 0.75, 1.0};
  }
};

OnDeviceTextEmbedder::Models contextualModels(
    std::shared_ptr<ModelLog> log,
    std::function<std::vector<std::vector<float>>(const std::string&)> tokens = tokensOf) {
  OnDeviceTextEmbedder::Models models;
  models.contextual = [log, tokens](const std::string&) -> std::unique_ptr<ContextualEmbeddingModel> {
    std::lock_guard lock(log->mutex);
    return std::make_unique<FakeContextualModel>(log, log->created++, tokens);
  };
  return models;
}

std::vector<float> meanOf(const std::string& text) { return meanPooled(tokensOf(text), 3); }

TEST(OnDeviceTextEmbedder, PoolSizes) {
  struct Case {
    std::optional<int> requested;
    int processors;
    int slots;
  };
  const Case cases[] = {{std::nullopt, 1, 1}, {std::nullopt, 2, 1}, {std::nullopt, 5, 4},
                        {std::nullopt, 16, 4}, {8, 16, 8},          {0, 16, 1}, {-3, 4, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(OnDeviceTextEmbedder::poolSize(c.requested, c.processors), c.slots)
        << c.requested.value_or(-99) << " on " << c.processors;
  }
  EXPECT_EQ(OnDeviceTextEmbedder("en", {}, 8).slotCount(), 8u);
}

TEST(OnDeviceTextEmbedder, SlotsAreLeasedInTurnAndBlankTextsTakeNone) {
  auto log = std::make_shared<ModelLog>();
  OnDeviceTextEmbedder embedder("en", contextualModels(log), 4);
  EXPECT_EQ(embedder.dimensions(), 3);  // the plan's own instance is number 0
  EXPECT_TRUE(embedder.embed(" \n\t ", {}).empty());
  EXPECT_TRUE(embedder.embed("\u00A0\u2028", {}).empty());
  for (const char* text : {"a", "b", "c", "d", "e"}) EXPECT_EQ(embedder.embed(text, {}), meanOf(text));
  // Slots 0, 1, 2, 3, 0 hold instances 1, 2, 3, 4.
  EXPECT_EQ(log->embeddedBy, (std::vector<int>{1, 2, 3, 4, 1}));

  // A batch: one slot (the next in turn), one result per text in order, []
  // for the blank one; the texts are trimmed first.
  log->embeddedBy.clear();
  auto batch = embedder.embed(std::vector<std::string>{"  first", "\n", "second  ", "third"}, {});
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0], meanOf("first"));
  EXPECT_TRUE(batch[1].empty());
  EXPECT_EQ(batch[2], meanOf("second"));
  EXPECT_EQ(batch[3], meanOf("third"));
  EXPECT_EQ(log->embeddedBy, (std::vector<int>{2, 2, 2}));
  // An empty batch still takes its turn (slot 2), so the next text goes to
  // slot 3.
  EXPECT_TRUE(embedder.embed(std::vector<std::string>{}, {}).empty());
  log->embeddedBy.clear();
  embedder.embed("next", {});
  EXPECT_EQ(log->embeddedBy, (std::vector<int>{4}));
}

TEST(OnDeviceTextEmbedder, ALargeBatchIsSharedWithTheFreeSlotsAndNeverWaitsForABusyOne) {
  // One caller sits on slot 0 inside the model until released; meanwhile a
  // batch leased to slot 1 is read by slots 1 to 3 only, in order.
  auto log = std::make_shared<ModelLog>();
  std::atomic<bool> holding{false}, release{false};
  auto tokens = [&](const std::string& text) {
    if (text == "hold") {
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return tokensOf(text);
  };
  OnDeviceTextEmbedder embedder("en", contextualModels(log, tokens), 4);
  EXPECT_EQ(embedder.dimensions(), 3);
  std::vector<float> held;
  std::jthread holder([&] { held = embedder.embed("hold", {}); });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(std::string(1, char('a' + i % 26)) + std::string(std::size_t(i), 'x'));
  texts[9] = " ";
  const auto vectors = embedder.embed(texts, {});
  ASSERT_EQ(vectors.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(vectors[i], i == 9 ? std::vector<float>{} : meanOf(texts[i])) << i;
  std::set<int> readers;
  {
    std::lock_guard lock(log->mutex);
    readers.insert(log->embeddedBy.begin() + 1, log->embeddedBy.end());  // the first is "hold"
  }
  EXPECT_EQ(readers.count(1), 0u) << "the busy slot's instance read part of the batch";
  EXPECT_GT(readers.size(), 1u) << "the batch stayed on one slot";
  EXPECT_TRUE(readers.count(2));  // slot 1, the one leased
  release = true;
  holder.join();
  EXPECT_EQ(held, meanOf("hold"));

  // A stop while the batch is read: every text still answers, those of the
  // groups read with their vectors, the others with [].
  std::stop_source source;
  std::atomic<int> read{0};
  OnDeviceTextEmbedder stopping("en", contextualModels(log, [&](const std::string& text) {
                                  if (++read == 20) source.request_stop();
                                  return tokensOf(text);
                                }),
                                2);
  const auto partial = stopping.embed(texts, source.get_token());
  ASSERT_EQ(partial.size(), texts.size());
  std::size_t answered = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (partial[i].empty()) continue;
    EXPECT_EQ(partial[i], meanOf(texts[i])) << i;
    ++answered;
  }
  EXPECT_GE(answered, 19u);
  EXPECT_LT(answered, 63u);
}

// With cores to spare, texts are calls of the model that the free slots'
// threads share (a busy slot is not lent, nor waited for): one call for a
// few texts, calls of about equal size for more, each lent the slots free
// at its start. Without them the batch is read as embed(texts) reads it.
// The vectors are the same either way.
TEST(OnDeviceTextEmbedder, OnSpareCoresTextsAreCallsSharedByTheSlotsFreeAtEach) {
  auto log = std::make_shared<ModelLog>();
  std::atomic<bool> holding{false}, release{false}, held{true};
  auto tokens = [&](const std::string& text) {
    if (text == "hold") {
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first text of the long batch lets the held slot go and waits for it.
    if (text == "m") {
      release = true;
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tokensOf(text);
  };
  OnDeviceTextEmbedder embedder("en", contextualModels(log, tokens), 4);
  EXPECT_EQ(embedder.dimensions(), 3);
  std::jthread holder([&] {
    embedder.embed("hold", {});  // slot 0, instance 1
    held = false;
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::vector<std::string> few = {"whole text of the window\nline one\nline two", " ", "line one", "line two"};
  const auto vectors = embedder.embedOnSpareCores(few, {});
  ASSERT_EQ(vectors.size(), few.size());
  EXPECT_EQ(vectors[0], meanOf(few[0]));
  EXPECT_TRUE(vectors[1].empty());
  EXPECT_EQ(vectors[3], meanOf("line two"));
  {
    std::lock_guard lock(log->mutex);
    // Leased slot 1 (instance 2), slots 2 and 3 lent: three threads.
    EXPECT_EQ(log->sharedCalls, (std::vector<ModelLog::SharedCall>{{2, 3, {few[0], "line one", "line two"}}}));
    log->sharedCalls.clear();
  }
  // The same texts without cores to spare: no call is shared.
  EXPECT_EQ(embedder.embed(few, {}), vectors);
  {
    std::lock_guard lock(log->mutex);
    EXPECT_TRUE(log->sharedCalls.empty());
  }
  // More texts than one call takes: calls of about equal size, in order,
  // each shared by the slots free at its start. The slot let go during the
  // first lends its thread to the second.
  std::vector<std::string> many;
  for (std::size_t i = 0; i <= OnDeviceTextEmbedder::sharedBatchTexts; ++i) many.push_back(std::string(i + 1, 'm'));
  const auto manyVectors = embedder.embedOnSpareCores(many, {});
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(manyVectors[i], meanOf(many[i])) << i;
  {
    std::lock_guard lock(log->mutex);
    const std::size_t half = (many.size() + 1) / 2;
    ASSERT_EQ(log->sharedCalls.size(), 2u);
    EXPECT_EQ(log->sharedCalls[0].texts, std::vector<std::string>(many.begin(), many.begin() + half));
    EXPECT_EQ(log->sharedCalls[1].texts, std::vector<std::string>(many.begin() + half, many.end()));
    EXPECT_EQ(log->sharedCalls[0].instance, log->sharedCalls[1].instance);
    EXPECT_EQ(log->sharedCalls[0].threads, 3);
    EXPECT_EQ(log->sharedCalls[1].threads, 4);
    log->sharedCalls.clear();
  }
  holder.join();
  // With every slot free the call has them all.
  embedder.embedOnSpareCores({"alone"}, {});
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->sharedCalls.size(), 1u);
  EXPECT_EQ(log->sharedCalls[0].threads, 4);
}

// Letting go of the work space reaches each idle slot's model, not a busy
// one's, and leaves the models loaded.
TEST(OnDeviceTextEmbedder, ReleasingTheWorkSpaceSkipsABusySlot) {
  auto log = std::make_shared<ModelLog>();
  std::atomic<bool> holding{false}, release{false};
  OnDeviceTextEmbedder embedder("en", contextualModels(log, [&](const std::string& text) {
                                  if (text == "hold") {
                                    holding = true;
                                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  }
                                  return tokensOf(text);
                                }),
                                3);
  embedder.prepare({});
  const int destroyed = log->destroyed;
  std::jthread holder([&] { embedder.embed("hold", {}); });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  embedder.releaseWorkSpace();
  EXPECT_EQ(log->workSpacesReleased, 2);
  release = true;
  holder.join();
  embedder.releaseWorkSpace();
  EXPECT_EQ(log->workSpacesReleased, 5);
  EXPECT_EQ(log->destroyed, destroyed);
  EXPECT_EQ(embedder.embed("after", {}), meanOf("after"));
}

// A text or a batch whose turn falls on a busy slot goes to a free one
// instead of waiting there; only with every slot busy does it wait, for the
// slot next in turn.
TEST(OnDeviceTextEmbedder, ACallWhoseTurnFallsOnABusySlotTakesAFreeOne) {
  auto log = std::make_shared<ModelLog>();
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  auto tokens = [&](const std::string& text) {
    if (text.starts_with("hold")) {
      ++holding;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tokensOf(text);
  };
  OnDeviceTextEmbedder embedder("en", contextualModels(log, tokens), 2);
  EXPECT_EQ(embedder.dimensions(), 3);
  std::vector<float> held;
  std::jthread holder([&] { held = embedder.embed("hold", {}); });  // slot 0
  while (holding == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(embedder.embed("a", {}), meanOf("a"));  // slot 1, in turn
  // Slot 0's turn: a text and a batch both go to slot 1.
  // Let go on a failure too, or the calls still waiting would never end.
  const auto answered = [&](auto& call) {
    const bool ready = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ready) release = true;
    return ready;
  };
  auto text = std::async(std::launch::async, [&] { return embedder.embed("b", {}); });
  ASSERT_TRUE(answered(text)) << "waited for the busy slot";
  EXPECT_EQ(text.get(), meanOf("b"));
  embedder.embed("turn", {});  // slot 1; the batch's turn is slot 0
  auto batch = std::async(std::launch::async, [&] { return embedder.embed(std::vector<std::string>{"c", "d"}, {}); });
  ASSERT_TRUE(answered(batch)) << "waited for the busy slot";
  EXPECT_EQ(batch.get(), (std::vector<std::vector<float>>{meanOf("c"), meanOf("d")}));
  {
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->embeddedBy, (std::vector<int>{1, 2, 2, 2, 2, 2}));
  }

  // Both slots busy: the next caller waits, and is answered once one is let go.
  std::jthread second([&] { embedder.embed("hold too", {}); });
  while (holding < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto waiting = std::async(std::launch::async, [&] { return embedder.embed("e", {}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release = true;
  EXPECT_EQ(waiting.get(), meanOf("e"));
  holder.join();
  EXPECT_EQ(held, meanOf("hold"));
}

// prepare() makes every slot's model before any text: the texts then find
// them made, and a second prepare makes none; without a model it makes none.
TEST(OnDeviceTextEmbedder, PrepareLoadsEverySlotOnce) {
  auto log = std::make_shared<ModelLog>();
  OnDeviceTextEmbedder embedder("en", contextualModels(log), 3);
  embedder.prepare({});
  EXPECT_EQ(log->created, 4);  // the plan's own instance and one per slot
  embedder.prepare({});
  for (const char* text : {"a", "b", "c"}) EXPECT_EQ(embedder.embed(text, {}), meanOf(text));
  EXPECT_EQ(log->created, 4);
  std::vector<int> slots = log->embeddedBy;
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3}));

  OnDeviceTextEmbedder none("en", {}, 3);
  none.prepare({});
  EXPECT_EQ(none.planKind(), OnDeviceTextEmbedder::PlanKind::unavailable);
  EXPECT_TRUE(none.embed("a", {}).empty());
}

// Unloading ends every slot's model; the next text on a slot loads one again,
// and embeds as before.
TEST(OnDeviceTextEmbedder, UnloadEndsTheModelsAndTheNextTextLoadsAgain) {
  auto log = std::make_shared<ModelLog>();
  OnDeviceTextEmbedder embedder("en", contextualModels(log), 3);
  embedder.prepare({});
  const int created = log->created;
  const int destroyed = log->destroyed.load();
  embedder.unload();
  EXPECT_EQ(log->destroyed.load(), destroyed + 3);
  embedder.unload();  // nothing loaded: nothing to end
  EXPECT_EQ(log->destroyed.load(), destroyed + 3);
  EXPECT_EQ(embedder.embed("a", {}), meanOf("a"));
  EXPECT_EQ(log->created, created + 1);
  EXPECT_EQ(embedder.planKind(), OnDeviceTextEmbedder::PlanKind::contextual);
}

TEST(OnDeviceTextEmbedder, MeanPoolingIsExactAndSkipsWrongLengths) {
  auto log = std::make_shared<ModelLog>();
  OnDeviceTextEmbedder embedder("en",
                                contextualModels(log, [](const std::string&) {
                                  return std::vector<std::vector<float>>{
                                      {0.1f, 1e8f, -3}, {0.2f, 1, 5}, {9, 9}, {0.3f, 1, 7.5f}};
                                }),
                                1);
  const std::vector<float> v = embedder.embed("anything", {});
  const double third = 1.0 / 3.0;
  const std::vector<float> expected = {
      static_cast<float>(third * (double(0.1f) + double(0.2f) + double(0.3f))),
      static_cast<float>(third * (1e8 + 1 + 1)),
      static_cast<float>(third * (-3.0 + 5.0 + 7.5)),
  };
  EXPECT_EQ(v, expected);
  EXPECT_EQ(meanPooled({{1, 2}}, 3), (std::vector<float>{0, 0, 0}));
}

TEST(OnDeviceTextEmbedder, TheSentencePlanWhenTheContextualModelIsNotReady) {
  test::LogCapture capture;
  auto log = std::make_shared<ModelLog>();
  log->assets = false;
  auto models = contextualModels(log);
  models.sentence = [](const std::string&) { return std::make_unique<FakeSentenceModel>(); };
  OnDeviceTextEmbedder embedder("en", models, 2);
  EXPECT_EQ(embedder.dimensions(), 4);
  EXPECT_EQ(embedder.planKind(), OnDeviceTextEmbedder::PlanKind::sentence);
  EXPECT_EQ(embedder.engineName(), "FakeSentence");
  EXPECT_EQ(embedder.embed("known", {}), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(embedder.embed("unknown", {}), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(capture.messages("windowsearch.embedding"),
            (std::vector<std::string>{"FakeContextual unavailable; falling back to sentence embedding",
                                      "FakeSentence fallback dim=4 lang=en"}));
}

TEST(OnDeviceTextEmbedder, WithoutAnyModelEveryCallerSeesOneUnavailablePlan) {
  test::LogCapture capture;
  std::atomic<int> asked{0};
  OnDeviceTextEmbedder::Models models;
  models.contextual = [&](const std::string&) -> std::unique_ptr<ContextualEmbeddingModel> {
    ++asked;
    return nullptr;
  };
  OnDeviceTextEmbedder embedder("en", models, 4);
  std::vector<std::jthread> callers;
  std::atomic<int> zeros{0};
  std::atomic<int> empties{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&, i] {
      if (i % 2 == 0 && embedder.dimensions() == 0) ++zeros;
      if (i % 2 == 1 && embedder.embed("text " + std::to_string(i), {}).empty()) ++empties;
    });
  }
  callers.clear();
  EXPECT_EQ(zeros.load(), 8);
  EXPECT_EQ(empties.load(), 8);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(capture.count("no on-device embedding backend available for lang=en"), 1u);
  EXPECT_EQ(embedder.engineName(), "");
}

// The identity keys vectors kept on disk: it is the contextual model's,
// marked with how its token vectors are pooled, and empty wherever the
// weights cannot be named.
TEST(OnDeviceTextEmbedder, TheIdentityIsTheContextualModelsAndEmptyOtherwise) {
  struct Case {
    const char* name;
    bool contextualAssets;
    std::string modelIdentity;
    std::string expected;
  };
  const Case cases[] = {
      {"a contextual model that names its weights", true, "weights@1", "mean-pooled lang=en weights@1"},
      {"a contextual model that cannot", true, "", ""},
      {"the sentence fallback", false, "weights@1", ""},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<ModelLog>();
    log->assets = c.contextualAssets;
    log->identity = c.modelIdentity;
    auto models = contextualModels(log);
    models.sentence = [](const std::string&) { return std::make_unique<FakeSentenceModel>(); };
    OnDeviceTextEmbedder embedder("en", models, 2);
    EXPECT_EQ(embedder.identity(), c.expected) << c.name;
  }
}

TEST(OnDeviceTextEmbedder, ASlotWhoseLoadFailedLoadsAgainOnItsNextLease) {
  test::LogCapture capture;
  auto log = std::make_shared<ModelLog>();
  log->failingLoads = {1};  // slot 0's first instance
  OnDeviceTextEmbedder embedder("en", contextualModels(log), 2);
  EXPECT_EQ(embedder.dimensions(), 3);
  EXPECT_TRUE(embedder.embed("one", {}).empty());  // slot 0: its load fails
  EXPECT_EQ(embedder.embed("two", {}), meanOf("two"));      // slot 1
  EXPECT_EQ(embedder.embed("three", {}), meanOf("three"));  // slot 0 again, a new instance
  EXPECT_EQ(embedder.embed("four", {}), meanOf("four"));
  EXPECT_EQ(capture.count("contextual model load failed on slot 0: weights unreadable; retrying on its next use"), 1u);
  EXPECT_EQ(log->embeddedBy, (std::vector<int>{2, 3, 2}));
}

TEST(OnDeviceTextEmbedder, ConcurrentCallersEachGetTheirOwnTextsVector) {
  auto log = std::make_shared<ModelLog>();
  // Each instance is used by one thread at a time; the fake notices overlap.
  OnDeviceTextEmbedder embedder("en", contextualModels(log), 4);
  std::atomic<int> wrong{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = std::string(1, char('a' + t)) + std::string(std::size_t(i % 37), 'x');
        if (embedder.embed(text, {}) != meanOf(text)) ++wrong;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(log->embeddedBy.size(), 1600u);
  EXPECT_EQ(log->created, 5);  // the plan's instance and one per slot
}

}  // namespace
}  // namespace orvane
