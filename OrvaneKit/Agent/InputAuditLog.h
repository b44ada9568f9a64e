#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

  // A posted key event waiting for the observer. Events carry no stamp on
  // X11, so the observer claims these records instead: the oldest one of the
  // event's kind and key code.
  struct PendingKey {
    std::string kind;  // "keyDown", "keyUp" or "flagsChanged"
    std::int64_t keycode = 0;
    std::uint64_t seq = 0;
    std::uint32_t keysym = 0;  // the symbol the poster meant the key to give
    std::chrono::steady_clock::time_point at;
    bool operator==(const PendingKey&) const = default;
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

  // Takes a stamp for a key event as stampValue does and queues the event to
  // be claimed by the observer; returns the sequence number.
  std::uint64_t stampKey(const std::string& label, std::string kind, std::int64_t keycode, std::uint32_t keysym,
                         std::chrono::steady_clock::time_point postedAt);
  // The oldest queued key of this kind and code posted at most `maxAge`
  // before `now`, taken off the queue; records older than that are dropped
  // on the way. Nothing when none is queued.
  std::optional<PendingKey> claimKey(std::string_view kind, std::int64_t keycode,
                                     std::chrono::steady_clock::time_point now,
                                     std::chrono::milliseconds maxAge = std::chrono::seconds(1));

  void recordObserved(Observed observation);
  Snapshot snapshot() const;
  Date start() const { return start_; }

  // The comparison as text lines joined by "\n", without a final newline.
  std::string report() const;

 private:
  mutable std::mutex lock_;
  std::vector<Posted> posted_;
  std::vector<Observed> observed_;
  std::map<std::pair<std::string, std::int64_t>, std::deque<PendingKey>, std::less<>> pending_;
  std::uint64_t seqCounter_ = 0;
  const Clock now_;
  const Date start_;
};

}  // namespace orvane
