// Window search under a real KWin 6 (headless, from the desktop root): the
// windows listed through the bridge script, their images asked of KWin's
// ScreenShot2 (which gives none on this machine: no GL), and a window found
// by its title and raised.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"
#include "OrvanePlatform/KWin/KWinBridge.h"
#include "OrvanePlatform/KWin/KWinLayout.h"
#include "OrvanePlatform/KWin/KWinScreenShot.h"
#include "OrvanePlatform/KWin/KWinWindowList.h"
#include "OrvaneSearch/WindowSearchRuntime.h"
#include "tests/OrvaneSearch/WindowSearchFakes.h"
#include "tests/support/DesktopRootSession.h"
#include "tests/support/KWinTestSession.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::DesktopRootSession;

// Two foot windows titled with words of their own: the search finds each by
// its title and KWin raises it, though KWin gives an image of neither.
TEST(KWinWindowSearchTest, FindsAndRaisesAWindowByItsTitleWhenKWinGivesNoImage) {
  if (auto why = DesktopRootSession::unavailable()) GTEST_SKIP() << *why;
  auto started = test::KWinTestSession::shared();
  ASSERT_TRUE(started) << started.error();
  test::KWinTestSession* kwin = *started;
  auto bridged = KWinBridge::start({.busAddress = kwin->bus(),
                                    .scriptFolder = kwin->session().runtimeDir() / "orvane-search",
                                    .scriptName = "orvane-search-test"});
  ASSERT_TRUE(bridged) << bridged.error().message;
  auto bridge = *bridged;
  const std::string suffix = std::to_string(::getpid());
  const std::string dentist = "dentist-appointment-" + suffix, bakery = "bakery-invoice-" + suffix;
  kwin->openWindow(dentist);
  kwin->openWindow(bakery);
  std::string dentistID, bakeryID;
  ASSERT_TRUE(bridge->waitFor(
      [&](const KWinLayout& layout) {
        for (const auto& w : layout.windows) {
          if (w.caption == dentist) dentistID = w.id;
          if (w.caption == bakery) bakeryID = w.id;
        }
        return !dentistID.empty() && !bakeryID.empty();
      },
      10s));
  // The terminals map in either order: the dentist's is made active, so each
  // raise below changes the focus.
  bridge->post(kwinActivateCommand(dentistID));
  ASSERT_TRUE(bridge->waitFor([&](const KWinLayout& layout) { return layout.active == dentistID; }, 3s));

  // KWin's answer to a capture here, as the capturer passes it on.
  auto screenShot = std::make_shared<KWinScreenShot>(kwin->bus());
  KWinWindowCapturer capturer(bridge, screenShot);
  WindowInfo listed;
  for (const auto& info : KWinWindowEnumerator(bridge).windows({})) {
    if (info.title == dentist) listed = info;
  }
  ASSERT_EQ(listed.title, dentist);
  const auto shot = capturer.snapshot(listed);
  if (shot) {
    std::cout << "KWin gave a " << shot->handle.pixelRows()->width << "x" << shot->handle.pixelRows()->height
              << " image of the window\n";
  } else {
    std::cout << "KWin gave no image: " << shot.error().message() << "\n";
    EXPECT_TRUE(std::holds_alternative<CaptureError::Uncapturable>(shot.error().value));
  }

  WindowSearchConfiguration section = WindowSearchConfiguration::defaultValue();
  section.enabled = true;
  WindowSearchSeams seams;
  seams.enumerator = std::make_shared<KWinWindowEnumerator>(bridge);
  seams.capturer = std::make_shared<KWinWindowCapturer>(bridge, screenShot);
  seams.recognizer = std::make_shared<test::FakeRecognizer>();
  seams.embedder = std::make_shared<test::FakeEmbedder>();
  seams.describer = std::make_shared<test::FakeDescriber>();
  seams.focuser = std::make_shared<KWinWindowFocuser>(bridge);
  seams.tabEnumerator = std::make_shared<test::FakeTabEnumerator>();
  auto runtime = WindowSearchRuntime::make(section, std::move(seams));
  runtime->start();
  EXPECT_TRUE(runtime->raiseTop("bakery invoice"));
  EXPECT_EQ(bridge->layout().active, bakeryID);
  EXPECT_TRUE(runtime->raiseTop("dentist appointment"));
  EXPECT_EQ(bridge->layout().active, dentistID);
  runtime->stop();
  runtime->waitUntilIdle();
  kwin->closeWindow(dentist);
  kwin->closeWindow(bakery);
}

}  // namespace
}  // namespace orvane
