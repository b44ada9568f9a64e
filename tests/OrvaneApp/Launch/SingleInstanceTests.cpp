/*
 * Checks how one instance claims its folder, how URL texts are packed into one line, and how a
 * listener takes them from later launches over a Unix socket. The listener works from the Qt event
 * loop of the main thread, so senders run on a worker thread or in a child process while waitForQt
 * keeps that loop going. Tests that touch the file system do so in a temporary folder of their
 * own, declared first and so removed last. One test hands a folder to another user and another
 * starts a process as one, which takes root. The last test lowers the descriptor limit of the
 * whole process and must put it back.
 */
#include "OrvaneApp/Launch/SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable array.
// It creates the folder with mode 0700. The destructor takes the error_code form of remove_all, so
// a failed removal does not throw out of it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/orvane-instance-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// No status yet, or an end by a signal, gives -1, which no real exit code (0 to 255) can equal. A
// wait status of 256 gives 1.
int exitCode(const std::optional<int>& status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

// A peer that connects and sends nothing, as a hostile local program would.
class IdlePeer {
 public:
  // A Unix stream connect succeeds as soon as the connection is queued, so connected() does not
  // mean that the listener has accepted it. The path must fit into sun_path with its closing zero;
  // the short names under /tmp do.
  explicit IdlePeer(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~IdlePeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  IdlePeer(const IdlePeer&) = delete;
  IdlePeer& operator=(const IdlePeer&) = delete;

  bool connected() const { return connected_; }
  // The listener closed its end (a read sees the end of the stream).
  bool cutOff() const {
    char byte = 0;
    // recv gives 0 only once the other end has closed. On an open connection with nothing to read
    // it gives -1, and MSG_DONTWAIT keeps it from blocking there.
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The iterator holds a descriptor on /proc/self/fd while it counts, so the result includes that
// one too.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(InstanceGuard, PicksTheFolderFromTheEnvironment) {
  // The returned lookup keeps its own copy of the map, because the parameter is gone when the
  // outer call returns.
  auto environment = [](std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(InstanceGuard::defaultFolder(environment({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}})),
            "/run/user/7/orvane");
  EXPECT_EQ(InstanceGuard::defaultFolder(environment({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}})), "/c/orvane");
  // A relative XDG_RUNTIME_DIR is passed over, not joined to anything, and with no XDG_CACHE_HOME
  // the choice falls to .cache under HOME.
  EXPECT_EQ(InstanceGuard::defaultFolder(environment({{"XDG_RUNTIME_DIR", "relative"}, {"HOME", "/h"}})),
            "/h/.cache/orvane");
}

TEST(InstanceGuard, OneHolderAtATime) {
  TemporaryFolder root;
  const fs::path folder = root.path() / "orvane";
  auto first = InstanceGuard::claim(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role(), InstanceGuard::Role::primary);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder already held is no error: the claim succeeds with the secondary role. Both claims
  // come from one process, so the lock must also conflict there, which classic fcntl record locks
  // would not do.
  auto second = InstanceGuard::claim(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), InstanceGuard::Role::secondary);

  // The lock goes with its holder; the next claim takes it at once.
  *first = std::move(*second);
  auto third = InstanceGuard::claim(folder);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role(), InstanceGuard::Role::primary);
}

TEST(InstanceGuard, RefusesAFolderThatIsNotItsOwn) {
  TemporaryFolder root;
  const fs::path target = root.path() / "elsewhere";
  fs::create_directory(target);
  // The target is an ordinary folder of the same user, so the refusal comes from the link alone.
  fs::create_directory_symlink(target, root.path() / "link");
  EXPECT_FALSE(InstanceGuard::claim(root.path() / "link"));

  std::ofstream(root.path() / "file") << "x";
  EXPECT_FALSE(InstanceGuard::claim(root.path() / "file"));

  const fs::path foreign = root.path() / "foreign";
  fs::create_directory(foreign);
  // Root could write into this folder all the same, so the refusal has to come from comparing the
  // owner, not from a failed access.
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0) << "the tests run as root";
  auto claimed = InstanceGuard::claim(foreign);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("another user"), std::string::npos) << claimed.error();

  // A folder of its own that others may enter is tightened.
  const fs::path open = root.path() / "open";
  fs::create_directory(open);
  // create_directory is subject to the umask; chmod sets exactly 0755, so the 0700 below can only
  // come from the claim.
  chmod(open.c_str(), 0755);
  ASSERT_TRUE(InstanceGuard::claim(open));
  struct stat info {};
  ASSERT_EQ(stat(open.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstanceChannel, EncodesURLTextsOnOneLine) {
  // The "%0A" has to come back as those three characters, while the real line feed and the quotes
  // must be escaped in the line and restored by decode.
  const std::vector<std::string> urls = {"orvane://mm/open", "orvane://mm/a%0Ab", "with\nline feed", "\"quoted\""};
  const std::string line = InstanceChannel::encode(urls);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(InstanceChannel::decode(line), urls);
  // Three kinds of bad input: JSON that is no array, an array whose element is no string, and text
  // that is no JSON.
  EXPECT_FALSE(InstanceChannel::decode("{\"a\":1}"));
  EXPECT_FALSE(InstanceChannel::decode("[1]"));
  EXPECT_FALSE(InstanceChannel::decode("not json"));
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::qtTestApplication()); }

  // Runs `send` on a worker while the main thread serves the listener.
  std::expected<void, std::string> sendWhileServing(const fs::path& socket, const std::vector<std::string>& urls) {
    // send blocks until it is answered, and the answer comes from the main thread, so calling it
    // there would only run into its timeout. The 5 s wait is longer than the 3 s given to send, so
    // a send without an answer ends by itself first. The references stay valid because get()
    // returns only after the worker is done.
    auto result = std::async(std::launch::async, [&] { return InstanceChannel::send(socket, urls, 3s); });
    test::waitForQt([&] { return result.wait_for(0ms) == std::future_status::ready; }, 5s);
    return result.get();
  }
};

TEST_F(ListenerTest, HandsTheURLsOnAndAnswers) {
  TemporaryFolder root;
  const fs::path socket = root.path() / "instance.sock";
  std::vector<std::vector<std::string>> received;
  InstanceListener listener(socket, [&](const auto& urls) { received.push_back(urls); });
  ASSERT_TRUE(listener.listen());
  struct stat info {};
  ASSERT_EQ(stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "only the owner may connect";

  EXPECT_TRUE(sendWhileServing(socket, {"orvane://mm/open", "orvane://mm/refresh"}));
  // A launch without URLs still counts: the handler is called once, with an empty list.
  EXPECT_TRUE(sendWhileServing(socket, {}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (std::vector<std::string>{"orvane://mm/open", "orvane://mm/refresh"}));
  EXPECT_TRUE(received[1].empty());
}

TEST_F(ListenerTest, ReplacesAStaleSocket) {
  TemporaryFolder root;
  const fs::path socket = root.path() / "instance.sock";
  {
    // A socket file whose listener is gone, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    // bind creates the socket file and close does not remove it. Another bind to the same path
    // would fail with "address in use", so the listener has to clear the old file away first.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    close(fd);
  }
  ASSERT_TRUE(fs::is_socket(socket));
  EXPECT_FALSE(InstanceChannel::send(socket, {"orvane://mm/open"}, 100ms)) << "nobody listens on the stale socket";
  int calls = 0;
  InstanceListener listener(socket, [&](const auto&) { ++calls; });
  ASSERT_TRUE(listener.listen());
  EXPECT_TRUE(sendWhileServing(socket, {"orvane://mm/open"}));
  // Exactly one call: the earlier send to the dead socket is not delivered late.
  EXPECT_EQ(calls, 1);
}

TEST_F(ListenerTest, NoListenerMeansNoAnswer) {
  TemporaryFolder root;
  // Here there is no socket file at all, unlike the stale one above; send must also report this as
  // an error.
  auto sent = InstanceChannel::send(root.path() / "instance.sock", {"orvane://mm/open"}, 200ms);
  EXPECT_FALSE(sent);
}

TEST_F(ListenerTest, RefusesAPeerOfAnotherUser) {
  // A folder other users may enter, with a socket open to all: only the peer
  // check stands between another user and the running instance.
  TemporaryFolder root;
  // mkdtemp made the folder 0700. Without this the other user could not reach the socket, and the
  // test would pass without the peer check having run.
  chmod(root.path().c_str(), 0755);
  const fs::path socket = root.path() / "instance.sock";
  test::LogCapture log;
  int calls = 0;
  InstanceListener listener(socket, [&](const auto&) { ++calls; }, InstanceListener::Access::everyone);
  ASSERT_TRUE(listener.listen());

  auto stranger = test::ChildProcess::start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                             ORVANE_TEST_INSTANCE_SENDER, socket.string(), "orvane://mm/open"});
  ASSERT_TRUE(stranger) << stranger.error();
  std::optional<int> status;
  // waitForExit(0ms) only polls, so the event loop keeps serving the child between looks. The 10 s
  // leave room for the sender's own limit of 3 s.
  ASSERT_TRUE(test::waitForQt([&] { return (status = stranger->waitForExit(0ms)).has_value(); }, 10s));
  // A failing setpriv would also give a code other than 0. The log line checked below shows that a
  // connection from that user really arrived and was refused.
  EXPECT_NE(exitCode(status), 0) << "the stranger got an answer";
  EXPECT_EQ(calls, 0);
  // A refusal closes the connection, which the sender may see before its
  // message is out and take for a busy instance: it then tries again, and is
  // refused again.
  EXPECT_GE(log.count("instance: refused a connection from user 65534"), 1u);

  // The owner's own sender still gets through.
  auto owner = test::ChildProcess::start({ORVANE_TEST_INSTANCE_SENDER, socket.string(), "orvane://mm/open"});
  ASSERT_TRUE(owner);
  // Each poll assigns status anew, so the stranger's result does not linger into the check of the
  // owner's.
  ASSERT_TRUE(test::waitForQt([&] { return (status = owner->waitForExit(0ms)).has_value(); }, 10s));
  EXPECT_EQ(exitCode(status), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(ListenerTest, IdlePeersAreCutOffAndALaterLaunchStillGetsThrough) {
  TemporaryFolder root;
  const fs::path socket = root.path() / "instance.sock";
  int calls = 0;
  InstanceListener listener(socket, [&](const auto&) { ++calls; }, InstanceListener::Access::ownerOnly,
                            {.lineDeadline = 300ms, .maximumConnections = 4});
  ASSERT_TRUE(listener.listen());
  // Three times the cap of peers that never send: four are served and cut
  // off at their deadline, the rest are turned away at once.
  test::LogCapture log;
  std::vector<std::unique_ptr<IdlePeer>> idle;
  // The event loop does not run during this loop, so all 12 connections wait in the queue and the
  // listener meets them at once, ahead of the real sender.
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<IdlePeer>(socket));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::size_t most = 0;
  // The sender may be turned away while four idle peers hold the places. Its 4 s are far longer
  // than the 300 ms deadline, so it can try again once places are free.
  auto sent = std::async(std::launch::async, [&] { return InstanceChannel::send(socket, {"orvane://mm/open"}, 4s); });
  ASSERT_TRUE(test::waitForQt(
      [&] {
        // Sampled at each look of the wait, so the highest count seen while the peers are served
        // is kept.
        most = std::max(most, listener.connectionCount());
        return sent.wait_for(0ms) == std::future_status::ready;
      },
      6s));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(calls, 1);
  EXPECT_LE(most, 4u);
  for (const auto& peer : idle) EXPECT_TRUE(peer->cutOff());
  EXPECT_TRUE(fs::is_socket(socket));
  // Of the 12 peers, 8 are over the cap, yet one line is logged for the whole spell, not one for
  // each refusal.
  EXPECT_EQ(log.count("instance: turning away connections while 4 are open"), 1u);
}

TEST_F(ListenerTest, RunningOutOfDescriptorsKeepsTheSocketFileAndRecovers) {
  TemporaryFolder root;
  const fs::path socket = root.path() / "instance.sock";
  int calls = 0;
  // The long deadline keeps idle peers from being cut off during the test, and a cap of 16 is well
  // above six peers and one sender, so descriptors are the only thing to run out.
  InstanceListener listener(socket, [&](const auto&) { ++calls; }, InstanceListener::Access::ownerOnly,
                            {.lineDeadline = 10s, .maximumConnections = 16, .retryAfterDescriptorShortage = 50ms});
  ASSERT_TRUE(listener.listen());
  std::vector<std::unique_ptr<IdlePeer>> idle;
  // The peers' own ends are open before the limit drops. Each accept then needs one more
  // descriptor in this same process.
  for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<IdlePeer>(socket));

  // Room for about two more descriptors: a few peers are accepted, the rest hit EMFILE.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  // The limit bounds descriptor numbers, not how many are open: with 20 counted it becomes 22, and
  // the highest number allowed is 21. Only the soft limit changes, so it can be raised again up to
  // the hard one.
  tight.rlim_cur = openDescriptors() + 2;
  test::LogCapture log;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string shortage = "instance: cannot accept a connection (Too many open files); trying again shortly";
  // The outcome is kept and asserted only after the limit is restored. A failed ASSERT returns
  // from the test at once and would leave the tight limit to everything that runs later.
  const bool reported = test::waitForQt([&] { return log.count(shortage) == 1; }, 5s);
  setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(reported);
  EXPECT_EQ(log.count(shortage), 1u);
  EXPECT_LT(listener.connectionCount(), idle.size()) << "some peers found no descriptor";
  EXPECT_TRUE(fs::is_socket(socket)) << "the socket file stays";

  // With descriptors to spare, the queued peers come in and a launch gets through.
  EXPECT_TRUE(sendWhileServing(socket, {"orvane://mm/open"}));
  EXPECT_EQ(calls, 1);
  // The queue is served in order, so the six peers were accepted before the sender. The count is
  // six again because the sender's connection is already gone and the idle ones are still within
  // their 10 s.
  EXPECT_EQ(listener.connectionCount(), idle.size());
}

}  // namespace
}  // namespace orvane
