/*
 * Starts helper programs with posix_spawnp, exchanges text with them over pipes and ends them
 * together with their process group. start() merges the environment, opens the requested pipes and
 * passes the pid and the parent's pipe ends to a ChildProcess, which owns them. readLine() and
 * readAll() share buffered_, so bytes read beyond one line are kept for the next call.
 * waitForExit() is where the child is reaped and its status stored; stop() builds on it and also
 * runs on destruction and move assignment.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever".
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(Options options) {
  if (options.argv.empty()) return std::unexpected("no program given");

  // Merging in a map lets an override replace the inherited value instead of adding a second entry
  // of the same name.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    // The split is at the first '=', so "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (auto& [name, value] : options.environment) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> envStrings;
  for (auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  // These pointers refer into envStrings, which must be complete before they are taken and must
  // outlive the spawn.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : options.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child. A child holding the write end of
  // its own input would never see that input end.
  if (options.pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  if (options.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry the close-on-exec flag, so it stays open in the new
  // program.
  if (options.pipeStdin) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  if (options.captureStdout) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means a new group whose id is the child's pid; stop() depends on this when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  // An empty mask, so that signals blocked in the calling thread, SIGTERM for one, are not blocked
  // in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent lets go of the child's ends. If it kept the write end of the output, reading would
  // never reach the end.
  if (options.pipeStdin) ::close(inPipe[0]);
  if (options.captureStdout) ::close(outPipe[1]);
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    if (options.pipeStdin) ::close(inPipe[1]);
    if (options.captureStdout) ::close(outPipe[0]);
    return std::unexpected("cannot start " + options.argv[0] + ": " + std::strerror(rc));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.stdinFd_ = options.pipeStdin ? inPipe[1] : -1;
  child.stdoutFd_ = options.captureStdout ? outPipe[0] : -1;
  return child;
}

std::expected<ChildProcess, std::string> ChildProcess::start(
    std::vector<std::string> argv, std::vector<std::pair<std::string, std::optional<std::string>>> environment) {
  Options options;
  options.argv = std::move(argv);
  options.environment = std::move(environment);
  return start(std::move(options));
}

std::expected<void, std::string> ChildProcess::run(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  // Copied before argv is moved away, for the messages below.
  const std::string program = argv.empty() ? std::string() : argv.front();
  auto child = start(std::move(argv));
  if (!child) return std::unexpected(child.error());
  const auto status = child->waitForExit(timeout);
  // On this return `child` is destroyed, which stops the program that ran too long.
  if (!status) return std::unexpected(program + " did not end within " + std::to_string(timeout.count()) + " ms");
  // The message carries the raw wait status: on Linux an exit code of 1 appears as 256.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return std::unexpected(program + " failed (wait status " + std::to_string(*status) + ")");
  }
  return {};
}

// The default member values describe "no process", so the stop() inside the assignment finds
// nothing to end.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far must end before its pid and descriptors are overwritten.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdinFd_ = std::exchange(other.stdinFd_, -1);
    stdoutFd_ = std::exchange(other.stdoutFd_, -1);
    buffered_ = std::move(other.buffered_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The buffer is searched before reading: after a chunk "a\nb\n" the first call returns "a",
    // and the next returns "b" without touching the pipe.
    auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    if (stdoutFd_ < 0) return std::nullopt;
    pollfd p{stdoutFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // On a timeout a partial line stays in buffered_, and a later call can complete it.
    if (ready <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The output ended: a last line without its newline still counts.
      ::close(stdoutFd_);
      stdoutFd_ = -1;
      if (buffered_.empty()) return std::nullopt;
      return std::exchange(buffered_, {});
    }
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

// Begins with whatever readLine() left in the buffer. After a timeout the bytes read so far remain
// there; once the output has ended and the buffer is empty, the result is an empty string, not
// nullopt.
std::optional<std::string> ChildProcess::readAll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (stdoutFd_ >= 0) {
    pollfd p{stdoutFd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(stdoutFd_);
      stdoutFd_ = -1;
      break;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
  }
  return std::exchange(buffered_, {});
}

bool ChildProcess::write(std::string_view text) {
  if (stdinFd_ < 0) return false;
  // A child that has gone must fail the write, not end the test binary.
  static const bool ignoring = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoring;
  // The pipe may take only part of the text, so the loop goes on with the rest.
  while (!text.empty()) {
    const ssize_t written = ::write(stdinFd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stdinFd_ = -1;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid(), so a timeout of zero still looks once.
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(5000);
  }
}

void ChildProcess::stop() {
  closeStdin();
  if (pid_ > 0) {
    // The child may have left our process group (daemons such as the
    // accessibility bus launcher do), so it is signalled by pid as well.
    ::kill(-pid_, SIGTERM);
    // Once the child is reaped its pid may belong to another process, so it is signalled by pid
    // only while no status is known.
    if (!status_) ::kill(pid_, SIGTERM);
    if (!waitForExit(std::chrono::milliseconds(3000))) {
      ::kill(-pid_, SIGKILL);
      if (!status_) ::kill(pid_, SIGKILL);
      waitForExit(std::chrono::milliseconds(3000));
    }
    // Whatever of the group outlived its leader goes too.
    ::kill(-pid_, SIGKILL);
  }
  if (stdoutFd_ >= 0) ::close(stdoutFd_);
  stdoutFd_ = -1;
  // Makes a second stop() harmless. status_ is kept, so the exit status can still be read through
  // waitForExit().
  pid_ = -1;
}

}  // namespace orvane::test
