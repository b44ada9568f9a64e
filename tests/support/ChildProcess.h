#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test {

// A helper program run by a test (a display server, a session bus, a sound
// server). It runs in its own process group, so everything it starts goes when
// the object is destroyed: the group gets SIGTERM, then SIGKILL after a grace
// period.
class ChildProcess {
public:
  struct Options {
    std::vector<std::string> argv;
    // Variables set (or, with an empty optional, removed) on top of this
    // process's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool pipeStdin = false;
    bool captureStdout = false;
  };

  static std::expected<ChildProcess, std::string> start(Options options);
  // Shorthand for a program whose input and output stay with the test's.
  static std::expected<ChildProcess, std::string> start(
      std::vector<std::string> argv,
      std::vector<std::pair<std::string, std::optional<std::string>>> environment = {});

  // Runs a program to its end: nothing when it exits with status 0 within
  // `timeout`, else what went wrong.
  static std::expected<void, std::string> run(std::vector<std::string> argv,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // No process; running() is false.
  ChildProcess() = default;

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

  // The next line of standard output without its newline, or nothing when the
  // deadline passes or the output ends first.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Everything the child writes to standard output until it closes it, bytes
  // unchanged; nothing when the deadline passes first.
  std::optional<std::string> readAll(std::chrono::milliseconds timeout);
  // Writes `text` to the child's standard input (pipeStdin); false when the
  // pipe is closed or the child has gone.
  bool write(std::string_view text);
  void closeStdin();

  // Waits for the child itself to exit; its wait status, or nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Ends the whole process group and reaps the child.
  void stop();

private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace orvane::test
