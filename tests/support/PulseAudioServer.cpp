/*
 * Provides private sound servers for tests, each on a Unix socket in its own temporary folder. One
 * runs a real pulseaudio daemon, waits until its socket accepts, and sets it up through pactl; the
 * other only listens and never answers. Both factories build the object first and fill it in step
 * by step, so an early error return runs the destructor, which cleans up whatever exists by then.
 */
#include "tests/support/PulseAudioServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

bool socketAccepts(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array and snprintf would cut a longer path. The folders made under
  // /tmp stay well inside it: the daemon's socket path is 31 characters.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::expected<std::unique_ptr<PulseAudioServer>, std::string> PulseAudioServer::start(Sink sink) {
  std::unique_ptr<PulseAudioServer> server(new PulseAudioServer());
  char pattern[] = "/tmp/orvane-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::unexpected("no temporary folder for pulseaudio");
  server->folder_ = pattern;
  ::chmod(pattern, 0700);
  std::string socket = (server->folder_ / "native").string();
  // -n skips the default startup script, so only the modules loaded here exist. --daemonize=no
  // keeps the daemon as the direct child that process_ controls, and the negative idle time stops
  // it from exiting while no client is connected.
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                   "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                                   "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
  if (sink == Sink::null) argv.push_back("--load=module-null-sink sink_name=vsink");
  if (sink == Sink::micAndSpeakers) {
    argv.push_back("--load=module-null-sink sink_name=mic");
    argv.push_back("--load=module-null-sink sink_name=speakers");
  }
  // These variables point the daemon's runtime, home and state files into the temporary folder,
  // apart from the user's own sound setup.
  auto child = ChildProcess::start(argv, {{"XDG_RUNTIME_DIR", server->folder_.string()},
                                          {"HOME", server->folder_.string()},
                                          {"PULSE_STATE_PATH", (server->folder_ / "state").string()}});
  if (!child) return std::unexpected("pulseaudio did not start: " + child.error());
  server->process_ = std::move(*child);
  // The daemon says nothing when it is ready; its socket accepting is the sign.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!socketAccepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected("pulseaudio never listened");
    // A zero wait only polls: a daemon that has already exited ends the loop at once instead of
    // using up the ten seconds.
    if (server->process_.waitForExit(0ms)) return std::unexpected("pulseaudio exited at start");
    std::this_thread::sleep_for(20ms);
  }
  // Must be set before the pactl calls below, which pass it on as PULSE_SERVER.
  server->address_ = "unix:" + socket;
  if (sink == Sink::micAndSpeakers) {
    // A null sink offers what is played into it on a source named after it plus ".monitor". With
    // mic.monitor as default source, a test plays sound into mic and a recorder hears it as
    // microphone input.
    for (const auto& command : {std::vector<std::string>{"set-default-sink", "speakers"},
                                std::vector<std::string>{"set-default-source", "mic.monitor"}}) {
      if (auto done = server->pactl(command); !done) return std::unexpected(done.error());
    }
  }
  return server;
}

std::expected<std::string, std::string> PulseAudioServer::pactl(const std::vector<std::string>& arguments) const {
  ChildProcess::Options options;
  options.argv = {"pactl"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = {{"PULSE_SERVER", address_}};
  options.captureStdout = true;
  auto child = ChildProcess::start(std::move(options));
  if (!child) return std::unexpected("pactl did not start: " + child.error());
  // Output is read before waiting for the exit, because a child that fills the pipe would block
  // and never finish.
  auto output = child->readAll(10s);
  auto status = child->waitForExit(10s);
  if (!output || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string command = "pactl";
    // Rebuilds the command for the message, for example "pactl set-default-sink speakers failed".
    for (const auto& argument : arguments) command += " " + argument;
    return std::unexpected(command + " failed");
  }
  return *output;
}

PulseAudioServer::~PulseAudioServer() {
  // The daemon is stopped before its folder goes, so it cannot write there during the removal.
  process_.stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::expected<std::unique_ptr<SilentSoundServer>, std::string> SilentSoundServer::start() {
  std::unique_ptr<SilentSoundServer> server(new SilentSoundServer());
  char pattern[] = "/tmp/orvane-mute-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::unexpected("no temporary folder for the silent socket");
  server->folder_ = pattern;
  std::string path = (server->folder_ / "native").string();
  server->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // The kernel completes connections into the listen backlog without any accept(), so a client
  // connects successfully and then waits for a reply that never comes.
  if (::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server->listener_, 4) != 0) {
    return std::unexpected("the silent socket cannot listen");
  }
  server->address_ = "unix:" + path;
  return server;
}

SilentSoundServer::~SilentSoundServer() {
  // A negative listener_ means there is no descriptor to close, as when socket() failed.
  if (listener_ >= 0) ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace orvane::test
