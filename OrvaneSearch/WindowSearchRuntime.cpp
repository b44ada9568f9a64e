#include "OrvaneSearch/WindowSearchRuntime.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "OrvaneKit/Features/ModelRegistry.h"
#include "OrvaneKit/Support/Log.h"
#include "OrvaneKit/WindowSearch/ChunkCreator.h"
#include "OrvaneKit/WindowSearch/ConcurrentMap.h"
#include "OrvaneKit/WindowSearch/TextFolding.h"
#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

namespace orvane {
namespace {

using Event = WindowSearchEvent;

spdlog::logger& runtimeLog() {
  static const auto logger = Log::category("windowsearch.runtime");
  return *logger;
}

const ChunkCreator& chunker() {
  static const ChunkCreator creator;
  return creator;
}

bool capturableForScope(const WindowInfo& window, CaptureScope scope) {
  if (scope == CaptureScope::onScreen) return window.isCapturable();
  return window.frame.width() > 0 && window.frame.height() > 0;
}

std::set<std::uint32_t> idsOf(const std::vector<WindowInfo>& windows, const std::set<std::uint32_t>& except = {}) {
  std::set<std::uint32_t> ids;
  for (const auto& window : windows) {
    if (!except.contains(window.windowID)) ids.insert(window.windowID);
  }
  return ids;
}

bool describerChangeNeeded(const WindowSearchConfiguration& a, const WindowSearchConfiguration& b) {
  return a.describeBackend != b.describeBackend || a.vlmRuntime != b.vlmRuntime || a.vlmModel != b.vlmModel ||
         !(a.api == b.api);
}

}  // namespace

std::shared_ptr<WindowSearchRuntime> WindowSearchRuntime::make(WindowSearchConfiguration configuration,
                                                               WindowSearchSeams seams,
                                                               WindowSearchEnvironment environment) {
  return std::shared_ptr<WindowSearchRuntime>(
      new WindowSearchRuntime(std::move(configuration), std::move(seams), std::move(environment)));
}

WindowSearchRuntime::WindowSearchRuntime(WindowSearchConfiguration configuration, WindowSearchSeams seams,
                                         WindowSearchEnvironment environment)
    : seams_(std::move(seams)),
      env_(std::move(environment)),
      ranker_(rankingWeights, 600),
      config_(std::move(configuration)),
      describer_(seams_.describer) {
  if (!seams_.tabEnumerator) seams_.tabEnumerator = std::make_shared<NoTabEnumerator>();
  if (seams_.embedder) queryEmbedder_ = std::make_unique<RecentEmbeddings>(seams_.embedder);
  if (!env_.referenceFolder.empty()) referenceFile_.emplace(env_.referenceFolder);
  if (!env_.builtReferenceFolder.empty()) builtReferenceFile_.emplace(env_.builtReferenceFolder);
}

WindowSearchRuntime::~WindowSearchRuntime() {
  if (hotKeys_) hotKeys_->stop();
  cancelTasks();
}

std::pair<WindowSearchConfiguration, bool> WindowSearchRuntime::currentConfigAndStarted() const {
  std::lock_guard guard(lock_);
  return {config_, started_};
}

std::shared_ptr<WindowDescribing> WindowSearchRuntime::describer() const {
  std::lock_guard guard(lock_);
  return describer_;
}

void WindowSearchRuntime::emit(WindowSearchEvent::Kind kind) const {
  if (onEvent) onEvent(WindowSearchEvent{std::move(kind), env_.now()});
}

// --- lifecycle --------------------------------------------------------------------

bool WindowSearchRuntime::start() {
  WindowSearchConfiguration config;
  {
    std::lock_guard guard(lock_);
    started_ = true;
    config = config_;
  }
  reconcileHotKeys(config);
  reportDescriberDiskStatus(config.describeBackend);
  startIdleSweep();
  runtimeLog().info("windowsearch runtime started (describeBackend {})", toString(config.describeBackend));
  return true;
}

void WindowSearchRuntime::reconcileHotKeys(const WindowSearchConfiguration& config) {
  const HotKeyPair wanted{config.textSearchHotkey, config.voiceSearchHotkey};
  if (hotKeyBindings_ && *hotKeyBindings_ == wanted) return;
  if (hotKeys_) hotKeys_->stop();
  hotKeys_.reset();
  hotKeyBindings_ = wanted;
  // With neither key bound no tap is made at all.
  if (!WindowSearchHotKeyRuntime::isBound(wanted.text) && !WindowSearchHotKeyRuntime::isBound(wanted.voice)) return;
  if (!env_.makeHotKeyTap) {
    runtimeLog().warn("windowsearch hot keys unavailable: no input source");
    return;
  }
  auto listener = std::make_shared<WindowSearchHotKeyRuntime>(wanted.text, wanted.voice, env_.makeHotKeyTap(),
                                                              env_.now);
  listener->onTextSearch = onTextSearchHotkey;
  listener->onVoiceTrigger = onVoiceTrigger;
  listener->start();
  hotKeys_ = std::move(listener);
}

void WindowSearchRuntime::reportDescriberDiskStatus(DescribeBackend backend) {
  if (backend != DescribeBackend::onDeviceVLM) {
    if (onModelStatusChanged) onModelStatusChanged(ModelStatus::unknown());
    return;
  }
  std::weak_ptr<WindowSearchRuntime> weak = weak_from_this();
  tasks_.spawn([weak](std::stop_token stop) {
    auto self = weak.lock();
    if (!self || !self->onModelStatusChanged) return;
    const bool available = self->describer()->isAvailable(stop);
    self->onModelStatusChanged(available ? ModelStatus::unknown() : ModelStatus::notDownloaded());
  });
}

void WindowSearchRuntime::prepareEnginesOnce(const WindowSearchConfiguration& config) {
  {
    // With the sweep's lock: a sweep that decided to let the engines go has
    // let them go before this search marks them used, and this search then
    // prepares them again.
    std::lock_guard guard(engineUse_->lock);
    engineUse_->lastUsed = env_.now();
    if (!env_.prepareEngines || engineUse_->prepared) return;
    engineUse_->prepared = true;
  }
  // Without captures no text is recognised, so no recogniser is loaded.
  const bool captures = config.captureOnSearch && config.describeBackend != DescribeBackend::off;
  std::weak_ptr<WindowSearchRuntime> weak = weak_from_this();
  tasks_.spawn([weak, captures, recognizer = seams_.recognizer, embedder = seams_.embedder,
                clock = env_.monotonicNow](std::stop_token stop) {
    const auto began = clock();
    {
      // The recogniser's engines, the embedder's models and the matching
      // rule's reference texts side by side, from the start. The reference
      // is embedded by the first slots that load, early in the refresh's
      // reading; left until every engine had loaded, it ran into the
      // refresh's own embedding, and a search after warm() waited for both.
      std::jthread recognizing;
      if (captures && recognizer) recognizing = std::jthread([&] { recognizer->prepare(stop); });
      std::jthread reference([&] {
        if (auto self = weak.lock()) self->matchReference(stop);
      });
      if (embedder) embedder->prepare(stop);
    }
    runtimeLog().info("windowsearch engines ready in {:.1f} ms",
                      StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - began)));
  });
}

void WindowSearchRuntime::markEnginesUsed() {
  std::lock_guard guard(engineUse_->lock);
  engineUse_->lastUsed = env_.now();
}

void WindowSearchRuntime::startIdleSweep() {
  sweepTimer_.reset();
  if (!env_.makeRepeatingTimer) return;
  // The timer holds the describer, the engines and the policy, never the
  // runtime. Engines idle for the policy's time are let go, as the speech
  // engines are; the next search loads them again.
  sweepTimer_ = env_.makeRepeatingTimer(
      idleSweepInterval, [d = describer(), policy = lifecyclePolicy_, now = env_.now, use = engineUse_,
                          recognizer = seams_.recognizer, embedder = seams_.embedder] {
        d->idleSweep(policy, now(), {});
        // The decision and the letting go under one lock, which a search
        // takes to mark the engines used: a search never finds engines
        // prepared that are about to go.
        std::lock_guard guard(use->lock);
        if (!policy.shouldUnload(use->lastUsed.has_value(), use->lastUsed, now())) return;
        use->lastUsed.reset();
        use->prepared = false;
        if (recognizer) recognizer->unload();
        if (embedder) embedder->unload();
        // The models' freed pages go back to the system.
        malloc_trim(0);
        runtimeLog().info("windowsearch engines let go after {:.0f} s idle", policy.idleUnloadAfter);
      });
}

void WindowSearchRuntime::sweepAndRelease(std::shared_ptr<WindowDescribing> describer) {
  tasks_.spawn([describer = std::move(describer), now = env_.now](std::stop_token) {
    describer->idleSweep(ModelLifecyclePolicy{0, 30}, now(), {});
  });
}

void WindowSearchRuntime::cancelTasks() {
  std::optional<TaskHandle> refresh;
  std::optional<TaskHandle> lane;
  {
    std::lock_guard guard(refreshLock_);
    refresh.swap(inFlightRefresh_);
    lane.swap(inFlightEnrich_);
  }
  if (refresh) refresh->stop.request_stop();
  if (lane) lane->stop.request_stop();
}

void WindowSearchRuntime::stop() {
  {
    std::lock_guard guard(lock_);
    started_ = false;
  }
  cancelTasks();
  sweepTimer_.reset();
  // Unload an idle model at once.
  sweepAndRelease(describer());
  if (hotKeys_) hotKeys_->stop();
  hotKeys_.reset();
  hotKeyBindings_.reset();
  runtimeLog().info("windowsearch runtime stopped");
}

void WindowSearchRuntime::apply(const Configuration& configuration) {
  const WindowSearchConfiguration next = configuration.windowSearch.validated();
  WindowSearchConfiguration previous;
  {
    std::lock_guard guard(lock_);
    previous = config_;
  }
  // A new describer for a new backend, model or endpoint; built outside the lock.
  std::shared_ptr<WindowDescribing> rebuilt;
  if (env_.makeDescriber && describerChangeNeeded(previous, next)) rebuilt = env_.makeDescriber(next);
  std::shared_ptr<WindowDescribing> retired;
  bool started = false;
  {
    std::lock_guard guard(lock_);
    config_ = next;
    started = started_;
    if (rebuilt) {
      retired = std::move(describer_);
      describer_ = std::move(rebuilt);
    }
  }
  // The old describer is swept and let go; describes still using it keep it alive.
  if (retired) sweepAndRelease(std::move(retired));
  if (started) {
    if (previous.describeBackend != next.describeBackend) reportDescriberDiskStatus(next.describeBackend);
    reconcileHotKeys(next);
    if (retired) startIdleSweep();
  }
  runtimeLog().info("windowsearch config applied (describeBackend {})", toString(next.describeBackend));
}

void WindowSearchRuntime::warm() {
  const auto [config, started] = currentConfigAndStarted();
  if (!started || !config.captureOnSearch || config.describeBackend == DescribeBackend::off) return;
  prepareEnginesOnce(config);
  std::lock_guard guard(refreshLock_);
  startOrJoinRefresh(config, config.observability != ObservabilityTier::silent);
}

void WindowSearchRuntime::cancelInFlight() {
  cancelTasks();
  emit(Event::Finished{});
  runtimeLog().info("windowsearch in-flight search cancelled");
}

// --- refresh ----------------------------------------------------------------------

std::shared_future<void> WindowSearchRuntime::startOrJoinRefresh(const WindowSearchConfiguration& config,
                                                                 bool showProgress) {
  if (inFlightRefresh_) {
    runtimeLog().debug("windowsearch joining the refresh in flight");
    return inFlightRefresh_->done;
  }
  // A new refresh ends the previous background describe lane.
  if (inFlightEnrich_) {
    inFlightEnrich_->stop.request_stop();
    inFlightEnrich_.reset();
  }
  const std::uint64_t generation = ++refreshGeneration_;
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = finished->get_future().share();
  std::weak_ptr<WindowSearchRuntime> weak = weak_from_this();
  std::stop_source stop = tasks_.spawn([weak, config, showProgress, generation, finished](std::stop_token token) {
    if (auto self = weak.lock()) self->runRefresh(config, showProgress, generation, token);
    finished->set_value();
  });
  inFlightRefresh_ = TaskHandle{generation, stop, done};
  return done;
}

void WindowSearchRuntime::runRefresh(const WindowSearchConfiguration& config, bool showProgress,
                                     std::uint64_t generation, std::stop_token stop) {
  const auto clearHandle = [&] {
    // Only the newest pass owns the handle: a cancelled pass must not clear
    // the one a later search started.
    std::lock_guard guard(refreshLock_);
    if (inFlightRefresh_ && inFlightRefresh_->generation == generation) inFlightRefresh_.reset();
  };
  if (!currentConfigAndStarted().second) {
    clearHandle();
    return;
  }
  const auto started = env_.monotonicNow();
  const std::vector<WindowInfo> windows = seams_.enumerator->windows(stop);
  if (showProgress) emit(Event::Enumerated{static_cast<int>(windows.size())});
  const RefreshCounts counts = reindex(windows, config, showProgress, stop);
  // A refresh that read many windows made as many recognition engines as
  // the analysis is wide, about 12 MB each; the next ones mostly read a
  // window or two, so only a few are kept. The embedder's work space, grown
  // to its longest passes (some 8 MB a slot after a whole desktop), goes
  // too: a window that redrew needs far less. What the reading allocated is
  // mostly free in the analysis threads' heaps by now, and given back to the
  // system. All beside the search that waits for this refresh.
  if (counts.read > 0) {
    tasks_.spawn([recognizer = seams_.recognizer, embedder = seams_.embedder](std::stop_token) {
      if (recognizer) recognizer->keepAtMost(keptRecognitionEngines);
      if (embedder) embedder->releaseWorkSpace();
      malloc_trim(0);
    });
  }
  runtimeLog().info(
      "windowsearch refresh of {} windows in {:.1f} ms: {} not drawn into, {} captured, {} unchanged, {} read",
      windows.size(),
      StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - started)),
      counts.undrawn, counts.captured, counts.unchanged, counts.read);
  clearHandle();
}

std::vector<WindowInfo> WindowSearchRuntime::redacted(const std::vector<WindowInfo>& windows,
                                                      const WindowSearchConfiguration& config,
                                                      std::set<std::uint32_t>& denied) const {
  const std::set<std::string> denylist(config.sensitiveBundleDenylist.begin(), config.sensitiveBundleDenylist.end());
  std::vector<WindowInfo> out;
  out.reserve(windows.size());
  for (const auto& window : windows) {
    if (WindowSearchConfiguration::isSensitive(window.bundleID, denylist)) {
      denied.insert(window.windowID);
      out.push_back(window.redactingTitle(std::string(privateTitle)));
    } else {
      out.push_back(window);
    }
  }
  return out;
}

WindowSearchRuntime::RefreshCounts WindowSearchRuntime::reindex(const std::vector<WindowInfo>& current,
                                                                const WindowSearchConfiguration& config,
                                                                bool showProgress, std::stop_token stop) {
  RefreshCounts counts;
  std::set<std::uint32_t> denied;
  const std::vector<WindowInfo> windows = redacted(current, config, denied);
  const WindowIndex::Diff diff = store_.diff(windows);
  const auto passTime = env_.now();
  const std::set<std::uint32_t> stale = captureTimes_.staleIDs(diff.unchanged, captureTimeToLive, passTime);

  // New, then changed, then stale unchanged windows that may be captured.
  std::vector<WindowInfo> analysis;
  auto consider = [&](const WindowInfo& window) {
    if (!denied.contains(window.windowID) && capturableForScope(window, config.captureScope)) {
      analysis.push_back(window);
    }
  };
  for (const auto& window : diff.newWindows) consider(window);
  for (const auto& window : diff.changed) consider(window);
  // A stale window the capturer knows has not been drawn into since the
  // capture its text was read from is not captured again.
  for (const auto& window : diff.unchanged) {
    if (!stale.contains(window.windowID)) continue;
    if (seams_.capturer->unchangedSinceLastCapture(window)) {
      const auto stored = store_.entry(window.windowID);
      if (stored && stored->pixelsHash) {
        ++counts.undrawn;
        continue;
      }
    }
    consider(window);
  }

  const std::shared_ptr<WindowDescribing> describer = this->describer();
  const bool ready = describeReady(config, *describer, showProgress, stop);
  std::set<std::uint32_t> describeSet;
  if (ready) {
    for (std::size_t i = 0; i < analysis.size() && static_cast<std::int64_t>(i) < config.describeMaxWindows; ++i) {
      describeSet.insert(analysis[i].windowID);
    }
  }

  const int width = std::max(1, std::min(env_.processorCount - 1, static_cast<int>(analysis.size())));
  // Every capture of the pass first, with our own windows off the screen;
  // the analysis, which takes far longer, runs with them back.
  std::vector<Capture> captures;
  {
    OwnWindowsHidden hidden(analysis.empty() ? nullptr : ownWindows.get());
    captures = concurrentMap(
        analysis, width, [&](const WindowInfo& window, std::stop_token token) { return capture(window, token); },
        stop);
  }
  // Reported once our windows are back: the trace overlay would show itself
  // again for them.
  for (const Capture& captured : captures) {
    if (!showProgress || !captured.attempted) continue;
    emit(Event::Captured{captured.window.windowID, captured.snapshot.has_value()});
  }
  // The pieces of the windows read so far are embedded while the others are
  // still read: each batch takes every window read since the last one began,
  // and the embedder spreads it over its slots. Once the last window has
  // been read its pieces start at once beside the batch still embedding,
  // rather than after it. A text is embedded once in a pass, however many
  // windows show it: windows of one program share their menus and tool
  // bars, a sixth of a desktop's pieces.
  struct PieceQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> waiting;
    std::size_t toRead = 0;  // windows of the pass not analysed yet
    bool readingDone = false;
    std::unordered_set<std::string> taken;                        // by a batch, embedded or still embedding
    std::unordered_map<std::string, std::vector<float>> vectors;  // of the texts taken, once embedded
    std::map<std::size_t, std::vector<std::string>> textsOf;      // by the window's place in `captures`
    std::map<std::size_t, double> msOf;
  } pieces;
  pieces.toRead = captures.size();
  const auto embedBatches = [&](bool onlyLast) {
    while (true) {
      std::vector<std::string> texts;
      std::vector<std::pair<std::size_t, std::size_t>> brought;  // per window: the texts it brought first
      bool idle = false;
      {
        std::unique_lock guard(pieces.lock);
        pieces.ready.wait(guard, [&] {
          return pieces.readingDone || (!pieces.waiting.empty() && (!onlyLast || pieces.toRead == 0));
        });
        if (pieces.waiting.empty()) return;
        idle = pieces.toRead == 0;
        for (auto& [at, own] : std::exchange(pieces.waiting, {})) {
          std::size_t count = 0;
          for (const std::string& text : own) {
            if (!pieces.taken.insert(text).second) continue;
            texts.push_back(text);
            ++count;
          }
          brought.emplace_back(at, count);
          pieces.textsOf[at] = std::move(own);
        }
      }
      const auto began = env_.monotonicNow();
      std::vector<std::vector<float>> vectors = embedTexts(texts, idle, stop);
      const double ms =
          StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - began));
      std::lock_guard guard(pieces.lock);
      // Whether the embedding keeps up with the reading: a batch that ends
      // with no window left to read is what the search waits for.
      runtimeLog().debug("windowsearch refresh: {} pieces of {} windows embedded in {:.1f} ms{}, {} windows "
                         "then still to read",
                         texts.size(), brought.size(), ms, idle ? " on spare cores" : "", pieces.toRead);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        pieces.vectors.emplace(std::move(texts[k]), k < vectors.size() ? std::move(vectors[k]) : std::vector<float>{});
      }
      // Each window is charged its share of the batch: the texts it brought.
      for (const auto& [at, count] : brought) {
        pieces.msOf[at] = texts.empty() ? 0 : ms * static_cast<double>(count) / static_cast<double>(texts.size());
      }
    }
  };
  std::jthread embedding([&] { embedBatches(false); });
  std::jthread lastEmbedding([&] { embedBatches(true); });
  std::vector<Analysis> results = concurrentMap(
      captures, width,
      [&](const Capture& captured, std::stop_token token) {
        const bool wantsEnrich = describeSet.contains(captured.window.windowID);
        Analysis analysis = analyzeBase(captured, config, wantsEnrich, showProgress, token);
        std::vector<std::string> texts;
        if (analysis.entry && analysis.pending) {
          for (std::size_t i : analysis.pending->missing) texts.push_back(analysis.pending->chunks[i].text);
        }
        {
          std::lock_guard guard(pieces.lock);
          --pieces.toRead;
          if (!texts.empty()) {
            pieces.waiting.emplace_back(static_cast<std::size_t>(&captured - captures.data()), std::move(texts));
          }
        }
        pieces.ready.notify_all();
        return analysis;
      },
      stop);
  {
    std::lock_guard guard(pieces.lock);
    pieces.readingDone = true;
  }
  pieces.ready.notify_all();
  const auto readingEnded = env_.monotonicNow();
  embedding.join();
  lastEmbedding.join();
  runtimeLog().debug("windowsearch refresh: the embedding ended {:.1f} ms after the reading",
                     StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - readingEnded)));
  std::map<std::size_t, MadeVectors> made;
  for (const auto& [at, texts] : pieces.textsOf) {
    MadeVectors& mine = made[at];
    for (const std::string& text : texts) mine.vectors.push_back(pieces.vectors.at(text));
    mine.ms = pieces.msOf[at];
  }
  placeEmbeddings(results, made, showProgress);

  std::vector<WindowIndexEntry> analysed;
  std::set<std::uint32_t> analysedIDs;
  std::vector<EnrichJob> jobs;
  for (const Capture& captured : captures) counts.captured += captured.snapshot.has_value() ? 1 : 0;
  for (auto& result : results) {
    if (!result.entry) continue;
    ++(result.pixelsUnchanged ? counts.unchanged : counts.read);
    analysedIDs.insert(result.entry->id());
    analysed.push_back(std::move(*result.entry));
    if (result.job) jobs.push_back(std::move(*result.job));
  }

  if (ready && config.describeBlocking && !jobs.empty()) {
    int described = 0;
    for (const EnrichJob& job : jobs) {
      if (stop.stop_requested()) break;
      auto enrichment = enrichOnce(job, config, *describer, stop);
      if (!enrichment) continue;
      for (auto& entry : analysed) {
        if (entry.id() == job.ref.windowID) entry = folded(entry, *enrichment, config);
      }
      if (showProgress) emit(Event::Described{job.ref.windowID, enrichment->confidence});
      ++described;
    }
    if (described == 0 && showProgress) emit(Event::DescribeSkipped{DescribeSkipReason::timedOut});
  }

  // Everything not analysed keeps what the index knew, under its new record;
  // a denied window always becomes a bare record.
  std::vector<WindowIndexEntry> carried;
  for (const WindowInfo& window : windows) {
    if (analysedIDs.contains(window.windowID)) continue;
    std::optional<WindowIndexEntry> stored;
    if (!denied.contains(window.windowID)) stored = store_.entry(window.windowID);
    if (!stored) {
      carried.push_back(IndexStore::metadataOnlyEntry(window, passTime));
      continue;
    }
    WindowIndexEntry entry = std::move(*stored);
    entry.ref = window;
    entry.lastSeen = passTime;
    entry.contentHash = WindowIndex::contentHash(window, entry.ocrText, entry.description, entry.tabs);
    carried.push_back(std::move(entry));
  }

  // A cancelled pass stores nothing: a newer pass may already be running.
  if (stop.stop_requested()) return counts;

  // A window not read has its title and tabs embedded, so that it ranks on
  // the same scale as the windows read.
  embedUnreadKept(carried, denied, stop);
  if (stop.stop_requested()) return counts;
  {
    std::lock_guard guard(unreadLock_);
    std::erase_if(unreadEmbeddings_, [&](const auto& kept) {
      return denied.contains(kept.first) || std::none_of(carried.begin(), carried.end(), [&](const auto& entry) {
               return entry.id() == kept.first;
             });
    });
  }
  analysed.insert(analysed.end(), std::make_move_iterator(carried.begin()), std::make_move_iterator(carried.end()));
  store_.apply(analysed, windows);
  for (auto& result : results) {
    if (!result.entry) continue;
    if (result.capturedAt) captureTimes_.mark(result.entry->id(), *result.capturedAt);
    if (result.thumbnail) thumbnails_.put(result.entry->id(), std::move(*result.thumbnail));
  }
  const std::set<std::uint32_t> kept = idsOf(windows, denied);
  thumbnails_.retain(kept);
  captureTimes_.retain(kept);

  if (ready && !config.describeBlocking && !jobs.empty()) spawnEnrich(std::move(jobs), config, describer, showProgress);
  return counts;
}

bool WindowSearchRuntime::hasMatchReference() const {
  std::lock_guard guard(referenceLock_);
  return reference_ != nullptr;
}

std::shared_ptr<const WindowSearchMatch::Reference> WindowSearchRuntime::matchReference(std::stop_token stop) {
  std::lock_guard guard(referenceLock_);
  if (reference_) return reference_;
  auto reference =
      WindowSearchMatch::embedReference(*seams_.embedder, stop, referenceFile_ ? &*referenceFile_ : nullptr,
                                        builtReferenceFile_ ? &*builtReferenceFile_ : nullptr);
  if (reference.isEmpty()) return std::make_shared<const WindowSearchMatch::Reference>();
  reference_ = std::make_shared<const WindowSearchMatch::Reference>(std::move(reference));
  return reference_;
}

WindowSearchRuntime::Capture WindowSearchRuntime::capture(const WindowInfo& window, std::stop_token stop) {
  Capture captured{window, std::unexpected(CaptureError::captureFailed("cancelled")), 0, env_.now(), false};
  if (stop.stop_requested()) return captured;
  captured.attempted = true;
  const auto start = env_.monotonicNow();
  captured.snapshot = seams_.capturer->snapshot(window, stop);
  captured.captureMs =
      StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - start));
  if (!captured.snapshot) {
    runtimeLog().debug("windowsearch capture failed for #{}: {}", window.windowID,
                       captured.snapshot.error().message());
  }
  return captured;
}

WindowSearchRuntime::Analysis WindowSearchRuntime::analyzeBase(const Capture& captured,
                                                               const WindowSearchConfiguration& config,
                                                               bool wantsEnrich, bool showProgress,
                                                               std::stop_token stop) {
  Analysis analysis;
  const WindowInfo& window = captured.window;
  const auto analysisTime = captured.capturedAt;
  // A window the pass was cancelled before, or whose capture failed, is
  // carried and tried again next time.
  if (stop.stop_requested() || !captured.snapshot) return analysis;
  const auto& snapshot = captured.snapshot;
  const double captureMs = captured.captureMs;

  // Pixels that did not change since the stored entry was read from them
  // hold the same text: it is not read again.
  const std::optional<PixelRows> pixels = snapshot->handle.pixelRows();
  std::optional<std::int64_t> pixelsHash;
  if (pixels) pixelsHash = WindowIndex::pixelsHash(*pixels);
  const std::optional<WindowIndexEntry> stored = store_.entry(window.windowID);
  const bool samePixels = stored && pixelsHash && stored->pixelsHash == pixelsHash;
  analysis.pixelsUnchanged = samePixels;
  // A capture that shows clearly less of the window than the one the stored
  // text came from (covered, partly off the screen) does not replace it: the
  // window is carried and captured again next time.
  if (!samePixels && stored && stored->pixelsHash &&
      snapshot->coverage < stored->captureCoverage - poorerCaptureMargin) {
    runtimeLog().debug("windowsearch #{} shows {:.0f} % of itself; the text read at {:.0f} % is kept",
                       window.windowID, snapshot->coverage * 100, stored->captureCoverage * 100);
    return analysis;
  }
  analysis.capturedAt = analysisTime;

  auto clock = env_.monotonicNow();
  auto lap = [&] {
    const auto now = env_.monotonicNow();
    const double ms = StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock));
    clock = now;
    return ms;
  };

  const bool wantsThumbnail = config.observability != ObservabilityTier::silent && env_.pngCodec &&
                              (!samePixels || thumbnails_.snapshot({window.windowID}).empty());
  if (wantsThumbnail) {
    if (pixels) {
      analysis.thumbnail = WindowThumbnailer::downscale(*pixels, thumbnailMaxPixels, *env_.pngCodec);
    } else if (const auto* png = snapshot->handle.pngBytes()) {
      analysis.thumbnail = WindowThumbnailer::downscalePNG(*png, thumbnailMaxPixels, *env_.pngCodec);
    }
  }

  lap();
  std::string ocrText;
  std::optional<double> ocrMs;
  std::optional<ReadLayout> layout;
  if (samePixels) {
    ocrText = stored->ocrText;
    layout = stored->readLayout;
  } else {
    const std::vector<RecognizedLine> lines =
        readLines(*snapshot, pixels, stored ? &*stored : nullptr, layout, stop);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) ocrText.push_back('\n');
      ocrText += lines[i].text;
    }
    ocrMs = lap();
    if (showProgress) emit(Event::Ocr{window.windowID, static_cast<int>(TextFolding::characterCount(ocrText))});
  }

  std::vector<TabInfo> tabs;
  if (config.indexTabs) tabs = seams_.tabEnumerator->tabs(window, stop);

  // A description of the same pixels still holds. The embeddings cover the
  // name, title, text, description and tabs: they are made again only when
  // one of those differs from what they were made of.
  const std::optional<std::string> description = samePixels ? stored->description : std::nullopt;
  const bool sameChunks = samePixels && stored->ref.appName == window.appName && stored->ref.title == window.title &&
                          stored->tabs == tabs;
  WindowEmbeddings embeddings;
  if (sameChunks) {
    embeddings = stored->embeddings;
  } else {
    analysis.pending = planEmbedding(window.appName, window.title, ocrText, description, tabs,
                                     stored ? &*stored : nullptr);
  }

  WindowIndexEntry entry;
  entry.ref = window;
  entry.ocrText = std::move(ocrText);
  entry.description = description;
  entry.embeddings = std::move(embeddings);
  entry.lastSeen = analysisTime;
  entry.tabs = std::move(tabs);
  entry.contentHash = WindowIndex::contentHash(entry.ref, entry.ocrText, entry.description, entry.tabs);
  entry.pixelsHash = pixelsHash;
  entry.captureCoverage = snapshot->coverage;
  entry.readLayout = std::move(layout);
  if (samePixels) {
    // What the text and its embeddings cost when they were made.
    entry.metrics = stored->metrics;
    if (entry.metrics) entry.metrics->captureMs = captureMs;
    entry.provenance = stored->provenance;
  } else {
    entry.metrics = StageMetrics{captureMs, ocrMs, std::nullopt, std::nullopt};
    entry.provenance =
        AnalysisProvenance::forOutcome(config, false, false, seams_.embedder->dimensions(), env_.engines);
  }
  // A window whose description still holds is not described again.
  if (wantsEnrich && !entry.description) {
    // The describing model takes PNG: the one encoding of this capture.
    CapturedImage image = *snapshot;
    if (const auto pixels = image.handle.pixelRows(); pixels && env_.pngCodec) {
      if (auto png = env_.pngCodec->encodePixels(*pixels)) {
        image.handle = CapturedImage::ImageHandle::png(std::move(*png));
      }
    }
    analysis.job = EnrichJob{window, std::move(image), entry.ocrText, entry.tabs, entry.contentHash};
  }
  analysis.entry = std::move(entry);
  return analysis;
}

WindowSearchRuntime::PendingEmbedding WindowSearchRuntime::planEmbedding(
    const std::string& appName, const std::optional<std::string>& title, const std::string& ocrText,
    const std::optional<std::string>& description, const std::vector<TabInfo>& tabs,
    const WindowIndexEntry* earlier) {
  PendingEmbedding pending;
  pending.chunks = chunker().chunks(appName, title, ocrText, description, tabs).chunks;
  if (pending.chunks.empty()) return pending;
  // The pieces the earlier entry was embedded from, where its views still
  // line up with them (none was dropped empty): a piece of the same kind and
  // text keeps its vector, so a window of which a few lines changed embeds
  // only the pieces those lines are in.
  std::map<std::pair<EmbeddingView::Kind, std::string>, const std::vector<float>*> kept;
  if (earlier && !earlier->embeddings.isEmpty()) {
    const ChunkSet before = chunker().chunks(earlier->ref.appName, earlier->ref.title, earlier->ocrText,
                                             earlier->description, earlier->tabs);
    const auto& views = earlier->embeddings.views;
    bool aligned = before.chunks.size() == views.size();
    for (std::size_t i = 0; aligned && i < views.size(); ++i) aligned = before.chunks[i].kind == views[i].kind;
    for (std::size_t i = 0; aligned && i < views.size(); ++i) {
      kept.emplace(std::pair(before.chunks[i].kind, before.chunks[i].text), &views[i].vector);
    }
  }
  pending.vectors.resize(pending.chunks.size());
  for (std::size_t i = 0; i < pending.chunks.size(); ++i) {
    const Chunk& chunk = pending.chunks[i];
    if (const auto found = kept.find(std::pair(chunk.kind, chunk.text)); found != kept.end()) {
      pending.vectors[i] = *found->second;
    } else {
      pending.missing.push_back(i);
    }
  }
  return pending;
}

WindowEmbeddings WindowSearchRuntime::embeddingsOf(PendingEmbedding& pending) {
  std::vector<EmbeddingView> views;
  for (std::size_t i = 0; i < pending.chunks.size(); ++i) {
    views.push_back(EmbeddingView{pending.chunks[i].kind, std::move(pending.vectors[i])});
  }
  return WindowEmbeddings(std::move(views));  // empty vectors dropped
}

std::vector<std::vector<float>> WindowSearchRuntime::embedTexts(const std::vector<std::string>& texts, bool idle,
                                                                std::stop_token stop) {
  if (texts.empty()) return {};
  // One batch. With no window left to read the other cores are idle, and
  // the embedder spreads the batch over them: a few pieces, among them the
  // whole text of a window that redrew, share each pass of one call rather
  // than leave that text to one slot while the others wait for it.
  return idle ? seams_.embedder->embedOnSpareCores(texts, stop) : seams_.embedder->embed(texts, stop);
}

void WindowSearchRuntime::placeEmbeddings(std::vector<Analysis>& results, std::map<std::size_t, MadeVectors>& made,
                                          bool showProgress) {
  for (std::size_t r = 0; r < results.size(); ++r) {
    Analysis& result = results[r];
    if (!result.entry || !result.pending) continue;
    PendingEmbedding& pending = *result.pending;
    if (const auto found = made.find(r); found != made.end()) {
      std::vector<std::vector<float>>& vectors = found->second.vectors;
      for (std::size_t k = 0; k < std::min(vectors.size(), pending.missing.size()); ++k) {
        pending.vectors[pending.missing[k]] = std::move(vectors[k]);
      }
      if (result.entry->metrics) result.entry->metrics->embedMs = found->second.ms;
    }
    WindowIndexEntry& entry = *result.entry;
    entry.embeddings = embeddingsOf(pending);
    if (!entry.embeddings.isEmpty() && showProgress) {
      emit(Event::Embedded{entry.id(), static_cast<int>(entry.embeddings.count())});
    }
    result.pending.reset();
  }
}

WindowEmbeddings WindowSearchRuntime::embedChunks(const std::string& appName, const std::optional<std::string>& title,
                                                  const std::string& ocrText,
                                                  const std::optional<std::string>& description,
                                                  const std::vector<TabInfo>& tabs, std::stop_token stop) {
  PendingEmbedding pending = planEmbedding(appName, title, ocrText, description, tabs, nullptr);
  if (pending.chunks.empty()) return {};
  std::vector<std::string> texts;
  for (std::size_t i : pending.missing) texts.push_back(pending.chunks[i].text);
  auto embedded = seams_.embedder->embed(texts, stop);
  for (std::size_t k = 0; k < std::min(embedded.size(), pending.missing.size()); ++k) {
    pending.vectors[pending.missing[k]] = std::move(embedded[k]);
  }
  return embeddingsOf(pending);
}

std::vector<RecognizedLine> WindowSearchRuntime::readLines(const CapturedImage& image,
                                                           const std::optional<PixelRows>& pixels,
                                                           const WindowIndexEntry* stored,
                                                           std::optional<ReadLayout>& layout, std::stop_token stop) {
  layout.reset();
  if (!pixels || !pixels->isWellFormed()) return seams_.recognizer->recognizeLines(image, stop);
  const CapturedImage::Region region = LineReading::readRegion(*pixels, image.content);
  const std::vector<std::uint64_t> hashes = LineReading::rowHashes(*pixels, region);
  // The stored lines where the stored text and its layout agree.
  std::optional<std::vector<RowSpan>> bands;
  std::vector<RecognizedLine> earlier;
  if (stored && stored->readLayout) {
    std::size_t from = 0;
    while (!stored->ocrText.empty() && from <= stored->ocrText.size()) {
      const std::size_t end = std::min(stored->ocrText.find('\n', from), stored->ocrText.size());
      earlier.push_back(RecognizedLine{stored->ocrText.substr(from, end - from), {}});
      from = end + 1;
    }
    const auto& rows = stored->readLayout->lineRows;
    if (earlier.size() == rows.size()) {
      for (std::size_t i = 0; i < rows.size(); ++i) earlier[i].rows = rows[i];
      bands = LineReading::bandsToRead(*stored->readLayout, region, pixels->order, hashes);
    }
  }
  std::vector<RecognizedLine> lines;
  if (bands) {
    // The bands side by side, on the engines kept for this.
    const std::vector<std::vector<RecognizedLine>> read = concurrentMap(
        *bands, keptRecognitionEngines,
        [&](const RowSpan& band, std::stop_token token) {
          CapturedImage part = image;
          part.content = CapturedImage::Region{region.x, band.top, region.width, band.bottom - band.top};
          return seams_.recognizer->recognizeLines(part, token);
        },
        stop);
    lines = LineReading::splice(earlier, *bands, read);
    int rows = 0;
    for (const RowSpan& band : *bands) rows += band.bottom - band.top;
    runtimeLog().debug("windowsearch #{} read again in {} rows of {}", image.windowRef.windowID, rows, region.height);
  } else {
    lines = seams_.recognizer->recognizeLines(image, stop);
  }
  ReadLayout now{region, pixels->order, hashes, {}};
  for (const RecognizedLine& line : lines) {
    if (line.rows.isEmpty()) return lines;  // a line not placed: the next redraw is read whole
    now.lineRows.push_back(line.rows);
  }
  layout = std::move(now);
  return lines;
}

// --- describing -------------------------------------------------------------------

bool WindowSearchRuntime::describeReady(const WindowSearchConfiguration& config, WindowDescribing& describer,
                                        bool showProgress, std::stop_token stop) {
  switch (config.describeBackend) {
    case DescribeBackend::onDeviceVLM: {
      const bool available = describer.isAvailable(stop);
      if (!available && showProgress) emit(Event::DescribeSkipped{DescribeSkipReason::modelNotDownloaded});
      return available;
    }
    case DescribeBackend::localAPI:
    case DescribeBackend::remoteAPI:
      // Only an endpoint describer describes for the API backends; with the
      // OCR describer standing in they describe nothing.
      return describer.label() == "http-vlm" && describer.isAvailable(stop);
    case DescribeBackend::off:
    case DescribeBackend::ocrOnly:
      return false;
  }
  return false;
}

std::optional<WindowSearchRuntime::Enrichment> WindowSearchRuntime::enrichOnce(const EnrichJob& job,
                                                                               const WindowSearchConfiguration& config,
                                                                               WindowDescribing& describer,
                                                                               std::stop_token stop) {
  const auto started = env_.monotonicNow();
  const std::string prompt = config.effectiveDescribePrompt(config.vlmModel);
  // withTimeout returns once the describe has ended, so the describer must
  // honour the token it is handed for the limit to hold.
  const std::optional<WindowDescription> description = ModelRegistry::withTimeout<std::optional<WindowDescription>>(
      env_.describeTimeout, std::nullopt,
      [&](std::stop_token token) -> std::optional<WindowDescription> {
        auto result = describer.describe(job.image, prompt, token);
        if (!result) return std::nullopt;
        return *result;
      },
      stop);
  const double describeMs =
      StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - started));
  if (!description || description->text.empty()) return std::nullopt;
  Enrichment enrichment;
  enrichment.description = description->text;
  enrichment.embeddings =
      embedChunks(job.ref.appName, job.ref.title, job.ocrText, enrichment.description, job.tabs, stop);
  enrichment.confidence = description->confidence;
  enrichment.describeMs = describeMs;
  return enrichment;
}

WindowIndexEntry WindowSearchRuntime::folded(const WindowIndexEntry& base, const Enrichment& enrichment,
                                             const WindowSearchConfiguration& config) const {
  WindowIndexEntry entry = base;
  entry.description = enrichment.description;
  entry.embeddings = enrichment.embeddings;
  entry.contentHash = WindowIndex::contentHash(entry.ref, entry.ocrText, entry.description, entry.tabs);
  if (base.metrics) {
    StageMetrics metrics = *base.metrics;
    metrics.describeMs = enrichment.describeMs;
    entry.metrics = metrics;
  } else {
    entry.metrics = StageMetrics{std::nullopt, std::nullopt, enrichment.describeMs, std::nullopt};
  }
  entry.provenance = AnalysisProvenance::forOutcome(config, true, true, seams_.embedder->dimensions(), env_.engines);
  return entry;
}

void WindowSearchRuntime::spawnEnrich(std::vector<EnrichJob> jobs, const WindowSearchConfiguration& config,
                                      std::shared_ptr<WindowDescribing> describer, bool showProgress) {
  if (showProgress) emit(Event::DescribeStarted{static_cast<int>(jobs.size())});
  const auto provenance =
      AnalysisProvenance::forOutcome(config, true, true, seams_.embedder->dimensions(), env_.engines);
  std::weak_ptr<WindowSearchRuntime> weak = weak_from_this();
  std::lock_guard guard(refreshLock_);
  if (inFlightEnrich_) inFlightEnrich_->stop.request_stop();
  const std::uint64_t generation = ++enrichGeneration_;
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = finished->get_future().share();
  std::stop_source stop = tasks_.spawn([weak, jobs = std::move(jobs), config, describer, showProgress, provenance,
                                        generation, finished](std::stop_token token) {
    if (auto self = weak.lock()) {
      for (const EnrichJob& job : jobs) {
        if (token.stop_requested()) break;
        auto enrichment = self->enrichOnce(job, config, *describer, token);
        if (!enrichment) continue;
        // Applied only while the window still shows what was described.
        if (self->store_.enrich(job.ref.windowID, job.baseHash, enrichment->description, enrichment->embeddings,
                                enrichment->describeMs, provenance) &&
            showProgress) {
          self->emit(Event::Described{job.ref.windowID, enrichment->confidence});
        }
      }
      if (showProgress) self->emit(Event::DescribeComplete{});
      std::lock_guard laneGuard(self->refreshLock_);
      if (self->inFlightEnrich_ && self->inFlightEnrich_->generation == generation) self->inFlightEnrich_.reset();
    }
    finished->set_value();
  });
  inFlightEnrich_ = TaskHandle{generation, stop, done};
}

namespace {

// The pieces an entry without text of its own is embedded from: its title
// and tabs.
std::vector<Chunk> unreadChunks(const WindowIndexEntry& entry) {
  return chunker().chunks(entry.ref.appName, entry.ref.title, "", std::nullopt, entry.tabs).chunks;
}

bool readNothing(const WindowIndexEntry& entry) { return entry.ocrText.empty() && !entry.description; }

}  // namespace

namespace {

// The embeddings of each entry's pieces, all in one batch: the embedder
// spreads a batch over its slots. None for an entry without pieces, and for
// all when the batch came back short.
std::vector<std::optional<WindowEmbeddings>> embedPieces(const std::vector<std::vector<Chunk>>& pieces,
                                                         Embedding& embedder, std::stop_token stop) {
  std::vector<std::optional<WindowEmbeddings>> out(pieces.size());
  std::vector<std::string> texts;
  for (const auto& chunks : pieces) {
    for (const Chunk& chunk : chunks) texts.push_back(chunk.text);
  }
  if (texts.empty()) return out;
  const std::vector<std::vector<float>> vectors = embedder.embed(texts, stop);
  if (vectors.size() != texts.size()) return out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    std::vector<EmbeddingView> views;
    for (const Chunk& chunk : pieces[i]) views.push_back(EmbeddingView{chunk.kind, vectors[at++]});
    out[i] = WindowEmbeddings(std::move(views));
  }
  return out;
}

std::vector<std::string> textsOf(const std::vector<Chunk>& chunks) {
  std::vector<std::string> texts;
  for (const Chunk& chunk : chunks) texts.push_back(chunk.text);
  return texts;
}

}  // namespace

void WindowSearchRuntime::embedUnread(std::span<WindowIndexEntry> entries, Embedding& embedder, std::stop_token stop) {
  std::vector<std::vector<Chunk>> pieces;
  for (const WindowIndexEntry& entry : entries) {
    pieces.push_back(readNothing(entry) ? unreadChunks(entry) : std::vector<Chunk>{});
  }
  auto embedded = embedPieces(pieces, embedder, stop);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (embedded[i]) entries[i].embeddings = std::move(*embedded[i]);
  }
}

void WindowSearchRuntime::embedUnreadKept(std::vector<WindowIndexEntry>& entries, const std::set<std::uint32_t>& denied,
                                          std::stop_token stop) {
  // Titles change seldom: an entry keeps the vectors of the texts it had.
  // Each entry is cut into pieces once.
  std::vector<std::vector<Chunk>> missing;
  std::vector<std::size_t> missingAt;
  {
    std::lock_guard guard(unreadLock_);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      WindowIndexEntry& entry = entries[i];
      if (denied.contains(entry.id()) || !readNothing(entry)) continue;
      std::vector<Chunk> chunks = unreadChunks(entry);
      const auto kept = unreadEmbeddings_.find(entry.id());
      if (kept != unreadEmbeddings_.end() && kept->second.first == textsOf(chunks)) {
        entry.embeddings = kept->second.second;
        continue;
      }
      missing.push_back(std::move(chunks));
      missingAt.push_back(i);
    }
  }
  if (missing.empty()) return;
  auto embedded = embedPieces(missing, *seams_.embedder, stop);
  if (stop.stop_requested()) return;
  std::lock_guard guard(unreadLock_);
  for (std::size_t k = 0; k < missing.size(); ++k) {
    if (!embedded[k]) continue;
    WindowIndexEntry& entry = entries[missingAt[k]];
    entry.embeddings = std::move(*embedded[k]);
    unreadEmbeddings_[entry.id()] = {textsOf(missing[k]), entry.embeddings};
  }
}

// --- search -----------------------------------------------------------------------

WindowSearchRuntime::Ranked WindowSearchRuntime::runRanked(const std::string& query, std::stop_token stop) {
  const auto began = env_.monotonicNow();
  const auto [config, started] = currentConfigAndStarted();
  if (!started) {
    runtimeLog().debug("windowsearch search ignored — runtime not started");
    return {config, {}, {}};
  }
  const bool showProgress = config.observability != ObservabilityTier::silent;
  if (showProgress) emit(Event::Started{query, config.describeModelLabel()});
  prepareEnginesOnce(config);
  // The first search reads or embeds the matching rule's reference vectors
  // while the windows are analysed; later ones find them ready.
  auto reference = std::async(hasMatchReference() ? std::launch::deferred : std::launch::async,
                              [this, stop] { return matchReference(stop); });
  // The query is embedded while the windows are looked at.
  auto queryEmbedding = std::async(std::launch::async, [this, &query, stop] { return queryEmbedder_->embed(query, stop); });

  if (config.captureOnSearch && config.describeBackend != DescribeBackend::off) {
    std::shared_future<void> refresh;
    {
      std::lock_guard guard(refreshLock_);
      refresh = startOrJoinRefresh(config, showProgress);
    }
    refresh.wait();
  } else {
    std::set<std::uint32_t> denied;
    const std::vector<WindowInfo> windows = redacted(seams_.enumerator->windows(stop), config, denied);
    if (showProgress) emit(Event::Enumerated{static_cast<int>(windows.size())});
    store_.syncMetadataOnly(windows, denied, env_.now());
    const std::set<std::uint32_t> kept = idsOf(windows, denied);
    thumbnails_.retain(kept);
    captureTimes_.retain(kept);
  }

  const std::vector<float> queryVector = queryEmbedding.get();
  const std::vector<WindowIndexEntry> entries = store_.snapshotEntries();
  std::vector<SearchRanker::ScoredHit> scored = ranker_.rankDetailed(query, queryVector, entries, env_.now());
  // Whether a hit matches is judged before the cut.
  std::vector<bool> matches = WindowSearchMatch::matches(
      scored, ranker_.weights(),
      WindowSearchMatch::evidence(query, queryVector, scored, *reference.get(), *queryEmbedder_, stop));
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(config.maxResults, 0));
  const auto kept = std::min(scored.size(), limit);
  scored.resize(kept);
  matches.resize(kept);
  if (showProgress) {
    std::vector<HitSummary> summaries;
    for (std::size_t i = 0; i < std::min(summaryCount, scored.size()); ++i) {
      const auto& ref = scored[i].hit.entry.ref;
      summaries.push_back(HitSummary{ref.windowID, ref.appName, ref.title, scored[i].hit.score});
    }
    emit(Event::Ranked{std::move(summaries)});
  }
  markEnginesUsed();  // idle from the end of a search
  runtimeLog().info("windowsearch \"{}\" → {} hits over {} windows in {:.1f} ms", Log::redacted(query), scored.size(),
                    entries.size(),
                    StageClock::ms(std::chrono::duration_cast<std::chrono::nanoseconds>(env_.monotonicNow() - began)));
  return {config, std::move(scored), std::move(matches)};
}

bool WindowSearchRuntime::act(const WindowIndexEntry& entry, const std::string& query, bool showProgress) {
  bool raised = false;
  if (auto tab = WindowSearchTabMatch::bestTab(query, entry.tabs)) {
    raised = seams_.tabEnumerator->selectTab(*tab, entry.ref);
  }
  if (!raised) raised = seams_.focuser->raise(entry.ref);
  if (showProgress) {
    emit(Event::Acted{entry.ref.windowID, raised});
    emit(Event::Finished{});
  }
  runtimeLog().info("windowsearch act → {} #{} raised={}", entry.ref.appName, entry.ref.windowID, raised);
  return raised;
}

void WindowSearchRuntime::reportNoAct(bool showProgress) {
  if (!showProgress) return;
  emit(Event::Acted{std::nullopt, false});
  emit(Event::Finished{});
}

bool WindowSearchRuntime::actIfMatched(const Ranked& ranked, const std::string& query, bool showProgress) {
  if (!ranked.bestMatches()) {
    reportNoAct(showProgress);
    return false;
  }
  return act(ranked.scored.front().hit.entry, query, showProgress);
}

std::optional<bool> WindowSearchRuntime::offerPicker(const Ranked& ranked, const std::string& query,
                                                     WindowSearchInput input, bool showProgress,
                                                     std::stop_token stop) {
  const auto [rows, thumbnails] = pickerState(ranked, query);
  if (rows.rows.empty()) runtimeLog().info("windowsearch \"{}\" — no window matches", Log::redacted(query));
  const WindowPickerOutcome outcome = chooseHit(rows, thumbnails, input, stop);
  if (const auto* pick = std::get_if<WindowPickerOutcome::Pick>(&outcome.value)) {
    for (const auto& hit : ranked.scored) {
      if (hit.hit.id() == pick->windowID) return act(hit.hit.entry, query, showProgress);
    }
    reportNoAct(showProgress);
    return false;
  }
  if (std::holds_alternative<WindowPickerOutcome::Cancel>(outcome.value)) {
    reportNoAct(showProgress);
    return false;
  }
  return std::nullopt;
}

WindowSearchRuntime::Thumbnails WindowSearchRuntime::pickerThumbnails(const Ranked& ranked) const {
  std::set<std::uint32_t> ids;
  for (std::size_t i = 0; i < ranked.scored.size() && static_cast<std::int64_t>(i) < ranked.config.pickerLimit; ++i) {
    ids.insert(ranked.scored[i].hit.id());
  }
  return thumbnails_.snapshot(ids);
}

bool WindowSearchRuntime::searchAndAct(const std::string& initialQuery, WindowSearchInput input,
                                       std::stop_token stop) {
  if (!currentConfigAndStarted().second) return false;
  std::string query = initialQuery;
  while (true) {
    if (stop.stop_requested()) return false;
    const Ranked ranked = runRanked(query, stop);
    if (stop.stop_requested()) return false;
    const bool showProgress = ranked.config.observability != ObservabilityTier::silent;
    if (ranked.scored.empty()) {
      reportNoAct(showProgress);
      return false;
    }
    // Without progress the best hit is acted on at once, unless it does not
    // match and a later one does: then the person chooses.
    if (!chooseHit || (!showProgress && !ranked.laterMatches())) return actIfMatched(ranked, query, showProgress);

    const auto& best = ranked.scored.front();
    if (ranked.config.autoPick == AutoPickPolicy::whenConfident && ranked.bestMatches()) {
      const std::optional<double> second =
          ranked.scored.size() > 1 ? std::optional(ranked.scored[1].hit.score) : std::nullopt;
      if (WindowSearchAutoPick::shouldAutoPick(best.hit.score, second, ranker_.maxPossibleScore(),
                                               static_cast<int>(ranked.config.autoPickConfidence),
                                               ranked.config.autoPickMargin)) {
        return act(best.hit.entry, query, true);
      }
    }

    if (const std::optional<bool> acted = offerPicker(ranked, query, input, showProgress, stop)) return *acted;
    // Retry: ask for a new query and start over.
    std::optional<std::string> next = reacquire ? reacquire(input, query, stop) : std::nullopt;
    if (!next) {
      reportNoAct(showProgress);
      return false;
    }
    if (!currentConfigAndStarted().second || stop.stop_requested()) return false;
    query = std::move(*next);
  }
}

std::vector<SearchHit> WindowSearchRuntime::search(const std::string& query, std::stop_token stop) {
  std::vector<SearchHit> hits;
  for (auto& scored : runRanked(query, stop).scored) hits.push_back(std::move(scored.hit));
  return hits;
}

WindowSearchRuntime::JudgedHits WindowSearchRuntime::searchJudged(const std::string& query, std::stop_token stop) {
  Ranked ranked = runRanked(query, stop);
  JudgedHits judged;
  for (auto& scored : ranked.scored) judged.hits.push_back(std::move(scored.hit));
  judged.matches = std::move(ranked.matches);
  return judged;
}

bool WindowSearchRuntime::raiseTop(const std::string& query, std::stop_token stop) {
  const Ranked ranked = runRanked(query, stop);
  const bool showProgress = ranked.config.observability != ObservabilityTier::silent;
  if (ranked.laterMatches() && chooseHit) {
    runtimeLog().info("windowsearch raiseTop \"{}\" — the best hit does not match, a later one does: picker",
                      Log::redacted(query));
    return offerPicker(ranked, query, WindowSearchInput::text, showProgress, stop).value_or(false);
  }
  if (!ranked.bestMatches()) {
    reportNoAct(showProgress);
    runtimeLog().info("windowsearch raiseTop \"{}\" — no match", Log::redacted(query));
    return false;
  }
  return act(ranked.scored.front().hit.entry, query, showProgress);
}

std::pair<WindowSearchPickerViewState, WindowSearchRuntime::Thumbnails> WindowSearchRuntime::pickerState(
    const Ranked& ranked, const std::string& query) const {
  // With none of the judged first hits matching the picker says so, rather
  // than offering windows at percentages relative to nothing.
  if (!ranked.anyMatches()) {
    return {WindowSearchPickerViewState{query, {}}, Thumbnails{}};
  }
  Thumbnails thumbnails = pickerThumbnails(ranked);
  std::set<std::uint32_t> thumbnailIDs;
  for (const auto& [id, png] : thumbnails) thumbnailIDs.insert(id);
  return {WindowSearchPickerViewState::make(ranked.scored, query, thumbnailIDs,
                                            static_cast<int>(ranked.config.pickerLimit), ranker_.maxPossibleScore()),
          std::move(thumbnails)};
}

WindowSearchPickerViewState WindowSearchRuntime::previewPickerViewState(const std::string& query,
                                                                        std::stop_token stop) {
  return pickerState(runRanked(query, stop), query).first;
}

}  // namespace orvane
