/*
 * Builds the scripted desktop on which the inventory tests run a real AgentRuntime. InventoryRig
 * holds the displays, the windows, a detector maker and recording doubles, and services() wires
 * them into the runtime that make() returns. The helpers above it produce the data that goes in,
 * while the counters and recorders keep what comes out. The runtime's callbacks point back into
 * the rig, so a rig has to outlive the runtimes it makes.
 */
#pragma once

#include <sys/stat.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "OrvaneAgent/AgentRuntime.h"
#include "OrvaneKit/Agent/FixedSeams.h"
#include "OrvaneLocateAnything/LocateAnythingNativeRunner.h"
#include "tests/support/FakeAgentSeams.h"

namespace orvane::test {

// A PNG of one flat colour.
inline std::vector<std::uint8_t> flatPNG(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  // QBuffer writes into the array it is given, so the array is declared first and outlives it. The
  // buffer has to be open before the image is saved into it.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // Two pointers select the vector's range constructor, which copies the encoded bytes before the
  // Qt array is destroyed.
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size()};
}

// A display observation whose image is one flat colour, at half scale.
inline AgentObservation displayObservation(Rect bounds, QColor colour, double scale = 0.5) {
  // Pixel sizes are points times scale with the fraction cut off: 1440 x 900 at 0.5 gives an image
  // of 720 x 450.
  const int w = static_cast<int>(bounds.size.width * scale);
  const int h = static_cast<int>(bounds.size.height * scale);
  return {flatPNG(w, h, colour), {double(w), double(h)}, bounds, scale, std::nullopt};
}

// One string serves as bundle id and as application name. The default pid differs from the rig's
// ownProcessID of 1, so a test makes a window our own by passing 1.
inline WindowInfo visibleWindow(std::uint32_t id, std::string app, Rect frame, std::int32_t pid = 4000) {
  WindowInfo w;
  w.windowID = id;
  w.pid = pid;
  w.bundleID = app;
  w.appName = app;
  w.title = app + " window";
  w.frame = frame;
  w.isOnScreen = true;
  return w;
}

// A temporary folder with the detector double's script as its model file.
class DetectorScript {
public:
  explicit DetectorScript(const nlohmann::json& script) {
    // mkdtemp writes the generated name into its argument, so the pattern has to be a modifiable
    // array and not a literal.
    char pattern[] = "/tmp/orvane-inventory-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    model_ = folder_ / "model.json";
    // The temporary stream is closed at the end of the statement, so the script is written out
    // before open() hands the path to the runner.
    std::ofstream(model_) << script.dump();
    ::chmod(ORVANE_LA_DOUBLE, 0755);
  }
  ~DetectorScript() { std::filesystem::remove_all(folder_); }
  // The destructor deletes the folder, so a copy would lose its files as soon as the other object
  // went away.
  DetectorScript(const DetectorScript&) = delete;
  DetectorScript& operator=(const DetectorScript&) = delete;

  std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> open() const {
    auto runner = LocateAnythingNativeRunner::open(model_, {}, std::filesystem::path(ORVANE_LA_DOUBLE));
    if (!runner) return std::unexpected(runner.error());
    return std::shared_ptr<LocateAnythingRunning>(*runner);
  }

private:
  std::filesystem::path folder_;
  std::filesystem::path model_;
};

// A runtime whose desktop is scripted: the displays it captures, the windows
// it lists, the detector it makes and the executor that records actions.
struct InventoryRig {
  std::vector<AgentObservation> displays;
  std::vector<WindowInfo> windows;
  // Left empty, it gives the runtime a desktop on which the detector library is not found.
  std::function<std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError>()> detector;
  std::atomic<int> captures{0};
  std::atomic<int> runnersMade{0};
  std::shared_ptr<RecordingActionExecutor> executor = std::make_shared<RecordingActionExecutor>();
  std::shared_ptr<RecordingOwnerProvider> owners = std::make_shared<RecordingOwnerProvider>();
  std::shared_ptr<ScriptedConfirmer> confirmer = std::make_shared<ScriptedConfirmer>(true);
  std::optional<std::string> frontmost = "org.example.editor";
  FakeSteadyClock steady;
  std::mutex progressMutex;
  std::vector<ScreenInventoryProgress> progress;

  AgentRuntime::Services services() {
    AgentRuntime::Services s;
    s.makeSetup = [](const VLMPlannerConfiguration&, double, const std::vector<std::string>&) {
      return AgentPlannerFactory::Setup{std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{}),
                                        std::make_shared<FixedScreenObserver>(AgentObservation::testStub()), {}};
    };
    s.executor = executor;
    s.frontmost = std::make_shared<FixedFrontmostApp>(frontmost);
    s.confirmer = confirmer;
    s.verifier = std::make_shared<NoActionVerification>();
    s.owners = owners;
    s.steadyNow = [this] { return steady.now(); };
    // Displays, windows and the detector are read when the runtime asks for them, so a test can
    // change them between two scans of the same runtime.
    s.observeDisplays = [this](double, const std::vector<std::string>&, std::stop_token) {
      ++captures;
      return displays;
    };
    s.listWindows = [this](std::stop_token) { return windows; };
    s.makeInventoryRunner = [this](const std::string&)
        -> std::expected<std::shared_ptr<LocateAnythingRunning>, LocateAnythingNativeError> {
      // Counted before the detector is looked at, so failed attempts are included.
      ++runnersMade;
      if (!detector) return std::unexpected(LocateAnythingNativeError::libraryNotFound());
      return detector();
    };
    s.ownProcessID = 1;
    return s;
  }

  std::shared_ptr<AgentRuntime> make(const AgentConfiguration& config = AgentConfiguration::defaultValue()) {
    return std::make_shared<AgentRuntime>(config, 1.0, services());
  }

  // The lock keeps concurrent reports from corrupting the list. Tests read `progress` without it,
  // after the scan has returned.
  AgentControlling::ProgressCallback recorder() {
    return [this](const ScreenInventoryProgress& step) {
      std::lock_guard lock(progressMutex);
      progress.push_back(step);
    };
  }
};

}  // namespace orvane::test
