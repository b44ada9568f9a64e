#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Agent/GroundedPlanner.h"
#include "OrvaneKit/Agent/RegionLocating.h"
#include "OrvaneKit/Inference/InferenceTransport.h"

namespace orvane {

// The coarse-to-fine locator's two questions, asked of a vision-language model
// over `transport`: which tile holds the target, and at which pixel it lies.
// A transport failure reads as "not visible". Stateless beyond the transport.
class LiveRegionVLM final : public RegionVLM {
public:
  static constexpr std::int64_t tileReplyTokens = 12;
  static constexpr std::int64_t pointReplyTokens = 24;

  explicit LiveRegionVLM(std::shared_ptr<InferenceTransport> transport);

  std::int64_t chooseTile(std::span<const std::uint8_t> image, std::int64_t grid, const std::string& target,
                          std::stop_token stop) override;
  std::optional<Point> locatePoint(std::span<const std::uint8_t> image, const std::string& target,
                                   std::stop_token stop) override;

  static std::string tileQuestion(std::int64_t grid, const std::string& target);
  static std::string pointQuestion(const std::string& target);

  // The first whole integer of the reply within 0...max; 0 when there is none.
  static std::int64_t parseTile(std::string_view text, std::int64_t max);
  // The first two decimal numbers of the reply as (x, y); nothing with fewer.
  static std::optional<Point> parsePoint(std::string_view text);

private:
  std::shared_ptr<InferenceTransport> transport_;
};

// Asks the model for the next step in words as one strict-JSON intent.
class LiveActionTyping final : public ActionTyping {
public:
  LiveActionTyping(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens);

  // Nothing without a screenshot (no request is sent), on a transport failure
  // or an unreadable reply. `context` is not used.
  std::optional<GroundedIntent> decide(const std::string& goal, const AgentObservation& observation,
                                       const std::vector<WindowInfo>& context, std::stop_token stop) override;

  static std::string intentQuestion(const std::string& goal);

  // The JSON object from the first "{" to the last "}" of the reply, read as
  // {action, target, text, reason}; nothing when it does not decode or the
  // action is not one the grounded planner knows.
  static std::optional<GroundedIntent> parse(std::string_view text);

private:
  std::shared_ptr<InferenceTransport> transport_;
  std::int64_t maxTokens_;
};

}  // namespace orvane
