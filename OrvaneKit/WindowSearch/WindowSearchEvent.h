#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/EnumStrings.h"
#include "OrvaneKit/WindowSearch/WindowSearchStage.h"

namespace orvane {

// Why describing was skipped for a refresh, stored by raw name:
//   modelNotDownloaded  the model is not on disk
//   timedOut            the model did not answer in time
enum class DescribeSkipReason { modelNotDownloaded, timedOut };

std::string_view toString(DescribeSkipReason reason);
template <>
std::optional<DescribeSkipReason> fromString<DescribeSkipReason>(std::string_view text);
// "model not downloaded — OCR only", "model timed out — OCR only".
std::string_view detail(DescribeSkipReason reason);

// One ranked hit as the `ranked` event reports it.
struct HitSummary {
  std::uint32_t windowID = 0;
  std::string appName;
  std::optional<std::string> title;
  double score = 0;

  // "title" left out when absent; the other keys required.
  static std::expected<HitSummary, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const HitSummary&) const = default;
};

// One step of a search's progress, with the moment the runtime sent it.
struct WindowSearchEvent {
  using Date = std::chrono::system_clock::time_point;

  struct Started {
    std::string query;
    std::optional<std::string> describeModel;
    bool operator==(const Started&) const = default;
  };
  struct Enumerated {
    int count = 0;
    bool operator==(const Enumerated&) const = default;
  };
  struct Captured {
    std::uint32_t windowID = 0;
    bool ok = false;
    bool operator==(const Captured&) const = default;
  };
  struct Ocr {
    std::uint32_t windowID = 0;
    int chars = 0;
    bool operator==(const Ocr&) const = default;
  };
  struct Described {
    std::uint32_t windowID = 0;
    double confidence = 0;
    bool operator==(const Described&) const = default;
  };
  struct DescribeSkipped {
    DescribeSkipReason reason = DescribeSkipReason::timedOut;
    bool operator==(const DescribeSkipped&) const = default;
  };
  struct DescribeStarted {
    int count = 0;
    bool operator==(const DescribeStarted&) const = default;
  };
  struct Embedded {
    std::uint32_t windowID = 0;
    int dims = 0;
    bool operator==(const Embedded&) const = default;
  };
  struct Ranked {
    std::vector<HitSummary> summaries;  // best first
    bool operator==(const Ranked&) const = default;
  };
  struct Acted {
    std::optional<std::uint32_t> windowID;  // absent when none was chosen or found
    bool raised = false;
    bool operator==(const Acted&) const = default;
  };
  struct DescribeComplete {
    bool operator==(const DescribeComplete&) const = default;
  };
  struct Finished {
    bool operator==(const Finished&) const = default;
  };

  using Kind = std::variant<Started, Enumerated, Captured, Ocr, Described, DescribeSkipped, DescribeStarted,
                            Embedded, Ranked, Acted, DescribeComplete, Finished>;

  Kind kind;
  Date at;

  bool operator==(const WindowSearchEvent&) const = default;
};

}  // namespace orvane
