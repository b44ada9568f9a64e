#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

struct LogRecord {
  std::string category;
  spdlog::level::level_enum level;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

// Collects every message logged through Log while it is alive.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Messages of one category, in the order they were logged.
  std::vector<std::string> messages(const std::string& category) const;
  // How many messages of any category equal `message`.
  size_t count(const std::string& message) const;
  void clear();

private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace orvane::test
