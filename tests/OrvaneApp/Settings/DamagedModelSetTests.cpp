// A speech model set damaged on disk, with the live speech engine: the row
// names the file, the set is not counted ready, a retry is offered, and a
// fetch that cannot reach the hub leaves no folder. A binary of its own, as
// it loads the speech library.
#include <gtest/gtest.h>

#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "OrvaneApp/ModelManager/ModelManagerController.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneSTT/STTFactory.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedVariable.h"

namespace orvane {
namespace {

using test::CoordinatorHarness;

TEST(ModelRowsTellTheTruth, ADamagedSetIsNamedNotCountedReadyAndAFailedFetchLeavesNoFolder) {
  ASSERT_TRUE(test::menuTestApplication());
  // No hub to be had: a port nothing listens on.
  const std::string hub = "http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort());
  test::ScopedVariable endpoint("HF_ENDPOINT", hub);
  test::CoordinatorOptions options;
  options.transcriberFactory = [](SpeechBackend backend, const APIEndpointConfig& api) {
    return STTFactory::make(backend, api);
  };
  CoordinatorHarness harness(Configuration::defaultValue(), options);
  // Junk in Whisper's folder, large enough to pass for a download.
  const auto folder = ModelStorage::directory() / "models--orvane--whisper";
  for (const char* name : {"base-encoder.int8.onnx", "base-decoder.int8.onnx", "base-tokens.txt"}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << "junk!";
    std::filesystem::resize_file(folder / name, 40'000'000);
  }
  // Room on the disk whatever this machine has: the damage must be the reason given.
  ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, [](const std::filesystem::path&) {
    return std::optional<std::int64_t>(std::int64_t(1) << 40);
  });
  ModelManagerModel& model = controller.model();
  // The number the summary line gives as ready ("114.4 MB · 3 models ready").
  auto readyCount = [&] {
    const std::string& line = model.viewState().summaryLine;
    const std::size_t dot = line.rfind("\u00B7 ");
    return dot == std::string::npos ? -1 : std::stoi(line.substr(dot + std::string("\u00B7 ").size()));
  };
  auto whisper = [&] {
    for (const ModelRow& row : model.rows(ModelModality::speechToText)) {
      if (row.id == "stt.whisperKit") return row;
    }
    return ModelRow{};
  };
  controller.appear();
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 1; }));
  ASSERT_EQ(whisper().status, ModelStatus::ready()) << "by its size alone";
  const int readyWithTheSet = readyCount();
  ASSERT_GE(readyWithTheSet, 1) << model.viewState().summaryLine;
  EXPECT_EQ(whisper().sourceID, "csukuangfj/sherpa-onnx-whisper-base");

  model.onDownload("stt.whisperKit");
  ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading("stt.whisperKit"); }, std::chrono::seconds(30)));
  const std::string message = model.rowMessage("stt.whisperKit").value_or("");
  EXPECT_TRUE(message.starts_with("Download failed: the model set is damaged: base-encoder.int8.onnx ")) << message;
  EXPECT_TRUE(message.ends_with(". Delete it, then download it again.")) << message;
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() >= 2; }));
  // Not ready, not counted, and offered again.
  EXPECT_EQ(whisper().status.kind(), ModelStatus::Kind::failed);
  EXPECT_EQ(readyCount(), readyWithTheSet - 1) << model.viewState().summaryLine;
  {
    ModelRowView view(whisper(), model, harness.alerts);
    ASSERT_TRUE(view.findChild<QPushButton*>("download"));
    EXPECT_EQ(view.findChild<QPushButton*>("download")->text(), "Retry");
  }

  // Without the junk, a retry finds no hub: it says so and leaves no folder.
  std::filesystem::remove_all(folder);
  model.onDownload("stt.whisperKit");
  ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading("stt.whisperKit"); }, std::chrono::seconds(30)));
  EXPECT_EQ(model.rowMessage("stt.whisperKit"),
            std::optional<std::string>("Download failed: the model hub could not be reached (no network?)"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(ModelStorage::directory())) << "the models folder itself stays";
  harness.pump();
}

}  // namespace
}  // namespace orvane
