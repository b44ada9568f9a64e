#include <gtest/gtest.h>

#include <clocale>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/WindowSearch/WindowSearchTrace.h"

namespace orvane {
namespace {

using E = WindowSearchEvent;
using Json = nlohmann::ordered_json;

const E::Date t0 = E::Date(std::chrono::seconds(1'700'000'000));

E at(double seconds, E::Kind kind) {
  return E{std::move(kind), t0 + std::chrono::duration_cast<E::Date::duration>(std::chrono::duration<double>(seconds))};
}

struct RowExpectation {
  const char* status;
  const char* detail;
  const char* elapsed;
};

// The whole view state: the seven rows with their fixed stage, title and glyph.
// A trace started without a describe model names its describe row for what
// happens instead.
Json expectedView(const char* query, bool finished, const std::vector<RowExpectation>& rows, bool ocrOnly = false) {
  static const char* stages[] = {"enumerate", "capture", "ocr", "describe", "embed", "rank", "act"};
  const char* titles[] = {"Enumerate windows", "Capture pixels", "Recognize text",
                          ocrOnly ? "Describe (OCR only)" : "Describe (VLM)", "Embed", "Rank", "Act"};
  auto glyph = [](std::string status) {
    if (status == "active") return "●";
    if (status == "done") return "✓";
    if (status == "failed") return "⚠";
    return "○";
  };
  Json list = Json::array();
  for (std::size_t i = 0; i < 7; ++i) {
    const RowExpectation r = i < rows.size() ? rows[i] : RowExpectation{"pending", "", ""};
    list.push_back(Json{{"stage", stages[i]}, {"title", titles[i]}, {"status", r.status}, {"glyph", glyph(r.status)},
                        {"detail", r.detail}, {"elapsedText", r.elapsed}});
  }
  return Json{{"query", query}, {"isFinished", finished}, {"rows", list}};
}

constexpr RowExpectation pending{"pending", "", ""};
const char* const model = "Qwen3-VL-4B-Instruct-MLX-6bit";

struct TraceCase {
  const char* name;
  std::vector<E> events;
  Json expected;
};

std::vector<TraceCase> traceCases() {
  return {
      {"fresh trace", {}, expectedView("", false, {})},
      {"started with a describe model",
       {at(0, E::Started{"mail", model})},
       expectedView("mail", false, {{"active", "", "0.0s"}, pending, pending, {"pending", model, "0.0s"}})},
      {"one window",
       {at(0, E::Started{"q", std::nullopt}), at(0.25, E::Enumerated{1})},
       expectedView("q", false, {{"done", "1 window", "0.2s"}}, true)},
      {"zero windows",
       {at(0, E::Started{"q", std::nullopt}), at(1.26, E::Enumerated{0})},
       expectedView("q", false, {{"done", "0 windows", "1.3s"}}, true)},
      {"events before any start set no elapsed time",
       {at(3, E::Enumerated{2}), at(4, E::Ocr{1, 10})},
       expectedView("", false, {{"done", "2 windows", ""}, pending, {"active", "1 read", ""}})},
      {"a failed capture, then a good one",
       {at(0, E::Started{"q", std::nullopt}), at(0.5, E::Captured{1, false})},
       expectedView("q", false, {{"done", "", "0.5s"}, {"failed", "0 captured, 1 failed", "0.5s"}}, true)},
      {"failed then captured",
       {at(0, E::Started{"q", std::nullopt}), at(0.5, E::Captured{1, false}), at(0.7, E::Captured{2, true})},
       expectedView("q", false, {{"done", "", "0.5s"}, {"active", "1 captured, 1 failed", "0.7s"}}, true)},
      {"enumerate keeps its first settled time",
       {at(0, E::Started{"q", std::nullopt}), at(0.1, E::Enumerated{2}), at(0.9, E::Embedded{1, 384})},
       expectedView("q", false, {{"done", "2 windows", "0.1s"}, pending, pending, pending, {"active", "1 embedded", "0.9s"}}, true)},
      {"background describing across finished",
       {at(0, E::Started{"q", model}), at(0.1, E::Enumerated{5}), at(0.2, E::Ranked{}), at(0.3, E::DescribeStarted{5}),
        at(0.4, E::Described{1, 0.8}), at(0.5, E::Described{2, 0.8}), at(0.6, E::Acted{1u, true}), at(0.7, E::Finished{})},
       expectedView("q", true,
                    {{"done", "5 windows", "0.1s"},
                     {"done", "cached", "0.2s"},
                     {"done", "cached", "0.2s"},
                     {"active", "Qwen3-VL-4B-Instruct-MLX-6bit · 2/5 described", "0.5s"},
                     {"done", "cached", "0.2s"},
                     {"done", "no matches", "0.2s"},
                     {"done", "raised window #1", "0.6s"}})},
      {"describe complete after finished",
       {at(0, E::Started{"q", model}), at(0.3, E::DescribeStarted{5}), at(0.4, E::Described{1, 0.8}),
        at(0.5, E::Described{2, 0.8}), at(0.7, E::Finished{}), at(2.0, E::DescribeComplete{})},
       expectedView("q", true,
                    {{"done", "", "0.4s"}, pending, pending,
                     {"done", "Qwen3-VL-4B-Instruct-MLX-6bit · 2 described", "2.0s"}})},
      {"describe complete with nothing described, no model",
       {at(0, E::Started{"q", std::nullopt}), at(0.3, E::DescribeStarted{3}), at(1.0, E::DescribeComplete{})},
       expectedView("q", false, {{"active", "", "0.0s"}, pending, pending, {"done", "no descriptions", "1.0s"}}, true)},
      {"skipped describing",
       {at(0, E::Started{"q", model}), at(0.3, E::DescribeSkipped{DescribeSkipReason::timedOut})},
       expectedView("q", false,
                    {{"active", "", "0.0s"}, pending, pending, {"failed", "model timed out — OCR only", "0.3s"}})},
      {"one hit with a title",
       {at(0, E::Started{"q", std::nullopt}), at(0.1, E::Ranked{{{42, "Mail", "Inbox", 0.9}}})},
       expectedView("q", false,
                    {{"active", "", "0.0s"}, {"done", "cached", "0.1s"}, {"done", "cached", "0.1s"},
                     {"done", "", "0.1s"}, {"done", "cached", "0.1s"}, {"done", "1 hit · top: Mail — Inbox", "0.1s"}}, true)},
      {"three hits, first untitled, active rows keep their detail",
       {at(0, E::Started{"q", std::nullopt}), at(0.1, E::Ocr{1, 5}),
        at(0.2, E::Ranked{{{1, "Mail", std::nullopt, 0.9}, {2, "B", "b", 0.5}, {3, "C", "c", 0.1}}})},
       expectedView("q", false,
                    {{"done", "", "0.1s"}, {"done", "cached", "0.2s"}, {"done", "1 read", "0.2s"},
                     {"done", "", "0.2s"}, {"done", "cached", "0.2s"}, {"done", "3 hits · top: Mail", "0.2s"}}, true)},
      {"raised window 42",
       {at(0, E::Started{"q", std::nullopt}), at(0.5, E::Acted{42u, true}), at(0.6, E::Finished{})},
       expectedView("q", true, {{"done", "", "0.6s"}, pending, pending, pending, pending, pending,
                                {"done", "raised window #42", "0.5s"}}, true)},
      {"not raised",
       {at(0, E::Started{"q", std::nullopt}), at(0.5, E::Acted{42u, false})},
       expectedView("q", false, {{"active", "", "0.0s"}, pending, pending, pending, pending, pending,
                                 {"failed", "no match raised", "0.5s"}}, true)},
      {"a second start clears everything, even a running lane",
       {at(0, E::Started{"old", model}), at(0.1, E::Captured{1, false}), at(0.3, E::DescribeStarted{5}),
        at(0.5, E::Finished{}), at(10, E::Started{"new", std::nullopt}), at(22, E::Captured{2, true})},
       expectedView("new", false, {{"done", "", "12.0s"}, {"active", "1 captured", "12.0s"}}, true)},
  };
}

TEST(WindowSearchTrace, ScriptedEventsGiveTheWholeViewState) {
  for (const auto& c : traceCases()) {
    SCOPED_TRACE(c.name);
    WindowSearchTrace trace;
    for (const auto& event : c.events) trace.apply(event);
    EXPECT_EQ(trace.viewState().toJSON().dump(2), c.expected.dump(2));
  }
}

TEST(WindowSearchTrace, ElapsedTextIgnoresTheLocaleAndRoundTrips) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  WindowSearchTrace trace;
  trace.apply(at(0, E::Started{"q", std::nullopt}));
  trace.apply(at(0.5, E::Enumerated{3}));
  const auto state = trace.viewState();
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(state.rows[0].elapsedText, "0.5s") << (german ? "under de_DE" : "de_DE not installed");

  auto decoded = WindowSearchTraceViewState::fromJSON(nlohmann::json::parse(state.toJSON().dump()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, state);
}

}  // namespace
}  // namespace orvane
