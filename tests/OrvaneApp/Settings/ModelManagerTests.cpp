/*
 * Exercises the model manager from its rows and endpoint editors through its controller to
 * downloads, refreshes and the tray menu. Requests enter through the model's callbacks or the
 * controller's calls, change the coordinator's configuration or start background work, and report
 * back when the harness is pumped. Tests therefore pump until a state or a counter changes before
 * they assert on such work, and where they wait for a further refresh they take the count before
 * the step that causes it. Loopback hubs, gates and fake transports let a test hold, refuse or
 * starve a download at a chosen moment.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QAction>
#include <QMenu>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "OrvaneApp/ModelManager/ModelManagerController.h"
#include "OrvaneApp/ModelManager/ModelManagerViews.h"
#include "OrvaneApp/Settings/ModelsSettingsView.h"
#include "OrvaneApp/Settings/SettingsModel.h"
#include "OrvaneApp/Settings/SettingsWindowController.h"
#include "OrvaneKit/Features/CurlHTTPReachability.h"
#include "OrvaneKit/Features/ModelCatalog.h"
#include "OrvaneKit/Features/ModelFileDownload.h"
#include "OrvaneKit/Features/RegistryAssembly.h"
#include "OrvaneKit/Models/ModelStorage.h"
#include "OrvaneKit/Models/VLMModelCatalog.h"
#include "OrvaneKit/STT/Transcribing.h"
#include "OrvaneKit/State/MenuTitles.h"
#include "tests/OrvaneApp/Shell/CoordinatorHarness.h"
#include "tests/OrvaneKit/Features/ModelsTreeFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedVariable.h"

namespace orvane {
namespace {

using test::CoordinatorHarness;

// The display name is the same whatever the id, so tests tell these rows apart by id. The expected
// size is not set here; a test that needs one fills it in.
ModelRow row(std::string id, BackendCategory category = BackendCategory::coreML) {
  ModelRow r;
  r.id = std::move(id);
  r.displayName = "Whisper Small";
  r.modality = ModelModality::speechToText;
  r.category = category;
  r.status = ModelStatus::ready();
  r.actions = {ModelRowAction::use, ModelRowAction::download};
  return r;
}

// Downloads check the models folder's free space first; the tests that fetch
// from a loopback hub must not depend on how full this machine's disk is.
ModelManagerController::FreeSpaceProbe roomyDisk() {
  // The cast comes before the shift because a 32-bit int cannot be shifted by 40. The result is
  // 1,099,511,627,776 bytes.
  return [](const std::filesystem::path&) { return std::optional<std::int64_t>(std::int64_t(1) << 40); };
}

TEST(ModelManagerModel, StartsEmptyAndTakesFourEndpoints) {
  ModelManagerModel model;
  EXPECT_EQ(model.viewState().summaryLine, "—");
  EXPECT_TRUE(model.viewState().sections.empty());
  EXPECT_TRUE(model.rows(ModelModality::vision).empty());
  // Set before the first apply(), while the model still has no sections, so the last check can
  // show that apply() leaves the viewed category alone.
  model.setViewedCategory(ModelModality::vision, BackendCategory::localAPI);

  Configuration config = Configuration::defaultValue();
  // The vision endpoint is taken from the window search settings. Grounding has an endpoint of its
  // own, which is why it is still empty below.
  config.windowSearch.api.baseURL = "http://localhost:8080/v1";
  model.apply(ModelManagerViewState{}, config);
  ASSERT_EQ(model.endpoints().size(), 4u);
  EXPECT_EQ(model.endpoints().at(ModelModality::vision).baseURL, "http://localhost:8080/v1");
  EXPECT_EQ(model.endpoints().at(ModelModality::grounding), APIEndpointConfig::empty());
  EXPECT_EQ(model.viewedCategory().at(ModelModality::vision), BackendCategory::localAPI) << "apply kept it";
}

// A controller over a default harness, for tests that need no special transport or engine. The
// free-space probe is the one argument that is not left empty.
class ModelManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::menuTestApplication());
    harness_ = std::make_unique<CoordinatorHarness>();
    controller_ = std::make_unique<ModelManagerController>(**harness_, harness_->mainThread, ModelManagerController::RegistryFactory{},
                                                           ModelManagerController::DirectoryMeasure{},
                                                           std::filesystem::path{}, roomyDisk());
  }
  // The controller was built on the harness's coordinator and main thread, so it has to go before
  // the harness does.
  void TearDown() override {
    controller_.reset();
    harness_.reset();
  }

  ModelManagerModel& model() { return controller_->model(); }
  Configuration config() { return (*harness_)->currentConfiguration(); }
  // Counts from before appear(), so refreshes that had already finished do not satisfy the wait. A
  // failed ASSERT in here ends this helper alone; the calling test goes on.
  void refreshed() {
    const int before = controller_->finishedRefreshes();
    controller_->appear();
    ASSERT_TRUE(harness_->pumpUntil([&] { return controller_->finishedRefreshes() > before; }));
  }

  std::unique_ptr<CoordinatorHarness> harness_;
  std::unique_ptr<ModelManagerController> controller_;
};

TEST_F(ModelManagerTest, ANewControllerListsTheCatalogueWithUnknownStatuses) {
  std::size_t rows = 0;
  for (const auto& section : model().viewState().sections) {
    rows += section.rows.size();
    // A model with no build here is known not to run without a probe.
    for (const auto& r : section.rows) {
      // The suffix on the display name is what marks a row as not runnable, and such a row starts
      // out failed with the matching reason. The others stay unknown, since no refresh has been
      // asked for.
      const bool runnable = !r.displayName.ends_with(std::string(notRunnableSuffix));
      EXPECT_EQ(r.status, runnable ? ModelStatus::unknown() : ModelStatus::failed(std::string(notRunnableReason)))
          << r.id;
    }
  }
  // The loop above looks only at rows that are present; comparing the count with the catalogue
  // catches a row that was dropped.
  EXPECT_EQ(rows, ModelCatalog::descriptors(config(), (*harness_)->registeredFeatures()).size());
  EXPECT_EQ(model().endpoints().size(), 4u);
}

TEST_F(ModelManagerTest, TheSpeechSectionSwitchesCategories) {
  ModalitySection section(model(), ModelModality::speechToText, harness_->alerts);
  std::vector<std::string> labels;
  for (QAbstractButton* button : section.picker()->buttons()) labels.push_back(button->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Built-in", "On-device", "Local API", "Remote API"}));

  // Local API: the configuration changes at once and the editor shows.
  section.picker()->button(static_cast<int>(BackendCategory::localAPI))->click();
  EXPECT_EQ(config().speechToText.backend, SpeechBackend::localAPI);
  // The section is not shown, so isVisible() would be false for both children. isHidden() tells
  // which of them was hidden itself.
  EXPECT_FALSE(section.editor()->isHidden());
  EXPECT_TRUE(section.rowsArea()->isHidden());

  // Built-in only changes what is shown.
  section.picker()->button(static_cast<int>(BackendCategory::system))->click();
  EXPECT_EQ(config().speechToText.backend, SpeechBackend::localAPI);
  EXPECT_TRUE(section.editor()->isHidden());
  EXPECT_FALSE(section.rowsArea()->isHidden());
}

TEST_F(ModelManagerTest, AnEmptyOnDeviceListSaysSo) {
  // A model apart from the fixture's, so that its list can be empty while the controller's model
  // keeps the catalogue.
  ModelManagerModel empty;
  empty.apply(ModelManagerRenderer::render({}, Configuration::defaultValue(), 0), Configuration::defaultValue());
  empty.setViewedCategory(ModelModality::speechToText, BackendCategory::coreML);
  ModalitySection onDevice(empty, ModelModality::speechToText, nullptr);
  EXPECT_EQ(onDevice.emptyText()->text().toStdString(), "No on-device model available.");
  EXPECT_FALSE(onDevice.emptyText()->isHidden());
  // findChildren() searches the whole subtree, so a row nested in another container would be found
  // as well.
  EXPECT_TRUE(onDevice.rowsArea()->findChildren<ModelRowView*>().empty());
}

TEST_F(ModelManagerTest, TheEndpointEditorComposesLocalURLs) {
  struct Case {
    const char* name;
    std::string stored;
    std::string scheme, port, path;  // typed after loading; "-" keeps the loaded value
    // The URL handed to the save callback; no value means that the editor has to refuse the input
    // and show its error.
    std::optional<std::string> saved;
  };
  const std::vector<Case> cases = {
      {"all empty", "", "-", "-", "-", "http://localhost:1234/v1"},
      {"path without a slash", "", "-", "-", "v1", "http://localhost:1234/v1"},
      {"port 8080", "", "-", "8080", "-", "http://localhost:8080/v1"},
      {"https changes only the scheme", "", "https", "-", "-", "https://localhost:1234/v1"},
      {"a stored URL fills the fields", "http://localhost:8080/v1", "-", "-", "-", "http://localhost:8080/v1"},
      {"a stored URL without a port", "http://localhost/api", "-", "-", "-", "http://localhost:1234/api"},
      {"a path is encoded as a path", "", "-", "-", "/a b?c#d", "http://localhost:1234/a%20b%3Fc%23d"},
      {"a port with a host in it is refused", "", "-", "1234@host.example", "-", std::nullopt},
      {"port 0", "", "-", "0", "-", std::nullopt},
      {"port 65536", "", "-", "65536", "-", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration withEndpoint = config();
    withEndpoint.speechToText.api.baseURL = c.stored;
    // The stored URL goes into the coordinator first, since config() on the next line reads it
    // back from there. The model has to have it before the editor is built, because the fields are
    // filled on construction.
    harness_->coordinator->send(AppStateMachine::ConfigChanged{withEndpoint});
    model().apply(model().viewState(), config());
    std::vector<APIEndpointConfig> saved;
    // Takes the place of the controller's handler, so a save is collected here and does not change
    // the configuration that the next case starts from.
    model().onSaveEndpoint = [&](ModelModality, const APIEndpointConfig& e) { saved.push_back(e); };
    EndpointFields editor(model(), ModelModality::speechToText, BackendCategory::localAPI);
    if (c.stored == "http://localhost:8080/v1") {
      EXPECT_EQ(editor.scheme()->currentText(), "http");
      EXPECT_EQ(editor.port()->text(), "8080");
      EXPECT_EQ(editor.path()->text(), "/v1");
    }
    if (c.stored == "http://localhost/api") {
      EXPECT_TRUE(editor.port()->text().isEmpty());
    }
    if (c.scheme != "-") editor.scheme()->setCurrentText(QString::fromStdString(c.scheme));
    if (c.port != "-") editor.port()->setText(QString::fromStdString(c.port));
    if (c.path != "-") editor.path()->setText(QString::fromStdString(c.path));
    editor.apiKey()->setText("sk-local");
    // Ctrl+Return saves from any field of the shown editor.
    editor.show();
    editor.activateWindow();
    // A Qt shortcut fires only in the active window, so the key press has to wait until the
    // editor's window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.apiKey()->setFocus();
    QTest::keyClick(editor.apiKey(), Qt::Key_Return, Qt::ControlModifier);
    if (c.saved) {
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(saved[0].baseURL, *c.saved);
      EXPECT_EQ(saved[0].apiKey, "sk-local");
      EXPECT_EQ(editor.resolvedURL()->text().toStdString(), *c.saved);
      EXPECT_TRUE(editor.error()->isHidden());
    } else {
      // GoogleTest evaluates the streamed message only when the check fails, so saved[0] is not
      // read while the list is empty.
      EXPECT_TRUE(saved.empty()) << saved[0].baseURL;
      EXPECT_FALSE(editor.error()->isHidden());
    }
    // Checked after accepted and refused input alike: neither outcome may uncover the key.
    EXPECT_EQ(editor.apiKey()->echoMode(), QLineEdit::Password);
  }
}

TEST_F(ModelManagerTest, TheModelIdExampleIsAModelOfTheEndpointsKind) {
  struct Case {
    ModelModality modality;
    BackendCategory category;
    const char* placeholder;
  };
  for (const Case& c : {Case{ModelModality::speechToText, BackendCategory::localAPI, "e.g. whisper-large-v3"},
                        Case{ModelModality::speechToText, BackendCategory::remoteAPI, "e.g. whisper-1"},
                        Case{ModelModality::vision, BackendCategory::localAPI, "e.g. qwen2-vl-7b"},
                        Case{ModelModality::planner, BackendCategory::remoteAPI, "e.g. gpt-4o-mini"}}) {
    EndpointFields editor(model(), c.modality, c.category);
    EXPECT_EQ(editor.modelID()->placeholderText().toStdString(), c.placeholder);
  }
  // Switching the category keeps the modality's kind of example.
  EndpointFields speech(model(), ModelModality::speechToText, BackendCategory::localAPI);
  // Changes an editor that already exists, where the loop above built a new one for each pair. The
  // example has to go from whisper-large-v3 to whisper-1, still a speech model.
  speech.setCategory(BackendCategory::remoteAPI);
  EXPECT_EQ(speech.modelID()->placeholderText().toStdString(), "e.g. whisper-1");
}

TEST_F(ModelManagerTest, RemoteEndpointsAreSavedAsTypedAndARefusalKeepsTheFields) {
  EndpointFields editor(model(), ModelModality::vision, BackendCategory::remoteAPI);
  // The surrounding spaces are deliberate: the endpoint is accepted, and the stored value still
  // has them.
  editor.baseURL()->setText(" https://api.example.com/v1 ");
  editor.modelID()->setText("gpt-4o-mini");
  editor.saveButton()->click();
  EXPECT_EQ(config().windowSearch.api.baseURL, " https://api.example.com/v1 ");
  EXPECT_EQ(config().windowSearch.api.model, "gpt-4o-mini");

  ModalitySection section(model(), ModelModality::vision, harness_->alerts);
  // An address on the local network is not the machine itself, so plain http to it is refused. The
  // endpoint saved before stays in the configuration.
  editor.baseURL()->setText("http://192.168.1.20/v1");
  editor.saveButton()->click();
  EXPECT_EQ(config().windowSearch.api.baseURL, " https://api.example.com/v1 ") << "a refused endpoint was stored";
  EXPECT_EQ(model().statusMessage(), "Not saved: plain http is allowed only to localhost, 127.0.0.1 or ::1.");
  EXPECT_EQ(section.status()->text().toStdString(),
            "Not saved: plain http is allowed only to localhost, 127.0.0.1 or ::1.");
  // The refused text stays in the field, so it can be corrected without typing it all again.
  EXPECT_EQ(editor.baseURL()->text().toStdString(), "http://192.168.1.20/v1");
}

TEST_F(ModelManagerTest, RowsShowSelectionProgressAndTheirControls) {
  ModelManagerModel local;
  std::vector<std::string> used;
  local.onUse = [&](const std::string& id) { used.push_back(id); };
  ModelRow other = row("stt.whisperKit");
  ModelRow selected = row("stt.fluidAudio");
  selected.isSelected = true;
  ModelRowView otherView(other, local, nullptr);
  ModelRowView selectedView(selected, local, nullptr);
  // Both rows are clicked but one use is recorded: clicking the row that is already selected does
  // not call onUse.
  otherView.selectButton()->click();
  selectedView.selectButton()->click();
  EXPECT_EQ(used, std::vector<std::string>{"stt.whisperKit"});
  EXPECT_EQ(ModelRowView::detail(selected), "active · " + selected.runsText() + " · ready");

  // The download state is kept in the model under the row's id and not in the ModelRow. That is
  // why the loop can build its views from the same unchanged row and still get a downloading one.
  local.setDownloading("stt.whisperKit", true);
  struct Case {
    std::optional<double> fraction;
    const char* text;
  };
  for (const Case& c : {Case{0.5, "50%"}, Case{1.0, "100%"}, Case{std::nullopt, "…"}}) {
    local.setProgress("stt.whisperKit", c.fraction);
    ModelRowView downloading(other, local, nullptr);
    EXPECT_FALSE(downloading.selectButton()->isEnabled()) << "a downloading row cannot be clicked";
    EXPECT_EQ(downloading.findChild<QLabel*>("percent")->text().toStdString(), c.text);
    auto* bar = downloading.findChild<QProgressBar*>("progress");
    // Compares two booleans, so it fails both when the bar is busy despite a known fraction and
    // when it is not busy without one. QProgressBar shows a busy indicator when its minimum and
    // maximum are both zero.
    EXPECT_EQ(bar->maximum() == 0, !c.fraction.has_value()) << "busy only without a fraction";
    EXPECT_TRUE(downloading.findChild<QPushButton*>("cancel"));
  }

  EXPECT_EQ(ModelRowView::downloadButtonTitle(other), "Download");
  // A known size has to change the button's title. The check does not fix the wording, which
  // depends on how the size is written out.
  other.expectedBytes = 1;
  EXPECT_NE(ModelRowView::downloadButtonTitle(other), "Download");
  other.sharesDiskKey = true;
  EXPECT_NE(ModelRowView::deleteConfirmation(other).informativeText.find("another model shares these files"),
            std::string::npos);
  other.sharesDiskKey = false;
  EXPECT_EQ(ModelRowView::deleteConfirmation(other).informativeText,
            "Removes the downloaded files. You can re-download it any time.");
}

// A local transport whose preparation waits until the test answers or the
// download is cancelled.
class GatedTransport final : public InferenceTransport {
 public:
  // Shared by the test and the thread that prepares, with the fields guarded by the mutex. An
  // empty answer means "keep waiting"; once set it stays set, so later preparations return at
  // once. The count covers every transport made on the same gate. The condition variable is the
  // _any kind because that is the one whose wait takes a stop token.
  struct Gate {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<bool> answer;
    int prepares = 0;
  };
  explicit GatedTransport(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::string label() const override { return "gated"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest&, std::stop_token) override {
    return std::unexpected(TransportError(Cancelled{}));
  }
  // Counts itself and notifies before it waits, so a test can tell that a preparation has begun.
  // The wait ends with an answer or with a stop request: a stop without an answer gives false,
  // while an answer that is already there is returned even if a stop was requested too.
  bool prepare(std::stop_token stop) override {
    std::unique_lock lock(gate_->mutex);
    ++gate_->prepares;
    gate_->changed.notify_all();
    if (!gate_->changed.wait(lock, stop, [&] { return gate_->answer.has_value(); })) return false;
    return *gate_->answer;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(ModelManagerDownloads, DownloadCancelAndDeleteThroughTheCoordinator) {
  ASSERT_TRUE(test::menuTestApplication());
  auto gate = std::make_shared<GatedTransport::Gate>();
  test::CoordinatorOptions options;
  // A new transport may be made for each download, but they share the one gate, so the count runs
  // on from the cancelled download to the next.
  options.transportFactory = [gate](const std::string&) -> std::shared_ptr<InferenceTransport> {
    return std::make_shared<GatedTransport>(gate);
  };
  CoordinatorHarness harness(Configuration{}, options);
  ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, roomyDisk());
  ModelManagerModel& model = controller.model();
  const std::string id = "vlm.mlx";
  // Takes the lock because the preparation counts itself on another thread while the test pumps.
  auto prepares = [&] {
    std::lock_guard lock(gate->mutex);
    return gate->prepares;
  };

  // Cancel: idle at once, and the later false shows no failure and no refresh.
  model.onDownload(id);
  EXPECT_TRUE(model.isDownloading(id));
  // Waits for the preparation to have started, so that the cancel below meets running work and not
  // a request still queued.
  ASSERT_TRUE(harness.pumpUntil([&] { return prepares() == 1; }));
  model.onDownload(id);  // a second request while downloading does nothing
  model.onCancelDownload(id);
  EXPECT_FALSE(model.isDownloading(id));
  EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Download cancelled."));
  const int refreshes = controller.finishedRefreshes();
  // The condition cannot become true, so this pumps for the full 300 ms. That gives the cancelled
  // preparation's late false time to arrive, and the checks after it show that it changed neither
  // the message nor the refresh count.
  harness.pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Download cancelled."));
  EXPECT_EQ(controller.finishedRefreshes(), refreshes);
  model.onCancelDownload(id);  // not downloading: nothing
  EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Download cancelled."));

  // A download that succeeds says so and refreshes.
  model.onDownload(id);
  EXPECT_FALSE(model.statusMessage().has_value()) << "a new download clears the message";
  // A count of exactly two also shows that the repeated request made during the first download
  // started no preparation of its own.
  ASSERT_TRUE(harness.pumpUntil([&] { return prepares() == 2; }));
  {
    std::lock_guard lock(gate->mutex);
    gate->answer = true;
  }
  gate->changed.notify_all();
  ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading(id); }));
  EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Downloaded."));
  EXPECT_TRUE(model.progress().empty());
  EXPECT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() > refreshes; }));

  // Deleting what is not there. The count is taken before the delete: on a
  // busy machine its refresh can finish in the same pump as its message.
  const int beforeDelete = controller.finishedRefreshes();
  model.onDelete("stt.whisperKit");
  ASSERT_TRUE(harness.pumpUntil(
      [&] { return model.statusMessage() == std::optional<std::string>("Nothing to delete."); }));
  EXPECT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() > beforeDelete; }))
      << "a delete refreshes, found something or not";
  // An id the download catalogue does not know ends as a failed download.
  model.onDownload("stt.api");
  EXPECT_FALSE(model.isDownloading("stt.api"));
  EXPECT_EQ(model.rowMessage("stt.api"), std::optional<std::string>("Download failed: nothing is known to download it from"));
}

// A model hub on the loopback: GET /weights sends a first part, then holds
// the rest until released (a slow hub); a refusing hub is a closed port.
struct SlowHub {
  SlowHub() {
    // The response is announced as 2048 bytes and sent in two parts of 1024. The part at offset 0
    // goes out at once; the one at offset 1024 waits until release() opens the hub or the
    // destructor stops it. Returning false on a stop breaks off the response.
    http.server().Get("/weights", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          2048, "application/octet-stream", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) {
              std::unique_lock lock(mutex);
              released.wait(lock, [&] { return open || stopping; });
              if (stopping) return false;
            }
            const std::string part(1024, 'w');
            sink.write(part.data(), part.size());
            // Counted after the write, so a count of one means that the first half has been handed
            // over and the download is under way.
            ++parts;
            return true;
          });
    });
    // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(http.start());
  }
  // Wakes a handler still waiting for release() before stopping the server, which could otherwise
  // be held up by it. The stop belongs in the destructor's body: http is declared first and so
  // destroyed last, by which time the mutex and the condition variable that a handler uses would
  // be gone.
  ~SlowHub() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    released.notify_all();
    http.stop();
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    released.notify_all();
  }

  test::LoopbackHTTPServer http;
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  bool stopping = false;
  // Atomic because the test reads it without taking the mutex, unlike the two flags above.
  std::atomic<int> parts{0};
};

// Fetches the weights from wherever `url` points, as the real engines and
// transports fetch their files.
bool fetchWeights(const std::string& url, const std::string& folder, std::stop_token stop) {
  // The target's folder is created before the fetch, so it can exist even when the fetch fails.
  // The result is reduced to the bool that prepare() returns; the error itself is not passed on
  // from here.
  const auto target = ModelStorage::directory() / folder / "weights.bin";
  std::filesystem::create_directories(target.parent_path());
  return ModelFileDownload::fetch(url, target, 1, stop).has_value();
}

// The URL is shared and read at each prepare(), so a test can point an existing engine at another
// hub. The backend's name goes into the folder, so two engines do not write to the same file.
// Transcription gives an empty text, as these tests are about the download.
class HubEngine final : public Transcribing {
 public:
  HubEngine(SpeechBackend backend, std::shared_ptr<std::string> url) : backend_(backend), url_(std::move(url)) {}
  SpeechBackend backend() const override { return backend_; }
  bool prepare(std::stop_token stop) override {
    return fetchWeights(*url_, "hub-" + std::string(toString(backend_)), stop);
  }
  std::expected<std::string, TranscriptionError> transcribe(const CapturedAudio&, std::stop_token) override {
    return std::string();
  }

 private:
  SpeechBackend backend_;
  std::shared_ptr<std::string> url_;
};

// The transport's counterpart of HubEngine, with the same shared URL. Inference is refused as
// cancelled, so preparation is the one thing it can do.
class HubTransport final : public InferenceTransport {
 public:
  explicit HubTransport(std::shared_ptr<std::string> url) : url_(std::move(url)) {}
  std::string label() const override { return "hub"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest&, std::stop_token) override {
    return std::unexpected(TransportError(Cancelled{}));
  }
  bool prepare(std::stop_token stop) override { return fetchWeights(*url_, "hub-vlm", stop); }

 private:
  std::shared_ptr<std::string> url_;
};

// The tray's rows as the dump gives them, then every tooltip, where a row cut
// short keeps its whole text.
std::string trayText(const CoordinatorHarness& harness) {
  std::string text = test::dumpMenu(*harness.menu->menu());
  for (QAction* action : harness.menu->menu()->findChildren<QAction*>()) {
    // Hidden actions are passed over, so a text found in the result is not one that belongs to a
    // row the user cannot see.
    if (!action->toolTip().isEmpty() && action->isVisible()) text += "\ntip: " + action->toolTip().toStdString();
  }
  return text;
}

// Compares only data that really is a QString; toString() would also turn a number into text and
// could match the wrong row. Gives the first match, or null when there is none.
QAction* trayRow(QMenu& menu, const QString& data) {
  for (QAction* action : menu.findChildren<QAction*>()) {
    if (action->data().typeId() == QMetaType::QString && action->data().toString() == data) return action;
  }
  return nullptr;
}

TEST(ModelManagerChoice, ANotDownloadedModelChosenInTheTrayDownloadsAndStaysChosen) {
  ASSERT_TRUE(test::menuTestApplication());
  struct Row {
    const char* name;
    QString trayData;
    ModelModality modality;
    std::string id;
  };
  const std::vector<Row> rows = {
      {"Whisper", "whisperKit", ModelModality::speechToText, "stt.whisperKit"},
      {"Nemotron", "nemotron", ModelModality::speechToText, "stt.nemotron"},
      {"On-device VLM", "onDeviceVLM", ModelModality::vision, "vlm.mlx"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Held by pointer so that the hub can be taken down halfway through the case, while the shared
    // URL lets the engines made earlier be pointed elsewhere.
    auto hub = std::make_unique<SlowHub>();
    auto url = std::make_shared<std::string>(hub->http.url("/weights"));
    test::CoordinatorOptions options;
    options.transportFactory = [url](const std::string&) -> std::shared_ptr<InferenceTransport> {
      return std::make_shared<HubTransport>(url);
    };
    options.transcriberFactory = [url](SpeechBackend backend, const APIEndpointConfig&) -> std::shared_ptr<Transcribing> {
      return std::make_shared<HubEngine>(backend, url);
    };
    Configuration start = Configuration::defaultValue();
    start.speechToText.enabled = true;
    start.speechToText.hyperMode = false;  // racing engines cannot be chosen one by one
    start.windowSearch.enabled = true;
    CoordinatorHarness harness(start, options);
    AppCoordinator& coordinator = *harness;
    // The tray's rows, wired as the shell wires them.
    harness.menu->onSetSTTBackend = [&](SpeechBackend b) {
      coordinator.send(AppStateMachine::ConfigChanged{coordinator.config([b](Configuration& c) { c.speechToText.backend = b; })});
    };
    harness.menu->onSetDescribeBackend = [&](DescribeBackend b) {
      coordinator.send(
          AppStateMachine::ConfigChanged{coordinator.config([b](Configuration& c) { c.windowSearch.describeBackend = b; })});
    };
    harness.menu->onMenuWillOpen = [&] { coordinator.send(AppStateMachine::MenuOpened{}); };
    coordinator.render();
    SettingsWindowController settings(coordinator, harness.mainThread, harness.alerts);
    ModelManagerModel& model = settings.modelManager().model();
    // Reads the choice from the coordinator's configuration and not from the pane, so it tells
    // what is in force and not just what is displayed.
    auto chosen = [&] { return ModelManagerRenderer::selectedIDs(coordinator.currentConfiguration())[row.modality]; };
    auto status = [&] {
      for (const auto& r : model.rows(row.modality)) {
        if (r.id == row.id) return r.status;
      }
      // Reached when the row is missing from the list, so that a check for the downloading status
      // fails instead of reading a row that is not there.
      return ModelStatus::unknown();
    };

    QAction* choice = trayRow(*harness.menu->menu(), row.trayData);
    ASSERT_TRUE(choice);
    ASSERT_TRUE(choice->isEnabled());
    choice->trigger();
    // The choice has to be in the configuration as soon as the row is triggered; the download it
    // starts is waited for separately.
    EXPECT_EQ(chosen(), row.id);
    ASSERT_TRUE(harness.pumpUntil([&] { return model.isDownloading(row.id); })) << "choosing it started its download";
    // One part sent and the other held back: what follows happens in the middle of a download,
    // however fast the machine is.
    ASSERT_TRUE(harness.pumpUntil([&] { return hub->parts >= 1; }));

    // Opening Settings and visiting every pane refreshes and reconciles: the
    // choice stands, and its row reads downloading.
    const int refreshes = settings.modelManager().finishedRefreshes();
    settings.show(SettingsPane::general);
    for (SettingsPane pane : allCases<SettingsPane>()) settings.show(pane);
    ASSERT_TRUE(harness.pumpUntil([&] { return settings.modelManager().finishedRefreshes() > refreshes; }));
    EXPECT_EQ(chosen(), row.id);
    EXPECT_EQ(status().kind(), ModelStatus::Kind::downloading);
    // The whole tour counts as one appearance of the model manager, not as one for each pane
    // shown.
    EXPECT_EQ(settings.modelManager().appearances(), 1);

    // A relaunch meanwhile: the launch reconcile keeps the stored choice.
    {
      // The second harness takes folders of its own; ours come back after it.
      const std::string configHome = std::getenv("XDG_CONFIG_HOME"), dataHome = std::getenv("XDG_DATA_HOME");
      CoordinatorHarness relaunched(coordinator.currentConfiguration());
      relaunched->reconcileModelSelection("launch");
      ASSERT_TRUE(relaunched.pumpUntil([&] { return relaunched->isReconcileSettled(); }));
      EXPECT_EQ(ModelManagerRenderer::selectedIDs(relaunched->currentConfiguration())[row.modality], row.id);
      // The reconcile at launch kept the choice, so there is nothing to tell the user.
      EXPECT_TRUE(relaunched->modelNotice().empty());
      ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }

    // The hub finishes: downloaded, still chosen. The refresh that follows the
    // download may be done by the time the row stops downloading, so it is
    // counted from before the release.
    const int beforeRelease = settings.modelManager().finishedRefreshes();
    hub->release();
    ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading(row.id); }, std::chrono::seconds(20)));
    EXPECT_EQ(model.statusMessage(), std::optional<std::string>("Downloaded."));
    ASSERT_TRUE(harness.pumpUntil([&] { return settings.modelManager().finishedRefreshes() > beforeRelease; }));
    EXPECT_EQ(chosen(), row.id);

    // A hub that refuses: choosing the model again fails, the built-in choice
    // takes over, and the tray and the pane say why.
    const std::string fallback = row.modality == ModelModality::vision ? "vlm.ocrOnly" : "stt.appleSpeechAnalyzer";
    const QString fallbackData = row.modality == ModelModality::vision ? "ocrOnly" : "appleSpeechAnalyzer";
    // Ends the slow hub before the URL is changed to a port where nothing listens, so the next
    // download is refused at once.
    hub.reset();
    *url = "http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort()) + "/weights";
    // Moves to the built-in choice first, so that triggering the model's row again is a real
    // change. The finished files are then deleted, as a model found on disk would need no download
    // and could not fail.
    trayRow(*harness.menu->menu(), fallbackData)->trigger();
    std::filesystem::remove_all(ModelStorage::directory());
    trayRow(*harness.menu->menu(), row.trayData)->trigger();
    // The test does not choose the fallback this time; it waits for the failed download to bring
    // it back.
    ASSERT_TRUE(harness.pumpUntil([&] { return chosen() == fallback; }, std::chrono::seconds(20)));
    const std::string why = "could not be downloaded (the model hub could not be reached (no network?))";
    ASSERT_TRUE(model.statusMessage());
    EXPECT_NE(model.statusMessage()->find(why), std::string::npos) << *model.statusMessage();
    EXPECT_EQ(coordinator.modelNotice(), *model.statusMessage());
    // QMenu sends aboutToShow just before it opens, so emitting it plays an opening without
    // putting a menu on the screen. The first opening shows the notice, and the second has to be
    // without it.
    emit harness.menu->menu()->aboutToShow();
    EXPECT_NE(trayText(harness).find(why), std::string::npos) << "the tray shows it once";
    emit harness.menu->menu()->aboutToShow();
    EXPECT_EQ(trayText(harness).find(why), std::string::npos);
    settings.window()->close();
  }
}


TEST(ModelRowsTellTheTruth, AVisionModelIsReadyOnlyWhenItsFilesAreOnDiskAndComplete) {
  ASSERT_TRUE(test::menuTestApplication());
  Configuration start = Configuration::defaultValue();
  start.windowSearch.enabled = true;
  CoordinatorHarness harness(start);
  const std::string repo = start.windowSearch.vlmModel;
  const auto spec = VLMModelCatalog::spec(repo, ModelModality::vision);
  ASSERT_TRUE(spec);
  // Follows the layout of the Hugging Face cache: a repository "a/b" is kept in the folder
  // "models--a--b".
  const std::string folder = "models--" + repo.substr(0, repo.find('/')) + "--" + repo.substr(repo.find('/') + 1);
  // Asks for the state of the disk to be read again and waits until no background task is left, so
  // the tray text taken afterwards reflects the files just written.
  auto settle = [&] {
    harness->render();
    harness->refreshSttDownloadedState();
    ASSERT_TRUE(harness.pumpUntil([&] { return harness->pendingBackgroundTasks() == 0; }));
  };
  struct Case {
    const char* name;
    std::function<void()> disk;
    std::string label;
  };
  const auto models = ModelStorage::directory();
  // resize_file() gives the file its length without writing the content, so a model of several
  // gigabytes costs next to no time, and no space where the file system supports sparse files. A
  // second call with the same name resizes the same file.
  auto sparse = [&](const std::string& name, std::int64_t bytes) {
    std::filesystem::create_directories(models / folder / "blobs");
    std::ofstream(models / folder / "blobs" / name);
    std::filesystem::resize_file(models / folder / "blobs" / name, static_cast<std::uintmax_t>(bytes));
  };
  // The cases build on one another and have to run in this order. File "a" first has a third of
  // the expected size and then all of it. The last case leaves it complete and adds a tiny
  // ".incomplete" file, which alone has to take the model from ready back to not downloaded.
  const std::vector<Case> cases = {
      {"nothing on disk", [] {}, "not downloaded"},
      {"a third of it", [&] { sparse("a", spec->approxBytes / 3); }, "not downloaded"},
      {"all of it", [&] { sparse("a", spec->approxBytes); }, "ready"},
      {"all of it and a file still downloading", [&] { sparse("b.incomplete", 10); }, "not downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.disk();
    settle();
    const std::string tray = trayText(harness);
    // The label is checked in two places: the line that sums up the vision model, and the model's
    // own row, where a check mark goes with "ready" and an arrow with "not downloaded".
    EXPECT_NE(tray.find("VLM: " + c.label), std::string::npos) << tray;
    EXPECT_NE(tray.find(spec->displayName + "  \u2014  " + std::string(c.label == "ready" ? "\u2713 " : "\u2913 ") + c.label),
              std::string::npos)
        << tray;
  }
}

TEST(ModelRowsTellTheTruth, ModelsWithoutABuildHereAreListedButNeitherChosenNorDownloaded) {
  ASSERT_TRUE(test::menuTestApplication());
  Configuration start = Configuration::defaultValue();
  start.windowSearch.enabled = true;
  std::vector<VLMModelSpec> unsupported;
  // Collected from the catalogue and not written out here, so the test follows the list when
  // models gain or lose support.
  for (const auto& spec : VLMModelCatalog::known()) {
    if (!spec.runtimeSupported) unsupported.push_back(spec);
  }
  ASSERT_FALSE(unsupported.empty());
  // A configuration naming one for window search.
  const auto vision = std::find_if(unsupported.begin(), unsupported.end(),
                                   [](const VLMModelSpec& spec) { return spec.modality == ModelModality::vision; });
  ASSERT_NE(vision, unsupported.end());
  // Starts on the on-device backend, so that finding text recognition at the end proves a fallback
  // and not just the default.
  start.windowSearch.describeBackend = DescribeBackend::onDeviceVLM;
  start.windowSearch.vlmModel = vision->repoID;
  CoordinatorHarness harness(start);
  ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, roomyDisk());
  ModelManagerModel& model = controller.model();
  harness->render();

  // The tray: marked, not choosable.
  const std::string tray = trayText(harness);
  for (const auto& spec : unsupported) {
    // The tray check is for vision models; the planner's models are checked against the Models
    // pane further down.
    if (spec.modality != ModelModality::vision) continue;
    EXPECT_NE(tray.find(spec.displayName + " \u2014 coming soon | "), std::string::npos) << spec.repoID << "\n" << tray;
  }
  // The Models pane: the planner rows are marked, cannot be chosen and offer no download.
  controller.appear();
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 1; }));
  for (const auto& spec : unsupported) {
    if (spec.modality != ModelModality::planner) continue;
    SCOPED_TRACE(spec.repoID);
    // Kept in a variable because the iterator found on the next line points into it.
    const auto rows = model.rows(ModelModality::planner);
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const ModelRow& r) { return r.id == ModelCatalog::plannerModelID(spec.repoID); });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->displayName, spec.displayName + " \u2014 coming soon");
    ModelRowView view(*row, model, harness.alerts);
    EXPECT_FALSE(view.findChild<QPushButton*>("download"));
    EXPECT_FALSE(view.selectButton()->isEnabled());
  }
  // The stored model stays; window search falls back to OCR.
  EXPECT_EQ(harness->currentConfiguration().windowSearch.vlmModel, vision->repoID);
  // Only the backend gives way. Together with the line above, this shows that the user's stored
  // model is not overwritten by the fallback.
  EXPECT_EQ(harness->currentConfiguration().windowSearch.describeBackend, DescribeBackend::ocrOnly);
}

TEST(ModelRowsTellTheTruth, AFailedDownloadSaysWhyInItsOwnRowUntilTheNextAction) {
  ASSERT_TRUE(test::menuTestApplication());
  test::LoopbackHTTPServer hub;
  hub.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  // Answers, then sends nothing.
  hub.server().Get("/silent", [&hub](const httplib::Request&, httplib::Response& response) {
    // Announces 1,048,576 bytes and delivers none. The handler stays in waitForStop() until the
    // hub is stopped at the end of the test, so the client sees an open connection without data,
    // not an error.
    response.set_content_provider(1 << 20, "application/octet-stream", [&hub](std::size_t, std::size_t, httplib::DataSink&) {
      hub.waitForStop();
      return false;
    });
  });
  ASSERT_TRUE(hub.start());
  auto url = std::make_shared<std::string>();
  test::CoordinatorOptions options;
  options.transportFactory = [url](const std::string&) -> std::shared_ptr<InferenceTransport> {
    return std::make_shared<HubTransport>(url);
  };
  // Short enough to keep the test quick. The limit turns up again in the expected message, "no
  // data for 2 s".
  options.downloadStallTimeout = std::chrono::seconds(2);
  CoordinatorHarness harness(Configuration::defaultValue(), options);
  ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, roomyDisk());
  ModelManagerModel& model = controller.model();
  // Three sections on the same model, so that a message shown under the wrong kind of model can be
  // found below.
  ModalitySection planner(model, ModelModality::planner, harness.alerts);
  ModalitySection vision(model, ModelModality::vision, harness.alerts);
  ModalitySection speech(model, ModelModality::speechToText, harness.alerts);
  const std::string id = ModelCatalog::plannerModelID(std::string(VLMPlannerConfiguration::defaultModelID));

  struct Case {
    const char* name;
    std::string url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(test::LoopbackHTTPServer::closedPort()) + "/w",
       "Download failed: the model hub could not be reached (no network?)"},
      {"not found", hub.url("/missing"), "Download failed: HTTP 404 from " + hub.url("/missing")},
      {"stalled", hub.url("/silent"), "Download stalled: no data for 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *url = c.url;
    model.onDownload(id);
    ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading(id); }, std::chrono::seconds(20)));
    EXPECT_EQ(model.rowMessage(id), std::optional<std::string>(c.message));
    // In the row that started it, and nowhere else.
    int shown = 0;
    for (ModalitySection* section : {&planner, &vision, &speech}) {
      for (QLabel* label : section->findChildren<QLabel*>()) {
        if (!label->isHidden() && label->text().toStdString() == c.message) {
          ++shown;
          EXPECT_EQ(section, &planner);
          // A row's widget carries the model's id as its object name, which is how a label is
          // traced to the row that it sits in.
          EXPECT_EQ(label->parentWidget()->objectName().toStdString(), id);
        }
      }
    }
    // Without this count the two checks in the loop would pass if the message were displayed
    // nowhere at all.
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(speech.status()->isVisible() && speech.status()->text().toStdString().find("Download") != std::string::npos);
    harness.pump();
  }
  // Another action clears it; so does reopening the pane.
  model.onDelete("stt.whisperKit");
  // The delete was for a different model, so the message goes with the next action on any row and
  // not just on its own.
  EXPECT_FALSE(model.rowMessage(id));
  *url = hub.url("/missing");
  model.onDownload(id);
  ASSERT_TRUE(harness.pumpUntil([&] { return model.rowMessage(id).has_value(); }, std::chrono::seconds(20)));
  controller.appear();
  // Checked straight after appear(), without pumping: reopening clears the message itself and does
  // not leave it to the refresh that follows.
  EXPECT_FALSE(model.rowMessage(id));
  harness.pump();
  hub.stop();
}

// A download the models folder has no room for fetches nothing.
TEST(ModelRowsTellTheTruth, ADownloadWithoutRoomOnTheDiskSaysSoAndFetchesNothing) {
  ASSERT_TRUE(test::menuTestApplication());
  int fetches = 0;
  test::CoordinatorOptions options;
  options.transportFactory = [&fetches](const std::string&) -> std::shared_ptr<InferenceTransport> {
    // Counts requests for a transport. The null result does not matter here, as the test expects
    // that none is asked for.
    ++fetches;
    return nullptr;
  };
  CoordinatorHarness harness(Configuration::defaultValue(), options);
  std::filesystem::path asked;
  // The probe records which folder it was asked about, so the test can tell that the space was
  // measured on the disk that holds the models.
  ModelManagerController controller(*harness, harness.mainThread, {}, [] { return std::int64_t(0); }, {},
                                    [&asked](const std::filesystem::path& folder) {
                                      asked = folder;
                                      // 65,536 bytes are 64 times 1024, which the message writes
                                      // as "64.0 KB".
                                      return std::optional<std::int64_t>(65'536);
                                    });
  ModelManagerModel& model = controller.model();
  const std::string id = ModelCatalog::plannerModelID(std::string(VLMPlannerConfiguration::defaultModelID));
  model.onDownload(id);
  // Gives whatever the request may have queued a chance to run, so the count of zero does not
  // merely mean "not yet".
  harness.pump();
  EXPECT_FALSE(model.isDownloading(id));
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(asked, ModelStorage::directory());
  const auto spec = VLMModelCatalog::spec(VLMPlannerConfiguration::defaultModelID, ModelModality::planner);
  ASSERT_TRUE(spec);
  EXPECT_EQ(model.rowMessage(id), std::optional<std::string>("Not downloaded: not enough disk space: needs " +
                                                             ModelStorage::humanSize(spec->approxBytes) +
                                                             ", 64.0 KB free."));
}

// A models folder on a small disk of its own: a tmpfs mounted over it for the
// test's lifetime (the tests run as root).
class SmallDisk {
 public:
  // The folder is created first because a mount needs an existing mount point. A failed mount does
  // not throw: the reason is copied from errno straight away, before another call can change it,
  // and the caller has to check mounted() before relying on the size limit.
  SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree at once and finishes when it is no longer in use,
    // so a file still open does not keep the folder covered.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

// Fetches a small file and then one the disk has no room for.
class TwoFileTransport final : public InferenceTransport {
 public:
  explicit TwoFileTransport(std::string hub) : hub_(std::move(hub)) {}
  std::string label() const override { return "two files"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest&, std::stop_token) override {
    return std::unexpected(TransportError(Cancelled{}));
  }
  bool prepare(std::stop_token stop) override {
    const auto folder = ModelStorage::directory() / "models--test--two-files" / "snapshots";
    std::filesystem::create_directories(folder);
    // The second file is requested only after the first has arrived. When the large one runs out
    // of room there is thus a complete small.bin beside it, and the cleanup has to remove that
    // too.
    return ModelFileDownload::fetch(hub_ + "/small", folder / "small.bin", 1, stop) &&
           ModelFileDownload::fetch(hub_ + "/large", folder / "large.bin", 1, stop);
  }

 private:
  std::string hub_;
};

TEST(ModelRowsTellTheTruth, ADownloadThatFillsTheDiskSaysSoAndRemovesWhatItFetched) {
  ASSERT_TRUE(test::menuTestApplication());
  test::LoopbackHTTPServer hub;
  // 32 KiB fits easily on the 1 MiB disk mounted below, while the 4 MiB of the other file cannot,
  // so the failure comes in the second file.
  hub.server().Get("/small", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(32 * 1024, 's'), "application/octet-stream");
  });
  hub.server().Get("/large", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(4 * 1024 * 1024, 'l'), "application/octet-stream");
  });
  ASSERT_TRUE(hub.start());
  test::CoordinatorOptions options;
  options.transportFactory = [url = hub.url("")](const std::string&) -> std::shared_ptr<InferenceTransport> {
    return std::make_shared<TwoFileTransport>(url);
  };
  CoordinatorHarness harness(Configuration::defaultValue(), options);
  // Comes after the harness, which sets up the folders that the models path lies in, and before
  // the controller. Being destroyed in reverse order, the disk is unmounted while the harness
  // still exists.
  SmallDisk disk(ModelStorage::directory(), "1m");
  ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs over the models folder: " << disk.error();
  // The free space reads as unknown, so the download starts and the disk
  // fills up while it runs.
  ModelManagerController controller(*harness, harness.mainThread, {}, [] { return std::int64_t(0); }, {},
                                    [](const std::filesystem::path&) { return std::optional<std::int64_t>(); });
  ModelManagerModel& model = controller.model();
  const std::string id = ModelCatalog::plannerModelID(std::string(VLMPlannerConfiguration::defaultModelID));
  model.onDownload(id);
  ASSERT_TRUE(harness.pumpUntil([&] { return !model.isDownloading(id); }, std::chrono::seconds(30)));
  EXPECT_EQ(model.rowMessage(id),
            std::optional<std::string>("Download failed: not enough disk space in " +
                                       (ModelStorage::directory() / "models--test--two-files" / "snapshots").string() +
                                       "; the files it had fetched were removed."));
  // The model's whole folder has to be gone, not just the "snapshots" folder named in the message.
  // The models folder itself remains, empty.
  EXPECT_FALSE(std::filesystem::exists(ModelStorage::directory() / "models--test--two-files"));
  EXPECT_TRUE(std::filesystem::is_empty(ModelStorage::directory()));
  harness.pump();
  hub.stop();
}

TEST(ModelRowsTellTheTruth, AnEndpointBackendWithoutAnEndpointSaysSoInTheTrayAndThePane) {
  ASSERT_TRUE(test::menuTestApplication());
  const std::string note = "no endpoint set; using the built-in recogniser";
  struct Case {
    const char* name;
    SpeechBackend backend;
    APIEndpointConfig api;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"Local API without an endpoint", SpeechBackend::localAPI, APIEndpointConfig::empty(), true},
      {"Remote API without an endpoint", SpeechBackend::remoteAPI, APIEndpointConfig::empty(), true},
      {"Local API with one", SpeechBackend::localAPI, APIEndpointConfig{"http://127.0.0.1:8080/v1", "", "whisper"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration start = Configuration::defaultValue();
    start.speechToText.enabled = true;
    start.speechToText.backend = c.backend;
    start.speechToText.api = c.api;
    // A harness for each case, because the backend and the endpoint under test are part of the
    // configuration that it starts with.
    CoordinatorHarness harness(start);
    harness->render();
    ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, roomyDisk());
    const std::string name(menuTitle(c.backend));
    const std::string tray = trayText(harness);
    // Comparing the search result with the flag makes one line serve both ways: the first two
    // cases need the note, and the third needs it to be absent. The same holds for the line that
    // names the current model and for the pane's note.
    EXPECT_EQ(tray.find(name + "  \u2014  " + note) != std::string::npos, c.noted) << tray;
    EXPECT_EQ(tray.find("Model: " + name + " \u2014 " + note) != std::string::npos, c.noted) << tray;
    ModalitySection section(controller.model(), ModelModality::speechToText, harness.alerts);
    EXPECT_EQ(!section.endpointNote()->isHidden(), c.noted);
    if (c.noted) {
      // The pane puts the label of the category before the note, where the tray uses the title of
      // the backend.
      EXPECT_EQ(section.endpointNote()->text().toStdString(),
                std::string(pickerLabel(backendCategory(c.backend))) + " \u2014 " + note);
    }
  }
}

TEST_F(ModelManagerTest, URLActions) {
  test::LogCapture log;
  controller_->control("category", {{"modality", "vision"}, {"category", "localAPI"}});
  EXPECT_EQ(config().windowSearch.describeBackend, DescribeBackend::localAPI);
  // The action changes the configuration without recording a category as viewed, so the model
  // holds no entry for vision.
  EXPECT_FALSE(model().viewedCategory().contains(ModelModality::vision));

  // One call lacks the category, one names an unknown modality and one has no parameters. Each has
  // to be logged, hence the three below.
  for (const auto& bad : std::vector<std::map<std::string, std::string>>{
           {{"modality", "vision"}}, {{"modality", "hearing"}, {"category", "localAPI"}}, {}}) {
    controller_->control("category", bad);
  }
  EXPECT_EQ(log.count("drive category: bad modality/category params"), 3u);

  const Configuration before = config();
  // A call without an id changes nothing and does not add to the warning counted below, so the
  // single entry belongs to the id that is not in the catalogue.
  controller_->control("use", {});
  controller_->control("use", {{"id", "planner.mlx:evil/../../etc"}});
  EXPECT_EQ(config(), before);
  EXPECT_EQ(log.count("drive use: ignoring a model id outside the catalogue"), 1u);
  const auto descriptors = ModelCatalog::descriptors(config());
  // Looks for a planner other than the default, so that choosing it is a visible change. With no
  // such model in the catalogue this step is left out.
  const auto planner = std::find_if(descriptors.begin(), descriptors.end(), [](const auto& d) {
    return d.id.starts_with("planner.mlx:") && d.id != ModelCatalog::plannerModelID(Configuration::defaultValue().agent.vlmPlanner.modelID);
  });
  if (planner != descriptors.end()) {
    controller_->control("use", {{"id", planner->id}});
    EXPECT_EQ(ModelCatalog::plannerModelID(config().agent.vlmPlanner.modelID), planner->id);
  }

  controller_->control("frobnicate", {});
  EXPECT_EQ(log.count("drive: unknown action frobnicate"), 1u);

  // A refresh whose policy changes nothing sends no event.
  refreshed();
  harness_->log.clear();
  refreshed();
  EXPECT_EQ(harness_->log.count("save"), 0);
}

TEST(ModelManagerRefresh, AModelOnDiskReadsReadyWithItsSizeAndDelete) {
  ASSERT_TRUE(test::menuTestApplication());
  test::ModelsTree tree;
  tree.file("models--argmaxinc--whisper/blobs/a", 85'000'000);
  CoordinatorHarness harness;
  ModelManagerController controller(
      *harness, harness.mainThread,
      [&tree](const Configuration& config, const std::set<FeatureID>& registered) {
        // Builds the registry on the temporary tree instead of the usual models folder, so that
        // the file created above is what the probe finds.
        return RegistryAssembly::make(config, registered, tree.root(), std::make_shared<CurlHTTPReachability>());
      },
      [] { return std::int64_t(85'000'000); });
  controller.appear();
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 1; }));
  const auto rows = controller.model().rows(ModelModality::speechToText);
  auto whisper = std::find_if(rows.begin(), rows.end(), [](const ModelRow& r) { return r.id == "stt.whisperKit"; });
  ASSERT_NE(whisper, rows.end());
  EXPECT_EQ(whisper->status, ModelStatus::ready());
  EXPECT_EQ(whisper->onDiskBytes, 85'000'000);
  ModelRowView view(*whisper, controller.model(), harness.alerts);
  ASSERT_TRUE(view.findChild<QLabel*>("size"));
  // The row's size has to read as space in use, and the controls follow the same state: delete is
  // offered and download is not.
  EXPECT_EQ(view.findChild<QLabel*>("size")->text().toStdString(), whisper->sizeText() + " on disk");
  EXPECT_TRUE(view.findChild<QPushButton*>("delete"));
  EXPECT_FALSE(view.findChild<QPushButton*>("download"));

  // The confirmation goes through the alerts; "Cancel" deletes nothing.
  harness.alerts->answers = {1};
  // The harness's alerts give the prepared answer, here the index of "Cancel", so no dialog opens
  // and the click returns. The file still being there shows that the answer was respected.
  view.findChild<QPushButton*>("delete")->click();
  ASSERT_EQ(harness.alerts->shown.size(), 1u);
  EXPECT_EQ(harness.alerts->shown[0].messageText, "Delete " + whisper->displayName + "?");
  EXPECT_TRUE(std::filesystem::exists(tree.root() / "models--argmaxinc--whisper/blobs/a"));
}

// A measure that waits until the test opens it, so a refresh can be held running.
struct MeasureGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;

  // The returned function refers to this gate, so the gate has to outlive the controller that
  // calls it. It blocks its caller until release(); the flag then stays open, and later
  // measurements pass straight through.
  ModelManagerController::DirectoryMeasure measure() {
    return [this] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return open; });
      return std::int64_t(0);
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

TEST(ModelManagerRefresh, AsksWhileARefreshRunsCostOneMoreRefreshNotAThreadEach) {
  ASSERT_TRUE(test::menuTestApplication());
  CoordinatorHarness harness;
  // Declared before the controller and so destroyed after it, as the measure passed to the
  // controller points back to the gate.
  MeasureGate gate;
  int registries = 0;
  ModelManagerController controller(
      *harness, harness.mainThread,
      [&registries](const Configuration& config, const std::set<FeatureID>& registered) {
        ++registries;
        return RegistryAssembly::make(config, registered);
      },
      gate.measure());
  // A script that opens the pane 50,000 times while the first refresh runs.
  for (int i = 0; i < 50'000; ++i) controller.control("open", {});
  // Checked while the gate is still closed. The registry is built within the call that starts a
  // refresh, so without pumping the count already tells how many have started: one for 50,000
  // requests.
  EXPECT_EQ(registries, 1) << "one refresh runs";
  gate.release();
  // The first refresh and a single one for the 49,999 requests that came while it ran. The count
  // below confirms that the second did not set off a third.
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 2; }));
  EXPECT_EQ(registries, 2) << "the asks made meanwhile cost one more, which asked for none";

  // Idle again: the next ask starts at once.
  controller.appear();
  // No pumping comes between the call and this check: with nothing running, a request starts its
  // refresh at once and is not put off.
  EXPECT_EQ(registries, 3);
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 3; }));
}

TEST(ModelManagerRefresh, AThreadThatCannotStartIsAFailedRefresh) {
  ASSERT_TRUE(test::menuTestApplication());
  // In a child process whose address space has no room left for a thread's
  // stack, so that starting one fails as it does at the process's limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child builds its objects first and then limits its address space to what it already uses,
  // pages times page size, plus 1 MiB, which leaves no room for a usual thread stack. The limit
  // dies with the child, so later tests are not affected. The child reports by its exit code: 0
  // when both the status message and the log entry tell of the failure, 1 otherwise. Leaving
  // through _Exit() skips the destructors, which would have to run under the same limit.
  EXPECT_EXIT(
      {
        CoordinatorHarness harness;
        ModelManagerController controller(*harness, harness.mainThread, {}, {}, {}, roomyDisk());
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit room{};
        room.rlim_cur = room.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
        ::setrlimit(RLIMIT_AS, &room);
        test::LogCapture log;
        controller.appear();
        const auto message = controller.model().statusMessage();
        const bool logged = !log.messages("app").empty() &&
                            log.messages("app").back().starts_with("model refresh: could not start a thread: ");
        std::_Exit(message && message->starts_with("Refresh failed: ") && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ModelManagerRefresh, AModelsFolderThatCannotBeUsedIsSaidInThePaneAndTheRows) {
  ASSERT_TRUE(test::menuTestApplication());
  test::ModelsTree tree;
  // A regular file at the path where the models folder is expected.
  const auto plain = tree.file("models", 10);
  CoordinatorHarness harness;
  ModelManagerController controller(
      *harness, harness.mainThread,
      [&](const Configuration& config, const std::set<FeatureID>& registered) {
        return RegistryAssembly::make(config, registered, plain, std::make_shared<CurlHTTPReachability>());
      },
      [] { return std::int64_t(0); }, plain);
  SettingsModel settings(Configuration::defaultValue());
  // Built and shown before the refresh, so the test sees the warning appear in a pane that is
  // already open and, later, disappear from it.
  ModelsSettingsView pane(settings, controller.model(), nullptr);
  pane.show();
  auto* line = pane.findChild<QLabel*>("modelsFolderProblem");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isVisible());

  controller.appear();
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 1; }));
  const std::string why = "The models folder " + plain.string() + " cannot be used: it is not a folder";
  // The view state keeps the path and the reason apart. The pane puts them on separate lines,
  // while the status of a row joins them into one sentence.
  EXPECT_EQ(controller.model().viewState().modelsFolderProblem,
            (ModelManagerViewState::FolderProblem{plain.string(), "it is not a folder"}));
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(), plain.string() + "\ncannot be used: it is not a folder");
  const auto rows = controller.model().rows(ModelModality::speechToText);
  const auto whisper =
      std::find_if(rows.begin(), rows.end(), [](const ModelRow& r) { return r.id == "stt.whisperKit"; });
  ASSERT_NE(whisper, rows.end());
  // The row takes over the folder's problem as its own failure, so the user does not read it as a
  // model that merely needs downloading.
  EXPECT_EQ(whisper->status, ModelStatus::failed(why));

  // Once the folder is usable again, the next refresh says nothing more.
  std::filesystem::remove(plain);
  std::filesystem::create_directories(plain);
  controller.appear();
  ASSERT_TRUE(harness.pumpUntil([&] { return controller.finishedRefreshes() == 2; }));
  EXPECT_EQ(controller.model().viewState().modelsFolderProblem, std::nullopt);
  EXPECT_FALSE(line->isVisible());
}

TEST(SettingsWindow, ShowsRemembersThePaneAndRoutesControl) {
  ASSERT_TRUE(test::menuTestApplication());
  {
    CoordinatorHarness harness;
    SettingsWindowController settings(*harness, harness.mainThread, harness.alerts);
    EXPECT_EQ(settings.pane(), SettingsPane::general);
    settings.show(SettingsPane::models);
    EXPECT_TRUE(settings.window()->isVisible());
    // Without an argument the window keeps the pane it was on and does not return to the general
    // one.
    settings.show();
    EXPECT_EQ(settings.pane(), SettingsPane::models);
    const int before = settings.modelManager().finishedRefreshes();
    EXPECT_TRUE(harness.pumpUntil([&] { return settings.modelManager().finishedRefreshes() > before; }))
        << "showing the window refreshes the model manager";
    settings.window()->hide();
    // The window was hidden just before, so this shows that the control route can bring it back by
    // itself.
    settings.control("open", {});
    EXPECT_TRUE(settings.window()->isVisible());
    // Runs only when the variable names a folder. It dresses up the model for a picture, after the
    // checks on this window are done.
    if (const char* folder = std::getenv("ORVANE_TEST_SCREENSHOT_DIR")) {
      // One speech row downloading, the vision section on its local endpoint editor.
      ModelManagerModel& model = settings.modelManager().model();
      const auto rows = model.rows(ModelModality::speechToText);
      // The second row is the one made to look busy, so there have to be at least two.
      if (rows.size() > 1) {
        model.setDownloading(rows[1].id, true);
        model.setProgress(rows[1].id, 0.42);
        model.setViewedCategory(ModelModality::speechToText, rows[1].category);
      }
      model.setViewedCategory(ModelModality::vision, BackendCategory::localAPI);
      settings.window()->resize(700, 900);
      // Pumps for the full 300 ms, because the condition stays false, so that pending layout and
      // painting are done before the window is grabbed.
      harness.pumpUntil([] { return false; }, std::chrono::milliseconds(300));
      settings.window()->grab().save(QString::fromUtf8(folder) + "/settings-models.png");
    }
  }
  {
    // A build without model features still has the window and the controller, so a control request
    // is logged and dropped, and showing the window starts no refresh.
    CoordinatorHarness harness(Configuration{}, test::CoordinatorOptions::withoutFeatures(false));
    SettingsWindowController settings(*harness, harness.mainThread, harness.alerts);
    test::LogCapture log;
    settings.control("refresh", {});
    EXPECT_EQ(log.count("model-manager control ignored: no model-bearing features in this build"), 1u);
    settings.show();
    // A refresh started by mistake would have a chance to report here, before the count is
    // expected to be zero.
    harness.pump();
    EXPECT_EQ(settings.modelManager().finishedRefreshes(), 0) << "no appear() without a model-bearing feature";
    settings.window()->close();
  }
}

}  // namespace
}  // namespace orvane
