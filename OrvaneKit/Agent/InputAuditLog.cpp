#include "OrvaneKit/Agent/InputAuditLog.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "OrvaneKit/Actions/UserPerceivedCharacters.h"

namespace orvane {
namespace {

constexpr const char* kDash = "\u2014";
constexpr const char* kDot = " \u00B7 ";

// Milliseconds from `from` to `to`, rounded half away from zero.
std::int64_t milliseconds(InputAuditLog::Date from, InputAuditLog::Date to) {
  const double seconds = std::chrono::duration<double>(to - from).count();
  return static_cast<std::int64_t>(std::round(seconds * 1000));
}

// Left-aligned in at least `width` user-perceived characters, never cut.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t count = graphemeCount(text);
  return count >= width ? text : text + std::string(width - count, ' ');
}

}  // namespace

InputAuditLog::InputAuditLog(Clock now) : now_(std::move(now)), start_(now_()) {}

std::int64_t InputAuditLog::stampValue(const std::string& label) {
  std::lock_guard guard(lock_);
  const std::uint64_t seq = ++seqCounter_;
  posted_.push_back({seq, now_(), label});
  return static_cast<std::int64_t>((std::uint64_t(tag) << 32) | (seq & 0xFFFFFFFFu));
}

std::optional<std::uint64_t> InputAuditLog::decode(std::int64_t userData) {
  const auto bits = static_cast<std::uint64_t>(userData);
  if ((bits >> 32) != tag) return std::nullopt;
  return bits & 0xFFFFFFFFu;
}

std::uint64_t InputAuditLog::stampKey(const std::string& label, std::string kind, std::int64_t keycode,
                                      std::uint32_t keysym, std::chrono::steady_clock::time_point postedAt) {
  std::lock_guard guard(lock_);
  const std::uint64_t seq = ++seqCounter_;
  posted_.push_back({seq, now_(), label});
  auto key = std::make_pair(kind, keycode);
  pending_[std::move(key)].push_back({std::move(kind), keycode, seq, keysym, postedAt});
  return seq;
}

std::optional<InputAuditLog::PendingKey> InputAuditLog::claimKey(std::string_view kind, std::int64_t keycode,
                                                                 std::chrono::steady_clock::time_point now,
                                                                 std::chrono::milliseconds maxAge) {
  std::lock_guard guard(lock_);
  auto queue = pending_.find(std::make_pair(std::string(kind), keycode));
  if (queue == pending_.end()) return std::nullopt;
  auto& records = queue->second;
  while (!records.empty() && now - records.front().at > maxAge) records.pop_front();
  if (records.empty()) {
    pending_.erase(queue);
    return std::nullopt;
  }
  PendingKey claimed = std::move(records.front());
  records.pop_front();
  if (records.empty()) pending_.erase(queue);
  return claimed;
}

void InputAuditLog::recordObserved(Observed observation) {
  std::lock_guard guard(lock_);
  observed_.push_back(std::move(observation));
}

InputAuditLog::Snapshot InputAuditLog::snapshot() const {
  std::lock_guard guard(lock_);
  return {posted_, observed_};
}

std::string InputAuditLog::report() const {
  const Snapshot copy = snapshot();
  const Date start = start_;
  struct Delivery {
    Date at;
    std::int64_t ordinal;
  };
  std::map<std::uint64_t, Delivery> delivered;
  for (const auto& o : copy.observed) {
    if (!o.seq || delivered.contains(*o.seq)) continue;
    delivered.emplace(*o.seq, Delivery{o.at, static_cast<std::int64_t>(delivered.size())});
  }
  const auto dropped = std::count_if(copy.posted.begin(), copy.posted.end(),
                                     [&](const Posted& p) { return !delivered.contains(p.seq); });

  std::vector<std::string> lines;
  lines.push_back("== INPUT AUDIT ==  " + std::to_string(copy.posted.size()) + " posted" + kDot +
                  std::to_string(copy.observed.size()) + " observed" + kDot + std::to_string(dropped) +
                  " dropped (ms from start)");
  lines.push_back("  seq  posted    label                          delivered  \u0394latency  notes");
  std::int64_t highest = -1;
  for (const auto& p : copy.posted) {
    std::string deliveredText = kDash, latencyText = kDash;
    std::vector<std::string> notes;
    if (auto found = delivered.find(p.seq); found == delivered.end()) {
      notes.emplace_back("DROPPED");
    } else {
      deliveredText = "+" + std::to_string(milliseconds(start, found->second.at)) + "ms";
      const std::int64_t latency = milliseconds(p.at, found->second.at);
      latencyText = std::to_string(latency) + "ms";
      if (found->second.ordinal < highest) notes.emplace_back("OUT-OF-ORDER");
      highest = std::max(highest, found->second.ordinal);
      if (latency >= 251) notes.emplace_back("LATE");
    }
    std::string noteText;
    for (const auto& note : notes) noteText += (noteText.empty() ? "" : kDot) + note;
    lines.push_back("  #" + padded(std::to_string(p.seq), 3) + " +" +
                    padded(std::to_string(milliseconds(start, p.at)), 7) + "ms " + padded(p.label, 30) + " " +
                    padded(deliveredText, 10) + " " + padded(latencyText, 9) + " " + noteText);
  }
  const bool foreign = std::any_of(copy.observed.begin(), copy.observed.end(),
                                   [](const Observed& o) { return !o.seq; });
  if (foreign) {
    lines.push_back("  -- observed input NOT synthesized by us (real keystrokes / other source) --");
    for (const auto& o : copy.observed) {
      if (o.seq) continue;
      std::string line = "     +" + std::to_string(milliseconds(start, o.at)) + "ms  " + o.kind +
                         " keycode=" + std::to_string(o.keycode);
      if (!o.chars.empty()) line += " '" + o.chars + "'";
      lines.push_back(std::move(line));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace orvane
