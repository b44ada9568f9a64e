/*
 * Compares the transcripts of raced engines and plans changes to the set of engines. resolve()
 * drops candidates without speech, buckets the rest by normalized text, turns each bucket into a
 * group and then reports agreement or a ranked list. plan() is independent of it and compares two
 * lists of backends. Both are pure functions of their arguments.
 */
#include "OrvaneKit/STT/TranscriptArbiter.h"

#include <algorithm>
#include <set>

#include "OrvaneKit/STT/TranscriptHygiene.h"
#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {

std::string TranscriptGroup::displayNames() const {
  std::string out;
  for (std::size_t i = 0; i < backends.size(); ++i) {
    if (i) out += ", ";
    out += displayName(backends[i]);
  }
  return out;
}

std::optional<TranscriptResolution> TranscriptArbiter::resolve(std::span<const TranscriptCandidate> candidates) {
  // Groups in the order of their first member; members in input order.
  struct Bucket {
    std::string key;
    // Borrowed from the caller's span, which outlives the call; the result holds copies.
    std::vector<const TranscriptCandidate*> members;
  };
  std::vector<Bucket> buckets;
  for (const TranscriptCandidate& candidate : candidates) {
    // The cleaned form only decides whether there is speech; the text stays as the engine gave it.
    if (TranscriptHygiene::isNonSpeechArtifact(candidate.text, false)) continue;
    // Built from the raw text, so "Hello, world!" and "hello world" share a bucket, while words
    // inside an annotation count towards the key.
    std::string key = TranscriptHygiene::normalize(candidate.text);
    // A linear search over a vector rather than a map keeps the buckets in order of first
    // appearance, on which the final tie-break relies.
    auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& b) { return b.key == key; });
    if (bucket == buckets.end()) {
      buckets.push_back({std::move(key), {&candidate}});
    } else {
      bucket->members.push_back(&candidate);
    }
  }
  if (buckets.empty()) return std::nullopt;

  std::vector<TranscriptGroup> groups;
  groups.reserve(buckets.size());
  for (const Bucket& bucket : buckets) {
    // Sorted as a copy, because the choice of text below needs the members still in input order.
    std::vector<const TranscriptCandidate*> sorted = bucket.members;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TranscriptCandidate* a, const TranscriptCandidate* b) { return a->elapsed < b->elapsed; });
    TranscriptGroup group;
    for (const TranscriptCandidate* member : sorted) group.backends.push_back(member->backend);
    group.fastestElapsed = sorted.front()->elapsed;
    // The longest text in user-perceived characters; the first of equals wins.
    std::size_t longest = 0;
    bool chosen = false;
    for (const TranscriptCandidate* member : bucket.members) {
      const std::size_t length = unicode::graphemeCount(member->text);
      // Strictly greater, so a later text of equal length does not replace an earlier one.
      if (!chosen || length > longest) {
        group.text = member->text;
        longest = length;
        chosen = true;
      }
    }
    groups.push_back(std::move(group));
  }

  // A single surviving candidate also counts as agreement.
  if (groups.size() == 1) return TranscriptResolution::agreed(std::move(groups.front().text));
  // Size outranks speed: two engines at 3 s come before one at 1 s. The sort must be stable to
  // keep first-appearance order on full ties.
  std::stable_sort(groups.begin(), groups.end(), [](const TranscriptGroup& a, const TranscriptGroup& b) {
    if (a.backends.size() != b.backends.size()) return a.backends.size() > b.backends.size();
    return a.fastestElapsed < b.fastestElapsed;
  });
  return TranscriptResolution::diverged(std::move(groups));
}

// With desired A, B and current B, C, the order is A, B, add is A and drop is C.
HyperEngineReconcile::Plan HyperEngineReconcile::plan(std::span<const SpeechBackend> desired,
                                                      std::span<const SpeechBackend> current) {
  // The sets serve only as lookups; walking the spans is what gives the lists their order.
  const std::set<SpeechBackend> desiredSet(desired.begin(), desired.end());
  const std::set<SpeechBackend> currentSet(current.begin(), current.end());
  Plan plan;
  plan.order.assign(desired.begin(), desired.end());
  for (SpeechBackend backend : desired) {
    if (!currentSet.contains(backend)) plan.add.push_back(backend);
  }
  for (SpeechBackend backend : current) {
    if (!desiredSet.contains(backend)) plan.drop.push_back(backend);
  }
  return plan;
}

}  // namespace orvane
