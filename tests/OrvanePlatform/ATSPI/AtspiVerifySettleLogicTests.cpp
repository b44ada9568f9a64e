// The verifier's judgement and the settling loop over a scripted clock: no
// display and no bus.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "OrvanePlatform/ATSPI/AtspiActionVerifier.h"
#include "OrvanePlatform/ATSPI/AtspiStateSettler.h"
#include "tests/support/AgentPrinting.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Ending = AtspiStateSettler::Ending;

TEST(AtspiActionVerifierJudgement, TrimsTheTypedTextAndMatchesCaseSensitively) {
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> focused;
    std::optional<ActionVerification> expected;
  };
  const Case cases[] = {
      {"word with a trailing space", "hello ", "say hello world", ActionVerification{true, "say hello world"}},
      {"capital H in the field", "hello", "Hello", ActionVerification{false, "Hello"}},
      {"surrounding newlines and tabs", "\n\tworld\n", "say hello world", ActionVerification{true, "say hello world"}},
      {"inner white space must match", "hello  world", "say hello world", ActionVerification{false, "say hello world"}},
      {"only spaces and newlines", "  \n \n", "anything", std::nullopt},
      {"empty text", "", "anything", std::nullopt},
      {"no readable focused text", "hello", std::nullopt, std::nullopt},
      {"empty focused text", "hello", "", ActionVerification{false, ""}},
      {"non-ASCII", "grüße ✓", "viele grüße ✓!", ActionVerification{true, "viele grüße ✓!"}},
      {"two lines", "b", "a\nb", ActionVerification{true, "a\u23CEb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtspiActionVerifier::judge(c.typed, c.focused), c.expected);
  }
}

TEST(AtspiActionVerifierJudgement, StateKeepsTheLast220CharactersWithLineFeedsShown) {
  std::string digits;
  for (int i = 0; i < 500; ++i) digits += static_cast<char>('0' + i % 10);
  EXPECT_EQ(AtspiActionVerifier::state(digits), digits.substr(280));
  EXPECT_EQ(AtspiActionVerifier::state(digits.substr(0, 220)), digits.substr(0, 220));

  // Characters are user-perceived: a flag, an accented letter written with a
  // combining mark and a family emoji count one each.
  // An "x", 219 such characters and a "!" make 221: only the "x" goes.
  std::string clusters;
  for (int i = 0; i < 73; ++i) clusters += "\U0001F1E9\U0001F1EA" "e\u0301" "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(AtspiActionVerifier::state("x" + clusters + "!"), clusters + "!");

  // The cut comes first, then every line feed inside what is kept is shown.
  std::string lines(300, 'a');
  lines += "\nend\n";
  const std::string kept = AtspiActionVerifier::state(lines);
  EXPECT_EQ(kept, std::string(215, 'a') + "\u23CE" + "end" + "\u23CE");
}

// A clock that only moves when the loop sleeps or reads.
struct ScriptedTime {
  AtspiStateSettler::Clock::time_point now{};
  std::chrono::milliseconds readCost{0};
  std::vector<std::int64_t> reads;  // ms since the start, at each read

  std::int64_t elapsedMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count(); }
  AtspiStateSettler::Timing timing() {
    return {[this] { return now; }, [this](std::chrono::milliseconds d, std::stop_token) { now += d; }};
  }
  // A reader whose text is `textAt(ms since the start)`.
  std::function<std::string()> reader(std::function<std::string(std::int64_t)> textAt) {
    return [this, textAt] {
      const auto at = elapsedMs();
      reads.push_back(at);
      now += readCost;
      return textAt(at);
    };
  }
  AtspiStateSettler::Clock::time_point start{};
};

TEST(AtspiStateSettlerLoop, EndsAtTheEarliestOfStableFirstChangeAndTheLimit) {
  const auto constant = [](std::int64_t) { return std::string("same"); };
  // Changes every 100 ms until `until`, then stays.
  const auto ticking = [](std::int64_t until) {
    return [until](std::int64_t ms) { return "tick " + std::to_string(std::min(ms, until) / 100); };
  };
  struct Case {
    const char* name;
    AtspiStateSettler::Intervals intervals;
    std::function<std::string(std::int64_t)> text;
    Ending ending;
    std::int64_t endsAtMs;
  };
  const Case cases[] = {
      // The first poll at least 350 ms after the start: 12 × 30 ms.
      {"nothing changes", {1000, 140, 350, 30}, constant, Ending::noChange, 360},
      // Still changing when the limit is checked after the poll at 1020 ms.
      {"changing past a 1000 ms limit", {1000, 140, 350, 30}, ticking(5000), Ending::timeLimit, 1020},
      // The last change (at 1000 ms) is seen at 1020; stable from 1020 + 140.
      {"changing for a second, 2000 ms limit", {2000, 140, 350, 30}, ticking(1000), Ending::stableAfterChange, 1170},
      // A limit below the poll interval still polls once.
      {"limit shorter than a poll", {10, 140, 350, 30}, constant, Ending::timeLimit, 30},
      {"no time at all", {0, 140, 350, 30}, constant, Ending::timeLimit, 0},
      // One change, then quiet: stable 140 ms after the poll that saw it.
      {"one change at 50 ms", {1000, 140, 350, 30},
       [](std::int64_t ms) { return std::string(ms < 50 ? "before" : "after"); }, Ending::stableAfterChange, 210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTime time;
    const auto outcome = AtspiStateSettler::run(c.intervals, time.reader(c.text), time.timing(), {});
    EXPECT_EQ(outcome.ending, c.ending);
    EXPECT_EQ(time.elapsedMs(), c.endsAtMs);
    EXPECT_EQ(outcome.polls + 1, static_cast<int>(time.reads.size()));
  }
}

TEST(AtspiStateSettlerLoop, TheLimitCountsTheTimeReadsTake) {
  // Each read costs 100 ms: the limit is reached after a few polls, however
  // much the text changes, and passes it by at most one poll and one read.
  ScriptedTime time;
  time.readCost = 100ms;
  int n = 0;
  const auto outcome = AtspiStateSettler::run({1000, 140, 350, 30}, [&] {
    time.now += time.readCost;
    return std::to_string(++n);
  }, time.timing(), {});
  EXPECT_EQ(outcome.ending, Ending::timeLimit);
  EXPECT_GE(time.elapsedMs(), 1000);
  EXPECT_LE(time.elapsedMs(), 1000 + 30 + 100);
}

TEST(AtspiStateSettlerLoop, AStopEndsTheWaitAtOnce) {
  // On the real clock, with a text that never settles and a one-minute limit.
  std::stop_source stop;
  int n = 0;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = AtspiStateSettler::run({60000, 140, 350, 5000}, [&] { return std::to_string(++n); },
                                              AtspiStateSettler::Timing::steady(), stop.get_token());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.ending, Ending::stopped);
  EXPECT_LT(took, 1s) << "the 5 s poll sleep was not cut short";
  EXPECT_EQ(outcome.polls, 0);

  // Already stopped: no sleep at all.
  const auto again = AtspiStateSettler::run({60000, 140, 350, 30}, [] { return std::string(); },
                                            AtspiStateSettler::Timing::steady(), stop.get_token());
  EXPECT_EQ(again.ending, Ending::stopped);
}

}  // namespace
}  // namespace orvane
