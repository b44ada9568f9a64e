#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrvaneKit/STT/SpeechToTextConfiguration.h"
#include "OrvaneKit/STT/TranscriptGroup.h"

namespace orvane {

// One engine's finished transcript of a raced recording.
struct TranscriptCandidate {
  SpeechBackend backend = SpeechBackend::appleSpeechAnalyzer;
  std::string text;
  double elapsed = 0;  // s the engine took

  bool operator==(const TranscriptCandidate&) const = default;
};

// The outcome of a race: the engines agree on one text, or diverge into
// groups ordered for presentation (more engines first, then the faster).
struct TranscriptResolution {
  enum class Kind { agreed, diverged };
  Kind kind = Kind::agreed;
  std::string text;                     // agreed only
  std::vector<TranscriptGroup> groups;  // diverged only

  static TranscriptResolution agreed(std::string text) { return {Kind::agreed, std::move(text), {}}; }
  static TranscriptResolution diverged(std::vector<TranscriptGroup> groups) {
    return {Kind::diverged, {}, std::move(groups)};
  }

  bool operator==(const TranscriptResolution&) const = default;
};

// Decides whether raced engines agree. Readings are grouped by their
// normalized form, so case, punctuation and spacing never separate two.
struct TranscriptArbiter {
  // None when no candidate holds speech. Groups equal in both sort keys keep
  // the order of their first appearance.
  static std::optional<TranscriptResolution> resolve(std::span<const TranscriptCandidate> candidates);
};

// Which engines to create and release when the raced set changes.
struct HyperEngineReconcile {
  struct Plan {
    std::vector<SpeechBackend> order;  // the desired engines in desired order
    std::vector<SpeechBackend> add;    // desired and not held, in desired order
    std::vector<SpeechBackend> drop;   // held and no longer desired, in held order

    // A new order of the same engines is no membership change.
    bool hasMembershipChange() const { return !add.empty() || !drop.empty(); }
    bool operator==(const Plan&) const = default;
  };

  static Plan plan(std::span<const SpeechBackend> desired, std::span<const SpeechBackend> current);
};

}  // namespace orvane
