/*
 * Turns ranked search hits into the texts and percentages of the results picker and carries them
 * to and from JSON. make() walks the hits in rank order, works out a row's percentages, snippet
 * and tab title, and passes the score percent on to detail(), which builds the facts and
 * highlighted texts of the detail pane. The JSON functions nest the same way, state over rows over
 * details, and the first field that cannot be read ends the decoding. The selection holds only a
 * row count and an index, so the rows are passed in at each lookup.
 */
#include "OrvaneKit/WindowSearch/WindowSearchPickerViewState.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "OrvaneKit/Desktop/RecordCoding.h"

namespace orvane {
namespace {

using State = WindowSearchPickerViewState;
using Segments = std::vector<WindowSearchSnippet::Segment>;

// Counted in characters, not bytes, and without the ellipses that mark a cut. A single word longer
// than this is still shown whole.
constexpr int snippetLength = 320;

// Percent of `total`, rounded half away from zero and kept within 0…100.
int pct(double value, double total) {
  // Written as negated comparisons so that NaN is caught too: a NaN or non-positive total gives 0,
  // and a NaN or negative value counts as 0. With a total of 1.2, a value of 0.42 gives 35, and
  // 1.3 gives 108 before the clamp and 100 after it.
  if (!(total > 0)) return 0;
  if (!(value >= 0)) value = 0;
  const double percent = std::round(value / total * 100);
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

// fmt ignores the C locale unless asked, so the decimal point stays a point.
std::string decimal3(double value) { return fmt::format("{:.3f}", value); }

// Drops the fraction toward zero on both sides of the origin: 12.7 becomes 12 and -12.7 becomes
// -12.
long long truncated(double value) { return static_cast<long long>(std::trunc(value)); }

State::Detail detail(const WindowIndexEntry& entry, const SearchRanker::ScoreBreakdown& b, int scorePercent,
                     std::string_view query) {
  State::Detail d;
  const WindowInfo& ref = entry.ref;
  // Facts are appended in call order, and that order is kept in the list and in its JSON.
  auto fact = [&d](std::string label, std::string value) { d.facts.push_back({std::move(label), std::move(value)}); };
  fact("Window", fmt::format("#{}", ref.windowID));
  fact("App", ref.appName);
  fact("Bundle", ref.bundleID ? *ref.bundleID : "—");
  fact("PID", fmt::format("{}", ref.pid));
  fact("Geometry", fmt::format("({}, {})  {}×{}", truncated(ref.frame.origin.x), truncated(ref.frame.origin.y),
                               truncated(ref.frame.size.width), truncated(ref.frame.size.height)));
  fact("State", std::string(ref.isOnScreen ? "on-screen" : "off-screen") + (ref.isMinimized ? " · minimized" : ""));
  fact("Score", fmt::format("{}  ({}%)", decimal3(b.fused), scorePercent));
  fact("Semantic", decimal3(b.semantic));
  fact("Exact", decimal3(b.exact));
  fact("Lexical", decimal3(b.lexical));
  fact("Recency", decimal3(b.recency));
  const std::size_t views = entry.embeddings.count();
  fact("Embeddings", views == 0 ? "none" : fmt::format("{} view{}", views, views == 1 ? "" : "s"));
  fact("Content hash", fmt::format("{}", entry.contentHash));
  // From here on a fact is added only when its value exists, so the list's length varies between
  // windows and a fact is found by its label, not by its position.
  if (!entry.tabs.empty()) fact("Tabs", fmt::format("{}", entry.tabs.size()));
  if (entry.provenance) {
    if (auto text = entry.provenance->describeText()) fact("Describe", *text);
    if (entry.provenance->ocrEngine) fact("OCR", *entry.provenance->ocrEngine);
    if (auto text = entry.provenance->embedderText()) fact("Embedder", *text);
  }
  if (entry.metrics && !entry.metrics->isEmpty()) {
    const StageMetrics& m = *entry.metrics;
    // The result of msText is dereferenced without a check of its own, so each of these calls must
    // stay behind the test of the metric it formats.
    if (m.captureMs) fact("Capture", *StageMetrics::msText(m.captureMs));
    if (m.ocrMs) fact("OCR time", *StageMetrics::msText(m.ocrMs));
    if (m.describeMs) fact("Describe time", *StageMetrics::msText(m.describeMs));
    if (m.embedMs) fact("Embed time", *StageMetrics::msText(m.embedMs));
    fact("Evaluated in", m.totalText());
  }
  // The highlighter keeps every character, whitespace included, which is what lets fullText()
  // rebuild the text from the segments instead of storing it twice.
  d.fullTextSegments = WindowSearchSnippet::fullHighlight(query, entry.ocrText);
  if (entry.description) d.descriptionSegments = WindowSearchSnippet::fullHighlight(query, *entry.description);
  for (const auto& tab : entry.tabs) d.tabTitles.push_back(tab.title);
  d.lastSeen = entry.lastSeen;
  return d;
}

// Adds no separator, which suits segments that carry their own whitespace. Snippet segments do
// not, so snippetText() puts a space between them.
std::string concatenated(const Segments& segments) {
  std::string out;
  for (const auto& segment : segments) out += segment.text;
  return out;
}

nlohmann::ordered_json segmentsJSON(const Segments& segments) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& segment : segments) list.push_back(segment.toJSON());
  return list;
}

template <class T>
auto listOf() {
  // Builds a reader that takes a value and its key, the form in which required() and optional()
  // are given one above the element type. The first element that fails ends the read with that
  // element's own error, and the elements already decoded are dropped.
  return [](const nlohmann::json& value, std::string_view key) -> std::expected<std::vector<T>, DecodeError> {
    if (!value.is_array()) return std::unexpected(json_fields::mismatch(key, "an array"));
    std::vector<T> out;
    for (const auto& element : value) {
      auto item = T::fromJSON(element);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  };
}

}  // namespace

std::string State::Detail::fullText() const { return concatenated(fullTextSegments); }

std::optional<std::string> State::Detail::description() const {
  // An absent description stays apart from an empty one: no list gives nullopt, a list without
  // segments gives an empty string.
  if (!descriptionSegments) return std::nullopt;
  return concatenated(*descriptionSegments);
}

std::string State::Row::snippetText() const {
  std::string out;
  for (std::size_t i = 0; i < snippetSegments.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += snippetSegments[i].text;
  }
  return out;
}

std::string State::noMatchText(std::string_view query) {
  return "No window matches \u201C" + std::string(query) + "\u201D.";
}

State State::make(const std::vector<SearchRanker::ScoredHit>& scored, std::string_view query,
                  const std::set<std::uint32_t>& thumbnailIDs, int maxRows, double maxScore) {
  State state;
  state.query = std::string(query);
  // maxRows is raised to 0 before the cast, since -1 as a size_t would be huge and let every hit
  // through. Five hits with maxRows 3 keep 3; with -1 they keep none, and the state still carries
  // the query.
  const std::size_t kept = std::min<std::size_t>(scored.size(), static_cast<std::size_t>(std::max(maxRows, 0)));
  if (kept == 0) return state;
  for (std::size_t i = 0; i < kept; ++i) {
    const WindowIndexEntry& entry = scored[i].hit.entry;
    const auto& b = scored[i].breakdown;
    Row row;
    row.windowID = entry.ref.windowID;
    row.appName = entry.ref.appName;
    row.title = entry.ref.title;
    // The score is measured against the largest possible score, but the four parts against this
    // row's own score. With fused 0.6, maxScore 1.2 and semantic 0.3, the score reads 50% and the
    // semantic part 50% of that. Each part is rounded by itself, so three equal thirds read 33
    // each and add up to 99. A fused score of 0 makes all four parts 0.
    row.scorePercent = pct(b.fused, maxScore);
    row.semanticPercent = pct(b.semantic, b.fused);
    row.exactPercent = pct(b.exact, b.fused);
    row.lexicalPercent = pct(b.lexical, b.fused);
    row.recencyPercent = pct(b.recency, b.fused);
    // The recognized text comes first, and the description is used only when that text is empty.
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of this iteration.
    const std::string& source =
        !entry.ocrText.empty() ? entry.ocrText : (entry.description ? *entry.description : std::string());
    row.snippetSegments = WindowSearchSnippet::segments(query, source, snippetLength);
    if (auto tab = WindowSearchTabMatch::bestTab(query, entry.tabs)) row.matchedTabTitle = tab->title;
    row.hasThumbnail = thumbnailIDs.contains(row.windowID);
    // Must come after scorePercent is set, because the pane's "Score" fact repeats the row's
    // number.
    row.detail = detail(entry, b, row.scorePercent, query);
    if (entry.provenance) row.backendBadge = entry.provenance->shortBadge();
    state.rows.push_back(std::move(row));
  }
  return state;
}

// --- JSON -----------------------------------------------------------------------

std::expected<State::Detail::Fact, DecodeError> State::Detail::Fact::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "Fact"); !ok) return std::unexpected(ok.error());
  Fact fact;
  std::expected<void, DecodeError> step;
  // Each step stores its result, and || stops at the first failure, so step then holds the error
  // of the earliest bad field and the later ones are not read. The other decoders here use the
  // same chain.
  if (!(step = required(json, "label", fact.label, readString)) ||
      !(step = required(json, "value", fact.value, readString))) {
    return std::unexpected(step.error());
  }
  return fact;
}

nlohmann::ordered_json State::Detail::Fact::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["label"] = label;
  json["value"] = value;
  return json;
}

std::expected<State::Detail, DecodeError> State::Detail::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "Detail"); !ok) return std::unexpected(ok.error());
  Detail d;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "facts", d.facts, listOf<Fact>())) ||
      !(step = required(json, "fullTextSegments", d.fullTextSegments, listOf<WindowSearchSnippet::Segment>())) ||
      !(step = record_coding::optional(json, "descriptionSegments", d.descriptionSegments,
                                       listOf<WindowSearchSnippet::Segment>())) ||
      !(step = required(json, "tabTitles", d.tabTitles, readStringArray)) ||
      !(step = required(json, "lastSeen", d.lastSeen, readDate))) {
    return std::unexpected(step.error());
  }
  return d;
}

nlohmann::ordered_json State::Detail::toJSON() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& fact : facts) list.push_back(fact.toJSON());
  json["facts"] = std::move(list);
  json["fullTextSegments"] = segmentsJSON(fullTextSegments);
  if (descriptionSegments) json["descriptionSegments"] = segmentsJSON(*descriptionSegments);
  json["tabTitles"] = tabTitles;
  json["lastSeen"] = record_coding::secondsSinceReferenceDate(lastSeen);
  return json;
}

std::expected<State::Row, DecodeError> State::Row::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "Row"); !ok) return std::unexpected(ok.error());
  Row r;
  std::expected<void, DecodeError> step;
  // The percentages are taken as stored; nothing here works them out again or applies the limits
  // of pct().
  if (!(step = required(json, "windowID", r.windowID, readUInt32)) ||
      !(step = required(json, "appName", r.appName, readString)) ||
      !(step = record_coding::optional(json, "title", r.title, readString)) ||
      !(step = required(json, "scorePercent", r.scorePercent, readIntValue)) ||
      !(step = required(json, "semanticPercent", r.semanticPercent, readIntValue)) ||
      !(step = required(json, "exactPercent", r.exactPercent, readIntValue)) ||
      !(step = required(json, "lexicalPercent", r.lexicalPercent, readIntValue)) ||
      !(step = required(json, "recencyPercent", r.recencyPercent, readIntValue)) ||
      !(step = required(json, "snippetSegments", r.snippetSegments, listOf<WindowSearchSnippet::Segment>())) ||
      !(step = record_coding::optional(json, "matchedTabTitle", r.matchedTabTitle, readString)) ||
      !(step = required(json, "hasThumbnail", r.hasThumbnail, readBool)) ||
      !(step = record_coding::optional(json, "backendBadge", r.backendBadge, readString)) ||
      !(step = required(json, "detail", r.detail, via<Detail>()))) {
    return std::unexpected(step.error());
  }
  return r;
}

nlohmann::ordered_json State::Row::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["windowID"] = windowID;
  json["appName"] = appName;
  if (title) json["title"] = *title;
  json["scorePercent"] = scorePercent;
  json["semanticPercent"] = semanticPercent;
  json["exactPercent"] = exactPercent;
  json["lexicalPercent"] = lexicalPercent;
  json["recencyPercent"] = recencyPercent;
  json["snippetSegments"] = segmentsJSON(snippetSegments);
  if (matchedTabTitle) json["matchedTabTitle"] = *matchedTabTitle;
  json["hasThumbnail"] = hasThumbnail;
  if (backendBadge) json["backendBadge"] = *backendBadge;
  json["detail"] = detail.toJSON();
  return json;
}

std::expected<State, DecodeError> State::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "WindowSearchPickerViewState"); !ok) return std::unexpected(ok.error());
  State state;
  std::expected<void, DecodeError> step;
  if (!(step = required(json, "query", state.query, readString)) ||
      !(step = required(json, "rows", state.rows, listOf<Row>()))) {
    return std::unexpected(step.error());
  }
  return state;
}

nlohmann::ordered_json State::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["query"] = query;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) list.push_back(row.toJSON());
  json["rows"] = std::move(list);
  return json;
}

// --- selection ------------------------------------------------------------------

WindowSearchPickerSelection::WindowSearchPickerSelection(int count, int index) : rowCount(std::max(count, 0)) {
  // The test also protects the clamp, whose upper bound would be -1 without rows, below its lower
  // one, and that is undefined for std::clamp. Of 3 rows, index 7 becomes 2 and -1 becomes 0.
  if (count > 0) selectedIndex = std::clamp(index, 0, rowCount - 1);
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveUp() const {
  if (!selectedIndex) return *this;
  // Stepping past the end is left to select(), whose constructor clamps: from row 0 this asks for
  // -1 and gets 0.
  return select(*selectedIndex - 1);
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveDown() const {
  if (!selectedIndex) return *this;
  return select(*selectedIndex + 1);
}

const State::Row* WindowSearchPickerSelection::row(const std::vector<State::Row>& rows) const {
  // The list may differ from the one that was counted, and a decoded index may be out of range or
  // negative, so both ends are tested here. Index 4 in a list of 3 gives nullptr. The pointer
  // refers into the caller's vector and lasts only as long as that element stays in place.
  if (!selectedIndex || *selectedIndex < 0 || static_cast<std::size_t>(*selectedIndex) >= rows.size()) return nullptr;
  return &rows[*selectedIndex];
}

const State::Detail* WindowSearchPickerSelection::detail(const std::vector<State::Row>& rows) const {
  const auto* selected = row(rows);
  return selected ? &selected->detail : nullptr;
}

std::expected<WindowSearchPickerSelection, DecodeError> WindowSearchPickerSelection::fromJSON(
    const nlohmann::json& json) {
  using namespace json_fields;
  using namespace record_coding;
  if (auto ok = requireObject(json, "WindowSearchPickerSelection"); !ok) return std::unexpected(ok.error());
  WindowSearchPickerSelection selection;
  std::expected<void, DecodeError> step;
  // The two numbers are not checked against each other. A later move passes through the clamping
  // constructor: a stored index 9 of 3 rows becomes 2 after moveUp().
  if (!(step = required(json, "rowCount", selection.rowCount, readIntValue)) ||
      !(step = record_coding::optional(json, "selectedIndex", selection.selectedIndex, readIntValue))) {
    return std::unexpected(step.error());
  }
  return selection;
}

nlohmann::ordered_json WindowSearchPickerSelection::toJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["rowCount"] = rowCount;
  if (selectedIndex) json["selectedIndex"] = *selectedIndex;
  return json;
}

}  // namespace orvane
