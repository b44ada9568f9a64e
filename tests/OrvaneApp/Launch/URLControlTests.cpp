#include "OrvaneApp/Launch/URLControl.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

TEST(URLControl, ParsesActionAndParameters) {
  struct Case {
    const char* url;
    std::optional<URLAction> expected;
  };
  const Case cases[] = {
      {"orvane://mm/open", URLAction{"open", {}}},
      {"orvane://mm/refresh/", URLAction{"refresh", {}}},
      {"orvane://mm//a/b//", URLAction{"a/b", {}}},
      {"orvane://mm", URLAction{"", {}}},
      {"orvane://mm/category?modality=vision&category=localAPI",
       URLAction{"category", {{"modality", "vision"}, {"category", "localAPI"}}}},
      {"orvane://mm/use?flag", URLAction{"use", {{"flag", ""}}}},
      {"orvane://mm/use?id=a&id=b", URLAction{"use", {{"id", "b"}}}},
      {"orvane://mm/use?id=org%2Fname%20x&plus=a+b", URLAction{"use", {{"id", "org/name x"}, {"plus", "a+b"}}}},
      {"orvane://mm/with%20space", URLAction{"with space", {}}},
      {"orvane://mm/open#fragment", URLAction{"open", {}}},
      {"orvane://other/open", std::nullopt},
      {"ORVANE://mm/open", std::nullopt},
      {"orvane://MM/open", std::nullopt},
      {"orvane://mmx/open", std::nullopt},
      {"https://mm/open", std::nullopt},
      {"orvane:mm/open", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(URLControl::parse(c.url), c.expected);
  }
}

// One call of the callback, kept by value so that whole lists of calls can be compared, order
// included.
struct Received {
  std::string action;
  std::map<std::string, std::string> parameters;
  bool operator==(const Received&) const = default;
};

// Answers for the gate variable alone, so a case depends on its own gate value and not on the
// environment the tests run in. An empty optional stands for an unset variable.
EnvironmentLookup environmentWith(std::optional<std::string> gate) {
  return [gate](std::string_view name) -> std::optional<std::string> {
    if (name == "ORVANE_ENABLE_URL_CONTROL") return gate;
    return std::nullopt;
  };
}

TEST(URLControl, GatesActionsThatChangeTheConfiguration) {
  const std::string refused =
      "drive: ignoring mm/category — config-mutating URL actions are disabled (set ORVANE_ENABLE_URL_CONTROL=1 for "
      "dev automation)";
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    std::optional<std::string> gate;
    std::vector<Received> received;
    std::vector<std::string> lines;
  };
  // Open and refresh pass without the gate, and the value "true" refuses just as an unset variable
  // does. In the last case %0A decodes to a newline: the callback gets the real character, while
  // the log shows a backslash and an n, so one URL stays one log line.
  const std::vector<Case> cases = {
      {"open without the gate", {"orvane://mm/open"}, std::nullopt, {{"open", {}}}, {"drive: mm/open"}},
      {"refresh with a slash", {"orvane://mm/refresh/"}, std::nullopt, {{"refresh", {}}}, {"drive: mm/refresh"}},
      {"category refused", {"orvane://mm/category?modality=vision"}, std::nullopt, {}, {refused}},
      {"true is not 1", {"orvane://mm/category?modality=vision"}, "true", {}, {refused}},
      {"1 opens the gate",
       {"orvane://mm/category?modality=vision"},
       "1",
       {{"category", {{"modality", "vision"}}}},
       {"drive: mm/category"}},
      {"other hosts and schemes are skipped silently",
       {"orvane://other/open", "ORVANE://mm/open", "orvane://mm/open"},
       std::nullopt,
       {{"open", {}}},
       {"drive: mm/open"}},
      {"a control character is logged escaped",
       {"orvane://mm/fake%0Adrive:%20mm%2Fopen"},
       "1",
       {{"fake\ndrive: mm/open", {}}},
       {"drive: mm/fake\\ndrive: mm/open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, made before handle() runs, so the lines compared below belong
    // to this case alone.
    test::LogCapture log;
    std::vector<Received> received;
    URLControl::handle(
        c.urls, [&](const std::string& action, const auto& parameters) { received.push_back({action, parameters}); },
        environmentWith(c.gate));
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(log.messages("app"), c.lines);
  }
}

TEST(URLControl, EscapesControlCharactersForLogs) {
  EXPECT_EQ(URLControl::escapedForLog("plain/ä"), "plain/ä");
  EXPECT_EQ(URLControl::escapedForLog("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(URLControl::escapedForLog("\x1b[31m\x7f"), "\\x1b[31m\\x7f");
  // The backslash is doubled so that a typed backslash and n can be told from an escaped newline.
  EXPECT_EQ(URLControl::escapedForLog("back\\slash"), "back\\\\slash");
  // C2 85 is valid UTF-8 for the control character U+0085, so it is shown by its code point and
  // not as two stray bytes.
  EXPECT_EQ(URLControl::escapedForLog("c1\xC2\x85"), "c1\\u0085");
  // Bytes that are not UTF-8 are shown by value; whole sequences stay.
  const std::vector<std::pair<std::string, std::string>> bytes = {
      {"lone \xff", "lone \\xff"},
      {"stray continuation \x80", "stray continuation \\x80"},
      {"cut off \xE2\x82", "cut off \\xe2\\x82"},
      {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
      {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond U+10FFFF \xF4\x90\x80\x80", "beyond U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"latin-1 caf\xe9!", "latin-1 caf\\xe9!"},
      {"euro \xE2\x82\xAC, emoji \xF0\x9F\x98\x80", "euro \xE2\x82\xAC, emoji \xF0\x9F\x98\x80"},
  };
  for (const auto& [raw, shown] : bytes) EXPECT_EQ(URLControl::escapedForLog(raw), shown) << shown;
}

TEST(URLControl, TakesABoundedNumberOfURLsFromOneMessage) {
  // A hostile message of 50,000 opens: only the first few are handed on.
  const std::vector<std::string> urls(50'000, "orvane://mm/open");
  test::LogCapture log;
  std::size_t handed = 0;
  URLControl::handle(urls, [&](const std::string&, const auto&) { ++handed; }, environmentWith(std::nullopt));
  EXPECT_EQ(handed, URLControl::maximumURLsPerMessage);
  const auto lines = log.messages("app");
  // One line for the drop and one for each URL taken: 32 + 1 = 33. The drop is logged first, with
  // 50000 - 32 = 49968.
  ASSERT_EQ(lines.size(), URLControl::maximumURLsPerMessage + 1);
  EXPECT_EQ(lines[0], "drive: dropped 49968 of 50000 URLs: at most 32 are taken from one message");

  // Up to the bound, nothing is dropped.
  const std::vector<std::string> some(URLControl::maximumURLsPerMessage, "orvane://mm/refresh");
  test::LogCapture quiet;
  handed = 0;
  URLControl::handle(some, [&](const std::string&, const auto&) { ++handed; }, environmentWith(std::nullopt));
  EXPECT_EQ(handed, some.size());
  EXPECT_EQ(quiet.count("drive: mm/refresh"), some.size());
}

TEST(URLControl, RecognisesItsOwnURLsAmongArguments) {
  EXPECT_TRUE(URLControl::looksLikeOwnURL("orvane://mm/open"));
  EXPECT_TRUE(URLControl::looksLikeOwnURL("ORVANE://mm/open"));
  EXPECT_FALSE(URLControl::looksLikeOwnURL("--verbose"));
  EXPECT_FALSE(URLControl::looksLikeOwnURL("https://example.com"));
  EXPECT_FALSE(URLControl::looksLikeOwnURL("orvan"));
}

}  // namespace
}  // namespace orvane
