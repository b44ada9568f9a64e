#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/WindowSearch/WindowSearchSnippet.h"

namespace orvane {

// What the results picker shows: the query and one row per ranked window, with
// every text of the list cell and the detail pane decided here.
struct WindowSearchPickerViewState {
  struct Detail {
    struct Fact {
      std::string label;
      std::string value;
      bool operator==(const Fact&) const = default;
    };

    std::vector<Fact> facts;
    std::vector<WindowSearchSnippet::Segment> fullTextSegments;
    std::optional<std::vector<WindowSearchSnippet::Segment>> descriptionSegments;
    std::vector<std::string> tabTitles;
    std::chrono::system_clock::time_point lastSeen;

    bool operator==(const Detail&) const = default;
  };

  struct Row {
    std::uint32_t windowID = 0;
    std::string appName;
    std::optional<std::string> title;
    int scorePercent = 0;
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

    bool operator==(const Row&) const = default;
  };

  std::string query;
  std::vector<Row> rows;

  bool operator==(const WindowSearchPickerViewState&) const = default;
};

}  // namespace orvane
