/*
 * Tests model downloads against a small HTTP server on this machine that plays the model hub. A
 * client first asks for a repository's listing, then fetches the matching files; the results are
 * checked in a scratch folder through blobs, snapshot links, the ref file and the rules that
 * decide whether a model counts as downloaded. The server can hold a transfer halfway or cut it
 * off, which makes the unfinished states observable. Server handlers run on other threads, so one
 * lock guards the shared state and a condition variable links them to the test.
 */
#include "OrvaneMLX/HubClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "OrvaneKit/Models/DiskProbe.h"
#include "OrvaneKit/Models/ModelDiskLocator.h"
#include "tests/OrvaneMLX/MLXTestRig.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace orvane {
namespace {

using test::LoopbackHTTPServer;
using test::ScratchFolder;
namespace fs = std::filesystem;

// Forty characters, as in a Git commit id. The listing reports it as the revision, and serve
// answers only file requests that use it.
constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";

// A loopback hub serving one repository: its listing and the files' bytes.
// Counts the transfers running at once; a file can be slowed (held after
// its first half until released) or cut short.
class LoopbackHub {
public:
  explicit LoopbackHub(std::string repo) : repo_(std::move(repo)) {
    // Handlers block while they wait for company or a release, so the pool has to be larger than
    // the eight transfers expected. Otherwise the server, not the client, would set the width.
    http.server().new_task_queue = [] { return new httplib::ThreadPool(24); };
    // The revision in the path is not looked at: whichever one is asked for, the answer names the
    // same commit.
    http.server().Get(R"(/api/models/([^/]+)/([^/]+)/revision/([^/]+))", [this](const httplib::Request& req,
                                                                               httplib::Response& res) {
      ++listings;
      if (req.matches[1].str() + "/" + req.matches[2].str() != repo_) {
        res.status = 404;
        return;
      }
      nlohmann::json siblings = nlohmann::json::array();
      std::lock_guard guard(lock_);
      for (const auto& name : listed) siblings.push_back({{"rfilename", name}});
      res.set_content(nlohmann::json{{"sha", commit}, {"siblings", siblings}}.dump(), "application/json");
    });
    http.server().Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))", [this](const httplib::Request& req,
                                                                      httplib::Response& res) { serve(req, res); });
  }

  void add(const std::string& name, std::string content) {
    std::lock_guard guard(lock_);
    listed.push_back(name);
    files[name] = std::move(content);
  }
  // Announces a name without any content behind it, for names the client should refuse before
  // asking for them.
  void list(const std::string& name) {
    std::lock_guard guard(lock_);
    listed.push_back(name);
  }
  // Until `total` transfers have begun, each waits for `width` to run at
  // once (so the client's real width shows), 5 s at most.
  void expectWidth(int width, int total) {
    std::lock_guard guard(lock_);
    width_ = width;
    total_ = total;
  }
  void slow(const std::string& name) {
    std::lock_guard guard(lock_);
    slowed_ = name;
  }
  void release() {
    {
      std::lock_guard guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool waitUntilHalfSent() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return halfSent_; });
  }
  void cutShort(const std::string& name) {
    std::lock_guard guard(lock_);
    cut_ = name;
  }
  std::vector<std::string> requested() {
    std::lock_guard guard(lock_);
    return requested_;
  }

  LoopbackHTTPServer http;
  std::atomic<int> listings{0};
  std::atomic<int> maxInFlight{0};

private:
  // Answers one file request. The part under the lock records and counts it; the body is sent
  // after the lock is dropped, so transfers don't block each other.
  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[4].str();
    std::string content;
    bool slowed = false;
    bool cut = false;
    {
      std::unique_lock guard(lock_);
      // Recorded before the checks, so a request that ends in 404 shows up in requested() too.
      requested_.push_back(name);
      auto found = files.find(name);
      if (req.matches[1].str() + "/" + req.matches[2].str() != repo_ || req.matches[3].str() != commit ||
          found == files.end()) {
        res.status = 404;
        return;
      }
      content = found->second;
      slowed = name == slowed_;
      cut = name == cut_;
      ++inFlight_;
      ++started_;
      maxInFlight = std::max(maxInFlight.load(), inFlight_);
      changed_.notify_all();
      // The number started is the second way out. With 13 files, once the thirteenth has begun,
      // the last ones can no longer gather eight and go on instead of waiting out the five
      // seconds.
      changed_.wait_for(guard, std::chrono::seconds(5), [&] { return inFlight_ >= width_ || started_ >= total_; });
      --inFlight_;
    }
    // Made from the name, so repeated requests for one file get the same tag.
    res.set_header("ETag", "\"" + std::to_string(std::hash<std::string>{}(name)) + "\"");
    if (!slowed && !cut) {
      res.set_content(content, "application/octet-stream");
      return;
    }
    // The full length is announced first, so a body that stops early is recognisably short. For
    // 4000 bytes the first call sends 2000; the next starts at offset 2000 and either waits and
    // sends the rest or gives up. The content is captured by value because this runs after serve
    // has returned.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [this, content, slowed](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t half = content.size() / 2;
                               if (offset < half) {
                                 sink.write(content.data(), half);
                                 return true;
                               }
                               if (!slowed) return false;  // cut: the connection closes early
                               std::unique_lock guard(lock_);
                               halfSent_ = true;
                               changed_.notify_all();
                               // The limit lets the server finish even if a test fails before it
                               // calls release().
                               changed_.wait_for(guard, std::chrono::seconds(10), [&] { return released_; });
                               // Unlocked before writing, so a slow connection doesn't keep the
                               // lock from other handlers or the test.
                               guard.unlock();
                               sink.write(content.data() + half, content.size() - half);
                               return true;
                             });
  }

  std::string repo_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> listed;
  std::map<std::string, std::string> files;
  std::vector<std::string> requested_;
  int inFlight_ = 0;
  int started_ = 0;
  int width_ = 0;
  int total_ = 0;
  std::string slowed_, cut_;
  bool released_ = false;
  bool halfSent_ = false;
};

TEST(HubClient, RepositoryIDsAndFileNames) {
  for (const char* id : {"owner/name", "mlx-community/LFM2-VL-450M-8bit", "a.b/c_d"}) {
    EXPECT_TRUE(HubClient::isRepositoryID(id)) << id;
  }
  for (const char* id : {"", "name", "a/b/c", "/b", "a/", "../b", "a/..", "a b/c", "a/b\n", "a\\b/c"}) {
    EXPECT_FALSE(HubClient::isRepositoryID(id)) << id;
  }
  EXPECT_EQ(HubClient::folderName("mlx-community/LFM2-VL-450M-8bit"), "models--mlx-community--LFM2-VL-450M-8bit");
  for (const char* name : {"model.gguf", "sub/dir/model.gguf"}) EXPECT_TRUE(HubClient::isSafeFileName(name)) << name;
  // Strings rather than char pointers, because the name with an embedded zero byte would otherwise
  // end after its first letter.
  for (const std::string& name : std::vector<std::string>{"", "/abs.gguf", "../x.gguf", "a/../../x", "a\\b.gguf", std::string("a\0b", 3), "dir/"}) {
    EXPECT_FALSE(HubClient::isSafeFileName(name)) << name;
  }
}

TEST(HubClient, FetchesMatchingFilesIntoTheTargetFolderEightAtATime) {
  ScratchFolder scratch;
  LoopbackHub hub("LiquidAI/LFM2-VL-450M-GGUF");
  std::int64_t total = 0;
  for (int i = 0; i < 12; ++i) {
    // Sizes run from 1000 to 1011 and each file has its own letter, so a mixed-up or missing file
    // changes a size or the total.
    const std::string content(1000 + i, static_cast<char>('a' + i));
    total += static_cast<std::int64_t>(content.size());
    hub.add(fmt::format("part-{:02d}.gguf", i), content);
  }
  hub.add("README.md", "not wanted");
  hub.add("sub/inner.gguf", "nested");
  total += 6;
  // Twelve parts and the nested file make 13; README.md doesn't match the pattern and is never
  // fetched.
  hub.expectWidth(8, 13);
  ASSERT_TRUE(hub.http.start());

  HubBridge bridge(HubClient(scratch.root(), hub.http.baseURL() + "/"));
  std::vector<VLMProgress> reports;
  // The files come from the first repository but are stored under the second one's folder name,
  // which is where the catalogue looks.
  auto snapshot = bridge.download("LiquidAI/LFM2-VL-450M-GGUF", "mlx-community/LFM2-VL-450M-8bit", std::nullopt,
                                  {"*.gguf"}, true, [&](const VLMProgress& p) { reports.push_back(p); }, {});
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(hub.maxInFlight.load(), 8);
  const fs::path repo = scratch / "hub/models--mlx-community--LFM2-VL-450M-8bit";
  EXPECT_EQ(*snapshot, repo / "snapshots" / commit);
  EXPECT_FALSE(fs::exists(scratch / "hub/models--LiquidAI--LFM2-VL-450M-GGUF"));
  EXPECT_FALSE(fs::exists(*snapshot / "README.md"));
  EXPECT_EQ(test::readBytes(*snapshot / "sub/inner.gguf"), (std::vector<std::uint8_t>{'n', 'e', 's', 't', 'e', 'd'}));
  EXPECT_TRUE(fs::is_symlink(*snapshot / "part-03.gguf"));
  EXPECT_EQ(fs::file_size(*snapshot / "part-03.gguf"), 1003u);
  EXPECT_EQ(test::readBytes(repo / "refs/main"), std::vector<std::uint8_t>(commit, commit + 40));
  // One report arrives for each finished file, so the last one stands at 13 of 13.
  ASSERT_EQ(reports.size(), 13u);
  EXPECT_DOUBLE_EQ(reports.back().fraction, 1.0);
  EXPECT_EQ(reports.back().completedUnits, 13);

  // The disk rule finds the model under its catalogue id and counts each
  // blob once (the links are not files), plus the 40-byte ref.
  total += 40;
  EXPECT_EQ(ModelDiskLocator::sizeBytes("LFM2-VL-450M-8bit", scratch.root()), total);
  // At least half of the expected size must be present. The total is 12066 + 6 + 40 = 12112 bytes,
  // so 24224 expected is just met, while 24226 would need 12113.
  EXPECT_TRUE(DiskProbe::isDownloaded("LFM2-VL-450M-8bit", total * 2, scratch.root()));
  EXPECT_FALSE(DiskProbe::isDownloaded("LFM2-VL-450M-8bit", total * 2 + 2, scratch.root()));

  // A second snapshot finds everything in place and fetches nothing.
  const auto before = hub.requested().size();
  ASSERT_TRUE(bridge.download("LiquidAI/LFM2-VL-450M-GGUF", "mlx-community/LFM2-VL-450M-8bit", "main", {"*.gguf"},
                              false, nullptr, {}));
  EXPECT_EQ(hub.requested().size(), before);
}

TEST(HubClient, ADownloadInProgressIsIncompleteAndUnavailable) {
  test::MLXRig rig;
  LoopbackHub hub("org/src");
  hub.add("model.gguf", std::string(4000, 'm'));
  hub.slow("model.gguf");
  ASSERT_TRUE(hub.http.start());
  auto transport = rig.make("org/model", false, 0);
  HubBridge bridge(HubClient(rig.models(), hub.http.baseURL()));

  // Runs on another thread because the download blocks until release() is called further down.
  auto download = std::async(std::launch::async, [&] {
    return bridge.download("org/src", "org/model", std::nullopt, {"*.gguf"}, false, nullptr, {});
  });
  ASSERT_TRUE(hub.waitUntilHalfSent());
  const fs::path blobs = rig.models() / "hub/models--org--model/blobs";
  // The server having sent half doesn't mean the client has written it yet, so the folder is
  // polled.
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& entry : fs::directory_iterator(blobs)) {
      if (entry.path().extension() == ".incomplete") return true;
    }
    return false;
  }));
  EXPECT_FALSE(transport->isAvailable({}));
  hub.release();
  ASSERT_TRUE(download.get());
  EXPECT_TRUE(transport->isAvailable({}));
}

TEST(HubClient, ATruncatedFileIsNeverRenamed) {
  ScratchFolder scratch;
  LoopbackHub hub("org/src");
  hub.add("model.gguf", std::string(4000, 'm'));
  hub.cutShort("model.gguf");
  ASSERT_TRUE(hub.http.start());
  HubBridge bridge(HubClient(scratch.root(), hub.http.baseURL()));
  auto result = bridge.download("org/src", "org/model", std::nullopt, {"*"}, false, nullptr, {});
  ASSERT_FALSE(result);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch / "hub/models--org--model/blobs")) {
    names.push_back(entry.path().extension().string());
  }
  // The comparison is exact: the partial file is the only thing left, with no finished blob beside
  // it.
  EXPECT_EQ(names, std::vector<std::string>{".incomplete"});
  EXPECT_FALSE(fs::exists(scratch / "hub/models--org--model/snapshots" / commit / "model.gguf"));
  // Even an expected size of 0 must not let the partial file pass as a model.
  EXPECT_FALSE(DiskProbe::isDownloaded("model", 0, scratch.root()));
}

TEST(HubClient, BadIDsAndHostileNamesWriteNothing) {
  ScratchFolder scratch;
  // No hub is started for this address, yet the error names the id, so ids are checked before any
  // connection.
  HubBridge offline(HubClient(scratch.root(), "http://127.0.0.1:9"));
  for (const char* id : {"notarepo", "a/b/c", "../x"}) {
    auto result = offline.download(id, "org/model", std::nullopt, {"*"}, false, nullptr, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, std::string("invalid repository id: ") + id);
    // The target id is checked like the source id, since it becomes a folder name.
    EXPECT_EQ(offline.download("org/src", id, std::nullopt, {"*"}, false, nullptr, {}).error().message,
              std::string("invalid repository id: ") + id);
  }

  for (const char* hostile : {"../../evil.gguf", "/tmp/abs.gguf", "a\\b.gguf", "ok/../../../evil.gguf"}) {
    LoopbackHub hub("org/src");
    hub.add("good.gguf", "fine");
    hub.list(hostile);
    ASSERT_TRUE(hub.http.start());
    // The client's root lies one level below the scratch folder, so a file that climbed out would
    // still land where the test can look for it.
    HubBridge bridge(HubClient(scratch.root() / "models", hub.http.baseURL()));
    auto result = bridge.download("org/src", "org/model", std::nullopt, {"*"}, false, nullptr, {});
    ASSERT_FALSE(result) << hostile;
    EXPECT_NE(result.error().message.find("refusing the file name"), std::string::npos) << hostile;
    // One bad name refuses the whole listing: not even good.gguf is requested.
    EXPECT_TRUE(hub.requested().empty()) << hostile;
    EXPECT_FALSE(fs::exists(scratch / "evil.gguf"));
    EXPECT_FALSE(fs::exists(scratch / "models/hub/evil.gguf"));
  }
  LoopbackHub missing("org/src");
  ASSERT_TRUE(missing.http.start());
  HubBridge bridge(HubClient(scratch.root(), missing.http.baseURL()));
  EXPECT_EQ(bridge.listFiles("org/other", std::nullopt, {}).error().message, "model hub: repository org/other not found");
  // Plain http is for this machine only.
  HubBridge remote(HubClient(scratch.root(), "http://example.com"));
  EXPECT_FALSE(remote.listFiles("org/src", std::nullopt, {}));
}

}  // namespace
}  // namespace orvane
