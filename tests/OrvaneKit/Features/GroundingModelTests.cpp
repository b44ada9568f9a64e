/*
 * Checks the grounding model catalogue, then the downloader that turns one of its rows into a file
 * under a models folder. The download tests share a fixture: SetUp registers routes on a loopback
 * server and starts it, specFor aims a catalogue row at one route, prepare fetches it, and the
 * test compares the folder and the server's request log with what should be there. A model counts
 * as present from half its expected size, so with the fixture's 65,536-byte file the limit is
 * 32,768 bytes, and several cases sit deliberately on one side of it.
 */
#include "OrvaneKit/Features/GroundingModelDownloader.h"
#include "OrvaneKit/Models/GroundingModelCatalog.h"

#include "ModelsTreeFixture.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::ModelsTree;
using test::ScopedEnv;
using C = GroundingModelCatalog;

// --- catalogue ----------------------------------------------------------------

TEST(GroundingModelCatalog, KnownRows) {
  const auto& rows = C::known();
  // The size check is fatal because the rows are indexed right after it.
  ASSERT_EQ(rows.size(), 4u);
  // The expected URLs are built from the endpoint reported at run time, so no host name is fixed
  // in the comparison.
  const std::string hub = C::hubEndpoint();

  EXPECT_EQ(rows[0], GroundingModelSpec::make(std::string(C::locateAnythingCppQ8), "brevik/locate-anything.cpp-gguf",
                                              "locate-anything-q8_0.gguf", "LocateAnything 3B GGUF (q8_0)",
                                              6'300'000'000, true, BackendCategory::native, "locate-anything-q8_0",
                                              hub + "/brevik/locate-anything.cpp-gguf/resolve/main/"
                                                    "locate-anything-q8_0.gguf"));
  EXPECT_EQ(rows[1], GroundingModelSpec::make(std::string(C::locateAnythingCppQ4), "brevik/locate-anything.cpp-gguf",
                                              "locate-anything-q4_k.gguf", "LocateAnything 3B GGUF (q4_k)",
                                              4'700'000'000, true, BackendCategory::native, "locate-anything-q4_k",
                                              hub + "/brevik/locate-anything.cpp-gguf/resolve/main/"
                                                    "locate-anything-q4_k.gguf"));
  // An MLX row names a whole repository, not one file, so it has no file name, disk key or
  // download URL. Its first argument is also absent, and the id then falls back to the repository
  // id, which is checked below.
  EXPECT_EQ(rows[2], GroundingModelSpec::make(std::nullopt, "mlx-community/LocateAnything-3B-8bit", std::nullopt,
                                              "LocateAnything 3B (8-bit)", 4'140'000'000, false,
                                              BackendCategory::mlx, std::nullopt, std::nullopt));
  EXPECT_EQ(rows[3], GroundingModelSpec::make(std::nullopt, "mlx-community/LocateAnything-3B-4bit", std::nullopt,
                                              "LocateAnything 3B (4-bit)", 2'960'000'000, false,
                                              BackendCategory::mlx, std::nullopt, std::nullopt));
  EXPECT_EQ(rows[2].id, "mlx-community/LocateAnything-3B-8bit");
  EXPECT_EQ(C::defaultLocateAnythingModel, C::locateAnythingCppQ8);
  EXPECT_EQ(C::locateAnythingCppQ4, "brevik/locate-anything.cpp-gguf:locate-anything-q4_k.gguf");

  // Only rows with runtimeSupported set are kept, in catalogue order, so the two MLX rows drop out
  // and indexes 0 and 1 still match.
  const auto supported = C::supported();
  ASSERT_EQ(supported.size(), 2u);
  EXPECT_EQ(supported[0], rows[0]);
  EXPECT_EQ(supported[1], rows[1]);
}

TEST(GroundingModelCatalog, Lookups) {
  // Two rows share this repository, so the bare repository id is ambiguous. It resolves to the q8
  // row, which is also the default model, while the id with a file name after the colon picks an
  // exact row.
  EXPECT_EQ(C::spec(C::locateAnythingCppRepo)->id, C::locateAnythingCppQ8);
  EXPECT_EQ(C::spec(C::locateAnythingCppQ4)->displayName, "LocateAnything 3B GGUF (q4_k)");
  EXPECT_EQ(C::spec("mlx-community/LocateAnything-3B-8bit")->displayName, "LocateAnything 3B (8-bit)");
  // Ids are compared with letter case, so the lower-case spelling finds nothing.
  EXPECT_FALSE(C::spec("mlx-community/locateanything-3b-8bit"));
  EXPECT_FALSE(C::spec(""));

  EXPECT_EQ(C::modelID("x"), "grounding.locateanything:x");
  // The id contains a colon of its own, between repository and file name. The way back must
  // therefore strip the fixed prefix and not split at the last colon.
  EXPECT_EQ(C::idFromModelID(C::modelID(C::locateAnythingCppQ4)), std::string(C::locateAnythingCppQ4));
  // The prefix with nothing after it gives a present but empty id. A model id without the prefix
  // gives no value at all, so callers can tell the two apart.
  EXPECT_EQ(C::idFromModelID("grounding.locateanything:"), "");
  EXPECT_FALSE(C::idFromModelID("grounding.plannerVLM"));
  EXPECT_EQ(C::plannerVLMID, "grounding.plannerVLM");

  const std::filesystem::path d = "/models";
  // The path is built as folder, disk key, file name. Here that is /models, then
  // locate-anything-q4_k, then locate-anything-q4_k.gguf.
  EXPECT_EQ(C::localModelURL(C::locateAnythingCppQ4, d),
            std::filesystem::path("/models/locate-anything-q4_k/locate-anything-q4_k.gguf"));
  // An MLX row has no disk key or file name to build a path from, so it gives no path, just like
  // an unknown id.
  EXPECT_FALSE(C::localModelURL(C::locateAnything8Bit, d));
  EXPECT_FALSE(C::localModelURL("unknown", d));

  // The second argument is only a fallback. A known id ignores the 1 and gives the catalogue size,
  // while an unknown id gives the fallback back unchanged.
  EXPECT_EQ(C::approxBytes(C::locateAnything4Bit, 1), 2'960'000'000);
  EXPECT_EQ(C::approxBytes("unknown", 3'500'000'000), 3'500'000'000);
}

TEST(GroundingModelCatalog, HubIsASetting) {
  EXPECT_EQ(C::hubFileURL("https://hub.example", "o/r", "f.gguf"), "https://hub.example/o/r/resolve/main/f.gguf");
  {
    // Each setting has its own block, so the two ScopedEnv objects never exist at the same time.
    ScopedEnv env("HF_ENDPOINT", nullptr);
    EXPECT_EQ(C::hubEndpoint(), "https://huggingface.co");
  }
  {
    // Both trailing slashes must go. The file URL puts its own slash after the hub, so a slash
    // left here would be doubled in every download URL.
    ScopedEnv env("HF_ENDPOINT", "http://127.0.0.1:8080//");
    EXPECT_EQ(C::hubEndpoint(), "http://127.0.0.1:8080");
  }
  // Passing the hub explicitly builds the rows for it without touching the environment. The
  // download fixture uses the same call to aim a row at its loopback server.
  const auto rows = C::catalogue("http://127.0.0.1:8080");
  EXPECT_EQ(rows[0].downloadURL,
            "http://127.0.0.1:8080/brevik/locate-anything.cpp-gguf/resolve/main/locate-anything-q8_0.gguf");
}

TEST(GroundingModelSpec, JSONForm) {
  const auto& q8 = C::known()[0];
  // Writing and reading back must lose nothing, since the comparison covers the whole spec.
  const auto back = GroundingModelSpec::fromJSON(q8.toJSON());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, q8);

  // Optional fields without a value are left out of the JSON and not written as null.
  const nlohmann::json mlx = C::known()[2].toJSON();
  EXPECT_FALSE(mlx.contains("fileName"));
  EXPECT_FALSE(mlx.contains("diskKey"));
  EXPECT_FALSE(mlx.contains("downloadURL"));
  EXPECT_EQ(mlx["runtime"], "mlx");
  EXPECT_EQ(mlx["runtimeSupported"], false);

  // The runtime is required, so a spec without it is refused and not given a default.
  nlohmann::json broken = q8.toJSON();
  broken.erase("runtime");
  EXPECT_FALSE(GroundingModelSpec::fromJSON(broken));
  broken = q8.toJSON();
  // An explicit null in an optional field is accepted on reading and means the same as a missing
  // field, although toJSON does not write it that way.
  broken["fileName"] = nullptr;
  ASSERT_TRUE(GroundingModelSpec::fromJSON(broken));
  EXPECT_FALSE(GroundingModelSpec::fromJSON(broken)->fileName);
}

// --- downloader -----------------------------------------------------------------

constexpr std::int64_t fileSize = 64 * 1024;

// Repeats the alphabet so that misplaced data shows up. 4,096 is not a multiple of 26 (it leaves
// 14), so each chunk starts on a different letter from the one before, and a repeated or swapped
// chunk breaks the comparison.
std::string payload(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// A file that cannot be opened reads as an empty string, so a missing download fails the content
// comparison and does not throw.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, hence the sort. A folder that cannot be read gives an empty list
// because the error code overload does not throw, so a test that needs the folder to exist has to
// check that separately.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A hub on 127.0.0.1 serving one model file in several broken ways.
class GroundingDownloadTest : public ::testing::Test {
protected:
  // Routes and logger are registered before the server starts, so no request can arrive while they
  // are still being set up.
  void SetUp() override {
    auto& server = http.server();
    // The handlers copy this string, because they run on server threads long after SetUp has
    // returned.
    const std::string body = payload(fileSize);
    server.Get("/full", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // Sends no Content-Length, so the client learns the end only from done(). The offset advances
    // with what was written: 65,536 bytes go out as 16 chunks of 4,096, and the seventeenth call
    // finishes the body.
    server.Get("/chunked", [body](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min<size_t>(4096, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
    });
    // Announces the whole file, sends three quarters (above the readiness
    // size), then drops the connection.
    server.Get("/truncated", [body](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The cut is at 49,152 of 65,536 bytes. The first call sends all
                                 // of that, and the next one starts at the cut and returns false,
                                 // which aborts the response.
                                 const size_t cut = body.size() * 3 / 4;
                                 if (offset >= cut) return false;
                                 return sink.write(body.data() + offset, cut - offset);
                               });
    });
    // Complete by its own Content-Length, but far below the expected size.
    server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      // 16,384 bytes, under the 32,768 needed for readiness.
      res.set_content(payload(fileSize / 4), "application/octet-stream");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
    });
    server.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(http.url("/full"));
    });
    // Trickles forever, for cancellation.
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Sends one byte per call with a pause of up to 20 ms, so the whole body would take over 20
      // minutes and a test can only end by stopping. Waiting on the server's own stop signal, and
      // not simply sleeping, lets the handler return when the server shuts down.
      res.set_content_provider(static_cast<size_t>(fileSize), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("z", 1);
                                 return !http.waitForStop(20ms);
                               });
    });
    // The logger runs on the server's threads while the test reads the list, so both sides take
    // the mutex.
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex);
      requests.push_back(req.path);
    });
    ASSERT_TRUE(http.start());
  }

  // The q4_k row with the hub set to the loopback server, and a small size.
  GroundingModelSpec specFor(const std::string& path, std::int64_t approxBytes = fileSize) {
    // Index 1 is the q4_k row, which fixes the folder and file name that modelFolder and modelFile
    // expect.
    GroundingModelSpec spec = C::catalogue(http.baseURL())[1];
    spec.approxBytes = approxBytes;
    spec.downloadURL = http.url(path);
    return spec;
  }

  std::filesystem::path modelFolder() const { return tree / "locate-anything-q4_k"; }
  std::filesystem::path modelFile() const { return tree / "locate-anything-q4_k/locate-anything-q4_k.gguf"; }

  // The server's threads use the members below: stop it before they go.
  void TearDown() override { http.stop(); }

  // Returns a copy made under the lock, so the caller can go through it while the server keeps
  // logging.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  // The server logs a request after it has sent the answer, so the client can
  // be ahead of the log by a moment.
  std::vector<std::string> seenOnce(size_t count) {
    // The wait is bounded. If the entries never come, the list is returned as it stands and the
    // caller's comparison fails with the real contents instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (seen().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return seen();
  }

  ModelsTree tree;
  LoopbackHTTPServer http;
  // Members are destroyed in reverse order, so the list and the mutex go before the server does.
  // That is why TearDown stops the server explicitly and does not leave it to the destructor.
  std::mutex mutex;
  std::vector<std::string> requests;
};

TEST_F(GroundingDownloadTest, AFullDownloadLandsInTheModelsFolder) {
  const auto spec = specFor("/full");
  EXPECT_FALSE(GroundingModelDownloader::isDownloaded(spec, tree.root()));
  EXPECT_TRUE(GroundingModelDownloader::prepare(spec, tree.root()));
  EXPECT_EQ(readAll(modelFile()), payload(fileSize));
  // The finished file must be alone in its folder: no temporary name may remain beside it.
  EXPECT_EQ(entriesOf(modelFolder()), std::vector<std::string>{"locate-anything-q4_k.gguf"});
  EXPECT_TRUE(GroundingModelDownloader::isDownloaded(spec, tree.root()));
  EXPECT_EQ(GroundingModelDownloader::localModelURL(spec, tree.root()), modelFile());

  // Present now: a second call does not go to the network.
  EXPECT_TRUE(GroundingModelDownloader::prepare(spec, tree.root()));
  EXPECT_EQ(seenOnce(1), std::vector<std::string>{"/full"});
}

TEST_F(GroundingDownloadTest, AChunkedDownloadWithoutLengthLands) {
  // Without an announced length there is no exact byte count to compare with, so the expected size
  // from the spec is the only size to go by.
  EXPECT_TRUE(GroundingModelDownloader::prepare(specFor("/chunked"), tree.root()));
  EXPECT_EQ(readAll(modelFile()), payload(fileSize));
}

TEST_F(GroundingDownloadTest, RefusedDownloadsLeaveNoTemporaryFile) {
  struct Row {
    std::string path;
    std::string why;
  };
  // Each row fails for a different reason. The truncated answer brings 49,152 bytes, which is
  // above the readiness limit, so only the comparison with the announced length can refuse it. The
  // small answer is complete by its own length, so only the expected size can refuse it.
  const std::vector<Row> rows = {
      {"/truncated", "fewer bytes than Content-Length announced"},
      {"/small", "below the readiness size"},
      {"/missing", "404"},
      {"/to-http", "redirect to plain http"},
  };
  // The rows share one model folder, so anything left behind by one of them would also show up in
  // the rows after it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_FALSE(GroundingModelDownloader::prepare(specFor(row.path), tree.root()));
    // The model's folder stays, empty.
    EXPECT_TRUE(std::filesystem::is_directory(modelFolder()));
    EXPECT_EQ(entriesOf(modelFolder()), std::vector<std::string>{});
  }
  // The plain-http redirect target was never fetched.
  const auto paths = seen();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/full"), 0);
}

TEST_F(GroundingDownloadTest, AFailedDownloadKeepsTheFileThatWasThere) {
  // 1,000 bytes are far below the readiness limit, so prepare does not take the old file for a
  // finished model and really starts a download.
  tree.file("locate-anything-q4_k/locate-anything-q4_k.gguf", 1'000);
  EXPECT_FALSE(GroundingModelDownloader::prepare(specFor("/truncated"), tree.root()));
  EXPECT_EQ(entriesOf(modelFolder()), std::vector<std::string>{"locate-anything-q4_k.gguf"});
  // The old size shows that the new data is not written over the existing file while it is still
  // arriving.
  EXPECT_EQ(std::filesystem::file_size(modelFile()), 1'000u);
  // A good download then replaces it.
  EXPECT_TRUE(GroundingModelDownloader::prepare(specFor("/full"), tree.root()));
  EXPECT_EQ(std::filesystem::file_size(modelFile()), static_cast<std::uintmax_t>(fileSize));
}

TEST_F(GroundingDownloadTest, StopEndsTheDownloadAndCleansUp) {
  std::stop_source stop;
  // The thread holds a reference to the stop source, which is declared first and so outlives it. A
  // jthread joins in its destructor, so the reference stays valid even if the test returns early.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GroundingModelDownloader::prepare(specFor("/slow"), tree.root(), stop.get_token()));
  // Far above the 200 ms delay, to tolerate a busy machine, yet far below the time the slow route
  // would need to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(entriesOf(modelFolder()), std::vector<std::string>{});
}

TEST_F(GroundingDownloadTest, LeftOversOfAKilledRunAreCleared) {
  // Each leftover alone holds 40,000 bytes, more than the 32,768 that would count as ready, so
  // size by itself cannot be what makes the model unfinished.
  tree.file("locate-anything-q4_k/locate-anything-q4_k.gguf.Ab12Cd.incomplete", 40'000);
  tree.file("locate-anything-q4_k/locate-anything-q4_k.gguf.partial", 40'000);
  tree.file("locate-anything-q4_k/notes.txt", 3);
  // The stray temporary marks the model unfinished although enough bytes lie there.
  EXPECT_FALSE(GroundingModelDownloader::isDownloaded(specFor("/full"), tree.root()));
  EXPECT_TRUE(GroundingModelDownloader::prepare(specFor("/full"), tree.root()));
  // Cleaning is limited to leftovers of the model file. The unrelated note in the same folder
  // survives.
  EXPECT_EQ(entriesOf(modelFolder()), (std::vector<std::string>{"locate-anything-q4_k.gguf", "notes.txt"}));
}

TEST_F(GroundingDownloadTest, UnusableSpecsFailWithoutNetwork) {
  // Each spec differs from a working one in a single field, so a refusal can only come from that
  // field.
  auto unsupported = specFor("/full");
  unsupported.runtimeSupported = false;
  auto noURL = specFor("/full");
  noURL.downloadURL.reset();
  auto noKey = specFor("/full");
  noKey.diskKey.reset();
  auto noFile = specFor("/full");
  noFile.fileName.reset();
  auto escapingKey = specFor("/full");
  escapingKey.diskKey = "../outside";
  // A harmless-looking folder name is refused too, because it is not a folder that belongs to a
  // detection model.
  auto foreignKey = specFor("/full");
  foreignKey.diskKey = "hub";
  auto escapingFile = specFor("/full");
  escapingFile.fileName = "../locate-anything-q4_k.gguf";
  auto plainHTTP = specFor("/full");
  // Plain http is accepted for the loopback server in the other tests, but not for a host
  // elsewhere.
  plainHTTP.downloadURL = "http://hub.example.org/test/model/resolve/main/model.gguf";
  auto otherScheme = specFor("/full");
  otherScheme.downloadURL = "file:///etc/hostname";
  for (const auto& spec :
       {unsupported, noURL, noKey, noFile, escapingKey, foreignKey, escapingFile, plainHTTP, otherScheme}) {
    EXPECT_FALSE(GroundingModelDownloader::prepare(spec, tree.root()));
  }
  EXPECT_TRUE(seen().empty());
  // The refusal comes before anything is created, so not even the model's folder appears.
  EXPECT_EQ(tree.listing(), std::vector<std::string>{});
}

TEST(GroundingModelDownloader, CatalogueIds) {
  ModelsTree tree;
  // The MLX rows cannot be run or downloaded; unknown ids are refused.
  EXPECT_FALSE(GroundingModelDownloader::prepare(C::locateAnything8Bit, tree.root()));
  EXPECT_FALSE(GroundingModelDownloader::prepare(C::locateAnything4Bit, tree.root()));
  EXPECT_FALSE(GroundingModelDownloader::prepare("no-such-model", tree.root()));
  EXPECT_EQ(tree.listing(), std::vector<std::string>{});
  EXPECT_FALSE(GroundingModelDownloader::isDownloaded(*C::spec(C::locateAnything8Bit), tree.root()));

  // Half of 6,300,000,000 bytes already there: ready, and no download starts
  // (the catalogue URL points at the real hub).
  tree.file("locate-anything-q8_0/locate-anything-q8_0.gguf", 3'150'000'000);
  EXPECT_TRUE(GroundingModelDownloader::isDownloaded(*C::spec(C::locateAnythingCppQ8), tree.root()));
  EXPECT_TRUE(GroundingModelDownloader::prepare(C::locateAnythingCppQ8, tree.root()));
  // One byte under half is no longer ready, which makes the limit inclusive. Only isDownloaded is
  // asked here, since prepare would now start a real download.
  tree.file("locate-anything-q8_0/locate-anything-q8_0.gguf", 3'149'999'999);
  EXPECT_FALSE(GroundingModelDownloader::isDownloaded(*C::spec(C::locateAnythingCppQ8), tree.root()));
}

}  // namespace
}  // namespace orvane
