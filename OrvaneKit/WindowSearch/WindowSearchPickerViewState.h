#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/WindowSearch/SearchRanker.h"
#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

namespace orvane {

// What the results picker shows: the query and one row per ranked window, with
// every text of the list cell and the detail pane decided here.
struct WindowSearchPickerViewState {
  struct Detail {
    struct Fact {
      std::string label;
      std::string value;

      static std::expected<Fact, DecodeError> fromJSON(const nlohmann::json& json);
      nlohmann::ordered_json toJSON() const;

      bool operator==(const Fact&) const = default;
    };

    std::vector<Fact> facts;
    std::vector<WindowSearchSnippet::Segment> fullTextSegments;
    std::optional<std::vector<WindowSearchSnippet::Segment>> descriptionSegments;
    std::vector<std::string> tabTitles;
    std::chrono::system_clock::time_point lastSeen;

    // The segment texts concatenated.
    std::string fullText() const;
    std::optional<std::string> description() const;

    static std::expected<Detail, DecodeError> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;

    bool operator==(const Detail&) const = default;
  };

  struct Row {
    std::uint32_t windowID = 0;
    std::string appName;
    std::optional<std::string> title;
    int scorePercent = 0;  // the fused score as a share of the largest the weights allow
    int semanticPercent = 0;
    int exactPercent = 0;
    int lexicalPercent = 0;
    int recencyPercent = 0;
    std::vector<WindowSearchSnippet::Segment> snippetSegments;
    std::optional<std::string> matchedTabTitle;
    bool hasThumbnail = false;
    std::optional<std::string> backendBadge;
    Detail detail;

    std::uint32_t id() const { return windowID; }
    // The snippet segment texts joined with single spaces.
    std::string snippetText() const;

    static std::expected<Row, DecodeError> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;

    bool operator==(const Row&) const = default;
  };

  std::string query;
  std::vector<Row> rows;

  // The state of the first max(maxRows, 0) ranked hits, in rank order.
  // `maxScore` is the ranker's largest possible fused score: a row's percent
  // says how well the window answers the query, not how it compares with the
  // best row, so a weak best answer does not read "100%".
  static WindowSearchPickerViewState make(const std::vector<SearchRanker::ScoredHit>& scored, std::string_view query,
                                          const std::set<std::uint32_t>& thumbnailIDs, int maxRows,
                                          double maxScore);
  // What the picker says when no window matches the query (a state without
  // rows): "No window matches “query”."
  static std::string noMatchText(std::string_view query);

  // Keys are the field names; absent optionals are left out; "lastSeen" is
  // seconds since 2001-01-01 UTC.
  static std::expected<WindowSearchPickerViewState, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const WindowSearchPickerViewState&) const = default;
};

// The picker's selected row, kept within its row count: no selection exactly
// when there are no rows.
struct WindowSearchPickerSelection {
  int rowCount = 0;
  std::optional<int> selectedIndex;

  WindowSearchPickerSelection() = default;
  WindowSearchPickerSelection(int rowCount, int selectedIndex);

  WindowSearchPickerSelection select(int index) const { return {rowCount, index}; }
  // One up, stopping at the first row.
  WindowSearchPickerSelection moveUp() const;
  // One down, stopping at the last row.
  WindowSearchPickerSelection moveDown() const;

  // The selected row of `rows`, checked against the list's own length.
  const WindowSearchPickerViewState::Row* row(const std::vector<WindowSearchPickerViewState::Row>& rows) const;
  const WindowSearchPickerViewState::Detail* detail(const std::vector<WindowSearchPickerViewState::Row>& rows) const;

  // Read as stored, not clamped again.
  static std::expected<WindowSearchPickerSelection, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const WindowSearchPickerSelection&) const = default;
};

}  // namespace orvane
