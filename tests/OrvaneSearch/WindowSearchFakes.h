/*
 * Stands in for the platform and model side of window search, so that tests decide what is
 * returned and can see what was asked. A call is typically recorded under a mutex, then a hook may
 * hold it, then the scripted answer is given. Hooks run with no lock held, so one may block or
 * call back into its fake without deadlock. The hooks and the plain public answer fields have no
 * lock of their own, so they must be set before other threads use the fake. Signal and Gate are
 * how test threads wait for one another, and ManualClock replaces real time.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Input/EventTapping.h"
#include "OrvaneKit/WindowSearch/Embedding.h"
#include "OrvaneKit/WindowSearch/TabEnumerating.h"
#include "OrvaneKit/WindowSearch/TextRecognizing.h"
#include "OrvaneKit/WindowSearch/WindowCapturing.h"
#include "OrvaneKit/WindowSearch/WindowDescribing.h"
#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvaneKit/WindowSearch/WindowFocusing.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"
#include "OrvaneSearch/RepeatingTimer.h"

// Scripted fakes of the window-search seams. Each records its calls and
// answers from a script; hooks let a test hold a call until it says so.
namespace orvane::test {

using namespace std::chrono_literals;
// An upper limit, not a delay: a wait returns as soon as its condition holds, so the full time is
// spent only when the condition stays false.
constexpr auto deadline = 10s;

// Waits with a deadline for a condition over state guarded by `mutex`.
class Signal {
public:
  // The predicate runs with `mutex` held, so it must read the guarded fields directly. Calling a
  // method that locks the same mutex, such as totalCalls() or count(), from inside it would lock a
  // non-recursive mutex twice. Returns the predicate's last value, so false means the time ran out
  // with the condition still unmet.
  template <class Predicate>
  bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
  // Takes no lock itself. Callers change the state under `mutex` first and notify afterwards; a
  // change made without the mutex could slip in between a waiter's check and its sleep and go
  // unnoticed.
  void notify() { changed.notify_all(); }

  std::mutex mutex;
  std::condition_variable changed;
};

// A latch that can be opened once and waited on, also with a stop token.
class Gate {
public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True if the gate is open, whether it was opened before or during the wait. A stop request or
  // the timeout ends the wait early and gives false if the gate is still closed. The default token
  // can never be stopped, so then just the timeout applies.
  bool wait(std::stop_token stop = {}, std::chrono::milliseconds timeout = deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, stop, timeout, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

private:
  std::mutex mutex_;
  // The `_any` variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv_;
  bool open_ = false;
};

// Time that moves only through advance(). It is held as a raw tick count so that it fits in an
// atomic, which lets code under test read it on one thread while the test advances it on another.
class ManualClock {
public:
  explicit ManualClock(std::chrono::system_clock::time_point start =
                           std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)))
      : now_(start.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
  }
  void advance(std::chrono::nanoseconds by) {
    // The cast truncates to the system clock's own tick. With microsecond ticks, advancing by 1500
    // ns moves the clock by 1 µs, and by 900 ns not at all.
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
  }

private:
  std::atomic<std::chrono::system_clock::duration::rep> now_;
};

// Derives the pid and the left edge from the id, so windows with different ids also differ there:
// id 7 gives pid 107 and x = 70. Fields not set here keep the defaults of WindowInfo.
inline WindowInfo window(std::uint32_t id, std::string app, std::optional<std::string> title,
                         std::optional<std::string> bundle = std::nullopt) {
  WindowInfo w;
  w.windowID = id;
  w.pid = static_cast<std::int32_t>(100 + id);
  w.bundleID = std::move(bundle);
  w.appName = std::move(app);
  w.title = std::move(title);
  w.frame = Rect(10.0 * id, 20, 800, 600);
  w.isOnScreen = true;
  return w;
}

class FakeEnumerator final : public WindowEnumerating {
public:
  std::vector<WindowInfo> windows(std::stop_token stop) override {
    // Counted before the hook, so a test can see that a call has arrived while the hook is still
    // holding it.
    calls += 1;
    // Runs before the list is read, so a set() made while the hook blocks is already visible in
    // this call's result.
    if (hook) hook(stop);
    std::lock_guard lock(mutex_);
    return list_;
  }
  void set(std::vector<WindowInfo> list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }
  std::atomic<int> calls{0};
  std::function<void(std::stop_token)> hook;

private:
  std::mutex mutex_;
  std::vector<WindowInfo> list_;
};

// Two mutexes are used here: `signal.mutex` guards the call counts that tests wait on, and
// `mutex_` guards the script. They are never held together, so no lock order has to be kept.
class FakeCapturer final : public WindowCapturing {
public:
  std::expected<CapturedImage, CaptureError> snapshot(const WindowInfo& window, std::stop_token stop) override {
    const int now = ++inFlight;
    int seen = peak.load();
    // Raises `peak` to `now` without losing a higher value from another thread. On failure the
    // exchange reloads `seen`: with now = 3 and seen = 2, if another thread has just stored 4,
    // seen becomes 4 and the loop ends.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard lock(signal.mutex);
      calls[window.windowID] += 1;
      total += 1;
    }
    // Sent before the hook runs, so a test can wait for a capture to begin and then act while it
    // is held.
    signal.notify();
    std::optional<CaptureError> failure;
    if (hook) failure = hook(window, stop);
    {
      std::lock_guard lock(mutex_);
      // An error from the hook wins; the set filled by fail() is consulted only when the hook gave
      // none.
      if (!failure && failing.contains(window.windowID)) failure = CaptureError::captureFailed("scripted");
    }
    // Dropped after the hook returns, so captures held in the hook at the same time count towards
    // `peak`.
    --inFlight;
    if (failure) return std::unexpected(*failure);
    CapturedImage image;
    image.handle = CapturedImage::ImageHandle::png(png);
    image.windowRef = window;
    std::lock_guard lock(mutex_);
    // A window given to show() is answered with its pixels and coverage; any other keeps the `png`
    // bytes set above.
    if (auto it = pictures_.find(window.windowID); it != pictures_.end()) {
      image.handle = CapturedImage::ImageHandle::pixels(it->second.first);
      image.coverage = it->second.second;
    }
    return image;
  }
  bool unchangedSinceLastCapture(const WindowInfo& window) override {
    std::lock_guard lock(mutex_);
    return undrawn_.contains(window.windowID);
  }
  // Whether the capturer knows the window undrawn since its last capture.
  void knowUndrawn(std::uint32_t id, bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
      undrawn_.insert(id);
    } else {
      undrawn_.erase(id);
    }
  }
  // From now on the window is captured as these pixels, showing `coverage` of it.
  void show(std::uint32_t id, RGBAImage picture, double coverage = 1) {
    std::lock_guard lock(mutex_);
    pictures_[id] = {std::move(picture), coverage};
  }
  int callsFor(std::uint32_t id) {
    std::lock_guard lock(signal.mutex);
    // Indexing adds a zero entry for an id not seen yet, so an uncaptured window gives 0. This is
    // why the lock is needed even to read.
    return calls[id];
  }
  int totalCalls() {
    std::lock_guard lock(signal.mutex);
    return total;
  }
  void fail(std::uint32_t id, bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
      failing.insert(id);
    } else {
      failing.erase(id);
    }
  }

  std::vector<std::uint8_t> png = {1, 2, 3};
  std::function<std::optional<CaptureError>(const WindowInfo&, std::stop_token)> hook;
  std::atomic<int> inFlight{0};
  std::atomic<int> peak{0};
  Signal signal;

private:
  std::map<std::uint32_t, int> calls;
  int total = 0;
  std::mutex mutex_;
  std::set<std::uint32_t> failing;
  std::map<std::uint32_t, std::pair<RGBAImage, double>> pictures_;
  std::set<std::uint32_t> undrawn_;
};

class FakeRecognizer final : public TextRecognizing {
public:
  std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token) override {
    if (beforeReading) beforeReading(image.windowRef.windowID);
    std::lock_guard lock(mutex_);
    calls_[image.windowRef.windowID] += 1;
    auto it = lines_.find(image.windowRef.windowID);
    return it == lines_.end() ? std::vector<std::string>{} : it->second;
  }
  // With a reader set, lines are read from the pixels by it, and the rows
  // handed over are counted.
  std::vector<RecognizedLine> recognizeLines(const CapturedImage& image, std::stop_token stop) override {
    if (!reader) return TextRecognizing::recognizeLines(image, stop);
    const auto pixels = image.handle.pixelRows();
    {
      std::lock_guard lock(mutex_);
      calls_[image.windowRef.windowID] += 1;
      // Counts the rows of the content area if the image has one, otherwise the full pixel height,
      // or 0 without pixels. A 600-row picture with a content area 40 rows high adds 40.
      rowsRead += image.content ? image.content->height : (pixels ? pixels->height : 0);
    }
    return reader(image);
  }
  std::function<std::vector<RecognizedLine>(const CapturedImage&)> reader;
  // Called with the window's id as recognizeText starts, on the caller's thread.
  std::function<void(std::uint32_t)> beforeReading;
  std::atomic<int> rowsRead{0};
  void set(std::uint32_t id, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    lines_[id] = std::move(lines);
  }
  void unload() override {
    // Runs before the count goes up, so `unloads` does not include an unload still held in this
    // hook.
    if (onUnload) onUnload();
    ++unloads;
  }
  std::function<void()> onUnload;  // called as unload() starts
  std::atomic<int> unloads{0};
  int callsFor(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return calls_[id];
  }
  void prepare(std::stop_token) override { ++prepared; }
  std::atomic<int> prepared{0};

private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<std::string>> lines_;
  std::map<std::uint32_t, int> calls_;
};

// A bag of hashed words: texts sharing no word have cosine 0.
class FakeEmbedder final : public Embedding {
public:
  using Embedding::embed;
  static constexpr int dims = 512;
  int dimensions() const override { return dims; }
  std::string identity() const override {
    std::lock_guard lock(textsMutex_);
    return identity_;
  }
  // What identity() gives; empty (the default) keeps no vectors on disk.
  void setIdentity(std::string identity) {
    std::lock_guard lock(textsMutex_);
    identity_ = std::move(identity);
  }
  // Lowercases the text, splits it at characters that are not alphanumeric, and adds 1 to the slot
  // each word hashes to. "Red car, red" gives 2 in the slot of "red" and 1 in that of "car" when
  // the two slots differ. The vector is not normalized to length 1.
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    {
      std::lock_guard lock(textsMutex_);
      texts_.push_back(text);
    }
    std::vector<float> v(dims, 0.0f);
    bool any = false;
    std::string word;
    auto flush = [&] {
      if (word.empty()) return;
      v[std::hash<std::string>{}(word) % dims] += 1;
      any = true;
      word.clear();
    };
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      } else {
        flush();
      }
    }
    // The last word has no separator after it when the text ends in a letter or digit, so it would
    // be lost without this call.
    flush();
    // Text without a word, such as "" or "--", gives an empty vector rather than 512 zeros.
    if (!any) return {};
    return v;
  }
  // Records the batch as a whole, then leaves the embedding to the base class. The hook sits
  // between the two, so a held batch already shows in batchesSoFar().
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, std::stop_token stop) override {
    {
      std::lock_guard lock(textsMutex_);
      batches_.push_back(texts);
    }
    if (beforeBatch) beforeBatch(texts);
    return Embedding::embed(texts, stop);
  }
  // Recorded as a batch, and among the batches on spare cores.
  std::vector<std::vector<float>> embedOnSpareCores(const std::vector<std::string>& texts,
                                                    std::stop_token stop) override {
    {
      std::lock_guard lock(textsMutex_);
      spareBatches_.push_back(texts);
    }
    // Goes through the ordinary batch call, so `beforeBatch` runs for these batches too.
    return embed(texts, stop);
  }
  void releaseWorkSpace() override { ++workSpacesReleased; }
  std::atomic<int> workSpacesReleased{0};
  // The batches asked for on spare cores so far, in order.
  std::vector<std::vector<std::string>> spareBatchesSoFar() {
    std::lock_guard lock(textsMutex_);
    return spareBatches_;
  }
  // Called with each batch before it is embedded, on the caller's thread.
  std::function<void(const std::vector<std::string>&)> beforeBatch;
  void prepare(std::stop_token) override {
    ++prepared;
    loaded = true;
  }
  void unload() override {
    ++unloads;
    loaded = false;
  }
  std::atomic<int> unloads{0};
  std::atomic<int> prepared{0};
  std::atomic<bool> loaded{false};  // prepared since the last unload
  // Every batch asked for so far, in order.
  std::vector<std::vector<std::string>> batchesSoFar() {
    std::lock_guard lock(textsMutex_);
    return batches_;
  }
  // Every text embedded so far, in order.
  std::vector<std::string> textsSoFar() {
    std::lock_guard lock(textsMutex_);
    return texts_;
  }

private:
  mutable std::mutex textsMutex_;
  std::string identity_;
  std::vector<std::string> texts_;
  std::vector<std::vector<std::string>> batches_;
  std::vector<std::vector<std::string>> spareBatches_;
};

class FakeDescriber final : public WindowDescribing {
public:
  explicit FakeDescriber(std::string label = "ocr") : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool prepare(std::stop_token) override { return true; }
  bool isAvailable(std::stop_token) override { return available.load(); }
  // The call is recorded and signalled first, so a test can wait for it while the hook holds the
  // answer. After that the hook decides, and if it declines, `text` does.
  std::expected<WindowDescription, DescribeError> describe(const CapturedImage& image, const std::string& prompt,
                                                           std::stop_token stop) override {
    {
      std::lock_guard lock(signal.mutex);
      describedIDs.push_back(image.windowRef.windowID);
      prompts.push_back(prompt);
    }
    signal.notify();
    if (hook) {
      // The hook has three outcomes: nullopt falls through to `text`, while a description or an
      // error inside the optional is returned as it is. The dereference removes the optional
      // alone.
      if (auto answer = hook(image, stop)) return *answer;
    }
    // Clearing `text` is how a test scripts a failure without a hook.
    if (text.empty()) return std::unexpected(DescribeError::failed("scripted failure"));
    return WindowDescription{text, 0.8};
  }
  void idleSweep(const ModelLifecyclePolicy& policy, std::chrono::system_clock::time_point,
                 std::stop_token) override {
    {
      std::lock_guard lock(signal.mutex);
      sweeps.push_back(policy);
    }
    signal.notify();
  }
  std::vector<ModelLifecyclePolicy> sweepsSoFar() {
    std::lock_guard lock(signal.mutex);
    return sweeps;
  }
  std::size_t describeCount() {
    std::lock_guard lock(signal.mutex);
    return describedIDs.size();
  }

  std::atomic<bool> available{true};
  std::string text = "a code editor showing a report";
  std::function<std::optional<std::expected<WindowDescription, DescribeError>>(const CapturedImage&, std::stop_token)>
      hook;
  Signal signal;
  // Public so that a predicate given to signal.waitFor() can read it directly; describeCount()
  // would lock the mutex that the wait already holds.
  std::vector<std::uint32_t> describedIDs;
  std::vector<std::string> prompts;
  std::vector<ModelLifecyclePolicy> sweeps;

private:
  std::string label_;
};

class FakeFocuser final : public WindowFocusing {
public:
  bool raise(const WindowInfo& window) override {
    std::lock_guard lock(mutex_);
    // Recorded whatever `answer` is, so a refused raise shows up in raisedSoFar() as well.
    raised.push_back(window.windowID);
    return answer;
  }
  std::vector<std::uint32_t> raisedSoFar() {
    std::lock_guard lock(mutex_);
    return raised;
  }
  bool answer = true;

private:
  std::mutex mutex_;
  std::vector<std::uint32_t> raised;
};

class FakeTabEnumerator final : public TabEnumerating {
public:
  std::vector<TabInfo> tabs(const WindowInfo& window, std::stop_token) override {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(window.windowID);
    return it == tabs_.end() ? std::vector<TabInfo>{} : it->second;
  }
  bool selectTab(const TabInfo& tab, const WindowInfo&) override {
    std::lock_guard lock(mutex_);
    selected.push_back(tab);
    return answer;
  }
  // Replaces the window's earlier tabs. Titles {"A", "B"} become tabs with index 0 and 1, and the
  // final flag is true for the first alone. An empty list reads back the same as a window never
  // set.
  void set(std::uint32_t id, std::vector<std::string> titles) {
    std::lock_guard lock(mutex_);
    auto& list = tabs_[id];
    list.clear();
    for (std::size_t i = 0; i < titles.size(); ++i) list.push_back(TabInfo{id, static_cast<int>(i), titles[i], i == 0});
  }
  std::vector<TabInfo> selectedSoFar() {
    std::lock_guard lock(mutex_);
    return selected;
  }
  bool answer = true;

private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<TabInfo>> tabs_;
  std::vector<TabInfo> selected;
};

class FakeEventTap final : public EventTapping {
public:
  // Outlives the tap, so a test can count after its owner dropped it.
  struct Record {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::vector<HotKey> watched;  // under the tap's lock
  };

  // The handler is kept and the start counted even when `installs` is false, so `starts` counts
  // attempts, not successes.
  bool start(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    record->starts += 1;
    return installs;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    record->stops += 1;
  }
  // Copies the handler under the lock and calls it after releasing it, so a handler may call
  // stop() or setWatchedHotKeys() without deadlock. With no handler, before start() or after
  // stop(), the event is dropped.
  void send(const InputEvent& event) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(event);
  }
  void setWatchedHotKeys(std::vector<HotKey> hotKeys) override {
    std::lock_guard lock(mutex_);
    record->watched = std::move(hotKeys);
  }
  std::vector<HotKey> watched() {
    std::lock_guard lock(mutex_);
    return record->watched;
  }
  bool installs = true;
  // Shared so that a test can take its own copy before the tap is destroyed; reading it through
  // the tap requires the tap to be alive.
  std::shared_ptr<Record> record = std::make_shared<Record>();

private:
  std::mutex mutex_;
  Handler handler_;
};

// Timers that fire only when the test says so.
class FakeTimers {
public:
  struct Timer final : RepeatingTimer {
    std::function<void()> fire;
  };
  RepeatingTimerFactory factory() {
    // Captures `this`, so the FakeTimers object must outlive the factory it hands out.
    return [this](std::chrono::nanoseconds interval, std::function<void()> fire) {
      intervals.push_back(interval);
      auto timer = std::make_unique<Timer>();
      timer->fire = std::move(fire);
      // The caller owns the timer; `last` merely points at it, and is valid until that owner
      // destroys it or a newer timer takes its place.
      last = timer.get();
      return timer;
    };
  }
  std::vector<std::chrono::nanoseconds> intervals;
  Timer* last = nullptr;
};

// Collects events; kinds compare as values.
class EventLog {
public:
  // The returned function refers to this log, so the log must outlive whoever holds it. It may be
  // called from several threads, since the append is locked.
  std::function<void(const WindowSearchEvent&)> sink() {
    return [this](const WindowSearchEvent& event) {
      {
        std::lock_guard lock(signal.mutex);
        events.push_back(event.kind);
      }
      signal.notify();
    };
  }
  std::vector<WindowSearchEvent::Kind> kinds() {
    std::lock_guard lock(signal.mutex);
    return events;
  }
  template <class K>
  int count() {
    std::lock_guard lock(signal.mutex);
    int n = 0;
    for (const auto& e : events) n += std::holds_alternative<K>(e) ? 1 : 0;
    return n;
  }
  template <class K>
  bool waitForCount(int n, std::chrono::milliseconds timeout = deadline) {
    return signal.waitFor(
        [&] {
          // Counts in place instead of calling count(), because waitFor() already holds the mutex
          // that count() would lock.
          int seen = 0;
          for (const auto& e : events) seen += std::holds_alternative<K>(e) ? 1 : 0;
          // More than n matches also pass, so a late check still succeeds; use count() for an
          // exact number. After clear() the counting starts again from zero.
          return seen >= n;
        },
        timeout);
  }
  void clear() {
    std::lock_guard lock(signal.mutex);
    events.clear();
  }
  Signal signal;
  std::vector<WindowSearchEvent::Kind> events;
};

}  // namespace orvane::test
