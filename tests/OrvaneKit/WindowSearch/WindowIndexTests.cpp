/*
 * Checks how a window index sorts a listing of windows into new, changed, unchanged and removed,
 * and how concurrentMap bounds parallel work while keeping results in input order. The index
 * decides by content hash, so the hash tests fix what counts as a change: what a window shows
 * does, its ids and visibility do not. The helpers build entries whose stored hash fits their
 * fields, which a diff needs before it can report a window as unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "OrvaneKit/WindowSearch/ConcurrentMap.h"
#include "OrvaneKit/WindowSearch/WindowIndex.h"

namespace orvane {
namespace {

// Two calls with the same arguments give equal windows, so a test that passes another title or
// frame, or sets one field afterwards, varies just that.
WindowInfo window(std::uint32_t id, std::optional<std::string> title = "Inbox", Rect frame = Rect(10, 20, 300, 200)) {
  WindowInfo w;
  w.windowID = id;
  w.pid = 100;
  w.appName = "Mail";
  w.title = std::move(title);
  w.frame = frame;
  w.isOnScreen = true;
  return w;
}

WindowIndexEntry entryFor(const WindowInfo& ref, std::string text = "body", std::vector<TabInfo> tabs = {}) {
  WindowIndexEntry e;
  e.ref = ref;
  e.ocrText = std::move(text);
  e.tabs = std::move(tabs);
  // Must come after the other fields are set, since it covers the same ref, text, description and
  // tabs that the entry carries.
  e.contentHash = WindowIndex::contentHash(ref, e.ocrText, e.description, e.tabs);
  return e;
}

// Keeps the order of the input, so the expectations check the sorting of a diff as well as its
// members.
std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& windows) {
  std::vector<std::uint32_t> out;
  for (const auto& w : windows) out.push_back(w.windowID);
  return out;
}

TEST(WindowIndex, DiffClassifiesListedWindows) {
  const WindowIndex index({entryFor(window(1)), entryFor(window(2)), entryFor(window(3)), entryFor(window(9))});
  // Half a point to the right is enough to count as changed.
  WindowInfo moved = window(2, "Inbox", Rect(10.5, 20, 300, 200));
  // Still listed, so not removed, and visibility is not part of the hash, so not changed either.
  WindowInfo minimised = window(3);
  minimised.isMinimized = true;
  minimised.isOnScreen = false;
  const auto diff = index.diff({window(7), moved, minimised, window(1), window(7)});
  EXPECT_EQ(ids(diff.newWindows), (std::vector<std::uint32_t>{7, 7}));  // listed twice, classified twice
  EXPECT_EQ(ids(diff.changed), (std::vector<std::uint32_t>{2}));
  // Sorted by id, not by place in the listing, where 3 came before 1.
  EXPECT_EQ(ids(diff.unchanged), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(diff.removed, (std::vector<std::uint32_t>{9}));
  // The ids the index holds and the listing lacks, the same rule that fills removed.
  EXPECT_EQ(index.staleIDs({window(1)}), (std::vector<std::uint32_t>{2, 3, 9}));

  const auto empty = index.diff({});
  EXPECT_TRUE(empty.newWindows.empty() && empty.changed.empty() && empty.unchanged.empty());
  EXPECT_EQ(empty.removed, (std::vector<std::uint32_t>{1, 2, 3, 9}));
  EXPECT_EQ(ids(WindowIndex().diff({window(5), window(4)}).newWindows), (std::vector<std::uint32_t>{4, 5}));
}

// Each case pairs two hashes with whether they must be equal. A hash that sees too little would
// leave a changed window as unchanged; one that sees too much would report changes nobody can see.
TEST(WindowIndex, ContentHashSeesWhatAWindowShows) {
  const TabInfo a{1, 0, "a", true};
  const TabInfo b{1, 1, "b", false};
  const WindowInfo base = window(1);
  const auto hash = [](const WindowInfo& w, std::vector<TabInfo> tabs = {}) {
    return WindowIndex::contentHash(w, "text", std::nullopt, tabs);
  };
  // Differs from base in id, process, bundle and visibility, while app name, title and frame stay
  // the same.
  WindowInfo otherIdentity = base;
  otherIdentity.windowID = 2;
  otherIdentity.pid = 5;
  otherIdentity.bundleID = "mail";
  otherIdentity.isOnScreen = false;
  otherIdentity.isMinimized = true;
  TabInfo selectedB = b;
  selectedB.isSelected = true;

  struct Case {
    const char* name;
    std::int64_t left;
    std::int64_t right;
    bool same;
  };
  // Negative zero equals zero but has other bits, so hashing the raw bits would report a move.
  // "ab" with "c" and "a" with "bc" both run together to "abc", so the hash has to mark where one
  // string ends.
  const Case cases[] = {
      {"absent and empty title", hash(window(1, std::nullopt)), hash(window(1, "")), true},
      {"signed zero origin", hash(window(1, "t", Rect(-0.0, -0.0, 5, 5))), hash(window(1, "t", Rect(0, 0, 5, 5))), true},
      {"half-point move", hash(window(1, "t", Rect(0.5, 0, 5, 5))), hash(window(1, "t", Rect(0, 0, 5, 5))), false},
      {"mirrored frame is stored as is", hash(window(1, "t", Rect(5, 0, -5, 5))), hash(window(1, "t", Rect(0, 0, 5, 5))), false},
      {"ids, visibility and bundle ignored", hash(otherIdentity), hash(base), true},
      {"tab selection ignored", hash(base, {a, b}), hash(base, {a, selectedB}), true},
      {"tab order counts", hash(base, {a, b}), hash(base, {b, a}), false},
      {"two tabs are not one joined title", hash(base, {a, b}), hash(base, {TabInfo{1, 0, "ab", false}}), false},
      {"strings do not run together",
       WindowIndex::contentHash(window(1, "ab"), "c", std::nullopt, {}),
       WindowIndex::contentHash(window(1, "a"), "bc", std::nullopt, {}), false},
      {"absent and empty description", WindowIndex::contentHash(base, "x", std::nullopt, {}),
       WindowIndex::contentHash(base, "x", std::string(), {}), true},
      {"identity hash is the empty analysis", WindowIndex::identityHash(base),
       WindowIndex::contentHash(base, "", std::nullopt, {}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.left == c.right, c.same);
  }
}

// 0xFFFFFFFF would be -1 as a signed number and sort first; as an unsigned one it comes last.
TEST(WindowIndex, EntriesSortByUnsignedIdAndMutate) {
  WindowIndex index({entryFor(window(0xFFFFFFFF)), entryFor(window(3)), entryFor(window(1)),
                     entryFor(window(3), "second")});
  std::vector<std::uint32_t> order;
  for (const auto& e : index.entries()) order.push_back(e.id());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3, 0xFFFFFFFF}));
  EXPECT_EQ(index.entry(3)->ocrText, "second");  // the later entry wins

  // An id the index does not hold, here 42, is passed over: three entries become two.
  index.evict({42, 3});
  EXPECT_EQ(index.count(), 2u);
  index.upsert(entryFor(window(2)));
  // Keeps the listed ids and drops the rest, so the entries 1, 2 and 0xFFFFFFFF become two. An
  // empty list therefore clears the index.
  index.retain({2, 1});
  EXPECT_EQ(index.count(), 2u);
  EXPECT_FALSE(index.entry(0xFFFFFFFF).has_value());
  index.retain({});
  EXPECT_TRUE(index.isEmpty());
}

// The listed window equals the stored ref, so only the description can make the difference: diff
// has to compare the stored hash with one computed over the entry's own text fields, not just
// compare the two windows.
TEST(WindowIndex, EntryWhoseHashDoesNotMatchItsFieldsIsAlwaysChanged) {
  WindowIndexEntry stale = entryFor(window(1));
  stale.description = "added later without rehashing";
  const WindowIndex index({stale});
  EXPECT_EQ(ids(index.diff({window(1)}).changed), (std::vector<std::uint32_t>{1}));
}

TEST(WindowIndex, PixelsHashSeesThePictureNotThePadding) {
  // 3 × 2 pixels, tightly packed, and the same rows 4 bytes apart more.
  std::vector<std::uint8_t> tight(3 * 2 * 4);
  // The largest value is 23 × 7 = 161, so nothing wraps and all 24 bytes differ.
  for (std::size_t i = 0; i < tight.size(); ++i) tight[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> padded(2 * 16, 0xEE);
  // A row is 3 × 4 = 12 bytes. Rows start at 0 and 12 in the tight buffer and at 0 and 16 in the
  // padded one, which leaves 0xEE in the last 4 bytes of each.
  for (int y = 0; y < 2; ++y) std::copy_n(&tight[y * 12], 12, &padded[y * 16]);
  const PixelRows a{tight.data(), 3, 2, 12, PixelOrder::bgrx};
  const PixelRows b{padded.data(), 3, 2, 16, PixelOrder::bgrx};
  EXPECT_EQ(WindowIndex::pixelsHash(a), WindowIndex::pixelsHash(b));
  padded[13] = 0x11;  // past the row: padding
  EXPECT_EQ(WindowIndex::pixelsHash(a), WindowIndex::pixelsHash(b));

  auto changedCopy = tight;
  // One bit in the first byte of the last pixel: 20 is 8 bytes into the second row.
  changedCopy[20] ^= 1;
  const PixelRows changed{changedCopy.data(), 3, 2, 12, PixelOrder::bgrx};
  const PixelRows otherOrder{tight.data(), 3, 2, 12, PixelOrder::rgba};
  // The same 24 bytes read as three rows of two pixels, so only the dimensions can tell the hashes
  // apart.
  const PixelRows otherShape{tight.data(), 2, 3, 8, PixelOrder::bgrx};
  for (const PixelRows& other : {changed, otherOrder, otherShape}) {
    EXPECT_NE(WindowIndex::pixelsHash(a), WindowIndex::pixelsHash(other));
  }
}

TEST(ConcurrentMap, BoundsWorkAndKeepsInputOrder) {
  std::vector<int> items(10);
  for (int i = 0; i < 10; ++i) items[i] = i;
  std::atomic<int> inFlight{0};
  std::atomic<int> peak{0};
  std::atomic<int> calls{0};
  const auto results = concurrentMap(items, 3, [&](int item, std::stop_token) {
    const int now = ++inFlight;
    int seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once peak is at least now. A plain store
    // could overwrite a higher peak from another thread.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    // Gives other calls a chance to overlap with this one while it still counts as in flight.
    std::this_thread::yield();
    --inFlight;
    return item * 10;
  });
  // Only an upper bound, since the scheduler may never run three calls at once.
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(calls.load(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i], i * 10);
}

TEST(ConcurrentMap, ReverseFinishingOrderStillGivesInputOrder) {
  // Item 0 waits until item 2 has finished, and item 1 until item 0 has.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> finished;
  auto waitFor = [&](int other) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return std::find(finished.begin(), finished.end(), other) != finished.end(); });
  };
  // The limit has to be 3: with fewer calls at a time, item 0 would wait for an item 2 that cannot
  // start.
  const auto results = concurrentMap(std::vector<int>{0, 1, 2}, 3, [&](int item, std::stop_token) {
    if (item == 0) waitFor(2);
    if (item == 1) waitFor(0);
    {
      // The waiters test finished under the same mutex, so no push can slip in between their check
      // and their sleep.
      std::lock_guard lock(mutex);
      finished.push_back(item);
    }
    changed.notify_all();
    return std::to_string(item);
  });
  EXPECT_EQ(finished, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(results, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ConcurrentMap, ZeroLimitRunsInOrderAndEmptyInputCallsNothing) {
  // Zero and negative limits both act as a limit of 1.
  for (int limit : {0, -4}) {
    std::vector<int> order;
    const auto results = concurrentMap(std::vector<int>{5, 6, 7}, limit, [&](int item, std::stop_token) {
      order.push_back(item);  // no lock: one at a time
      return item + 1;
    });
    EXPECT_EQ(order, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(results, (std::vector<int>{6, 7, 8}));
  }
  int calls = 0;
  EXPECT_TRUE(concurrentMap(std::vector<int>{}, 4, [&](int, std::stop_token) { return ++calls; }).empty());
  EXPECT_EQ(calls, 0);

  // A stop requested beforehand does not skip items: both calls still run, each sees the request
  // through its token, and the result has its full length. Ending early is up to the callback.
  std::stop_source source;
  source.request_stop();
  const auto seen = concurrentMap(
      std::vector<int>{1, 2}, 2, [](int, std::stop_token stop) { return stop.stop_requested(); }, source.get_token());
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace orvane
