/*
 * Checks the log that matches input the program posts with input later seen arriving. Posting
 * assigns a sequence number and returns it inside a stamp; an observation carries the decoded
 * number or none, and the report pairs the two by that number to show latency, order and loss. Key
 * records have a second route, where an event without a stamp is claimed by kind and code. A
 * hand-moved clock makes the reported times exact.
 */
#include "OrvaneKit/Agent/InputAuditLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Date = InputAuditLog::Date;

// A clock the test moves by hand.
struct ManualClock {
  // Shared, so the function given to the log keeps reading the value the test changes later, and
  // it stays valid even if this struct goes first.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  Date at(std::int64_t milliseconds) const { return Date{} + std::chrono::milliseconds(milliseconds); }
  InputAuditLog::Clock clock() const {
    return [ms = ms] { return Date{} + std::chrono::milliseconds(ms->load()); };
  }
};

const std::string kColumns = "  seq  posted    label                          delivered  \u0394latency  notes";

// A missing seq stands for input that carried no stamp of ours.
InputAuditLog::Observed seen(Date at, std::optional<std::uint64_t> seq, std::string chars = "a") {
  return {at, "keyDown", 0, std::move(chars), seq};
}

TEST(InputAuditLog, StampsCarryTheTagAndSequence) {
  ManualClock clock;
  InputAuditLog log(clock.clock());
  EXPECT_EQ(log.report(), "== INPUT AUDIT ==  0 posted \u00B7 0 observed \u00B7 0 dropped (ms from start)\n" + kColumns);
  const std::int64_t first = log.stampValue("a");
  // The sequence number sits in the low bits under a fixed tag in the high ones, so the first
  // stamp decodes to 1.
  EXPECT_EQ(first, 5715725770094018561);
  EXPECT_EQ(InputAuditLog::decode(first), 1u);
  EXPECT_EQ(InputAuditLog::decode(log.stampValue("b")), 2u);
  EXPECT_EQ(InputAuditLog::decode(0), std::nullopt);
  // The low bits again hold 1, but the tag differs in one bit, so this counts as someone else's
  // value.
  EXPECT_EQ(InputAuditLog::decode(0x4F52564F00000001), std::nullopt);
  EXPECT_EQ(log.snapshot().posted.size(), 2u);
}

// Posting times come from the clock, observed times from the records. Latency is their difference:
// 271 - 20 = 251 is late while 260 - 10 = 250 is not. For a number seen twice the first sighting
// fills the row.
TEST(InputAuditLog, ReportsOrderLatenessDropsAndForeignInput) {
  ManualClock clock;
  InputAuditLog log(clock.clock());
  log.stampValue("key a");           // seq 1 at 0
  clock.ms->store(10);
  log.stampValue("key \u23CE \u2014 return");  // seq 2 at 10, a label with non-ASCII characters
  clock.ms->store(20);
  log.stampValue("key c");           // seq 3 at 20
  log.stampValue("key d");           // seq 4 at 20, never seen
  log.stampValue("key e");           // seq 5 at 20
  log.recordObserved(seen(clock.at(5), 1));
  log.recordObserved(seen(clock.at(271), 3));   // before 2: its row is out of order; latency 251: late
  log.recordObserved(seen(clock.at(260), 2));   // latency 250: not late
  log.recordObserved(seen(clock.at(300), 2));   // a repeat: counts only in the header
  log.recordObserved(seen(clock.at(15), 5));    // latency −5: never late
  log.recordObserved({clock.at(40), "flagsChanged", 56, "", std::nullopt});
  log.recordObserved({clock.at(41), "keyDown", 0, "q", std::nullopt});
  // Carries a number, so it isn't listed as foreign input, and has no row either; it shows up in
  // the count of 8 observed.
  log.recordObserved(seen(clock.at(50), 99));   // matches nothing posted
  const std::string expected =
      "== INPUT AUDIT ==  5 posted \u00B7 8 observed \u00B7 1 dropped (ms from start)\n" + kColumns +
      "\n"
      "  #1   +0      ms key a                          +5ms       5ms       \n"
      "  #2   +10     ms key \u23CE \u2014 return                 +260ms     250ms     \n"
      "  #3   +20     ms key c                          +271ms     251ms     OUT-OF-ORDER \u00B7 LATE\n"
      "  #4   +20     ms key d                          \u2014          \u2014         DROPPED\n"
      "  #5   +20     ms key e                          +15ms      -5ms      \n"
      "  -- observed input NOT synthesized by us (real keystrokes / other source) --\n"
      "     +40ms  flagsChanged keycode=56\n"
      "     +41ms  keyDown keycode=0 'q'";
  EXPECT_EQ(log.report(), expected);
}

TEST(InputAuditLog, StaysConsistentUnderConcurrentUse) {
  ManualClock clock;
  InputAuditLog log(clock.clock());
  constexpr int kEvents = 2000;
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) log.stampValue("k");
  });
  std::thread observer([&] {
    // The observer can run ahead and record a number that hasn't been posted yet; the final report
    // must still pair them all, hence 0 dropped.
    for (int i = 1; i <= kEvents; ++i) log.recordObserved(seen(clock.at(1), std::uint64_t(i)));
  });
  std::atomic<bool> torn{false};
  std::thread reporter([&] {
    for (int i = 0; i < 10; ++i) {
      const auto snapshot = log.snapshot();
      for (std::size_t j = 0; j < snapshot.posted.size(); ++j) {
        // A snapshot taken at any moment must hold the numbers 1, 2, 3 and so on without a gap.
        if (snapshot.posted[j].seq != j + 1) torn = true;
      }
      if (log.report().find("== INPUT AUDIT ==") != 0) torn = true;
    }
  });
  // Joining all three threads first makes the final counts complete and ends their use of the
  // local variables.
  poster.join();
  observer.join();
  reporter.join();
  EXPECT_FALSE(torn);
  const auto snapshot = log.snapshot();
  EXPECT_EQ(snapshot.posted.size(), std::size_t(kEvents));
  EXPECT_EQ(snapshot.observed.size(), std::size_t(kEvents));
  EXPECT_NE(log.report().find("2000 posted \u00B7 2000 observed \u00B7 0 dropped"), std::string::npos);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(InputAuditLog, KeyRecordsAreClaimedOldestFirstWithinASecond) {
  // The log's own clock stands still; the age of key records is measured from the steady times
  // passed to stampKey and claimKey.
  InputAuditLog log([] { return InputAuditLog::Date{}; });
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  EXPECT_EQ(log.stampKey("char 'a' down", "keyDown", 0, 'a', t0), 1u);
  EXPECT_EQ(log.stampKey("char 'a' up", "keyUp", 0, 'a', t0), 2u);
  EXPECT_EQ(log.stampKey("char 'a' down", "keyDown", 0, 'a', t0 + milliseconds(10)), 3u);
  EXPECT_EQ(log.stampKey("key 56 down", "flagsChanged", 56, 0, t0 + milliseconds(20)), 4u);
  // Key stamps and plain stamps draw from one sequence, so this follows the four keys as 5.
  EXPECT_EQ(InputAuditLog::decode(log.stampValue("mouse 5 @1,1")), 5u);
  ASSERT_EQ(log.snapshot().posted.size(), 5u);
  EXPECT_EQ(log.snapshot().posted[3].label, "key 56 down");

  // Another kind or code claims nothing; the same key claims in order.
  EXPECT_FALSE(log.claimKey("keyDown", 56, t0));
  EXPECT_FALSE(log.claimKey("keyDown", 1, t0));
  // Records 1 and 3 both fit; the older is handed out and used up, so the next claim for this key
  // gets 3.
  auto first = log.claimKey("keyDown", 0, t0 + milliseconds(500));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);
  EXPECT_EQ(first->keysym, std::uint32_t('a'));
  // Records older than a second are dropped, not claimed late.
  EXPECT_FALSE(log.claimKey("keyUp", 0, t0 + milliseconds(1001)));
  // Record 3 was posted at 10 ms and is 990 ms old here, still within the second. Claiming it
  // leaves no key press of code 0, so the repeat finds nothing.
  auto third = log.claimKey("keyDown", 0, t0 + milliseconds(1000));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->seq, 3u);
  EXPECT_FALSE(log.claimKey("keyDown", 0, t0 + milliseconds(1000)));
  // Claims for other keys, made with later times, have left this record in place.
  EXPECT_EQ(log.claimKey("flagsChanged", 56, t0 + milliseconds(30))->seq, 4u);
}

}  // namespace
}  // namespace orvane
