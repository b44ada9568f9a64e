/*
 * Checks the records that window search stores and passes on: their JSON form, and the equality,
 * hashes and ids worked out from them. The JSON tests take text from readFixture, decode it with
 * fromJSON, which yields a record or an error with a message, and for golden cases encode it
 * again. The other tests build records in memory and test hashes beside equality, because an
 * unordered container loses values that are equal but hash apart. The tests share no changing
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Desktop/RecordCoding.h"
#include "OrvaneKit/Image/CapturedImage.h"
#include "OrvaneKit/WindowSearch/WindowDescription.h"
#include "OrvaneKit/WindowSearch/WindowIndexEntry.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"

namespace orvane {
namespace {

// A missing file is reported without stopping, since gtest's ASSERT macros need a function
// returning void. The caller then gets an empty string, on which json::parse throws.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_WINDOWSEARCH_FIXTURES) + "/records/" + name);
  EXPECT_TRUE(in) << "cannot open fixture " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Decodes JSON as one record type and writes it back; nothing when decoding fails.
using RoundTrip = std::function<std::optional<std::string>(const nlohmann::json&)>;

// Hides the record type behind one signature, so that a single table can hold cases of several
// types. T needs a static fromJSON whose result tests false on failure, and a toJSON.
template <class T>
RoundTrip roundTrip() {
  return [](const nlohmann::json& json) -> std::optional<std::string> {
    auto decoded = T::fromJSON(json);
    if (!decoded) return std::nullopt;
    return decoded->toJSON().dump();
  };
}

// A row may leave out its trailing fields. When fails is set, encodedFile is not looked at.
struct GoldenCase {
  const char* file;
  RoundTrip codec;
  bool fails = false;
  const char* encodedFile = nullptr;  // the expected encoding when it differs from the input
};

TEST(WindowRecordsJSON, GoldenFixturesDecodeAndReEncodeToTheSameBytes) {
  const GoldenCase cases[] = {
      {"window-info-titled.json", roundTrip<WindowInfo>()},
      {"window-info-untitled.json", roundTrip<WindowInfo>()},
      {"window-info-wrong-title.json", roundTrip<WindowInfo>(), true},
      {"window-info-negative-id.json", roundTrip<WindowInfo>(), true},
      {"index-entry-minimal.json", roundTrip<WindowIndexEntry>(), false, "index-entry-minimal.encoded.json"},
      {"index-entry-full.json", roundTrip<WindowIndexEntry>()},
      {"index-entry-no-lastseen.json", roundTrip<WindowIndexEntry>(), true},
      {"index-entry-wrong-tabs.json", roundTrip<WindowIndexEntry>(), true},
      {"index-entry-fractional-hash.json", roundTrip<WindowIndexEntry>(), true},
      {"window-description.json", roundTrip<WindowDescription>()},
      {"tab-info.json", roundTrip<TabInfo>()},
      {"hit-summary-untitled.json", roundTrip<HitSummary>()},
      {"hit-summary-no-score.json", roundTrip<HitSummary>(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = readFixture(c.file);
    // Parsing throws on malformed text, so even the fixtures meant to fail must be well-formed
    // JSON: the refusal has to come from fromJSON.
    auto written = c.codec(nlohmann::json::parse(text));
    if (c.fails) {
      EXPECT_FALSE(written.has_value());
      continue;
    }
    // Stops the whole test, because the optional is dereferenced below; the remaining rows are
    // then not run.
    ASSERT_TRUE(written.has_value());
    // Parsing into ordered JSON keeps the file's key order and number forms.
    const std::string expected =
        nlohmann::ordered_json::parse(c.encodedFile ? readFixture(c.encodedFile) : text).dump();
    // Compares text, not JSON values: 1 against 1.0, or two keys swapped, is a difference.
    // Indentation in the fixture is not, since both sides were dumped without whitespace.
    EXPECT_EQ(*written, expected);
  }
}

TEST(WindowRecordsJSON, MinimalEntryReadsEmptyDefaultsAndTheReferenceDate) {
  auto entry = WindowIndexEntry::fromJSON(nlohmann::json::parse(readFixture("index-entry-minimal.json")));
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->description, std::nullopt);
  EXPECT_TRUE(entry->embeddings.isEmpty());
  EXPECT_TRUE(entry->tabs.empty());
  EXPECT_EQ(entry->metrics, std::nullopt);
  EXPECT_EQ(entry->provenance, std::nullopt);
  EXPECT_EQ(entry->contentHash, -7);
  // 2001-01-01T00:00:00Z is Unix time 978307200.
  const auto expected = std::chrono::system_clock::time_point(std::chrono::seconds(978307200)) +
                        std::chrono::milliseconds(1500);
  // The expected instant is 978307201.5 in Unix seconds. A half is exact in binary, so the
  // comparison needs no tolerance.
  EXPECT_EQ(entry->lastSeen, expected);
  EXPECT_EQ(entry->id(), 42u);
}

TEST(WindowRecordsJSON, DatesBeyondWhatAClockHoldsAreRefused) {
  // A Date counts nanoseconds: about 292 years either side of 1970.
  const auto entryWith = [](double lastSeen) {
    // This fixture decodes as it stands, so the replaced date is the only cause for a refusal.
    auto json = nlohmann::json::parse(readFixture("index-entry-minimal.json"));
    json["lastSeen"] = lastSeen;
    return WindowIndexEntry::fromJSON(json);
  };
  // A signed 64-bit count of nanoseconds ends near 9.22e9 seconds after 1970, which is about
  // 8.24e9 after the reference date. 9.3e9 is therefore just too late, while 6.3e9, used below,
  // becomes about 7.28e9 and fits.
  for (const double outside : {1e10, -1e11, 1e300, -1e300, 9.3e9}) {
    const auto entry = entryWith(outside);
    ASSERT_FALSE(entry.has_value()) << outside;
    EXPECT_NE(entry.error().message.find("lastSeen: not a date"), std::string::npos) << entry.error().message;
  }
  // Two centuries from the reference date still read.
  const auto late = entryWith(6.3e9);
  ASSERT_TRUE(late.has_value());
  // Doubles of this size lie about 1e-6 apart, so the trip through the clock may not return the
  // exact number.
  EXPECT_NEAR(record_coding::secondsSinceReferenceDate(late->lastSeen), 6.3e9, 1e-3);
  // Other readers of stored seconds get the clock's ends instead.
  EXPECT_EQ(record_coding::dateFromReferenceSeconds(1e300), record_coding::Date::max());
  EXPECT_EQ(record_coding::dateFromReferenceSeconds(-1e300), record_coding::Date::min());
}

TEST(WindowRecordsJSON, EntryKeepsLargeIntegerHashesAndEmptyViewsAsStored) {
  auto entry = WindowIndexEntry::fromJSON(nlohmann::json::parse(readFixture("index-entry-full.json")));
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->contentHash, 9007199254740993);  // 2^53 + 1: not representable as a double
  // Has to stop the test on failure, as the next line indexes the second view.
  ASSERT_EQ(entry->embeddings.count(), 2u);         // decoding does not drop the empty view
  EXPECT_TRUE(entry->embeddings.views[1].vector.empty());
  EXPECT_EQ(entry->tabs[0].id(), "42#0");
}

// The default title makes a titled window; pass std::nullopt for one without a title, which is not
// the same as "".
WindowInfo window(Rect frame, std::optional<std::string> title = "Inbox") {
  WindowInfo w;
  w.windowID = 7;
  w.pid = 10;
  w.bundleID = "mail";
  w.appName = "Mail";
  w.title = std::move(title);
  w.frame = frame;
  w.isOnScreen = true;
  return w;
}

// A negative size spans the same area from the opposite edge: x 110 with width -100 covers 10 to
// 110, as x 10 with width 100 does. Negative zero equals zero but has other bits, so a hash over
// raw bits would break the rule that equal values hash equal.
TEST(WindowRecordsEquality, FramesCompareAndHashNormalised) {
  struct Case {
    const char* name;
    Rect a;
    Rect b;
    bool equal;
  };
  const Case cases[] = {
      {"mirrored width", Rect(110, 20, -100, 50), Rect(10, 20, 100, 50), true},
      {"mirrored height", Rect(10, 70, 100, -50), Rect(10, 20, 100, 50), true},
      {"negative zero origin", Rect(-0.0, -0.0, 100, 50), Rect(0.0, 0.0, 100, 50), true},
      {"half-point move", Rect(10.5, 20, 100, 50), Rect(10, 20, 100, 50), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowInfo a = window(c.a);
    const WindowInfo b = window(c.b);
    EXPECT_EQ(a == b, c.equal);
    // Unequal windows may share a hash, so nothing is asked of theirs.
    if (c.equal) {
      EXPECT_EQ(std::hash<WindowInfo>{}(a), std::hash<WindowInfo>{}(b));
    }
  }
}

TEST(WindowRecordsEquality, TitlesCapturabilityAndRedaction) {
  const WindowInfo untitled = window(Rect(0, 0, 1, 1), std::nullopt);
  const WindowInfo redacted = untitled.redactingTitle("");
  EXPECT_EQ(redacted.title, std::optional<std::string>(""));
  EXPECT_EQ(untitled.title, std::nullopt);
  EXPECT_NE(untitled, redacted);  // absent and empty titles are different records

  WindowInfo w = window(Rect(0, 0, 1, 1));
  EXPECT_TRUE(w.isCapturable());
  w.isMinimized = true;
  EXPECT_FALSE(w.isCapturable());
  // Minimized is cleared again so that being off screen is the only thing left to refuse the
  // window.
  w.isOnScreen = false;
  w.isMinimized = false;
  EXPECT_FALSE(w.isCapturable());
}

TEST(WindowRecordsEquality, ImageHandlesCompareByCaseAndPayload) {
  using Handle = CapturedImage::ImageHandle;
  const Handle png = Handle::png({1, 2, 3});
  EXPECT_EQ(png, Handle::png({1, 2, 3}));
  EXPECT_EQ(std::hash<Handle>{}(png), std::hash<Handle>{}(Handle::png({1, 2, 3})));
  EXPECT_NE(png, Handle::png({1, 2}));
  // Both payloads are empty, so only the case can tell these two apart, here and in the hash.
  EXPECT_NE(Handle::png({}), Handle::deferred(""));
  EXPECT_NE(std::hash<Handle>{}(Handle::png({})), std::hash<Handle>{}(Handle::deferred("")));
  EXPECT_EQ(Handle::deferred("a-b"), Handle::deferred("a-b"));

  // Rows compare, and hash, by colour: the order, the padding and a server
  // pixel's unused byte do not count.
  const std::uint8_t rgba[] = {1, 2, 3, 255, 4, 5, 6, 255};
  // Blue comes first: 3, 2, 1 is the colour (1, 2, 3). Two pixels take 8 of the row's 12 bytes,
  // and the four nines are padding.
  const std::uint8_t server[] = {3, 2, 1, 0, 6, 5, 4, 77, 9, 9, 9, 9};
  // The second pixel's red is 5 instead of 4, the one difference in colour.
  const std::uint8_t other[] = {3, 2, 1, 0, 6, 5, 5, 0};
  const Handle asRGBA = Handle::rows({rgba, 2, 1, 8, PixelOrder::rgba}, nullptr);
  const Handle asServer = Handle::rows({server, 2, 1, 12, PixelOrder::bgrx}, nullptr);
  EXPECT_EQ(asRGBA, asServer);
  EXPECT_EQ(std::hash<Handle>{}(asRGBA), std::hash<Handle>{}(asServer));
  EXPECT_NE(asServer, Handle::rows({other, 2, 1, 8, PixelOrder::bgrx}, nullptr));
  EXPECT_NE(asServer, Handle::rows({server, 1, 1, 12, PixelOrder::bgrx}, nullptr));
  // The unused bytes 0 and 77 both come out as an opaque alpha of 255.
  EXPECT_EQ(asServer.pixelRows()->toRGBA(), (RGBAImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}));
  EXPECT_EQ(Handle::pixels(RGBAImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}).pixelRows()->toRGBA(),
            asServer.pixelRows()->toRGBA());
  EXPECT_FALSE(png.pixelRows());
}

TEST(WindowRecordsEquality, HitsWithDifferentScoresShareAnIdButDiffer) {
  WindowIndexEntry entry;
  entry.ref = window(Rect(0, 0, 1, 1));
  const SearchHit a{entry, 0.5};
  const SearchHit b{entry, 0.75};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  // The second a is a duplicate and collapses, while b stays although its id is the same. Code
  // that wants one hit per window must key on the id instead.
  std::unordered_set<SearchHit> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(WindowRecordsEquality, TabIdsNameWindowAndIndex) {
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((TabInfo{7, 2, "Docs", false}.id()), "7#2");
  EXPECT_NE((TabInfo{7, 0, "", false}.id()), (TabInfo{70, 0, "", false}.id()));
}

}  // namespace
}  // namespace orvane
