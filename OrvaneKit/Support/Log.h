#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// The application's loggers. Every logger belongs to the subsystem
// "com.brevik.orvane" and carries its category as its name. Messages go to the
// journal when one is running (identifier "orvane", category as the field
// ORVANE_CATEGORY), else to standard error; debug lines only with
// ORVANE_LOG_DEBUG=1. All loggers share one distributing sink, so tests can
// attach a capturing sink (see tests/support/LogCapture.h).
class Log {
public:
  static constexpr std::string_view subsystem = "com.brevik.orvane";

  static spdlog::logger& engine();
  static spdlog::logger& input();
  static spdlog::logger& accessibility();
  static spdlog::logger& app();
  static spdlog::logger& voiceCommands();
  static spdlog::logger& features();
  static spdlog::logger& permissions();
  static spdlog::logger& agent();
  static spdlog::logger& perf();

  // The logger of a dotted area category such as "stt.capture". Created once on
  // first use; the same logger is returned for the same name from any thread.
  static std::shared_ptr<spdlog::logger> category(std::string_view name);

  // The sink every logger writes to. Tests add and remove sinks here.
  static spdlog::sinks::dist_sink_mt& sinks();

  // The lowest level the journal or standard error gets: debug when the value
  // of ORVANE_LOG_DEBUG is exactly "1", else info.
  static spdlog::level::level_enum outputLevel(const char* debugFlag);

  // A value the system log would redact (transcripts, queries, goals, typed
  // text, URLs) is written as "<private>" unless ORVANE_LOG_PRIVATE=1.
  static std::string redacted(std::string_view value);

  // Runs `body` on the calling thread and logs "label: N.Nms" at debug level in
  // "perf" (they would crowd out every other line at info). The message is
  // only built when perf debug messages are enabled.
  template <typename Body>
  static decltype(auto) timed(std::string_view label, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
      std::forward<Body>(body)();
      logElapsed(label, std::chrono::steady_clock::now() - start);
    } else {
      decltype(auto) result = std::forward<Body>(body)();
      logElapsed(label, std::chrono::steady_clock::now() - start);
      return result;
    }
  }

private:
  static void logElapsed(std::string_view label, std::chrono::steady_clock::duration elapsed);
};

}  // namespace orvane
