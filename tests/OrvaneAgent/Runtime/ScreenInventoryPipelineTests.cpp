/*
 * Drives whole inventory scans over a scripted desktop and checks the snapshot, the progress
 * steps, the log lines and the row previews. A scan captures the displays, lists the windows,
 * sends each display's image to the detector in prompt batches, numbers detections ahead of
 * windows, adds previews and remembers the result. Later tests take something away, such as the
 * detector, the windows or one display, and pin what is left. Detector doubles defined here serve
 * where a request must fail or hang. The preview test calls its generator directly, without a
 * runtime.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "OrvaneAgent/ScreenInventoryPreviews.h"
#include "OrvaneKit/Config/Configuration.h"
#include "tests/OrvaneAgent/Runtime/ScreenInventoryRigs.h"
#include "tests/support/LogCapture.h"

namespace orvane {
namespace {

using test::DetectorScript;
using test::InventoryRig;
using test::LogCapture;

// Twelve categories in batches of four: three requests per display.
LocateAnythingInventoryProfile threeBatchProfile() {
  // The split decides many numbers below: 12 categories at 4 per request make 3 requests, so two
  // displays take 6. Changing the list changes the progress totals and the batch detail, whose
  // first group reads button, checkbox, slider, tab.
  locate_anything_task::UiInventory task;
  task.categories = {"button", "checkbox", "slider", "tab", "menu", "link",
                     "icon",   "switch",   "field",  "list", "row",  "label"};
  return {"test", "Test Elements", {task}};
}

// One "Save" button per display image, from the first batch only.
nlohmann::json oneButtonScript() {
  // nlohmann::json turns a braced list of string-keyed pairs into an object, so the additional
  // pair of braces is what makes `replies` an array holding one object.
  return {{"replies",
           {{{"match", "button"}, {"reply", R"({"detections":[{"label":"Save","box":[100,100,300,200]}]})"}}}}};
}

// The parts of a progress report that are compared as a full sequence. The detail text is left
// out, so a change of wording touches the few detailOf checks and not the whole list.
struct Step {
  std::string title;
  int completed;
  int total;
  // Empty while the scan has no count to show, which is different from a count of 0.
  std::optional<int> items;
  bool operator==(const Step&) const = default;
};

// GoogleTest finds this overload by its name and argument type, and then prints readable steps
// when a comparison fails, with a dash for a missing count.
void PrintTo(const Step& s, std::ostream* os) {
  *os << s.title << " " << s.completed << "/" << s.total << " items " << (s.items ? std::to_string(*s.items) : "-");
}

std::vector<Step> steps(const std::vector<ScreenInventoryProgress>& progress) {
  std::vector<Step> out;
  for (const auto& p : progress) out.push_back({p.title, p.completedUnits, p.totalUnits, p.itemCount});
  return out;
}

// Returns the detail of the first report with this title, so a title repeated for each batch gives
// the first batch's text. A missing title comes back as a marker, and the failed comparison then
// shows which step was absent.
std::string detailOf(const std::vector<ScreenInventoryProgress>& progress, const std::string& title) {
  for (const auto& p : progress) {
    if (p.title == title) return p.detail;
  }
  return "<no step " + title + ">";
}

TEST(ScreenInventoryPipeline, TwoDisplaysNumberDetectionsBeforeWindowsWithTheirProgress) {
  LogCapture logs;
  // Declared before the rig and the runtime because the rig's detector captures it by reference
  // and its folder holds the model file. Locals are destroyed in reverse order, so the folder
  // outlives both.
  DetectorScript script(oneButtonScript());
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red),
                  test::displayObservation({{1440, 0}, {1280, 1024}}, Qt::blue)};
  rig.windows = {test::visibleWindow(11, "org.example.editor", {{100, 100}, {600, 400}})};
  rig.detector = [&script] { return script.open(); };
  auto runtime = rig.make();

  const auto snapshot = runtime->screenInventory(threeBatchProfile(), rig.recorder(), {});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->items.size(), 3u);
  EXPECT_EQ(snapshot->items[0].sourceTaskID, "ui-inventory");
  EXPECT_EQ(snapshot->items[1].sourceTaskID, "ui-inventory");
  EXPECT_GE(snapshot->items[1].desktopBox.minX(), 1440);  // the second display's button
  EXPECT_EQ(snapshot->items[2].sourceTaskID, "windows");
  // An id is the profile's id and the item's position. The two detections take 1 and 2, so the
  // window is number 3.
  EXPECT_EQ(snapshot->items[2].id, "test-3");
  for (const auto& item : snapshot->items) EXPECT_TRUE(item.previewImageData) << item.label;

  // A total of 0 means that the amount of work is not known yet. Capturing, window indexing and
  // loading make up the first 3 units; 2 displays x 3 batches then take the count from 3 to 9 of
  // 10. The scanning steps show 1 item throughout, while the Finished steps show the growing sum:
  // 2 after the first display and 3 after the second. The closing steps count on scales of their
  // own.
  const std::vector<Step> expected{
      {"Capturing screens", 0, 0, std::nullopt},
      {"Captured 2 displays", 1, 0, std::nullopt},
      {"Indexing visible windows", 1, 0, std::nullopt},
      {"Indexed visible windows", 2, 0, 1},
      {"Loading LocateAnything", 2, 0, std::nullopt},
      {"Scanning visual controls", 3, 10, 1},
      {"Scanning display 1 of 2", 3, 10, 1},
      {"Scanning display 1 of 2", 4, 10, 1},
      {"Scanning display 1 of 2", 5, 10, 1},
      {"Finished display 1 of 2", 6, 10, 2},
      {"Scanning display 2 of 2", 6, 10, 1},
      {"Scanning display 2 of 2", 7, 10, 1},
      {"Scanning display 2 of 2", 8, 10, 1},
      {"Finished display 2 of 2", 9, 10, 3},
      {"Composing inventory", 1, 2, 3},
      {"Preparing row previews", 1, 2, 3},
      {"Inventory ready", 1, 1, 3},
  };
  EXPECT_EQ(steps(rig.progress), expected);
  EXPECT_EQ(detailOf(rig.progress, "Capturing screens"), "Requesting screen capture frames for every display.");
  EXPECT_EQ(detailOf(rig.progress, "Indexed visible windows"), "1 visible window available as targets.");
  EXPECT_EQ(detailOf(rig.progress, "Scanning visual controls"), "2 displays x 3 prompt batches.");
  EXPECT_EQ(detailOf(rig.progress, "Scanning display 1 of 2"), "UI inventory: button, checkbox, slider, tab");
  EXPECT_EQ(detailOf(rig.progress, "Finished display 1 of 2"), "1 visual item found on this display.");
  EXPECT_EQ(detailOf(rig.progress, "Inventory ready"), "3 items across 2 displays.");
  EXPECT_EQ(logs.count("screen inventory complete: profile=test displays=2 items=3 sources=ui-inventory=2 windows=1"),
            1u);

  // Remembered for goals and commands, and the runner is kept for the next scan.
  const auto remembered = runtime->recentInventorySnapshot(30);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(*remembered, *snapshot);
  ASSERT_TRUE(runtime->screenInventory(threeBatchProfile(), {}));
  EXPECT_EQ(rig.runnersMade, 1);
}

// Our own windows are off the screen exactly while the displays are captured.
TEST(ScreenInventoryPipeline, OwnWindowsAreHiddenForTheDisplayCaptureOnly) {
  // Writes the number of captures so far into each entry, so one list shows the order of hide and
  // show and also that the capture fell between them.
  class RecordingHider final : public OwnWindowsHiding {
  public:
    explicit RecordingHider(InventoryRig& rig) : rig_(rig) {}
    void hide() override { calls.push_back("hide after " + std::to_string(rig_.captures.load()) + " captures"); }
    void show() override { calls.push_back("show after " + std::to_string(rig_.captures.load()) + " captures"); }
    std::vector<std::string> calls;

  private:
    // The test declares the rig ahead of the runtime and the hider, so the reference stays valid
    // as long as either can use it.
    InventoryRig& rig_;
  };
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red)};
  rig.windows = {test::visibleWindow(11, "org.example.editor", {{100, 100}, {600, 400}})};
  auto runtime = rig.make();
  auto hider = std::make_shared<RecordingHider>(rig);
  runtime->ownWindows = hider;
  ASSERT_TRUE(runtime->screenInventory(threeBatchProfile(), {}));
  EXPECT_EQ(hider->calls, (std::vector<std::string>{"hide after 0 captures", "show after 1 captures"}));
}

TEST(ScreenInventoryPipeline, WithoutTheDetectorOnlyWindowsAreListed) {
  LogCapture logs;
  // No detector is set, so making a runner fails with libraryNotFound. The scan has to treat this
  // as one missing source and not as a failed scan: the reason appears in one progress step and
  // one log line, and the run still ends with Inventory ready.
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red)};
  rig.windows = {test::visibleWindow(11, "org.example.editor", {{100, 100}, {600, 400}})};
  auto runtime = rig.make();
  const auto snapshot = runtime->screenInventory(threeBatchProfile(), rig.recorder(), {});
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->items.size(), 1u);
  EXPECT_EQ(snapshot->items[0].sourceTaskID, "windows");
  EXPECT_EQ(detailOf(rig.progress, "Captured 1 display"), "Preparing visual scan and window inventory.");
  EXPECT_EQ(detailOf(rig.progress, "Visual scan unavailable"), "LocateAnything native library was not found");
  EXPECT_EQ(logs.count("screen inventory visual pass unavailable: LocateAnything native library was not found"), 1u);
  EXPECT_EQ(rig.progress.back().title, "Inventory ready");
  EXPECT_EQ(rig.progress.back().detail, "1 item across 1 display.");
}

TEST(ScreenInventoryPipeline, NothingFoundKeepsTheEarlierInventory) {
  LogCapture logs;
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red)};
  rig.windows = {test::visibleWindow(11, "org.example.editor", {{100, 100}, {600, 400}})};
  auto runtime = rig.make();
  const auto first = runtime->screenInventory(threeBatchProfile(), {});
  ASSERT_TRUE(first);

  // Our own windows and those of denylisted applications are never listed.
  Configuration configuration;
  configuration.windowSearch.sensitiveBundleDenylist = {"keepassxc"};
  runtime->apply(configuration);
  // With no detector the windows are the one possible source of items, and both are filtered out:
  // 12 by the denylist just applied, 13 because its pid equals the rig's ownProcessID of 1.
  rig.windows = {test::visibleWindow(12, "keepassxc", {{100, 100}, {600, 400}}),
                 test::visibleWindow(13, "orvane", {{700, 100}, {600, 400}}, /*pid=*/1)};
  // At 5 s the first inventory is still inside the 30 s limit, so it can be asked for after the
  // failed scan, which must neither overwrite it nor clear it.
  rig.steady.advance(std::chrono::seconds(5));
  EXPECT_EQ(runtime->screenInventory(threeBatchProfile(), {}), std::nullopt);
  EXPECT_EQ(logs.count("screen inventory failed: no visual detections or visible windows"), 1u);
  EXPECT_EQ(runtime->recentInventorySnapshot(30), first);

  // With no display captured the scan gives up for another reason, which has its own log line. The
  // remembered inventory has to survive this path too.
  rig.displays.clear();
  EXPECT_EQ(runtime->screenInventory(threeBatchProfile(), {}), std::nullopt);
  EXPECT_EQ(logs.count("screen inventory unavailable: no observation"), 1u);
  EXPECT_EQ(runtime->recentInventorySnapshot(30), first);
}

// Fails every request on the second display's image, answers one item elsewhere.
class SecondDisplayFails final : public LocateAnythingRunning {
public:
  using LocateAnythingRunning::detect;
  LocateAnythingResult detect(std::span<const std::uint8_t> image, const LocateAnythingRequest&,
                              std::stop_token) override {
    QImage decoded;
    decoded.loadFromData(image.data(), static_cast<int>(image.size()));
    // The image width identifies the display: 1280 points at the rig's half scale are 640 pixels,
    // against 720 for the display that is 1440 points wide.
    if (decoded.width() == 640) return std::unexpected(LocateAnythingNativeError::inferenceFailed("busy"));
    // The request is ignored, so each batch on the other display gets the same item back.
    return std::vector<LocateAnythingDetection>{{"Save", {{100, 100}, {200, 100}}}};
  }
};

TEST(ScreenInventoryPipeline, AFailedDisplayIsSkippedAndTheOthersGoOn) {
  LogCapture logs;
  InventoryRig rig;
  rig.displays = {test::displayObservation({{-1440.7, 0}, {1440, 900}}, Qt::red),
                  test::displayObservation({{0, 0}, {1280, 1024}}, Qt::blue)};
  rig.detector = [] { return std::make_shared<SecondDisplayFails>(); };
  auto runtime = rig.make();
  const auto snapshot = runtime->screenInventory(threeBatchProfile(), rig.recorder(), {});
  ASSERT_TRUE(snapshot);
  // The working display answers its three batches with the same label and box, and the rig lists
  // no windows. One item therefore also shows that repeated detections are merged.
  EXPECT_EQ(snapshot->items.size(), 1u);
  EXPECT_EQ(detailOf(rig.progress, "Skipped a display"), "LocateAnything inference failed: busy");
  EXPECT_EQ(logs.count("screen inventory visual pass failed for display 0,0 1280x1024: "
                       "LocateAnything inference failed: busy"),
            1u);
  // Fractions are cut towards zero: -1440.7 becomes -1440, where rounding or flooring would give
  // -1441. The log line above names its display in the same form.
  const AgentRuntime::Box box{Rect(-1440.7, 0, 1440, 900)};
  EXPECT_EQ(box.description(), "-1440,0 1440x900");
}

// A detector that answers only when its caller stops waiting (or after 30 s).
class HeldDetector final : public LocateAnythingRunning {
public:
  using LocateAnythingRunning::detect;
  LocateAnythingResult detect(std::span<const std::uint8_t>, const LocateAnythingRequest&,
                              std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      // Counted before the wait begins, so a test can learn that a detection is in progress and
      // not just that one has ended.
      ++requests_;
    }
    asked_.notify_all();
    // The wait has a mutex and a condition of its own that no other thread can notify. As the
    // predicate stays false, the wait ends through the stop token or after 30 s, and both lead to
    // the same error. The time limit keeps an abort that does not arrive from hanging the test
    // run.
    std::mutex wait;
    std::unique_lock lock(wait);
    std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
    return std::unexpected(LocateAnythingNativeError::inferenceFailed("cancelled"));
  }
  // Waits up to 10 s for the first request and returns false if there was none. The predicate
  // looks at the counter, so a request made before this call is noticed as well.
  bool awaitRequest() {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, std::chrono::seconds(10), [this] { return requests_ > 0; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  std::mutex mutex_;
  std::condition_variable asked_;
  int requests_ = 0;
};

TEST(ScreenInventoryPipeline, TheKillSwitchEndsAVisualPassWithinOneSecond) {
  InventoryRig rig;
  rig.displays = {test::displayObservation({{0, 0}, {1440, 900}}, Qt::red),
                  test::displayObservation({{1440, 0}, {1280, 1024}}, Qt::blue)};
  auto detector = std::make_shared<HeldDetector>();
  rig.detector = [detector] { return detector; };
  auto runtime = rig.make();
  // The scan blocks inside the detector and so needs a thread of its own. A future from std::async
  // waits in its destructor, and this one is declared after the rig and the runtime, so the scan
  // is over before they are destroyed, even when an assertion leaves the test early.
  auto scan = std::async(std::launch::async, [&] { return runtime->screenInventory(threeBatchProfile(), {}); });
  // The abort has to land while a request is being held; without this wait it could come before
  // the visual pass had begun.
  ASSERT_TRUE(detector->awaitRequest());
  const auto abortedAt = std::chrono::steady_clock::now();
  runtime->abort();
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, std::chrono::seconds(1));
  // Brings an exception from the scan's thread into the test. What the aborted scan returned is
  // not checked.
  scan.get();
  // The remaining five requests of the two displays are never made.
  EXPECT_EQ(detector->requests(), 1);
}

TEST(ScreenInventoryPreviews, MarginsAndTheDisplayAnItemOverlapsMost) {
  // The smallest box still gets 10 points and the 100-point box gets 18. The last one has the same
  // height and four times the width, and gets 48 instead of 72, so the width counts but the margin
  // does not grow in step with it.
  const std::vector<std::pair<Rect, double>> margins{
      {{{0, 0}, {10, 10}}, 10}, {{{0, 0}, {100, 100}}, 18}, {{{0, 0}, {400, 100}}, 48}};
  for (const auto& [box, margin] : margins) {
    EXPECT_DOUBLE_EQ(ScreenInventoryPreviewGenerator::margin(box), margin) << box.size.width;
  }

  // The displays share the edge at x = 1000 and differ in colour, so the colour of a preview tells
  // which display it was cut from.
  const auto left = test::displayObservation({{0, 0}, {1000, 800}}, Qt::red, 1);
  const auto right = test::displayObservation({{1000, 0}, {1000, 800}}, Qt::blue, 1);
  const std::vector<AgentObservation> observations{left, right};
  // Adds previews to a snapshot with this one box and reads the middle pixel of the result. No
  // value means that the item got no preview.
  const auto colourOf = [&](Rect box) -> std::optional<QColor> {
    ScreenInventorySnapshot snapshot;
    snapshot.items.push_back({});
    snapshot.items[0].desktopBox = box;
    const auto withPreviews = ScreenInventoryPreviewGenerator::addPreviews(snapshot, observations);
    const auto& png = withPreviews.items[0].previewImageData;
    if (!png) return std::nullopt;
    QImage image;
    image.loadFromData(png->data(), static_cast<int>(png->size()));
    return image.pixelColor(image.width() / 2, image.height() / 2);
  };
  EXPECT_EQ(colourOf({{960, 100}, {100, 50}}), QColor(Qt::blue));  // 40 points left, 60 right
  EXPECT_EQ(colourOf({{940, 100}, {100, 50}}), QColor(Qt::red));   // 60 left, 40 right
  EXPECT_EQ(colourOf({{950, 100}, {100, 50}}), QColor(Qt::red));   // a tie goes to the earlier display
  EXPECT_EQ(colourOf({{100, 100}, {0, 50}}), std::nullopt);        // no width, no preview

  // The crop is the box and its margin, in the display's pixels.
  ScreenInventorySnapshot snapshot;
  snapshot.items.push_back({});
  snapshot.items[0].desktopBox = {{200, 200}, {100, 100}};
  // The box runs from 200 to 300 both ways. With its margin it covers 182 to 318 in points, which
  // is 91 to 159 in pixels at this scale, hence 68 each way.
  const auto half = test::displayObservation({{0, 0}, {1000, 800}}, Qt::red, 0.5);
  const auto cropped = ScreenInventoryPreviewGenerator::addPreviews(snapshot, std::vector{half});
  QImage image;
  image.loadFromData(cropped.items[0].previewImageData->data(),
                     static_cast<int>(cropped.items[0].previewImageData->size()));
  EXPECT_EQ(image.size(), QSize(68, 68));  // (100 + 2 × 18) × 0.5

  // An item that already has a preview keeps it; without decodable images nothing changes.
  snapshot.items[0].previewImageData = std::vector<std::uint8_t>{1, 2, 3};
  EXPECT_EQ(ScreenInventoryPreviewGenerator::addPreviews(snapshot, observations), snapshot);
  snapshot.items[0].previewImageData.reset();
  const std::vector<AgentObservation> blind{AgentObservation::testStub()};
  EXPECT_EQ(ScreenInventoryPreviewGenerator::addPreviews(snapshot, blind), snapshot);
}

}  // namespace
}  // namespace orvane
