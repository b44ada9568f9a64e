/*
 * Runs the built orvane binary as a child process and judges it by its standard output, its exit
 * status and the folder it creates for models. Every run gets a temporary data folder and an
 * environment made for it, with a choice of X display. Runs with --check or --buildinfo are
 * followed to their end, while a run with only an unknown argument must stay alive until SIGTERM
 * stops it. The helpers throw on setup trouble and timeouts, which fails the test that called
 * them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::ChildProcess;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A temporary folder, removed with everything in it.
struct TempFolder {
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and path may be taken from it only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "orvane-launch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps remove_all from throwing out of a destructor; a folder that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A file that cannot be opened reads as an empty string, so a caller that needs the file must
// check for emptiness itself.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so a process
  // started afterwards reads the complete file.
  std::ofstream(file, std::ios::binary) << bytes;
}

enum class Display { shared, withoutXTest, none };

// Gives the DISPLAY value for a run; nullopt stands for a run without a display. A server that
// fails to start throws here, before orvane is launched.
std::optional<std::string> displayName(Display display) {
  switch (display) {
    case Display::none: return std::nullopt;
    case Display::shared: {
      auto shared = test::XvfbDisplay::shared();
      if (!shared) throw std::runtime_error(shared.error());
      return (*shared)->name();
    }
    case Display::withoutXTest: {
      // The static keeps one such server for all later calls. If the start throws, the static
      // stays uninitialised and the next call tries again.
      static auto server = [] {
        test::XvfbDisplay::Options options;
        options.width = 320;
        options.height = 240;
        // To an X server, "-extension NAME" switches that extension off, so clients can connect
        // but find no XTEST.
        options.extraArguments = {"-extension", "XTEST"};
        auto started = test::XvfbDisplay::start(options);
        if (!started) throw std::runtime_error(started.error());
        return std::move(*started);
      }();
      return server->name();
    }
  }
  return std::nullopt;
}

// The environment of one run: its own data folder, the given display and a
// sound server that is not there (so --check never waits for a real one).
Environment environmentFor(const TempFolder& data, Display display) {
  return {{"XDG_DATA_HOME", data.path.string()},
          {"DISPLAY", displayName(display)},
          {"PULSE_SERVER", "unix:/nonexistent/orvane-no-pulse"},
          {"HF_HOME", std::nullopt}};
}

struct Finished {
  std::string output;
  // An exit status read from a child lies between 0 and 255, so -1 cannot be mistaken for one.
  int exitStatus = -1;
};

Finished runToEnd(const std::string& binary, std::vector<std::string> arguments, Environment environment) {
  ChildProcess::Options options;
  options.argv = {binary};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = std::move(environment);
  options.captureStdout = true;
  auto child = ChildProcess::start(std::move(options));
  if (!child) throw std::runtime_error(child.error());
  Finished finished;
  // Output is drained before the exit is awaited: a child blocked on a full pipe would otherwise
  // never end. Each of the two waits has its own 30 seconds.
  auto output = child->readAll(30s);
  if (!output) throw std::runtime_error("orvane never closed its output");
  finished.output = *output;
  auto status = child->waitForExit(30s);
  if (!status) throw std::runtime_error("orvane never ended");
  // WEXITSTATUS has a meaning only for a child that exited by itself, so death by a signal is
  // sorted out first.
  if (!WIFEXITED(*status)) throw std::runtime_error("orvane ended by a signal");
  finished.exitStatus = WEXITSTATUS(*status);
  return finished;
}

TEST(LaunchOptions, CheckAnswersFromTheDisplayAndWinsOverBuildInfo) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    Display display;
    std::string output;
    int exitStatus;
  };
  // Exit status 0 goes with granted and 1 with NOT granted. The rows with --buildinfo put --check
  // on either side of it, so the result cannot depend on argument order.
  const std::vector<Case> cases = {
      {"granted", {"--check"}, Display::shared, "input access: granted\n", 0},
      {"no XTest", {"--check"}, Display::withoutXTest, "input access: NOT granted\n", 1},
      {"no display", {"--check"}, Display::none, "input access: NOT granted\n", 1},
      {"check before buildinfo", {"--check", "--buildinfo"}, Display::shared, "input access: granted\n", 0},
      {"check after buildinfo", {"--buildinfo", "x", "--check"}, Display::shared, "input access: granted\n", 0},
      {"check among others, no display", {"-x", "--check", "--verbose"}, Display::none,
       "input access: NOT granted\n", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so the models directory found below was made by this very run.
    TempFolder data;
    auto finished = runToEnd(ORVANE_BINARY, row.arguments, environmentFor(data, row.display));
    EXPECT_EQ(finished.output, row.output);
    EXPECT_EQ(finished.exitStatus, row.exitStatus);
    EXPECT_TRUE(fs::is_directory(data.path / "orvane" / "models"));
  }
}

TEST(LaunchOptions, BuildInfoPrintsTheFileBesideTheBinaryUnchanged) {
  const std::string generated = readFile(ORVANE_BUILD_INFO);
  // An empty string also covers an unreadable file. Stopping here matters because the rows below
  // build their expected output from these bytes.
  ASSERT_FALSE(generated.empty()) << "the build wrote no " << ORVANE_BUILD_INFO;
  ASSERT_NE(generated.find("\"version\""), std::string::npos);
  EXPECT_EQ(generated.find('\n'), std::string::npos) << "the build wrote more than one line: " << generated;

  TempFolder prefix;
  // A copy of the binary in a prefix of its own, and a link to the built one.
  fs::create_directories(prefix.path / "bin");
  fs::copy_file(ORVANE_BINARY, prefix.path / "bin" / "orvane");
  fs::create_directories(prefix.path / "links");
  // No build-info.json lies under this prefix while the link is run, so the generated text can
  // appear only if the lookup follows the link to the built binary.
  fs::create_symlink(ORVANE_BINARY, prefix.path / "links" / "orvane");
  const fs::path copiedInfo = prefix.path / "share" / "orvane" / "build-info.json";

  struct Case {
    std::string name;
    fs::path binary;
    std::optional<std::string> fileBytes;  // written beside the copy; none: no file
    std::string output;
  };
  const std::string threeLines = "{\n  \"name\": \"Orvane ✓\"\n}";
  // Readable bytes come out as they are with one newline added: "{}\n" becomes "{}\n\n". A missing
  // file or invalid UTF-8 gives "{}" instead. In the invalid row \xC3 opens a two-byte sequence,
  // but \x28 is no continuation byte.
  const std::vector<Case> cases = {
      {"the generated file", ORVANE_BINARY, std::nullopt, generated + "\n"},
      {"through a symbolic link", prefix.path / "links" / "orvane", std::nullopt, generated + "\n"},
      {"three lines", prefix.path / "bin" / "orvane", threeLines, threeLines + "\n"},
      {"a trailing newline is kept", prefix.path / "bin" / "orvane", "{}\n", "{}\n\n"},
      {"invalid UTF-8", prefix.path / "bin" / "orvane", std::string("{\"name\": \"\xC3\x28\"}"), "{}\n"},
      {"no file", prefix.path / "bin" / "orvane", std::nullopt, "{}\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    // The rows share this path. Without the removal, the "no file" row would find the invalid
    // bytes of the row before it and print the same "{}" for the wrong reason.
    fs::remove(copiedInfo, ignored);
    if (row.fileBytes) writeFile(copiedInfo, *row.fileBytes);
    TempFolder data;
    auto finished = runToEnd(row.binary.string(), {"--buildinfo"}, environmentFor(data, Display::none));
    EXPECT_EQ(finished.output, row.output);
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(data.path / "orvane" / "models"));
  }
}

TEST(LaunchOptions, AnUnknownArgumentStartsTheApplicationUntilItIsStopped) {
  TempFolder data;
  ChildProcess::Options options;
  options.argv = {ORVANE_BINARY, "--no-such-option"};
  options.environment = environmentFor(data, Display::shared);
  // A user of its own: no other instance holds its lock, and the welcome was seen.
  fs::create_directories(data.path / "run");
  // The XDG specification wants the runtime directory accessible to its owner alone.
  fs::permissions(data.path / "run", fs::perms::owner_all);
  writeFile(data.path / "config" / "brevik" / "orvane.conf", "[General]\ncom.brevik.orvane.hasOnboarded=true\n");
  options.environment.push_back({"HOME", data.path.string()});
  options.environment.push_back({"XDG_CONFIG_HOME", (data.path / "config").string()});
  options.environment.push_back({"XDG_CACHE_HOME", (data.path / "cache").string()});
  options.environment.push_back({"XDG_RUNTIME_DIR", (data.path / "run").string()});
  // The path names a socket that does not exist, which keeps the application off the session bus
  // of whoever runs the test.
  options.environment.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (data.path / "no-bus").string()});
  auto app = ChildProcess::start(options);
  ASSERT_TRUE(app) << app.error();

  // The models directory is the application's first step.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::is_directory(data.path / "orvane" / "models")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the models directory never appeared";
    // The 10 ms wait is also the pause between two looks at the folder, and it catches an early
    // exit at once instead of after 20 seconds.
    ASSERT_FALSE(app->waitForExit(10ms)) << "the application ended on its own";
  }

  // The same argument with --check ends; the application meanwhile stays.
  TempFolder checkData;
  auto check = runToEnd(ORVANE_BINARY, {"--no-such-option", "--check"}, environmentFor(checkData, Display::shared));
  EXPECT_EQ(check.output, "input access: granted\n");
  EXPECT_EQ(check.exitStatus, 0);
  // A zero timeout only polls: an empty result means the process is still running after the check
  // has finished beside it.
  ASSERT_FALSE(app->waitForExit(0ms)) << "the application ended on its own";

  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  auto status = app->waitForExit(20s);
  ASSERT_TRUE(status) << "the application ignored SIGTERM";
  // SIGTERM takes the path of Quit: the event loop ends and the status is 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace orvane
