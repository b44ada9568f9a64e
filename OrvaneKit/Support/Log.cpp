/*
 * Creates named loggers on demand and sends all their records through one distributing sink to a
 * single output, picked when the registry is first used: the systemd journal if its socket exists,
 * else standard error. A mutex guards the table of loggers, which keeps each one alive after its
 * first request. Loggers let debug records through and the output applies its own level, so the
 * two filters work separately.
 */
#include "OrvaneKit/Support/Log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace orvane {
namespace {

constexpr const char* journalSocket = "/run/systemd/journal/socket";

// Writes each record to the journal over its native datagram protocol, so no
// libsystemd is needed: one "FIELD=value" line per field.
class JournalSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  // SOCK_CLOEXEC keeps the descriptor out of programs this process executes. If the socket cannot
  // be created, fd_ is negative and sink_it_() drops every record.
  JournalSink() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    std::memset(&address_, 0, sizeof address_);
    address_.sun_family = AF_UNIX;
    // Copying at most one byte less than the buffer, after the memset, leaves the path
    // null-terminated.
    std::strncpy(address_.sun_path, journalSocket, sizeof address_.sun_path - 1);
  }
  ~JournalSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

protected:
  // Runs with the base sink's mutex held. The raw payload is sent, not a formatted line, so a
  // pattern set on this sink has no effect; level and logger name travel as fields of their own.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (fd_ < 0) return;
    std::string datagram;
    datagram.reserve(msg.payload.size() + 128);
    datagram += "SYSLOG_IDENTIFIER=orvane\n";
    datagram += "PRIORITY=" + std::to_string(priority(msg.level)) + "\n";
    datagram += "ORVANE_SUBSYSTEM=";
    datagram += Log::subsystem;
    datagram += "\nORVANE_CATEGORY=";
    datagram.append(msg.logger_name.data(), msg.logger_name.size());
    datagram += "\n";
    appendMessage(datagram, std::string_view(msg.payload.data(), msg.payload.size()));
    ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
  }
  // Nothing is buffered: each record is sent as it arrives.
  void flush_() override {}

private:
  // Maps to syslog priorities, where a lower number is more severe. Debug and trace share 7, and 5
  // (notice) goes unused because spdlog has no such level.
  static int priority(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::critical: return 2;
      case spdlog::level::err: return 3;
      case spdlog::level::warn: return 4;
      case spdlog::level::info: return 6;
      default: return 7;
    }
  }
  // A value holding a newline uses the protocol's binary form: the name, a
  // newline, the length as 64-bit little endian, the bytes, a newline.
  static void appendMessage(std::string& out, std::string_view text) {
    if (text.find('\n') == std::string_view::npos) {
      out += "MESSAGE=";
      out += text;
      out += "\n";
      return;
    }
    // In the line form a newline would end the field, and the rest of the text would be read as
    // another one. The explicit length prevents that: for 300 bytes the loop writes 0x2c, 0x01 and
    // six zero bytes.
    out += "MESSAGE\n";
    uint64_t size = text.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    out += text;
    out += "\n";
  }

  int fd_;
  sockaddr_un address_{};
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = makeDist();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  static std::shared_ptr<spdlog::sinks::dist_sink_mt> makeDist() {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> output;
    struct stat st {};
    // The path must exist and be a socket. This is checked once, so a journal that appears later
    // is not picked up.
    if (::stat(journalSocket, &st) == 0 && S_ISSOCK(st.st_mode)) {
      output = std::make_shared<JournalSink>();
    } else {
      output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      output->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %l: %v");
    }
    // The loggers pass every level on, so a sink a test adds sees debug lines
    // too; only the output holds them back.
    output->set_level(Log::outputLevel(std::getenv("ORVANE_LOG_DEBUG")));
    dist->add_sink(output);
    return dist;
  }
};

Registry& registry() {
  // Built on first use, with initialization that is thread-safe in C++, so a logger can be
  // requested even while other static objects are being constructed.
  static Registry instance;
  return instance;
}

spdlog::logger& shared(std::string_view name) {
  // Each shared logger is looked up once per call site thread-safely and then
  // kept for the life of the process.
  return *Log::category(name);
}

}  // namespace

std::shared_ptr<spdlog::logger> Log::category(std::string_view name) {
  auto& reg = registry();
  // Held from lookup to insertion, so two threads asking for the same new name get one logger
  // between them.
  std::lock_guard lock(reg.mutex);
  if (auto it = reg.loggers.find(name); it != reg.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), reg.dist);
  // A new spdlog logger starts at info and would drop debug records before any sink saw them.
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::warn);
  reg.loggers.emplace(std::string(name), logger);
  return logger;
}

spdlog::sinks::dist_sink_mt& Log::sinks() { return *registry().dist; }

// Any other value, such as "true" or an empty one, gives info, as does an unset variable.
spdlog::level::level_enum Log::outputLevel(const char* debugFlag) {
  return debugFlag != nullptr && std::string_view(debugFlag) == "1" ? spdlog::level::debug : spdlog::level::info;
}

// The static reference here and in the functions below caches the lookup, so later calls skip the
// registry's mutex.
spdlog::logger& Log::engine() { static auto& l = shared("engine"); return l; }
spdlog::logger& Log::input() { static auto& l = shared("input"); return l; }
spdlog::logger& Log::accessibility() { static auto& l = shared("accessibility"); return l; }
spdlog::logger& Log::app() { static auto& l = shared("app"); return l; }
spdlog::logger& Log::voiceCommands() { static auto& l = shared("voice.commands"); return l; }
spdlog::logger& Log::features() { static auto& l = shared("features"); return l; }
spdlog::logger& Log::permissions() { static auto& l = shared("permissions"); return l; }
spdlog::logger& Log::agent() { static auto& l = shared("agent"); return l; }
spdlog::logger& Log::perf() { static auto& l = shared("perf"); return l; }

std::string Log::redacted(std::string_view value) {
  // Read on each call, unlike the debug flag, which is read once when the output is created.
  const char* flag = std::getenv("ORVANE_LOG_PRIVATE");
  if (flag != nullptr && std::string_view(flag) == "1") return std::string(value);
  return "<private>";
}

void Log::logElapsed(std::string_view label, std::chrono::steady_clock::duration elapsed) {
  auto& perfLog = perf();
  // Returns before any conversion or formatting when debug is off for this logger. Otherwise
  // 1,234,567 ns is logged as 1.2ms.
  if (!perfLog.should_log(spdlog::level::debug)) return;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const double millis = static_cast<double>(nanos) / 1'000'000.0;
  perfLog.debug("{}: {:.1f}ms", label, millis);
}

}  // namespace orvane
