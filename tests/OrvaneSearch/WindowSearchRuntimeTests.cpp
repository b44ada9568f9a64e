#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "OrvaneKit/WindowSearch/ChunkCreator.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "OrvaneSearch/WindowSearchRuntime.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using namespace orvane::test;
using E = WindowSearchEvent;

// A runtime over fakes with an injected clock and processor count.
struct Harness {
  explicit Harness(WindowSearchConfiguration base = defaults(), int processors = 2, bool prepareEngines = false,
                   std::filesystem::path referenceFolder = {}, std::filesystem::path builtReferenceFolder = {})
      : config(std::move(base)) {
    WindowSearchEnvironment env;
    env.prepareEngines = prepareEngines;
    env.referenceFolder = std::move(referenceFolder);
    env.builtReferenceFolder = std::move(builtReferenceFolder);
    env.now = [this] { return clock.now(); };
    env.processorCount = processors;
    env.makeHotKeyTap = [this] {
      auto tap = std::make_unique<FakeEventTap>();
      taps.push_back(tap->record);
      return tap;
    };
    env.makeRepeatingTimer = timers.factory();
    env.makeDescriber = [this](const WindowSearchConfiguration& section) {
      auto made = std::make_shared<FakeDescriber>(section.describeBackend == DescribeBackend::localAPI ? "http-vlm"
                                                                                                       : "ocr");
      madeDescribers.push_back(made);
      return made;
    };
    env.engines = {"Tesseract", "FakeEmbedder"};
    auto codec = std::make_shared<LibpngImageCodec>();
    RGBAImage picture;
    picture.width = 64;
    picture.height = 40;
    picture.pixels.assign(64 * 40 * 4, 200);
    capturer->png = *codec->encode(picture);
    env.pngCodec = codec;
    env.describeTimeout = std::chrono::seconds(20);
    runtime = WindowSearchRuntime::make(config,
                                        {enumerator, capturer, recognizer, embedder, describer, focuser, tabs},
                                        std::move(env));
    runtime->onEvent = events.sink();
    runtime->onModelStatusChanged = [this](ModelStatus status) {
      {
        std::lock_guard lock(statusSignal.mutex);
        statuses.push_back(status);
      }
      statusSignal.notify();
    };
  }
  ~Harness() {
    runtime->stop();
    runtime->waitUntilIdle();
  }

  static WindowSearchConfiguration defaults() {
    WindowSearchConfiguration c;
    c.enabled = true;
    c.observability = ObservabilityTier::picker;
    return c;
  }

  void apply(const WindowSearchConfiguration& section) {
    Configuration root;
    root.windowSearch = section;
    runtime->apply(root);
  }

  std::vector<ModelStatus> statusesSoFar() {
    std::lock_guard lock(statusSignal.mutex);
    return statuses;
  }

  const WindowIndexEntry* entry(std::uint32_t id) {
    snapshot = runtime->indexEntries();
    for (const auto& e : snapshot) {
      if (e.id() == id) return &e;
    }
    return nullptr;
  }

  WindowSearchConfiguration config;
  ManualClock clock;
  std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
  std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>();
  std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
  std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
  std::shared_ptr<FakeDescriber> describer = std::make_shared<FakeDescriber>("ocr");
  std::shared_ptr<FakeFocuser> focuser = std::make_shared<FakeFocuser>();
  std::shared_ptr<FakeTabEnumerator> tabs = std::make_shared<FakeTabEnumerator>();
  std::vector<std::shared_ptr<FakeEventTap::Record>> taps;
  std::vector<std::shared_ptr<FakeDescriber>> madeDescribers;
  FakeTimers timers;
  EventLog events;
  Signal statusSignal;
  std::vector<ModelStatus> statuses;
  std::vector<WindowIndexEntry> snapshot;
  std::shared_ptr<WindowSearchRuntime> runtime;
};

// Two ordinary windows with text.
void twoWindows(Harness& h) {
  h.enumerator->set({window(1, "GitHub Desktop", "Repositories"), window(2, "XTerm", "bash")});
  h.recognizer->set(1, {"pull requests", "github.com"});
  h.recognizer->set(2, {"make test"});
}

// Runs a search on its own thread, as the shell does.
struct SearchThread {
  SearchThread(Harness& h, std::string query) {
    thread = std::jthread([&h, query, this](std::stop_token stop) {
      result = h.runtime->searchAndAct(query, WindowSearchInput::text, stop);
      done.open();
    });
  }
  bool wait() { return done.wait() && result; }
  std::jthread thread;
  Gate done;
  std::atomic<bool> result{false};
};

TEST(WindowSearchRuntimeSearch, EventOrderOfOneSearch) {
  Harness h;
  twoWindows(h);
  h.runtime->start();
  EXPECT_TRUE(h.runtime->searchAndAct("github", WindowSearchInput::text, {}));

  auto kinds = h.events.kinds();
  // Scores depend on the embedder; the summaries' order and names are what counts.
  for (auto& kind : kinds) {
    if (auto* ranked = std::get_if<E::Ranked>(&kind)) {
      ASSERT_EQ(ranked->summaries.size(), 2u);
      EXPECT_GT(ranked->summaries[0].score, ranked->summaries[1].score);
      for (auto& s : ranked->summaries) s.score = 0;
    }
  }
  // Every capture of the pass comes first, then every window's reading,
  // then the embeddings of the whole pass, made in one batch.
  const std::vector<E::Kind> expected = {
      E::Started{"github", std::nullopt},
      E::Enumerated{2},
      E::Captured{1, true},
      E::Captured{2, true},
      E::Ocr{1, 24},
      E::Ocr{2, 9},
      E::Embedded{1, 3},  // title, whole text and the sentence "pull requests"; "github." is too short
      E::Embedded{2, 1},  // "make test" is under 12 characters: the title only
      E::Ranked{{{1, "GitHub Desktop", "Repositories", 0}, {2, "XTerm", "bash", 0}}},
      E::Acted{1u, true},
      E::Finished{},
  };
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{1}));
}

// Notes, at each call, how far the pass has got.
class RecordingHider final : public OwnWindowsHiding {
public:
  explicit RecordingHider(Harness& h) : h_(h) {}
  void hide() override { note("hide"); }
  void show() override { note("show"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  void note(const std::string& what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what + " after " + std::to_string(h_.capturer->totalCalls()) + " captures, " +
                     std::to_string(h_.events.count<E::Ocr>()) + " recognised");
  }
  Harness& h_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Asked to, the first warm-up loads the engines and embeds the matching
// rule's reference texts, once, and nothing is loaded before it; a runtime
// that captures nothing loads no recogniser; one not asked loads nothing
// itself (its engines load as they are first used).
TEST(WindowSearchRuntimeSearch, EnginesArePreparedOnceWhenASearchStarts) {
  const std::string reference(WindowSearchMatch::unrelatedTexts.front());
  auto count = [&](const std::vector<std::string>& texts) { return std::count(texts.begin(), texts.end(), reference); };
  {
    Harness h(Harness::defaults(), 2, true);
    twoWindows(h);
    h.runtime->start();
    h.runtime->waitUntilIdle();
    EXPECT_EQ(h.recognizer->prepared.load(), 0);
    EXPECT_EQ(h.embedder->prepared.load(), 0);
    EXPECT_EQ(count(h.embedder->textsSoFar()), 0);
    h.runtime->warm();
    h.runtime->waitUntilIdle();
    EXPECT_EQ(h.recognizer->prepared.load(), 1);
    EXPECT_EQ(h.embedder->prepared.load(), 1);
    EXPECT_EQ(count(h.embedder->textsSoFar()), 1);
    EXPECT_TRUE(h.runtime->searchAndAct("github", WindowSearchInput::text, {}));
    h.runtime->warm();
    h.runtime->waitUntilIdle();
    EXPECT_EQ(h.recognizer->prepared.load(), 1);
    EXPECT_EQ(h.embedder->prepared.load(), 1);
    EXPECT_EQ(count(h.embedder->textsSoFar()), 1);
  }
  {
    WindowSearchConfiguration section = Harness::defaults();
    section.captureOnSearch = false;
    Harness h(section, 2, true);
    twoWindows(h);
    h.runtime->start();
    h.runtime->searchAndAct("github", WindowSearchInput::text, {});
    h.runtime->waitUntilIdle();
    EXPECT_EQ(h.recognizer->prepared.load(), 0);
    EXPECT_EQ(h.embedder->prepared.load(), 1);
  }
  {
    Harness h;
    twoWindows(h);
    h.runtime->start();
    h.runtime->warm();
    EXPECT_TRUE(h.runtime->searchAndAct("github", WindowSearchInput::text, {}));
    h.runtime->waitUntilIdle();
    EXPECT_EQ(h.recognizer->prepared.load(), 0);
    EXPECT_EQ(h.embedder->prepared.load(), 0);
    EXPECT_EQ(count(h.embedder->textsSoFar()), 1);
  }
}

// A runtime reads the reference vectors an earlier runtime of the same
// model kept and judges as that one did, embedding none of the reference
// texts; another model embeds them again, and one without an identity keeps
// nothing. Those the build made serve the model they were made with.
TEST(WindowSearchRuntimeSearch, TheReferenceVectorsAreKeptForTheNextRuntimeOfTheSameModel) {
  char pattern[] = "/tmp/orvane-runtime-reference-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const auto referenceTexts = WindowSearchMatch::referenceTexts();
  struct Run {
    long referenceBatches = 0;  // batches of the reference texts embedded
    std::vector<bool> acted;
    std::vector<std::uint32_t> raised;
  };
  const std::vector<std::string> queries = {"github", "pull request list", "zebra spaceship quantum", "make"};
  auto run = [&](const std::string& identity, const std::filesystem::path& folder,
                 const std::filesystem::path& built = {}) {
    Harness h(Harness::defaults(), 2, false, folder, built);
    h.embedder->setIdentity(identity);
    twoWindows(h);
    h.runtime->start();
    Run out;
    for (const auto& query : queries) out.acted.push_back(h.runtime->searchAndAct(query, WindowSearchInput::text, {}));
    h.runtime->waitUntilIdle();
    out.raised = h.focuser->raisedSoFar();
    const auto batches = h.embedder->batchesSoFar();
    out.referenceBatches = std::count(batches.begin(), batches.end(), referenceTexts);
    return out;
  };
  const auto folder = root / "kept";
  const Run first = run("fake-1", folder);
  EXPECT_EQ(first.referenceBatches, 1);
  // The semantic rule decided some queries either way.
  EXPECT_NE(std::count(first.acted.begin(), first.acted.end(), true), 0);
  EXPECT_NE(std::count(first.acted.begin(), first.acted.end(), false), 0);
  EXPECT_TRUE(std::filesystem::exists(ReferenceVectorFile(folder).path()));

  const Run second = run("fake-1", folder);
  EXPECT_EQ(second.referenceBatches, 0);
  EXPECT_EQ(second.acted, first.acted);
  EXPECT_EQ(second.raised, first.raised);

  EXPECT_EQ(run("fake-2", folder).referenceBatches, 1);
  EXPECT_EQ(run("fake-2", folder).referenceBatches, 0);

  const auto unkept = root / "unkept";
  EXPECT_EQ(run("", unkept).referenceBatches, 1);
  EXPECT_EQ(run("", unkept).referenceBatches, 1);
  EXPECT_FALSE(std::filesystem::exists(unkept));

  // Those the build made serve a first runtime whose own folder is empty,
  // which then keeps nothing of its own; they judge as the embedded ones.
  const auto built = root / "built";
  ASSERT_EQ(run("fake-1", built).referenceBatches, 1);
  const auto fresh = root / "fresh";
  const Run fromBuild = run("fake-1", fresh, built);
  EXPECT_EQ(fromBuild.referenceBatches, 0);
  EXPECT_EQ(fromBuild.acted, first.acted);
  EXPECT_EQ(fromBuild.raised, first.raised);
  EXPECT_FALSE(std::filesystem::exists(ReferenceVectorFile(fresh).path()));
  // Made for another model, they are not used.
  EXPECT_EQ(run("fake-3", fresh, built).referenceBatches, 1);
  std::filesystem::remove_all(root);
}

// A search for the same words again does not wait for the model: the
// query's vector is the one it had a moment ago; other words are embedded.
TEST(WindowSearchRuntimeSearch, TheSameQueryAgainIsNotEmbeddedAgain) {
  Harness h;
  twoWindows(h);
  h.runtime->start();
  const auto times = [&](const std::string& text) {
    const auto texts = h.embedder->textsSoFar();
    return std::count(texts.begin(), texts.end(), text);
  };
  h.runtime->searchAndAct("repository pulls", WindowSearchInput::text, {});
  EXPECT_EQ(times("repository pulls"), 1);
  h.runtime->searchAndAct("repository pulls", WindowSearchInput::text, {});
  EXPECT_EQ(times("repository pulls"), 1);
  h.runtime->searchAndAct("shell tests", WindowSearchInput::text, {});
  EXPECT_EQ(times("shell tests"), 1);
  h.runtime->waitUntilIdle();
}

TEST(WindowSearchRuntimeSearch, OwnWindowsAreHiddenForTheCapturesOnly) {
  Harness h(Harness::defaults(), 4);
  h.enumerator->set({window(1, "GitHub Desktop", "Repositories"), window(2, "XTerm", "bash"),
                     window(3, "XTerm", "make"), window(4, "Files", "Home")});
  auto hider = std::make_shared<RecordingHider>(h);
  h.runtime->ownWindows = hider;
  h.runtime->start();
  h.runtime->search("github");
  EXPECT_EQ(hider->calls(),
            (std::vector<std::string>{"hide after 0 captures, 0 recognised", "show after 4 captures, 0 recognised"}));
  // Within five seconds nothing is captured, and nothing hidden.
  h.runtime->search("github");
  EXPECT_EQ(hider->calls().size(), 2u);
}

TEST(WindowSearchRuntimeSearch, ConcurrentSearchesShareOneRefresh) {
  Harness h;
  twoWindows(h);
  Gate release;
  h.enumerator->hook = [&](std::stop_token stop) { release.wait(stop); };
  LogCapture log;
  h.runtime->start();
  h.runtime->warm();  // the refresh starts and waits in the window list
  SearchThread first(h, "github");
  SearchThread second(h, "make");
  // Both searches have joined it before it may go on.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (log.count("windowsearch joining the refresh in flight") < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(log.count("windowsearch joining the refresh in flight"), 2u);
  release.open();
  EXPECT_TRUE(first.wait());
  EXPECT_TRUE(second.wait());
  EXPECT_EQ(h.enumerator->calls.load(), 1);
  EXPECT_EQ(h.events.count<E::Captured>(), 2);  // one pass over two windows
  EXPECT_EQ(h.events.count<E::Ranked>(), 2);
}

TEST(WindowSearchRuntimeSearch, CapturesExpireAfterFiveSeconds) {
  Harness h;
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->totalCalls(), 2);
  h.clock.advance(std::chrono::milliseconds(4999));
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->totalCalls(), 2);
  h.clock.advance(std::chrono::milliseconds(1));
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->totalCalls(), 4);
}

TEST(WindowSearchRuntimeSearch, AnalysisWidthIsOneLessThanTheCores) {
  Harness h(Harness::defaults(), 4);
  std::vector<WindowInfo> windows;
  for (std::uint32_t id = 1; id <= 10; ++id) windows.push_back(window(id, "App", "w" + std::to_string(id)));
  h.enumerator->set(windows);
  // Each capture waits until three are in flight (or a short deadline), so a
  // wider map would show more than three at once.
  h.capturer->hook = [&](const WindowInfo&, std::stop_token) -> std::optional<CaptureError> {
    h.capturer->signal.waitFor([&] { return h.capturer->inFlight.load() >= 3; }, std::chrono::milliseconds(500));
    return std::nullopt;
  };
  h.runtime->start();
  h.runtime->search("w3");
  EXPECT_EQ(h.capturer->totalCalls(), 10);
  EXPECT_EQ(h.capturer->peak.load(), 3);
}

TEST(WindowSearchRuntimePrivacy, DeniedApplicationIsIndexedPrivately) {
  WindowSearchConfiguration config = Harness::defaults();
  config.sensitiveBundleDenylist = {"keepassxc"};
  Harness h(config);
  h.enumerator->set({window(1, "KeePassXC", "bank.kdbx", "keepassxc"), window(2, "XTerm", "bash")});
  h.recognizer->set(1, {"secret password list"});
  h.runtime->start();
  const auto preview = h.runtime->previewPickerViewState("bash");
  EXPECT_EQ(h.capturer->callsFor(1), 0);
  const auto* denied = h.entry(1);
  ASSERT_NE(denied, nullptr);
  EXPECT_EQ(denied->ref.title, std::optional<std::string>("⟨private⟩"));
  EXPECT_TRUE(denied->ocrText.empty());
  EXPECT_TRUE(denied->embeddings.isEmpty());
  ASSERT_EQ(preview.rows.size(), 2u);
  for (const auto& row : preview.rows) EXPECT_EQ(row.hasThumbnail, row.windowID == 2);
}

TEST(WindowSearchRuntimePrivacy, DenyingAnIndexedApplicationDropsItsTextInBothModes) {
  for (bool captureOnSearch : {true, false}) {
    SCOPED_TRACE(captureOnSearch ? "capturing" : "metadata only");
    Harness h;
    h.enumerator->set({window(1, "Vault", "accounts", "vault"), window(2, "XTerm", "bash")});
    h.recognizer->set(1, {"routing number 1234 5678 90"});
    h.runtime->start();
    h.runtime->search("routing");
    ASSERT_NE(h.entry(1), nullptr);
    EXPECT_FALSE(h.entry(1)->ocrText.empty());

    WindowSearchConfiguration denying = h.config;
    denying.sensitiveBundleDenylist = {"vault"};
    denying.captureOnSearch = captureOnSearch;
    h.apply(denying);
    h.runtime->search("routing");
    const auto* entry = h.entry(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->ocrText.empty());
    EXPECT_TRUE(entry->embeddings.isEmpty());
    EXPECT_EQ(entry->ref.title, std::optional<std::string>("⟨private⟩"));
  }
}

TEST(WindowSearchRuntimePrivacy, MetadataOnlyModeCapturesNothing) {
  WindowSearchConfiguration config = Harness::defaults();
  config.captureOnSearch = false;
  Harness h(config);
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("bash");
  EXPECT_EQ(h.capturer->totalCalls(), 0);
  EXPECT_EQ(h.events.count<E::Enumerated>(), 1);
  EXPECT_EQ(h.events.count<E::Captured>(), 0);
  EXPECT_EQ(h.runtime->indexEntries().size(), 2u);
}

TEST(WindowSearchRuntimeMends, CancelledPassStoresNothingAndLeavesTheNewerRefresh) {
  Harness h;
  h.enumerator->set({window(1, "XTerm", "old title")});
  Gate firstInCapture;
  Gate secondInCapture;
  Gate releaseSecond;
  std::atomic<int> call{0};
  h.capturer->hook = [&](const WindowInfo&, std::stop_token stop) -> std::optional<CaptureError> {
    if (++call == 1) {
      firstInCapture.open();
      Gate never;
      never.wait(stop);          // until cancelled
      secondInCapture.wait();    // and until the newer pass is under way
      return CaptureError::captureFailed("cancelled");
    }
    secondInCapture.open();
    releaseSecond.wait();
    return std::nullopt;
  };
  h.runtime->start();
  SearchThread a(h, "xterm");
  ASSERT_TRUE(firstInCapture.wait());
  h.runtime->cancelInFlight();
  h.enumerator->set({window(1, "XTerm", "new title")});
  SearchThread b(h, "xterm");
  ASSERT_TRUE(a.done.wait());
  // The cancelled pass ended while the newer one still runs: it stored nothing.
  EXPECT_TRUE(h.runtime->indexEntries().empty());
  // A third caller joins the newer refresh instead of starting its own.
  h.runtime->warm();
  releaseSecond.open();
  EXPECT_TRUE(b.wait());
  EXPECT_EQ(h.enumerator->calls.load(), 2);
  ASSERT_NE(h.entry(1), nullptr);
  EXPECT_EQ(h.entry(1)->ref.title, std::optional<std::string>("new title"));
}

TEST(WindowSearchRuntimeMends, CaptureErrorKeepsTheTextAndIsRetried) {
  Harness h;
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("github");
  ASSERT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");

  h.capturer->fail(1, true);
  h.clock.advance(std::chrono::seconds(6));
  h.events.clear();
  h.runtime->search("github");
  EXPECT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");
  EXPECT_FALSE(h.entry(1)->embeddings.isEmpty());
  EXPECT_EQ(h.events.count<E::Captured>(), 2);
  EXPECT_EQ(h.capturer->callsFor(1), 2);

  h.clock.advance(std::chrono::seconds(1));  // within five seconds, but the failure left no capture time
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->callsFor(1), 3);
  EXPECT_EQ(h.capturer->callsFor(2), 2);
}

RGBAImage picture(std::uint8_t shade) {
  RGBAImage image;
  image.width = 32;
  image.height = 16;
  image.pixels.assign(32 * 16 * 4, shade);
  return image;
}

// How many of the embedded texts mention `word`.
int embeddedMentions(Harness& h, const std::string& word) {
  int count = 0;
  for (const auto& text : h.embedder->textsSoFar()) count += text.find(word) != std::string::npos ? 1 : 0;
  return count;
}

// A window that redrew one of its lines is read again, and of its pieces
// only those with that line in them are embedded again: the whole text and
// the line's own sentence. The title and the other sentences keep their
// vectors.
TEST(WindowSearchRuntimeRedrawn, OnlyThePiecesThatChangedAreEmbeddedAgain) {
  Harness h;
  h.enumerator->set({window(1, "XTerm", "make")});
  h.recognizer->set(1, {"compiling the parser now.", "linking the final binary.", "all tests passed today."});
  h.capturer->show(1, picture(10));
  h.runtime->start();
  h.runtime->search("parser");
  const WindowIndexEntry first = *h.entry(1);
  const std::size_t before = h.embedder->textsSoFar().size();

  h.recognizer->set(1, {"compiling the parser now.", "linking failed: missing symbol.", "all tests passed today."});
  h.capturer->show(1, picture(11));
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("parser");
  EXPECT_EQ(h.recognizer->callsFor(1), 2);
  const auto texts = h.embedder->textsSoFar();
  std::vector<std::string> again(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end());
  std::erase(again, "parser");  // the query, if embedded again
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{
                       "compiling the parser now.\nlinking failed: missing symbol.\nall tests passed today.",
                       "linking failed: missing symbol."}));
  // What was kept is what a whole embedding would give.
  const WindowIndexEntry* second = h.entry(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->embeddings.views.size(), first.embeddings.views.size());
  EXPECT_EQ(second->embeddings.views[0].vector, first.embeddings.views[0].vector);  // the title
  EXPECT_EQ(second->embeddings.views[0].vector, h.embedder->embed("XTerm — make", {}));
  EXPECT_NE(second->embeddings.views[1].vector, first.embeddings.views[1].vector);  // the whole text
}

// A redraw whose pieces are embedded once nothing else is being read sends
// them as one batch for the spare cores (where the embedder shares its passes
// among them, the long whole text included) rather than as several batches
// side by side; every piece still gets the vector a whole embedding gives
// it. A refresh that read lets go of the embedder's work space afterwards.
TEST(WindowSearchRuntimeRedrawn, TheChangedPiecesAreOneBatchOnTheSpareCores) {
  Harness h;
  h.enumerator->set({window(1, "PCManFM", "Tax documents")});
  const auto files = [](const std::string& version) {
    std::vector<std::string> out;
    for (int k = 1; k <= 6; ++k) out.push_back(fmt::format("receipt-{}-{} scan", k, version));
    return out;
  };
  h.recognizer->set(1, files("a"));
  h.capturer->show(1, picture(10));
  h.runtime->start();
  h.runtime->search("receipt");
  h.runtime->waitUntilIdle();
  EXPECT_EQ(h.embedder->workSpacesReleased, 1);
  const std::size_t before = h.embedder->batchesSoFar().size();
  const std::size_t spareBefore = h.embedder->spareBatchesSoFar().size();

  h.recognizer->set(1, files("b"));
  h.capturer->show(1, picture(11));
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("receipt");
  const auto batches = h.embedder->batchesSoFar();
  const auto spare = h.embedder->spareBatchesSoFar();
  std::vector<std::vector<std::string>> again(batches.begin() + static_cast<std::ptrdiff_t>(before), batches.end());
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(spare.size(), spareBefore + 1);
  EXPECT_EQ(spare.back(), again.front());
  std::string whole;
  for (const std::string& line : files("b")) whole += (whole.empty() ? "" : "\n") + line;
  const std::vector<std::string> redrawn = files("b");
  std::multiset<std::string> changed(redrawn.begin(), redrawn.end());
  changed.insert(whole);
  EXPECT_EQ(std::multiset<std::string>(again.front().begin(), again.front().end()), changed);  // each once
  const WindowIndexEntry* entry = h.entry(1);
  ASSERT_NE(entry, nullptr);
  const ChunkSet chunks = ChunkCreator().chunks("PCManFM", std::string("Tax documents"), entry->ocrText, std::nullopt, {});
  ASSERT_EQ(entry->embeddings.views.size(), chunks.count());
  for (std::size_t i = 0; i < chunks.count(); ++i) {
    EXPECT_EQ(entry->embeddings.views[i].vector, h.embedder->embed(chunks.chunks[i].text, {})) << chunks.chunks[i].text;
  }
  h.runtime->waitUntilIdle();
  EXPECT_EQ(h.embedder->workSpacesReleased, 2);
}

// Each window's pieces were embedded exactly once among `texts` (what the
// embedder was given), and each window holds a fresh embedding of each.
void expectEveryPieceEmbeddedOnce(Harness& h, std::initializer_list<std::uint32_t> ids,
                                  const std::vector<std::string>& texts) {
  for (std::uint32_t id : ids) {
    const WindowIndexEntry* entry = h.entry(id);
    ASSERT_NE(entry, nullptr);
    const ChunkSet chunks = ChunkCreator().chunks(entry->ref.appName, entry->ref.title, entry->ocrText, std::nullopt, {});
    ASSERT_EQ(entry->embeddings.views.size(), chunks.count()) << id;
    for (std::size_t i = 0; i < chunks.count(); ++i) {
      const std::string& text = chunks.chunks[i].text;
      EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
      EXPECT_EQ(entry->embeddings.views[i].vector, h.embedder->embed(text, {})) << id;
    }
  }
}

// Windows of one program show the same menus and tool bars: a text that
// several windows of a pass show is embedded once, and each of them gets its
// vector, whether they were read into one batch or into several.
TEST(WindowSearchRuntimeSearch, ATextSeveralWindowsShowIsEmbeddedOncePerPass) {
  for (const int processors : {2, 4}) {  // one window read at a time, or three
    Harness h(Harness::defaults(), processors);
    const std::string menu = "File Edit View Go Bookmarks Tools Help";
    h.enumerator->set({window(1, "PCManFM", "Music"), window(2, "PCManFM", "Projects"),
                       window(3, "PCManFM", "Downloads")});
    h.recognizer->set(1, {menu, "jazz-standards.flac", "piano-sonatas.flac"});
    h.recognizer->set(2, {menu, "garden-shed-plan.svg", "kitchen-budget.ods"});
    h.recognizer->set(3, {menu, "printer-driver.deb", "conference-slides.pdf"});
    h.runtime->start();
    h.runtime->search("budget");
    const auto texts = h.embedder->textsSoFar();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), menu), 1) << processors;
    expectEveryPieceEmbeddedOnce(h, {1u, 2u, 3u}, texts);
  }
}

// A page of text lines for the row-reading recogniser: line k stands on rows
// 10k+2 … 10k+7, in a colour that names it and its version; white between.
struct LinedPage {
  RGBAImage image;
  LinedPage() {
    image.width = 40;
    image.height = 100;
    image.pixels.assign(40 * 100 * 4, 255);
  }
  LinedPage& line(int k, std::uint8_t version) {
    for (int y = 10 * k + 2; y < 10 * k + 8; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const std::size_t at = image.offset(x, y);
        image.pixels[at] = static_cast<std::uint8_t>(k);
        image.pixels[at + 1] = version;
        image.pixels[at + 2] = 0;
      }
    }
    return *this;
  }
  // What the recogniser reads: each run of coloured rows of the part it is
  // handed is a line, "line K vN", placed on its rows.
  static std::vector<RecognizedLine> read(const CapturedImage& capture) {
    const auto pixels = capture.handle.pixelRows();
    std::vector<RecognizedLine> lines;
    if (!pixels) return lines;
    const int top = capture.content ? capture.content->y : 0;
    const int bottom = capture.content ? top + capture.content->height : pixels->height;
    for (int y = top; y < bottom; ++y) {
      const auto p = pixels->rgba(0, y);
      if (p[2] == 255) continue;
      const std::string text = fmt::format("line {} v{}", p[0], p[1]);
      if (!lines.empty() && lines.back().rows.bottom == y && lines.back().text == text) {
        lines.back().rows.bottom = y + 1;
      } else {
        lines.push_back(RecognizedLine{text, {y, y + 1}});
      }
    }
    return lines;
  }
};

// A window that redrew some of its lines is read again in those lines only:
// the recogniser is handed the rows of the lines that changed, and their
// new text takes the old one's place among the lines kept. Text where there
// was none is read and put in its place; a window that changed mostly is
// read whole.
TEST(WindowSearchRuntimeRedrawn, OnlyTheChangedLinesAreReadAgain) {
  Harness h;
  h.recognizer->reader = LinedPage::read;
  h.enumerator->set({window(1, "Mousepad", "notes.txt")});
  LinedPage page;
  for (int k = 0; k < 6; ++k) page.line(k, 1);
  h.capturer->show(1, page.image);
  h.runtime->start();
  const auto searchAgain = [&](const LinedPage& shown) {
    h.capturer->show(1, shown.image);
    h.clock.advance(std::chrono::seconds(10));
    const int before = h.recognizer->rowsRead;
    h.runtime->search("line");
    return h.recognizer->rowsRead - before;
  };
  h.runtime->search("line");
  EXPECT_EQ(h.recognizer->rowsRead, 100);
  EXPECT_EQ(h.entry(1)->ocrText, "line 0 v1\nline 1 v1\nline 2 v1\nline 3 v1\nline 4 v1\nline 5 v1");

  page.line(3, 2);
  EXPECT_EQ(searchAgain(page), 6);
  EXPECT_EQ(h.entry(1)->ocrText, "line 0 v1\nline 1 v1\nline 2 v1\nline 3 v2\nline 4 v1\nline 5 v1");

  page.line(1, 2).line(4, 2);  // two lines apart: two bands of one line each
  EXPECT_EQ(searchAgain(page), 12);
  EXPECT_EQ(h.entry(1)->ocrText, "line 0 v1\nline 1 v2\nline 2 v1\nline 3 v2\nline 4 v2\nline 5 v1");

  page.line(7, 1);  // below the text, where there was none
  EXPECT_EQ(searchAgain(page), 6);
  EXPECT_EQ(h.entry(1)->ocrText,
            "line 0 v1\nline 1 v2\nline 2 v1\nline 3 v2\nline 4 v2\nline 5 v1\nline 7 v1");

  for (int k = 0; k < 9; ++k) page.line(k, 3);  // more than half of the rows
  EXPECT_EQ(searchAgain(page), 100);
  EXPECT_EQ(h.entry(1)->ocrText,
            "line 0 v3\nline 1 v3\nline 2 v3\nline 3 v3\nline 4 v3\nline 5 v3\nline 6 v3\nline 7 v3\nline 8 v3");

  // A capture of another size has no rows to compare: read whole.
  LinedPage taller = page;
  taller.image.height = 90;
  taller.image.pixels.resize(40 * 90 * 4);
  EXPECT_EQ(searchAgain(taller), 90);
}

// The windows of a refresh are embedded in batches across windows, which
// the embedder spreads over its slots, not window by window: the pieces of
// every window read while a batch embeds go into the next batch together.
TEST(WindowSearchRuntimeSearch, WindowsReadWhileABatchEmbedsShareTheNextBatch) {
  Harness h(Harness::defaults(), 2);  // one window read at a time
  h.enumerator->set({window(1, "Mousepad", "notes.txt"), window(2, "Gnumeric", "budget.ods"),
                     window(3, "Chromium", "Bank statement")});
  // Enough lines that the last batch is not cut up for being small.
  const auto lines = [](const std::string& topic) {
    std::vector<std::string> out;
    for (int k = 1; k <= 8; ++k) out.push_back(fmt::format("{} line number {}.", topic, k));
    return out;
  };
  h.recognizer->set(1, lines("Shopping list for the weekend"));
  h.recognizer->set(2, lines("Quarterly budget per month"));
  h.recognizer->set(3, lines("Statement of the account"));
  const std::vector<std::string> titles = {"Mousepad — notes.txt", "Gnumeric — budget.ods",
                                           "Chromium — Bank statement"};
  const auto windowsIn = [&](const std::vector<std::string>& batch) {
    return std::count_if(titles.begin(), titles.end(), [&](const std::string& title) {
      return std::find(batch.begin(), batch.end(), title) != batch.end();
    });
  };
  // The second window is read once the first batch of window pieces has
  // begun, so that batch holds the first window alone, and the batch lasts
  // until another has begun: while it lasts, the windows read meanwhile
  // wait, however fast or slow the reading goes.
  std::atomic<int> begun{0};
  const auto waitUntilBegun = [&](int batches) {
    for (int i = 0; i < 10'000 && begun.load() < batches; ++i) std::this_thread::sleep_for(1ms);
  };
  h.recognizer->beforeReading = [&](std::uint32_t id) {
    if (id == 2) waitUntilBegun(1);
  };
  h.embedder->beforeBatch = [&](const std::vector<std::string>& batch) {
    if (windowsIn(batch) > 0 && ++begun == 1) waitUntilBegun(2);
  };
  h.runtime->start();
  h.runtime->search("budget");
  ASSERT_EQ(h.recognizer->callsFor(3), 1);
  std::vector<long> perBatch;
  for (const auto& batch : h.embedder->batchesSoFar()) {
    if (const long windows = windowsIn(batch); windows > 0) perBatch.push_back(windows);
  }
  EXPECT_EQ(perBatch, (std::vector<long>{1, 2}));  // each window once, the last two together
  for (std::uint32_t id : {1u, 2u, 3u}) EXPECT_GE(h.entry(id)->embeddings.count(), 4u) << id;
}

// Once the last window has been read, its pieces do not wait for the batch
// still embedding: they start beside it. Each text is still embedded once
// and every window gets all its vectors.
TEST(WindowSearchRuntimeSearch, TheLastWindowsPiecesStartBesideTheBatchStillEmbedding) {
  Harness h(Harness::defaults(), 2);  // one window read at a time
  h.enumerator->set({window(1, "Mousepad", "notes.txt"), window(2, "Gnumeric", "budget.ods"),
                     window(3, "Chromium", "Bank statement")});
  const std::map<std::uint32_t, std::vector<std::string>> lines = {
      {1, {"Shopping list for the weekend.", "Milk, eggs and bread.", "Batteries for the alarm."}},
      {2, {"Quarterly budget per month.", "Rent and food and transport."}},
      {3, {"Statement of the account.", "Opening balance in euros."}}};
  const std::string first = "Mousepad — notes.txt", last = "Chromium — Bank statement";
  std::atomic<bool> firstBegun{false}, lastStarted{false}, heldUntilThen{false};
  // The second window is read once the first window's batch has begun.
  h.recognizer->reader = [&](const CapturedImage& image) {
    const std::uint32_t id = image.windowRef.windowID;
    for (int i = 0; id == 2 && i < 2'000 && !firstBegun; ++i) std::this_thread::sleep_for(1ms);
    std::vector<RecognizedLine> read;
    for (const std::string& line : lines.at(id)) read.push_back(RecognizedLine{line, {}});
    return read;
  };
  h.embedder->beforeBatch = [&](const std::vector<std::string>& batch) {
    if (std::find(batch.begin(), batch.end(), last) != batch.end()) lastStarted = true;
    if (std::find(batch.begin(), batch.end(), first) == batch.end()) return;
    firstBegun = true;
    // The first window's batch lasts until the last window's has begun.
    for (int i = 0; i < 2'000 && !lastStarted; ++i) std::this_thread::sleep_for(1ms);
    heldUntilThen = lastStarted.load();
  };
  h.runtime->start();
  h.runtime->search("budget");
  EXPECT_TRUE(heldUntilThen) << "the last window's pieces waited for the batch before them";
  const auto texts = h.embedder->textsSoFar();
  expectEveryPieceEmbeddedOnce(h, {1u, 2u, 3u}, texts);
}

TEST(WindowSearchRuntimeUnchangedPixels, AreNeitherReadNorEmbeddedAgain) {
  Harness h;
  twoWindows(h);
  h.capturer->show(1, picture(10));
  h.capturer->show(2, picture(20));
  h.runtime->start();
  h.runtime->search("github");
  ASSERT_EQ(h.recognizer->callsFor(1), 1);
  const int embeddedAtFirst = embeddedMentions(h, "pull requests");
  ASSERT_GT(embeddedAtFirst, 0);
  const WindowIndexEntry first = *h.entry(1);
  ASSERT_TRUE(first.pixelsHash);

  // Captured again once stale, but the same pixels: the stored text and
  // embeddings stand, under the new pass's time.
  h.recognizer->set(1, {"what a second reading would give"});
  h.clock.advance(std::chrono::seconds(10));
  h.events.clear();
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->callsFor(1), 2);
  EXPECT_EQ(h.recognizer->callsFor(1), 1);
  EXPECT_EQ(embeddedMentions(h, "pull requests"), embeddedAtFirst);
  EXPECT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");
  EXPECT_EQ(h.entry(1)->embeddings, first.embeddings);
  EXPECT_EQ(h.entry(1)->lastSeen, h.clock.now());
  EXPECT_EQ(h.events.count<E::Captured>(), 2);
  EXPECT_EQ(h.events.count<E::Ocr>(), 0);
  EXPECT_EQ(h.events.count<E::Embedded>(), 0);

  // A new title with the same pixels: embedded again with it, not read.
  auto renamed = h.enumerator->windows({});
  renamed[0].title = "Pull request 42";
  h.enumerator->set(renamed);
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("github");
  EXPECT_EQ(h.recognizer->callsFor(1), 1);
  EXPECT_GT(embeddedMentions(h, "Pull request 42"), 0);
  EXPECT_EQ(h.entry(1)->ref.title, "Pull request 42");
  EXPECT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");

  // Pixels that changed are read again.
  h.capturer->show(1, picture(11));
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("github");
  EXPECT_EQ(h.recognizer->callsFor(1), 2);
  EXPECT_EQ(h.entry(1)->ocrText, "what a second reading would give");
  EXPECT_NE(h.entry(1)->pixelsHash, first.pixelsHash);
  EXPECT_EQ(h.recognizer->callsFor(2), 1);
}

TEST(WindowSearchRuntimeUnchangedPixels, AWindowKnownUndrawnIsNotCapturedAgain) {
  Harness h;
  twoWindows(h);
  h.capturer->show(1, picture(10));  // window 2 is captured as PNG: no pixels hashed
  h.runtime->start();
  h.runtime->search("github");
  h.capturer->knowUndrawn(1, true);
  h.capturer->knowUndrawn(2, true);
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->callsFor(1), 1);
  EXPECT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");
  EXPECT_FALSE(h.entry(1)->embeddings.isEmpty());
  // Text not known to come from pixels is captured again.
  EXPECT_EQ(h.capturer->callsFor(2), 2);

  h.capturer->knowUndrawn(1, false);
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->callsFor(1), 2);
}

TEST(WindowSearchRuntimeUnchangedPixels, APoorerCaptureKeepsTheFullerText) {
  Harness h;
  twoWindows(h);
  h.capturer->show(1, picture(10), 1.0);
  h.runtime->start();
  h.runtime->search("github");
  ASSERT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");

  // Half covered now: what it reads is not taken, and it is tried again on
  // the next search, not only after five seconds.
  h.capturer->show(1, picture(90), 0.5);
  h.recognizer->set(1, {"github"});
  h.clock.advance(std::chrono::seconds(10));
  h.runtime->search("github");
  EXPECT_EQ(h.recognizer->callsFor(1), 1);
  EXPECT_EQ(h.entry(1)->ocrText, "pull requests\ngithub.com");
  EXPECT_EQ(h.entry(1)->captureCoverage, 1.0);
  h.clock.advance(std::chrono::seconds(1));
  h.runtime->search("github");
  EXPECT_EQ(h.capturer->callsFor(1), 3);

  // Nearly as whole as before counts as whole: read and taken.
  h.capturer->show(1, picture(91), 0.95);
  h.clock.advance(std::chrono::seconds(1));
  h.runtime->search("github");
  EXPECT_EQ(h.recognizer->callsFor(1), 2);
  EXPECT_EQ(h.entry(1)->ocrText, "github");
  EXPECT_EQ(h.entry(1)->captureCoverage, 0.95);
}

TEST(WindowSearchRuntimeMends, UnmatchedSilentSearchRaisesNothing) {
  WindowSearchConfiguration config = Harness::defaults();
  config.observability = ObservabilityTier::silent;
  Harness h(config);
  twoWindows(h);
  h.runtime->start();
  EXPECT_FALSE(h.runtime->searchAndAct("zzzqqq", WindowSearchInput::text, {}));
  EXPECT_TRUE(h.focuser->raisedSoFar().empty());
  EXPECT_TRUE(h.events.kinds().empty());
  EXPECT_FALSE(h.runtime->raiseTop("zzzqqq"));
  EXPECT_TRUE(h.runtime->searchAndAct("bash", WindowSearchInput::text, {}));
  EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{2}));
}

WindowSearchConfiguration describing(bool blocking) {
  WindowSearchConfiguration config = Harness::defaults();
  config.describeBackend = DescribeBackend::onDeviceVLM;
  config.describeBlocking = blocking;
  return config;
}

TEST(WindowSearchRuntimeDescribe, BlockingDescriptionIsInTheRankedEntry) {
  Harness h(describing(true));
  twoWindows(h);
  h.runtime->start();
  const auto hits = h.runtime->search("report");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].entry.description, std::optional<std::string>("a code editor showing a report"));
  ASSERT_TRUE(hits[0].entry.provenance.has_value());
  EXPECT_EQ(hits[0].entry.provenance->describeBackendLabel, "on-device VLM");
  EXPECT_EQ(h.events.count<E::Described>(), 2);
  EXPECT_EQ(h.describer->prompts.at(0), h.config.effectiveDescribePrompt(h.config.vlmModel));
}

TEST(WindowSearchRuntimeDescribe, EveryDescribeFailingGivesOneSkip) {
  Harness h(describing(true));
  twoWindows(h);
  h.describer->text.clear();
  h.runtime->start();
  h.runtime->search("github");
  EXPECT_EQ(h.events.count<E::DescribeSkipped>(), 1);
  EXPECT_EQ(h.events.count<E::Described>(), 0);
  const auto kinds = h.events.kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), E::Kind(E::DescribeSkipped{DescribeSkipReason::timedOut})),
            kinds.end());
}

TEST(WindowSearchRuntimeDescribe, MissingModelIsReportedOnEveryRefresh) {
  Harness h(describing(true));
  twoWindows(h);
  h.describer->available = false;
  h.runtime->start();
  h.runtime->search("github");
  EXPECT_EQ(h.describer->describeCount(), 0u);
  const auto kinds = h.events.kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[2], E::Kind(E::DescribeSkipped{DescribeSkipReason::modelNotDownloaded}));
}

TEST(WindowSearchRuntimeDescribe, BackgroundResultForAChangedWindowIsDropped) {
  Harness h(describing(false));
  h.enumerator->set({window(1, "Editor", "draft")});
  Gate release;
  h.describer->hook = [&](const CapturedImage&, std::stop_token stop) {
    release.wait(stop);
    return std::optional<std::expected<WindowDescription, DescribeError>>();
  };
  h.runtime->start();
  h.runtime->search("draft");
  ASSERT_TRUE(h.events.waitForCount<E::DescribeStarted>(1));
  // The title changes while the describer works; a metadata-only search
  // records it without starting a refresh that would cancel the lane.
  h.enumerator->set({window(1, "Editor", "final")});
  WindowSearchConfiguration metadataOnly = describing(false);
  metadataOnly.captureOnSearch = false;
  h.apply(metadataOnly);
  h.runtime->search("final");
  release.open();
  ASSERT_TRUE(h.events.waitForCount<E::DescribeComplete>(1));
  EXPECT_EQ(h.events.count<E::Described>(), 0);
  EXPECT_EQ(h.entry(1)->description, std::nullopt);
  EXPECT_EQ(h.entry(1)->ref.title, std::optional<std::string>("final"));
}

TEST(WindowSearchRuntimeDescribe, NewRefreshCancelsTheLaneButKeepsTheNewerHandle) {
  Harness h(describing(false));
  h.enumerator->set({window(1, "Editor", "draft")});
  std::atomic<int> describes{0};
  h.describer->hook = [&](const CapturedImage&, std::stop_token stop) {
    const int n = ++describes;
    Gate never;
    never.wait(stop);
    // The first lane ends only after the second lane has started, so a lane
    // that cleared the handle unconditionally would clear the newer one.
    if (n == 1) h.events.waitForCount<E::DescribeStarted>(2);
    return std::optional<std::expected<WindowDescription, DescribeError>>(
        std::unexpected(DescribeError::cancelled()));
  };
  h.runtime->start();
  h.runtime->search("draft");
  ASSERT_TRUE(h.events.waitForCount<E::DescribeStarted>(1));
  h.clock.advance(std::chrono::seconds(6));
  h.runtime->search("draft");  // recaptures, cancels lane 1, starts lane 2
  ASSERT_TRUE(h.events.waitForCount<E::DescribeComplete>(1));
  // Lane 2 is still the current lane: cancelling reaches it.
  h.runtime->cancelInFlight();
  EXPECT_TRUE(h.events.waitForCount<E::DescribeComplete>(2, std::chrono::seconds(5)));
}

TEST(WindowSearchRuntimeDescribe, EndpointBackendDescribesOnlyWithAnEndpointDescriber) {
  WindowSearchConfiguration config = describing(true);
  config.describeBackend = DescribeBackend::localAPI;
  Harness h(config);  // the built describer says "ocr"
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("github");
  EXPECT_EQ(h.describer->describeCount(), 0u);
  EXPECT_EQ(h.events.count<E::DescribeSkipped>(), 0);
}

struct PickerHarness : Harness {
  PickerHarness() : Harness() {
    twoWindows(*this);
    runtime->chooseHit = [this](const WindowSearchPickerViewState& rows, const WindowSearchRuntime::Thumbnails&,
                                WindowSearchInput, std::stop_token) {
      pickerRows.push_back(rows);
      auto next = outcomes.front();
      outcomes.erase(outcomes.begin());
      return next;
    };
    runtime->reacquire = [this](WindowSearchInput, const std::string& previous, std::stop_token) {
      previousQueries.push_back(previous);
      return nextQuery;
    };
    runtime->start();
  }
  std::vector<WindowPickerOutcome> outcomes;
  std::vector<WindowSearchPickerViewState> pickerRows;
  std::vector<std::string> previousQueries;
  std::optional<std::string> nextQuery;
};

TEST(WindowSearchRuntimePicker, RetryAsksAgainAndStartsOver) {
  PickerHarness h;
  h.outcomes = {WindowPickerOutcome::retry(), WindowPickerOutcome::pick(2)};
  h.nextQuery = "make test";
  EXPECT_TRUE(h.runtime->searchAndAct("github", WindowSearchInput::voice, {}));
  EXPECT_EQ(h.previousQueries, (std::vector<std::string>{"github"}));
  EXPECT_EQ(h.events.count<E::Started>(), 2);
  ASSERT_EQ(h.pickerRows.size(), 2u);
  EXPECT_EQ(h.pickerRows[1].query, "make test");
  EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{2}));
}

TEST(WindowSearchRuntimePicker, NoMatchingWindowOffersNoRows) {
  PickerHarness h;
  h.outcomes = {WindowPickerOutcome::retry(), WindowPickerOutcome::pick(2)};
  h.nextQuery = "make test";
  EXPECT_TRUE(h.runtime->searchAndAct("zebra spaceship quantum", WindowSearchInput::text, {}));
  ASSERT_EQ(h.pickerRows.size(), 2u);
  // The picker gets the query and no rows, and says there is no match.
  EXPECT_EQ(h.pickerRows[0].query, "zebra spaceship quantum");
  EXPECT_TRUE(h.pickerRows[0].rows.empty());
  EXPECT_EQ(WindowSearchPickerViewState::noMatchText(h.pickerRows[0].query),
            "No window matches \u201Czebra spaceship quantum\u201D.");
  EXPECT_EQ(h.pickerRows[1].rows.size(), 2u);
  EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{2}));
}

// An iconified window whose title shares the query's function words ranks
// first by its title's likeness alone, and a window with text of its own that
// shows the query's one content word second. A title does not match by
// likeness, so the best hit does not match and the second does: the person
// is shown the ranking, whatever the tier, where the best alone would have
// given "No window matches".
TEST(WindowSearchRuntimePicker, ALaterMatchingHitOpensThePicker) {
  struct Case {
    const char* name;
    ObservabilityTier tier;
    bool raiseTop;
  };
  for (const Case& c : {Case{"picker", ObservabilityTier::picker, false},
                        Case{"silent", ObservabilityTier::silent, false},
                        Case{"raiseTop", ObservabilityTier::picker, true}}) {
    SCOPED_TRACE(c.name);
    WindowSearchConfiguration config = Harness::defaults();
    config.observability = c.tier;
    Harness h(config);
    WindowInfo iconified = window(1, "Notes", "the of and");
    iconified.isOnScreen = false;
    h.enumerator->set({iconified, window(2, "XTerm", "road works")});
    h.recognizer->set(2, {"zebra stripes on the road"});
    std::vector<WindowSearchPickerViewState> shown;
    h.runtime->chooseHit = [&](const WindowSearchPickerViewState& rows, const WindowSearchRuntime::Thumbnails&,
                               WindowSearchInput, std::stop_token) {
      shown.push_back(rows);
      return WindowPickerOutcome::pick(2);
    };
    h.runtime->start();
    const std::string query = "the of and zebra";
    const auto judged = h.runtime->searchJudged(query);
    ASSERT_EQ(judged.hits.size(), 2u);
    EXPECT_EQ(judged.hits[0].id(), 1u);
    EXPECT_EQ(judged.matches, (std::vector<bool>{false, true}));

    EXPECT_TRUE(c.raiseTop ? h.runtime->raiseTop(query) : h.runtime->searchAndAct(query, WindowSearchInput::text, {}));
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].rows.size(), 2u);
    EXPECT_EQ(shown[0].rows[0].windowID, 1u);  // the ranking as it is, best first
    EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{2}));
  }
}

// A window the index has not read (iconified) ranks on its title and tabs,
// on the scale of the windows read: named by its title, it comes first, above
// windows whose text resembles the query in nothing.
TEST(WindowSearchRuntimeUnread, AnIconifiedWindowNamedByItsTitleRanksFirst) {
  WindowSearchConfiguration config = Harness::defaults();
  config.observability = ObservabilityTier::silent;
  Harness h(config);
  WindowInfo iconified = window(3, "Mousepad", "saffron harbor list");
  iconified.isOnScreen = false;
  h.enumerator->set({window(1, "XTerm", "build"), window(2, "XTerm", "mail"), iconified});
  h.recognizer->set(1, {"compiling the parser and the lexer"});
  h.recognizer->set(2, {"three new messages in the inbox today"});
  h.runtime->start();
  const auto judged = h.runtime->searchJudged("saffron harbor");
  ASSERT_EQ(judged.hits.size(), 3u);
  EXPECT_EQ(judged.hits[0].id(), 3u);
  EXPECT_TRUE(judged.matches[0]);
  ASSERT_NE(h.entry(3), nullptr);
  EXPECT_EQ(h.recognizer->callsFor(3), 0);  // not captured, not read: only its title embedded
  EXPECT_FALSE(h.entry(3)->embeddings.isEmpty());

  // An unchanged title keeps its vectors (and the query is a recent one):
  // nothing is embedded again. A new title gets new vectors.
  const auto embeddedBefore = h.embedder->textsSoFar().size();
  h.runtime->searchJudged("saffron harbor");
  EXPECT_EQ(h.embedder->textsSoFar().size(), embeddedBefore);
  iconified.title = "copper lantern notes";
  h.enumerator->set({window(1, "XTerm", "build"), window(2, "XTerm", "mail"), iconified});
  h.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(h.runtime->searchJudged("copper lantern").hits.at(0).id(), 3u);
}

TEST(WindowSearchRuntimePicker, EndingsThatRaiseNothing) {
  struct Case {
    const char* name;
    WindowPickerOutcome outcome;
  };
  for (const auto& c : {Case{"retry answered with nothing", WindowPickerOutcome::retry()},
                        Case{"unknown pick", WindowPickerOutcome::pick(99)},
                        Case{"cancel", WindowPickerOutcome::cancel()}}) {
    SCOPED_TRACE(c.name);
    PickerHarness h;
    h.outcomes = {c.outcome};
    EXPECT_FALSE(h.runtime->searchAndAct("github", WindowSearchInput::text, {}));
    const auto kinds = h.events.kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], E::Kind(E::Acted{std::nullopt, false}));
    EXPECT_EQ(kinds.back(), E::Kind(E::Finished{}));
    EXPECT_TRUE(h.focuser->raisedSoFar().empty());
  }
}

TEST(WindowSearchRuntimePicker, ConfidentAutoPickSkipsThePicker) {
  PickerHarness h;
  WindowSearchConfiguration config = Harness::defaults();
  config.autoPick = AutoPickPolicy::whenConfident;
  config.autoPickConfidence = 50;
  config.autoPickMargin = 0.2;
  h.apply(config);
  EXPECT_TRUE(h.runtime->searchAndAct("GitHub Desktop Repositories", WindowSearchInput::text, {}));
  EXPECT_TRUE(h.pickerRows.empty());
  EXPECT_EQ(h.focuser->raisedSoFar(), (std::vector<std::uint32_t>{1}));
}

TEST(WindowSearchRuntimePicker, QueryNamingATabSelectsIt) {
  WindowSearchConfiguration config = Harness::defaults();
  config.indexTabs = true;
  config.observability = ObservabilityTier::silent;
  Harness h(config);
  h.enumerator->set({window(1, "Firefox", "Inbox — Mail"), window(2, "XTerm", "bash")});
  h.tabs->set(1, {"Inbox — Mail", "Pull requests · GitHub", "Weather"});
  h.runtime->start();
  EXPECT_TRUE(h.runtime->searchAndAct("pull requests", WindowSearchInput::text, {}));
  ASSERT_EQ(h.tabs->selectedSoFar().size(), 1u);
  EXPECT_EQ(h.tabs->selectedSoFar()[0].index, 1);
  EXPECT_TRUE(h.focuser->raisedSoFar().empty());
}

TEST(WindowSearchRuntimeHotKeys, TapIsRebuiltOnlyWhenBindingsChange) {
  WindowSearchConfiguration config = Harness::defaults();
  Harness h(config);
  h.runtime->start();
  EXPECT_TRUE(h.taps.empty());  // both keys unbound: no tap at all
  EXPECT_FALSE(h.runtime->hasHotKeyListener());

  config.textSearchHotkey = HotKey{KeyCode{49}, Modifier::control};
  config.voiceSearchHotkey = HotKey{std::nullopt, Modifier::option};
  h.apply(config);
  ASSERT_EQ(h.taps.size(), 1u);
  EXPECT_EQ(h.taps[0]->starts, 1);

  config.maxResults = 5;  // keys unchanged
  h.apply(config);
  EXPECT_EQ(h.taps.size(), 1u);

  config.voiceSearchHotkey.modifiers = Modifier{Modifier::option, Modifier::shift};
  h.apply(config);
  ASSERT_EQ(h.taps.size(), 2u);
  EXPECT_GE(h.taps[0]->stops.load(), 1);
  EXPECT_EQ(h.taps[1]->starts, 1);

  h.runtime->stop();
  EXPECT_FALSE(h.runtime->hasHotKeyListener());
  h.runtime->start();  // the binding was cleared, so the keys bind again
  EXPECT_EQ(h.taps.size(), 3u);
}

TEST(WindowSearchRuntimeLifecycle, StopUnloadsTheModelAtOnce) {
  Harness h;
  h.runtime->start();
  ASSERT_EQ(h.timers.intervals, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(60)}));
  h.timers.last->fire();
  h.runtime->stop();
  h.runtime->waitUntilIdle();
  const auto sweeps = h.describer->sweepsSoFar();
  ASSERT_EQ(sweeps.size(), 2u);
  EXPECT_EQ(sweeps[0].idleUnloadAfter, 300);
  EXPECT_EQ(sweeps[1].idleUnloadAfter, 0);
}

// The recogniser and the embedder are let go once no search has used them
// for the policy's idle time, and loaded again by the next search.
TEST(WindowSearchRuntimeLifecycle, IdleEnginesAreLetGo) {
  Harness h(Harness::defaults(), 2, true);
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("github");
  h.runtime->waitUntilIdle();
  ASSERT_TRUE(h.timers.last);
  auto sweepAfter = [&](int seconds) {
    h.clock.advance(std::chrono::seconds(seconds));
    h.timers.last->fire();
    return std::pair(h.recognizer->unloads.load(), h.embedder->unloads.load());
  };
  EXPECT_EQ(sweepAfter(299), std::pair(0, 0));
  EXPECT_EQ(sweepAfter(1), std::pair(1, 1));
  EXPECT_EQ(sweepAfter(600), std::pair(1, 1));  // nothing loaded since

  h.runtime->search("github");
  h.runtime->waitUntilIdle();
  EXPECT_EQ(h.embedder->prepared.load(), 2);  // loaded again for the search
  EXPECT_EQ(sweepAfter(100), std::pair(1, 1));
  EXPECT_EQ(sweepAfter(200), std::pair(2, 2));
}

// A search that starts while the idle sweep lets the engines go waits for
// it and loads them again: it never takes engines about to go for prepared
// ones.
TEST(WindowSearchRuntimeLifecycle, ASearchDuringTheSweepLoadsTheEnginesAgain) {
  Harness h(Harness::defaults(), 2, true);
  twoWindows(h);
  h.runtime->start();
  h.runtime->search("github");
  h.runtime->waitUntilIdle();
  ASSERT_TRUE(h.embedder->loaded);
  Gate unloading, release;
  h.recognizer->onUnload = [&] {
    unloading.open();
    release.wait();
  };
  h.clock.advance(std::chrono::seconds(301));
  std::jthread sweep([&] { h.timers.last->fire(); });
  ASSERT_TRUE(unloading.wait());
  std::jthread search([&] { h.runtime->search("github"); });
  std::this_thread::sleep_for(100ms);  // the search reaches the engines meanwhile
  release.open();
  sweep.join();
  search.join();
  h.runtime->waitUntilIdle();
  EXPECT_EQ(h.embedder->unloads.load(), 1);
  EXPECT_EQ(h.embedder->prepared.load(), 2);
  EXPECT_TRUE(h.embedder->loaded) << "the sweep let go of the engines the search had prepared";
}

TEST(WindowSearchRuntimeLifecycle, ModelStatusReports) {
  {
    Harness h;  // ocrOnly: at once, before start() returns
    h.runtime->start();
    EXPECT_EQ(h.statusesSoFar(), (std::vector<ModelStatus>{ModelStatus::unknown()}));
  }
  {
    Harness h(describing(false));
    h.describer->available = false;
    EXPECT_TRUE(h.runtime->start());
    ASSERT_TRUE(h.statusSignal.waitFor([&] { return !h.statuses.empty(); }));
    EXPECT_EQ(h.statusesSoFar(), (std::vector<ModelStatus>{ModelStatus::notDownloaded()}));
  }
}

TEST(WindowSearchRuntimeLifecycle, CancelWhileIdleSendsOneFinished) {
  Harness h;
  h.runtime->start();
  h.runtime->cancelInFlight();
  EXPECT_EQ(h.events.kinds(), (std::vector<E::Kind>{E::Finished{}}));
}

TEST(WindowSearchRuntimeLifecycle, SwitchingBackendRebuildsTheDescriber) {
  WindowSearchConfiguration config = Harness::defaults();
  config.describeBlocking = true;
  Harness h(config);
  twoWindows(h);
  h.runtime->start();
  config.describeBackend = DescribeBackend::localAPI;
  config.api = APIEndpointConfig{"http://127.0.0.1:1234/v1", "", "local-model"};
  h.apply(config);
  ASSERT_EQ(h.madeDescribers.size(), 1u);
  EXPECT_EQ(h.runtime->describer()->label(), "http-vlm");
  h.runtime->search("github");
  EXPECT_EQ(h.madeDescribers[0]->describeCount(), 2u);
  EXPECT_EQ(h.describer->describeCount(), 0u);
  h.runtime->waitUntilIdle();
  const auto sweeps = h.describer->sweepsSoFar();
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0].idleUnloadAfter, 0);

  config.maxResults = 3;  // nothing the describer depends on
  h.apply(config);
  EXPECT_EQ(h.madeDescribers.size(), 1u);
}

TEST(WindowSearchRuntimeLifecycle, StoppedRuntimeDoesNothing) {
  Harness h;
  twoWindows(h);
  EXPECT_FALSE(h.runtime->searchAndAct("github", WindowSearchInput::text, {}));
  EXPECT_TRUE(h.runtime->search("github").empty());
  EXPECT_TRUE(h.events.kinds().empty());
  EXPECT_EQ(h.enumerator->calls.load(), 0);
}

}  // namespace
}  // namespace orvane
