#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/WindowSearch/WindowSearchEvent.h"
#include "OrvaneKit/WindowSearch/WindowSearchStage.h"

namespace orvane {

// The display strings of a trace, one row per stage.
struct WindowSearchTraceViewState {
  struct Row {
    std::string stage;   // raw stage name
    std::string title;   // the stage's display name
    std::string status;  // "pending", "active", "done", "failed"
    std::string glyph;   // ○ ● ✓ ⚠
    std::string detail;
    std::string elapsedText;  // "1.2s", or empty

    const std::string& id() const { return stage; }

    static std::expected<Row, DecodeError> fromJSON(const nlohmann::json& json);
    nlohmann::ordered_json toJSON() const;

    bool operator==(const Row&) const = default;
  };

  std::string query;
  bool isFinished = false;
  std::vector<Row> rows;

  // Every key required.
  static std::expected<WindowSearchTraceViewState, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const WindowSearchTraceViewState&) const = default;
};

// The live record of one search as the user sees it: a row per stage with a
// status, a counter, a detail text and the seconds since the search started.
// The shell folds every event of the runtime into one process-wide value, in
// arrival order, on the main thread; `started` resets it.
struct WindowSearchTrace {
  // The state of one row, stored by raw name:
  //   pending  not reached yet
  //   active   under way
  //   done     finished
  //   failed   finished without success
  enum class Status { pending, active, done, failed };

  struct Row {
    WindowSearchStage stage = WindowSearchStage::enumerate;
    Status status = Status::pending;
    int count = 0;
    std::string detail;
    std::optional<double> elapsed;  // seconds

    bool operator==(const Row&) const = default;
  };

  std::string query;
  std::optional<WindowSearchEvent::Date> startedAt;
  bool isFinished = false;
  std::vector<Row> rows = freshRows();
  std::optional<std::string> describeModel;
  bool enrichActive = false;
  int enrichTarget = 0;
  int captureFailures = 0;

  // Folds one event into the trace.
  void apply(const WindowSearchEvent& event);
  WindowSearchTraceViewState viewState() const;
  // A row's display name: the stage's, but the describe row of a search
  // started without a describe model is "Describe (OCR only)".
  std::string_view title(WindowSearchStage stage) const;

  static std::vector<Row> freshRows();

  bool operator==(const WindowSearchTrace&) const = default;
};

std::string_view toString(WindowSearchTrace::Status status);

}  // namespace orvane
