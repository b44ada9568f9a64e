/*
 * Gathers log messages in memory so tests can check what was logged. The constructor adds a
 * private sink to the shared Log sinks and the destructor removes it, so records build up in
 * between. Queries work on a copy of the records, taken under the sink's mutex.
 */
#include "tests/support/LogCapture.h"

#include "OrvaneKit/Support/Log.h"

namespace orvane::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<LogRecord> snapshot() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // base_sink already holds mutex_ here, so locking it again would deadlock. The name and
    // payload are views valid only during this call, hence the string copies.
    records_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { Log::sinks().add_sink(sink_); }

LogCapture::~LogCapture() { Log::sinks().remove_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::messages(const std::string& category) const {
  std::vector<std::string> out;
  for (const auto& r : sink_->snapshot())
    if (r.category == category) out.push_back(r.message);
  return out;
}

size_t LogCapture::count(const std::string& message) const {
  size_t n = 0;
  for (const auto& r : sink_->snapshot())
    if (r.message == message) ++n;
  return n;
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace orvane::test
