#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Matches the synthetic input the agent posts against what a listen-only tap
// saw: the poster takes a stamp per event, the observer decodes stamps from
// the events it sees and records them, and report() renders dropped, late,
// out-of-order and foreign events as a text table. Shared by reference
// between the posting and the observing thread; every member is thread-safe.
class InputAuditLog {
 public:
  using Date = std::chrono::system_clock::time_point;
  using Clock = std::function<Date()>;

  // The tag "ORVN" in the stamp's upper 32 bits; the sequence number below.
  static constexpr std::uint32_t tag = 0x4F52564E;

  struct Posted {
    std::uint64_t seq = 0;
    Date at;
    std::string label;
    bool operator==(const Posted&) const = default;
  };

  struct Observed {
    Date at;
    std::string kind;  // "keyDown", "keyUp", "flagsChanged", …
    std::int64_t keycode = 0;
    std::string chars;
    std::optional<std::uint64_t> seq;  // none: the event carried no stamp of ours
    bool operator==(const Observed&) const = default;
  };

  struct Snapshot {
    std::vector<Posted> posted;
    std::vector<Observed> observed;
  };

  // `now` is called under the log's lock and must not call back into it.
  explicit InputAuditLog(Clock now);

  // The stamp of the next event to post: the tag shifted left by 32, or'ed
  // with the next sequence number (1, 2, …); records the event as posted.
  std::int64_t stampValue(const std::string& label);
  // The sequence number a stamp carries, or none for a value without the tag.
  static std::optional<std::uint64_t> decode(std::int64_t userData);

  void recordObserved(Observed observation);
  Snapshot snapshot() const;
  Date start() const { return start_; }

  // The comparison as text lines joined by "\n", without a final newline.
  std::string report() const;

 private:
  mutable std::mutex lock_;
  std::vector<Posted> posted_;
  std::vector<Observed> observed_;
  std::uint64_t seqCounter_ = 0;
  const Clock now_;
  const Date start_;
};

}  // namespace orvane
