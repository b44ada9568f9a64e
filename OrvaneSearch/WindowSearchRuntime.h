#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Config/Configuration.h"
#include "OrvaneKit/Features/WindowSearchControlling.h"
#include "OrvaneKit/Image/PNGCoding.h"
#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/Models/ModelLifecyclePolicy.h"
#include "OrvaneKit/Models/ModelStatus.h"
#include "OrvaneKit/STT/MicActivationPolicy.h"
#include "OrvaneKit/Support/OwnWindowsHiding.h"
#include "OrvaneKit/WindowSearch/ChunkCreator.h"
#include "OrvaneKit/WindowSearch/Embedding.h"
#include "OrvaneKit/WindowSearch/LineReading.h"
#include "OrvaneKit/WindowSearch/RecentEmbeddings.h"
#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/StageMetrics.h"
#include "OrvaneKit/WindowSearch/TabEnumerating.h"
#include "OrvaneKit/WindowSearch/TextRecognizing.h"
#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvaneKit/WindowSearch/WindowPickerOutcome.h"
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"
#include "OrvaneKit/WindowSearch/WindowSearchMatch.h"
#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"
#include "OrvaneSearch/BackgroundTasks.h"
#include "OrvaneSearch/RepeatingTimer.h"
#include "OrvaneSearch/WindowSearchHotKeyRuntime.h"
#include "OrvaneSearch/WindowSearchStores.h"

namespace orvane {

// The seven services the runtime reaches the desktop through. The describer
// may be replaced while running (see WindowSearchEnvironment::makeDescriber);
// the other six are fixed for the runtime's life.
struct WindowSearchSeams {
  std::shared_ptr<WindowEnumerating> enumerator;
  std::shared_ptr<WindowCapturing> capturer;
  std::shared_ptr<TextRecognizing> recognizer;
  std::shared_ptr<Embedding> embedder;
  std::shared_ptr<WindowDescribing> describer;
  std::shared_ptr<WindowFocusing> focuser;
  std::shared_ptr<TabEnumerating> tabEnumerator;
};

// What the runtime would otherwise reach for directly: clocks, the processor
// count, the hot-key tap, the idle-sweep timer, the describer choice, the PNG
// codec for thumbnails and the engine names for provenance.
struct WindowSearchEnvironment {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> monotonicNow = [] {
    return std::chrono::steady_clock::now();
  };
  int processorCount = static_cast<int>(std::thread::hardware_concurrency());
  // A new passive tap for keyboard and click events; none: no hot keys.
  std::function<std::unique_ptr<EventTapping>()> makeHotKeyTap;
  RepeatingTimerFactory makeRepeatingTimer = makeThreadRepeatingTimer;
  // The describer for a section; when set, apply() rebuilds the describer as
  // the backend, model, runtime or endpoint change.
  std::function<std::shared_ptr<WindowDescribing>(const WindowSearchConfiguration&)> makeDescriber;
  // Makes picker thumbnails; none: no thumbnails.
  std::shared_ptr<const PNGCoding> pngCodec;
  AnalysisEngines engines;
  std::chrono::steady_clock::duration describeTimeout = std::chrono::seconds(45);
  // Whether the first warm-up or search also loads every engine of the
  // recogniser's and the embedder's pools and embeds the matching rule's
  // reference texts, in the background beside the refresh, so that neither
  // the analysis nor the ranking waits for one of them. Nothing is loaded
  // before the first search: an app that never searches holds none of it.
  bool prepareEngines = false;
  // Where the matching rule's reference vectors are kept between runs;
  // empty: they are embedded by every process and kept nowhere.
  std::filesystem::path referenceFolder;
  // Where the build left them for the model it found, read when
  // referenceFolder holds none; empty: nowhere.
  std::filesystem::path builtReferenceFolder;
};

// The running window-search feature: keeps an in-memory index of the open
// windows fresh, answers searches, and raises the chosen window or selects its
// tab. Hold it by shared_ptr (make()): background work holds it weakly.
class WindowSearchRuntime final : public WindowSearchControlling,
                                  public std::enable_shared_from_this<WindowSearchRuntime> {
public:
  using Thumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;
  // Shows the picker and waits for its one answer. Called from the search's thread.
  using ChooseHit = std::function<WindowPickerOutcome(const WindowSearchPickerViewState&, const Thumbnails&,
                                                      WindowSearchInput, std::stop_token)>;
  // Asks for a new query after the picker's "search again"; none when the user gives up.
  using Reacquire =
      std::function<std::optional<std::string>(WindowSearchInput, const std::string& previous, std::stop_token)>;

  static constexpr std::chrono::seconds captureTimeToLive{5};
  // A capture showing less of its window than this, against the one the
  // stored text was read from, is poorer: the stored text is kept.
  static constexpr double poorerCaptureMargin = 0.1;
  static constexpr std::chrono::seconds idleSweepInterval{60};
  // Recognition engines kept between refreshes, for the windows a later
  // search reads again; a refresh that reads more makes more.
  static constexpr int keptRecognitionEngines = 2;
  static constexpr int thumbnailMaxPixels = 320;
  static constexpr std::string_view privateTitle = "⟨private⟩";
  static constexpr std::size_t summaryCount = 8;
  // The ranker's weights. Lexical 0.2: shared words other than function
  // words still overlap between a paraphrase and unrelated windows ("dinner"
  // in an e-mail for "how to cook a vegetarian dinner"); at 0.5 they outweighed
  // the semantic margins (bench/WindowSearchQualityBench).
  static constexpr SearchRanker::Weights rankingWeights{1.0, 0.6, 0.2, 0.25};

  // Gives an entry that has no embeddings of its own (a window not read:
  // iconified, on another desktop) the embeddings of its title and tabs.
  static void embedUnread(std::span<WindowIndexEntry> entries, Embedding& embedder, std::stop_token stop);

  static std::shared_ptr<WindowSearchRuntime> make(WindowSearchConfiguration configuration, WindowSearchSeams seams,
                                                   WindowSearchEnvironment environment = {});
  ~WindowSearchRuntime() override;

  // Set once before start(); each may be called from any thread.
  std::function<void(ModelStatus)> onModelStatusChanged;
  std::function<void(const WindowSearchEvent&)> onEvent;
  ChooseHit chooseHit;
  Reacquire reacquire;
  std::function<void()> onTextSearchHotkey;
  std::function<void(MicActivationPolicy::Trigger)> onVoiceTrigger;
  // Takes our own windows off the screen while a pass captures; none: nothing is hidden.
  std::shared_ptr<OwnWindowsHiding> ownWindows;

  // FeatureRuntime, main thread.
  bool start() override;
  void stop() override;
  void apply(const Configuration& configuration) override;

  // WindowSearchControlling.
  bool searchAndAct(const std::string& query, WindowSearchInput input, std::stop_token stop) override;
  void warm() override;
  void cancelInFlight() override;

  // The ranked hits, best first, at most maxResults; no picker, no raise.
  std::vector<SearchHit> search(const std::string& query, std::stop_token stop = {});
  // search() with, per hit, whether it matches the query at all
  // (WindowSearchMatch); a search acts only on a best hit that matches, and
  // shows the picker when only a later one of the judged first hits does.
  struct JudgedHits {
    std::vector<SearchHit> hits;
    std::vector<bool> matches;
  };
  JudgedHits searchJudged(const std::string& query, std::stop_token stop = {});
  // Ranks and acts on the best hit when it matches, without a picker; when
  // only a later judged hit matches, the picker (chooseHit) is shown if set.
  bool raiseTop(const std::string& query, std::stop_token stop = {});
  // The picker rows searchAndAct would offer, without acting.
  WindowSearchPickerViewState previewPickerViewState(const std::string& query, std::stop_token stop = {});

  // What the index holds now, by window id.
  std::vector<WindowIndexEntry> indexEntries() const { return store_.snapshotEntries(); }
  std::shared_ptr<WindowDescribing> describer() const;
  // The ranker every search uses.
  const SearchRanker& ranker() const { return ranker_; }
  bool hasHotKeyListener() const { return hotKeys_ != nullptr; }
  // Waits until the refresh, describe lanes and status checks started so far have ended.
  void waitUntilIdle() { tasks_.waitAll(); }

private:
  struct EnrichJob {
    WindowInfo ref;
    CapturedImage image;
    std::string ocrText;
    std::vector<TabInfo> tabs;
    std::int64_t baseHash = 0;
  };
  struct Enrichment {
    std::string description;
    WindowEmbeddings embeddings;
    double confidence = 0;
    double describeMs = 0;
  };
  // One window's analysis; no entry when it was not analysed (capture failed
  // or the pass was cancelled), so the stored entry is carried instead.
  // One window's capture, taken before any window of the pass is analysed.
  struct Capture {
    WindowInfo window;
    std::expected<CapturedImage, CaptureError> snapshot;
    double captureMs = 0;
    std::chrono::system_clock::time_point capturedAt;
    bool attempted = false;  // false: the pass was cancelled first
  };
  // A window's pieces with the vectors kept from its earlier entry; the
  // others are embedded in one batch with every window of the pass.
  struct PendingEmbedding {
    std::vector<Chunk> chunks;
    std::vector<std::vector<float>> vectors;  // one per piece; empty until embedded
    std::vector<std::size_t> missing;         // the pieces without a kept vector
  };
  struct Analysis {
    std::optional<WindowIndexEntry> entry;
    std::optional<PendingEmbedding> pending;  // the entry's embeddings, still to be made
    std::optional<EnrichJob> job;
    std::optional<std::chrono::system_clock::time_point> capturedAt;
    std::optional<std::vector<std::uint8_t>> thumbnail;
    bool pixelsUnchanged = false;  // the stored text was kept, not read again
  };
  // What one refresh pass did: stale windows left alone as the capturer
  // knew them undrawn, windows captured, and of the analysed ones those
  // whose pixels had not changed and those read again.
  struct RefreshCounts {
    int undrawn = 0;
    int captured = 0;
    int unchanged = 0;
    int read = 0;
  };
  struct TaskHandle {
    std::uint64_t generation = 0;
    std::stop_source stop;
    std::shared_future<void> done;
  };
  struct Ranked {
    WindowSearchConfiguration config;
    std::vector<SearchRanker::ScoredHit> scored;
    std::vector<bool> matches;  // WindowSearchMatch::matches of the hits
    // Acting on a hit the query does not match would raise merely the newest window.
    bool bestMatches() const { return !matches.empty() && matches.front(); }
    // Whether one of the judged first hits matches: else "No window matches".
    bool anyMatches() const { return WindowSearchMatch::firstJudgedMatch(matches).has_value(); }
    // The best hit does not match but a later judged one does: the picker
    // offers the ranking rather than raising or refusing.
    bool laterMatches() const { return !bestMatches() && anyMatches(); }
  };

  WindowSearchRuntime(WindowSearchConfiguration configuration, WindowSearchSeams seams,
                      WindowSearchEnvironment environment);

  std::pair<WindowSearchConfiguration, bool> currentConfigAndStarted() const;
  void reconcileHotKeys(const WindowSearchConfiguration& config);
  void reportDescriberDiskStatus(DescribeBackend backend);
  void startIdleSweep();
  void prepareEnginesOnce(const WindowSearchConfiguration& config);
  void sweepAndRelease(std::shared_ptr<WindowDescribing> describer);
  void emit(WindowSearchEvent::Kind kind) const;
  void cancelTasks();

  // Refresh (called with refreshLock_ held).
  std::shared_future<void> startOrJoinRefresh(const WindowSearchConfiguration& config, bool showProgress);
  void runRefresh(const WindowSearchConfiguration& config, bool showProgress, std::uint64_t generation,
                  std::stop_token stop);
  RefreshCounts reindex(const std::vector<WindowInfo>& current, const WindowSearchConfiguration& config,
                        bool showProgress, std::stop_token stop);
  Capture capture(const WindowInfo& window, std::stop_token stop);
  Analysis analyzeBase(const Capture& capture, const WindowSearchConfiguration& config, bool wantsEnrich, bool showProgress,
                       std::stop_token stop);
  WindowEmbeddings embedChunks(const std::string& appName, const std::optional<std::string>& title,
                               const std::string& ocrText, const std::optional<std::string>& description,
                               const std::vector<TabInfo>& tabs, std::stop_token stop);
  static PendingEmbedding planEmbedding(const std::string& appName, const std::optional<std::string>& title,
                                        const std::string& ocrText, const std::optional<std::string>& description,
                                        const std::vector<TabInfo>& tabs, const WindowIndexEntry* earlier);
  static WindowEmbeddings embeddingsOf(PendingEmbedding& pending);
  // The vectors of a refresh's pieces, as one batch of the embedder's;
  // `idle`: no window is being read any more, the other cores are free.
  std::vector<std::vector<float>> embedTexts(const std::vector<std::string>& texts, bool idle, std::stop_token stop);
  // The vectors made for one analysis's missing pieces, in order, and the
  // time charged to it.
  struct MadeVectors {
    std::vector<std::vector<float>> vectors;
    double ms = 0;
  };
  // Gives each analysed entry its embeddings: the vectors kept and those
  // made for it (`made`, by the analysis's place in `results`).
  void placeEmbeddings(std::vector<Analysis>& results, std::map<std::size_t, MadeVectors>& made, bool showProgress);
  // A window's text, read again only in the rows that changed since the
  // stored entry was read where the layout allows; `layout` is set to where
  // the lines now lie.
  std::vector<RecognizedLine> readLines(const CapturedImage& image, const std::optional<PixelRows>& pixels,
                                        const WindowIndexEntry* stored, std::optional<ReadLayout>& layout,
                                        std::stop_token stop);
  // embedUnread for the entries of windows not read, with vectors kept from
  // an earlier refresh for titles that did not change.
  void embedUnreadKept(std::vector<WindowIndexEntry>& entries, const std::set<std::uint32_t>& denied,
                       std::stop_token stop);
  std::vector<WindowInfo> redacted(const std::vector<WindowInfo>& windows, const WindowSearchConfiguration& config,
                                   std::set<std::uint32_t>& denied) const;

  // Describing.
  bool describeReady(const WindowSearchConfiguration& config, WindowDescribing& describer, bool showProgress,
                     std::stop_token stop);
  std::optional<Enrichment> enrichOnce(const EnrichJob& job, const WindowSearchConfiguration& config,
                                       WindowDescribing& describer, std::stop_token stop);
  WindowIndexEntry folded(const WindowIndexEntry& base, const Enrichment& enrichment,
                          const WindowSearchConfiguration& config) const;
  void spawnEnrich(std::vector<EnrichJob> jobs, const WindowSearchConfiguration& config,
                   std::shared_ptr<WindowDescribing> describer, bool showProgress);

  // Search.
  Ranked runRanked(const std::string& query, std::stop_token stop);
  bool act(const WindowIndexEntry& entry, const std::string& query, bool showProgress);
  bool actIfMatched(const Ranked& ranked, const std::string& query, bool showProgress);
  // Shows the picker for a ranking and acts on its answer: whether a window
  // was raised, or none when the person asked to search again.
  std::optional<bool> offerPicker(const Ranked& ranked, const std::string& query, WindowSearchInput input,
                                  bool showProgress, std::stop_token stop);
  void reportNoAct(bool showProgress);
  Thumbnails pickerThumbnails(const Ranked& ranked) const;
  // What the picker shows for a ranking: its rows, or none when no window matches.
  std::pair<WindowSearchPickerViewState, Thumbnails> pickerState(const Ranked& ranked, const std::string& query) const;
  // The matching rule's reference texts, embedded on first use.
  std::shared_ptr<const WindowSearchMatch::Reference> matchReference(std::stop_token stop);
  bool hasMatchReference() const;

  WindowSearchSeams seams_;  // describer_ below is the live one
  WindowSearchEnvironment env_;
  SearchRanker ranker_;
  // The query side of a search (the query, the parts of it weighed alone),
  // kept for a search for the same words again.
  std::unique_ptr<RecentEmbeddings> queryEmbedder_;
  IndexStore store_;
  CaptureTimes captureTimes_;
  ThumbnailCache thumbnails_;
  ModelLifecyclePolicy lifecyclePolicy_ = ModelLifecyclePolicy::defaultValue();

  mutable std::mutex refreshLock_;  // the next four
  std::optional<TaskHandle> inFlightRefresh_;
  std::optional<TaskHandle> inFlightEnrich_;
  std::uint64_t refreshGeneration_ = 0;
  std::uint64_t enrichGeneration_ = 0;

  // When the recogniser and the embedder were last used, for the idle sweep,
  // which holds it (not the runtime).
  struct EngineUse {
    std::mutex lock;  // the next two
    bool prepared = false;  // prepareEnginesOnce ran since the engines were last let go
    std::optional<std::chrono::system_clock::time_point> lastUsed;
  };
  std::shared_ptr<EngineUse> engineUse_ = std::make_shared<EngineUse>();
  void markEnginesUsed();

  // The title and tab vectors of windows not read, with the texts they are of.
  std::mutex unreadLock_;
  std::map<std::uint32_t, std::pair<std::vector<std::string>, WindowEmbeddings>> unreadEmbeddings_;
  mutable std::mutex referenceLock_;  // the next one
  std::shared_ptr<const WindowSearchMatch::Reference> reference_;  // once embedReference gave vectors
  std::optional<ReferenceVectorFile> referenceFile_;       // from env_.referenceFolder; fixed
  std::optional<ReferenceVectorFile> builtReferenceFile_;  // from env_.builtReferenceFolder; fixed

  mutable std::mutex lock_;  // the next three
  WindowSearchConfiguration config_;
  bool started_ = false;
  std::shared_ptr<WindowDescribing> describer_;

  // Main thread only.
  std::shared_ptr<WindowSearchHotKeyRuntime> hotKeys_;
  std::optional<HotKeyPair> hotKeyBindings_;
  std::unique_ptr<RepeatingTimer> sweepTimer_;

  BackgroundTasks tasks_;  // last: joined before the rest goes
};

}  // namespace orvane
