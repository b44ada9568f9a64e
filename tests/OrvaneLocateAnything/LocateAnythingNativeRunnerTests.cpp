/*
 * Drives the native runner against the scripted detection library, covering opening, model
 * loading, inference, reply decoding, idle unloading and shutdown. Each test points an environment
 * variable at a build of that library, writes a JSON script as the model file, opens a runner on
 * it and calls detect. The test also holds its own handle on the library, so it reads the counters
 * the runner's calls change and can hold or release those calls. In most tests that handle is
 * declared first and so outlives the runners.
 */
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Models/GroundingModelCatalog.h"
#include "OrvanePlatform/Image/LibpngImageCodec.h"
#include "tests/OrvaneLocateAnything/LocateAnythingDouble.h"
#include "tests/support/LogCapture.h"
#include "tests/support/XvfbScreenshot.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Runner = LocateAnythingNativeRunner;
using Error = LocateAnythingNativeError;

std::vector<std::uint8_t> png(int width, int height) {
  RGBAImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 200);
  return *LibpngImageCodec().encode(image);
}

// The test's own handle on a double: its counters and switches.
class Double {
public:
  // Opens the library under the path the runner will use, so both share one loaded copy and its
  // counters. If dlopen fails, the function pointers stay null and the variable is not set, which
  // is why tests check loaded() first.
  explicit Double(const char* path) : path_(path) {
    ::chmod(path, 0755);
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    counters_ = reinterpret_cast<la_test_counters_fn>(dlsym(handle_, "la_test_counters"));
    release_ = reinterpret_cast<la_test_release_fn>(dlsym(handle_, "la_test_release"));
    wait_ = reinterpret_cast<la_test_wait_fn>(dlsym(handle_, "la_test_wait"));
    // The counters are globals of the library, so a copy still loaded from earlier would bring its
    // old values along.
    reinterpret_cast<la_test_reset_fn>(dlsym(handle_, "la_test_reset"))();
    setenv("ORVANE_LOCATEANYTHING_DYLIB", path, 1);
  }
  ~Double() {
    // The handle is null if a test has already closed it; closing it twice would drop a reference
    // that belongs to someone else.
    if (handle_ != nullptr) dlclose(handle_);
    // Counters start again with the next test's handle.
    unsetenv("ORVANE_LOCATEANYTHING_DYLIB");
  }
  bool loaded() const { return handle_ != nullptr; }
  la_test_counters_t counters() const {
    la_test_counters_t c{};
    counters_(&c);
    return c;
  }
  void release() const { release_(); }
  // Ten seconds is only the limit for a failing test; the wait ends as soon as the counter gets
  // there.
  bool waitFor(const char* counter, int atLeast) const { return wait_(counter, atLeast, 10000) == 1; }
  // Drops the test's handle; true when nothing else keeps the library loaded.
  bool closeAndCheckUnloaded() {
    // After this, counters(), release() and waitFor() must not be called, as their pointers lead
    // into a library that may be gone. isLoaded() needs only the path.
    dlclose(handle_);
    handle_ = nullptr;
    return !isLoaded();
  }
  // The same, giving another thread up to ten seconds to close its handle.
  bool closeAndWaitUntilUnloaded() {
    dlclose(handle_);
    handle_ = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isLoaded()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  bool isLoaded() const {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle adds a
    // reference. It has to be closed again, or the check itself would keep the library in memory.
    void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) dlclose(still);
    return still != nullptr;
  }

private:
  std::string path_;
  void* handle_ = nullptr;
  la_test_counters_fn counters_ = nullptr;
  la_test_release_fn release_ = nullptr;
  la_test_wait_fn wait_ = nullptr;
};

class ScriptFolder {
public:
  ScriptFolder() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvane-la-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScriptFolder() { fs::remove_all(path_); }
  // The library reads the script at the first detect, not when the runner is opened. Runners that
  // live side by side with different scripts therefore need different names.
  fs::path write(const nlohmann::json& script, const std::string& name = "model.json") const {
    const fs::path file = path_ / name;
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before its path is returned.
    std::ofstream(file) << script.dump();
    return file;
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// A failed open is recorded as a test failure and gives null, so the caller must check before
// using the runner.
std::shared_ptr<Runner> openRunner(const fs::path& model, Runner::Options options = {}) {
  auto runner = Runner::open(model, options);
  EXPECT_TRUE(runner) << (runner ? "" : runner.error().description());
  return runner ? *runner : nullptr;
}

// The additional braces make "replies" an array holding one object. The box spans half of a 1512 x
// 1008 frame each way.
const nlohmann::json kOKReply = {
    {"replies", {{{"match", "OK"}, {"reply", R"({"detections":[{"label":"OK","box":[0,0,756,504]}]})"}}}}};

TEST(LocateAnythingNativeRunner, DetectsOnAnXvfbScreenshot) {
  Double lib(ORVANE_LA_DOUBLE);
  ASSERT_TRUE(lib.loaded());
  const auto screenshot = test::xvfbRootScreenshotPNG(3024, 1964);
  ASSERT_TRUE(screenshot) << screenshot.error();
  ScriptFolder folder;
  test::LogCapture log;
  auto runner = openRunner(folder.write(kOKReply));
  ASSERT_TRUE(runner);
  // Prepared 1512 × 982, frame 1512 × 1008: the box is the top-left quarter.
  const auto found = runner->detect(*screenshot, LocateAnythingRequest::phraseAll("OK"), {});
  ASSERT_TRUE(found) << found.error().description();
  ASSERT_EQ(found->size(), 1u);
  // Results are in thousandths of the frame: 756 / 1512 and 504 / 1008 both become 500.
  EXPECT_EQ((*found)[0], (LocateAnythingDetection{"OK", {{0, 0}, {500, 500}}}));
  EXPECT_EQ(log.count(std::string("LocateAnything native library opened: ") + ORVANE_LA_DOUBLE), 1u);
  // The size the library received, echoed in the label.
  auto echo = openRunner(folder.write({{"defaultReply", R"({"detections":[{"label":"{{size}}","box":[0,0,1,1]}]})"}}, "echo.json"));
  // The library reads these sizes from the PNG it was handed, so they show what was really sent:
  // 3024 is halved, 1601 is just over the threshold and 1600 goes through as it is.
  EXPECT_EQ(echo->detect(*screenshot, "x", {})->at(0).label, "1512x982");
  EXPECT_EQ(echo->detect(png(1601, 900), "x", {})->at(0).label, "801x450");
  EXPECT_EQ(echo->detect(png(1600, 900), "x", {})->at(0).label, "1600x900");
  const auto c = lib.counters();
  // Every reply has to go back to the library that allocated it. One call on the first runner and
  // three on the echo runner make 4.
  EXPECT_EQ(c.freeStrings, c.locates);
  EXPECT_EQ(c.freeStrings, 4);
}

TEST(LocateAnythingNativeRunner, LibraryErrors) {
  ScriptFolder folder;
  const fs::path model = folder.write(kOKReply);
  {
    Double lib(ORVANE_LA_DOUBLE_ABI2);
    const auto runner = Runner::open(model, {});
    ASSERT_FALSE(runner);
    EXPECT_EQ(runner.error().description(), "LocateAnything native ABI mismatch: 2");
    // A refused library must be closed again by the failed open; otherwise it would stay loaded
    // once the test's own handle is gone.
    EXPECT_TRUE(lib.closeAndCheckUnloaded());
  }
  {
    Double lib(ORVANE_LA_DOUBLE_NO_FREE_STRING);
    EXPECT_EQ(Runner::open(model, {}).error(), Error::symbolMissing("la_capi_free_string"));
    EXPECT_EQ(Error::symbolMissing("la_capi_free_string").description(),
              "LocateAnything native symbol missing: la_capi_free_string");
  }
  {
    // With no variable set, the runner searches by itself and is expected to find nothing.
    unsetenv("ORVANE_LOCATEANYTHING_DYLIB");
    EXPECT_EQ(Runner::open(model, {}).error().description(), "LocateAnything native library was not found");
    // A variable naming a missing file does not fall through to another candidate.
    setenv("ORVANE_LOCATEANYTHING_DYLIB", (folder.path() / "missing.so").c_str(), 1);
    EXPECT_EQ(Runner::open(model, {}).error(), Error::libraryNotFound());
    setenv("ORVANE_LOCATEANYTHING_DYLIB", "relative/liblocate_anything.so", 1);
    const auto relative = Runner::open(model, {});
    EXPECT_EQ(relative.error().code, Error::Code::loadFailed);
    EXPECT_NE(relative.error().detail.find("absolute path"), std::string::npos);
    // A copy that group members could rewrite is refused.
    const fs::path copy = folder.path() / "liblocate_anything.so";
    // The copy lets the mode be changed without touching the shared build that other tests load.
    fs::copy_file(ORVANE_LA_DOUBLE, copy);
    ::chmod(copy.c_str(), 0775);
    setenv("ORVANE_LOCATEANYTHING_DYLIB", copy.c_str(), 1);
    const auto writable = Runner::open(model, {});
    EXPECT_EQ(writable.error().code, Error::Code::loadFailed);
    EXPECT_NE(writable.error().detail.find("writable by group or others"), std::string::npos);
    // A file that is no library.
    const fs::path bogus = folder.write({{"x", 1}}, "bogus.so");
    ::chmod(bogus.c_str(), 0644);
    // Mode 0644 passes the check on group and other writers, so the failure comes from loading the
    // file.
    setenv("ORVANE_LOCATEANYTHING_DYLIB", bogus.c_str(), 1);
    EXPECT_EQ(Runner::open(model, {}).error().code, Error::Code::loadFailed);
    unsetenv("ORVANE_LOCATEANYTHING_DYLIB");
  }
}

TEST(LocateAnythingNativeRunner, RequestErrors) {
  ScriptFolder folder;
  const auto image = png(64, 64);
  {
    Double lib(ORVANE_LA_DOUBLE);
    // A load failing without a message; the next request loads again.
    auto runner = openRunner(folder.write({{"failLoad", true}}));
    EXPECT_EQ(runner->detect(image, "x", {}).error().description(),
              "LocateAnything model load failed: unknown native error");
    EXPECT_EQ(runner->detect(image, "x", {}).error(), Error::loadFailed("unknown native error"));
    auto withMessage = openRunner(folder.write({{"failLoad", true}, {"failLoadMessage", "bad magic"}}, "m.json"));
    EXPECT_EQ(withMessage->detect(image, "x", {}).error(), Error::loadFailed("bad magic"));
    // Three loads have failed by now, but the counter rises only when a context is made.
    EXPECT_EQ(lib.counters().loads, 0);
    auto failing = openRunner(folder.write({{"failLocate", true}}, "f.json"));
    EXPECT_EQ(failing->detect(image, "x", {}).error().description(),
              "LocateAnything inference failed: locate failed (scripted)");
    // The context stays loaded after a failed locate.
    EXPECT_EQ(failing->detect(image, "x", {}).error().code, Error::Code::inferenceFailed);
    EXPECT_EQ(lib.counters().loads, 1);
    const std::string notJSON = "I found: OK at the top";
    auto prose = openRunner(folder.write({{"defaultReply", notJSON}}, "p.json"));
    EXPECT_EQ(prose->detect(image, "x", {}).error().description(),
              "LocateAnything returned malformed output: " + notJSON);
    auto nothing = openRunner(folder.write({{"defaultReply", "{}"}}, "n.json"));
    EXPECT_EQ(nothing->detect(image, "x", {}).error(), Error::malformedOutput("{}"));
    // Picture faults are reported as inference failures, with the image code's own message as the
    // detail.
    EXPECT_EQ(nothing->detect({}, "x", {}).error(), Error::inferenceFailed("empty image buffer"));
    const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'};
    EXPECT_EQ(nothing->detect(text, "x", {}).error(), Error::inferenceFailed("could not decode image buffer"));
  }
  {
    Double lib(ORVANE_LA_DOUBLE_LOCATE_NULL);
    auto runner = openRunner(folder.write(kOKReply, "k.json"));
    EXPECT_EQ(runner->detect(image, "OK", {}).error(),
              Error::inferenceFailed("locate is not available in this build"));
  }
}

// Decodes replies directly, without a library or a model.
TEST(LocateAnythingNativeRunner, ReplyDecoding) {
  const Size frame{1512, 1008};
  using D = LocateAnythingDetection;
  struct Row {
    std::string reply;
    std::vector<D> expected;
  };
  // Swapped corners are put in order, and values outside the frame are clamped: -10 becomes 0,
  // 3000 becomes 1000, and 504 of 1008 becomes 500. Numbers after the fourth are ignored, a box
  // with fewer than four drops that detection alone, and a box of zero size is kept.
  const Row rows[] = {
      {R"({"detections":[{"label":"a","box":[0,0,1512,1008]}]})", {D{"a", {{0, 0}, {1000, 1000}}}}},
      {R"({"detections":[{"label":"a","box":[1512,1008,0,0]}]})", {D{"a", {{0, 0}, {1000, 1000}}}}},
      {R"({"detections":[{"box":[-10,0,3000,504,7,8]}]})", {D{std::nullopt, {{0, 0}, {1000, 500}}}}},
      {R"({"detections":[{"label":null,"box":[1,2,3]},{"label":"b","box":[0,0,0,0]}],"extra":1})",
       {D{"b", {{0, 0}, {0, 0}}}}},
      {R"({"detections":[]})", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(Runner::parseReply(row.reply, frame), row.expected) << row.reply;
  // A box that is not a list spoils the whole reply, unlike a list that is too short.
  EXPECT_EQ(Runner::parseReply(R"({"detections":[{"box":"0,0,1,1"}]})", frame).error().code,
            Error::Code::malformedOutput);
  // An axis of zero length leaves the value as it is.
  EXPECT_EQ(Runner::parseReply(R"({"detections":[{"box":[5,6,7,8]}]})", {0, 0})->at(0).box, (Rect{{5, 6}, {2, 2}}));
}

TEST(LocateAnythingNativeRunner, IdleSweep) {
  Double lib(ORVANE_LA_DOUBLE);
  ScriptFolder folder;
  const auto image = png(64, 64);
  auto runner = openRunner(folder.write({{"holdLocate", true}}));
  ModelLifecyclePolicy policy;
  policy.idleUnloadAfter = 60;
  // The sweep takes the current time as an argument, so a time one hour ahead exceeds the
  // 60-second limit without any sleeping.
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
  // While a request holds the lock, a sweep does nothing.
  std::jthread request([&] { EXPECT_TRUE(runner->detect(image, "x", {})); });
  // Without this wait the sweep could run before a context exists, and the zero frees below would
  // prove nothing.
  ASSERT_TRUE(lib.waitFor("inFlight", 1));
  runner->unloadIdleContext(policy, later);
  EXPECT_EQ(lib.counters().frees, 0);
  // The release stays in force, so the last detect of this test is not held although its script
  // still asks for it.
  lib.release();
  request.join();
  // Not idle long enough yet, then long enough.
  runner->unloadIdleContext(policy, std::chrono::system_clock::now());
  EXPECT_EQ(lib.counters().frees, 0);
  runner->unloadIdleContext(policy, later);
  EXPECT_EQ(lib.counters().frees, 1);
  // The context is already gone, so a repeated sweep must not free it a second time.
  runner->unloadIdleContext(policy, later);
  EXPECT_EQ(lib.counters().frees, 1);
  // The next request loads again.
  EXPECT_TRUE(runner->detect(image, "x", {}));
  EXPECT_EQ(lib.counters().loads, 2);
}

TEST(LocateAnythingNativeRunner, TwoRunnersHoldOneContextEach) {
  Double lib(ORVANE_LA_DOUBLE);
  ScriptFolder folder;
  const auto image = png(64, 64);
  const fs::path model = folder.write({{"holdLocate", true}, {"defaultReply", R"({"detections":[]})"}});
  auto first = openRunner(model);
  auto second = openRunner(model);
  std::jthread a([&] { EXPECT_TRUE(first->detect(image, "x", {})); });
  std::jthread b([&] { EXPECT_TRUE(second->detect(image, "x", {})); });
  // Both calls are in flight at once, on two contexts.
  ASSERT_TRUE(lib.waitFor("inFlight", 2));
  lib.release();
  a.join();
  b.join();
  // Calls on one runner wait for each other.
  std::jthread c([&] { EXPECT_TRUE(first->detect(image, "x", {})); });
  std::jthread d([&] { EXPECT_TRUE(first->detect(image, "x", {})); });
  c.join();
  d.join();
  const auto counters = lib.counters();
  // Each runner loaded once and kept its context for the second round. maxInFlight counts per
  // context, so it stays 1 although two calls ran together.
  EXPECT_EQ(counters.loads, 2);
  EXPECT_EQ(counters.maxInFlight, 1);
  EXPECT_EQ(counters.locates, 4);
  EXPECT_EQ(counters.freeStrings, 4);
}

TEST(LocateAnythingNativeRunner, ReleasedDuringARequest) {
  Double lib(ORVANE_LA_DOUBLE);
  ScriptFolder folder;
  const auto image = png(64, 64);
  auto runner = openRunner(folder.write({{"holdLocate", true}}));
  std::stop_source stop;
  std::jthread request([&] {
    // The caller stops waiting; the native call goes on.
    EXPECT_EQ(runner->detect(image, "x", stop.get_token()).error(), Error::inferenceFailed("cancelled"));
  });
  // The call must be inside the library before the stop is requested; an earlier stop could end
  // the request without any native call to outlive it.
  ASSERT_TRUE(lib.waitFor("inFlight", 1));
  stop.request_stop();
  request.join();
  // Drops the test's only reference while the native call is still held, so the context must stay
  // alive for that call.
  runner.reset();
  EXPECT_EQ(lib.counters().frees, 0);
  lib.release();
  // The call completes, then the context is freed and the library closed.
  ASSERT_TRUE(lib.waitFor("frees", 1));
  // The reply is returned before the context is freed, so once the free is seen this count is
  // already 1.
  EXPECT_EQ(lib.counters().freeStrings, 1);
  // The library is closed just after the free, on the request's thread.
  EXPECT_TRUE(lib.closeAndWaitUntilUnloaded());
}

TEST(LocateAnythingNativeRunner, Make) {
  Double lib(ORVANE_LA_DOUBLE);
  ScriptFolder folder;
  EXPECT_EQ(Runner::make("no-such-model", LocateAnythingDecodeMode::hybrid, folder.path()).error().description(),
            "LocateAnything model is not downloaded: no-such-model");
  const std::string id(GroundingModelCatalog::defaultLocateAnythingModel);
  EXPECT_EQ(Runner::make(id, LocateAnythingDecodeMode::hybrid, folder.path()).error(), Error::modelUnavailable(id));
  // A sparse file of the catalogue's size counts as downloaded.
  const auto file = GroundingModelCatalog::localModelURL(id, folder.path());
  ASSERT_TRUE(file);
  fs::create_directories(file->parent_path());
  // Creates an empty file first, because resize_file needs an existing one. The new length takes
  // no real disk space where the file system supports sparse files.
  std::ofstream(*file).close();
  fs::resize_file(*file, static_cast<std::uintmax_t>(GroundingModelCatalog::spec(id)->approxBytes));
  // The file holds nothing but zero bytes, yet make succeeds: it goes by presence and size and
  // does not load the model.
  const auto runner = Runner::make(id, LocateAnythingDecodeMode::fast, folder.path());
  ASSERT_TRUE(runner) << runner.error().description();
  EXPECT_EQ(locateAnythingDecodeModeFromRawValue(2), LocateAnythingDecodeMode::fast);
  EXPECT_EQ(locateAnythingDecodeModeFromRawValue(3), std::nullopt);
}

}  // namespace
}  // namespace orvane
