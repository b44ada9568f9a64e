#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "OrvaneApp/MainThreadExecutor.h"
#include "OrvaneApp/Backend/QtClipboardPasteboard.h"
#include "OrvaneKit/STT/PasteboardInjector.h"
#include "OrvanePlatform/X11/XTestPastePoster.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `work` on another thread while the Qt loop keeps running, so this
// process can answer clipboard requests meanwhile.
template <class Work>
auto whilePumping(Work work) -> decltype(work()) {
  auto result = std::async(std::launch::async, std::move(work));
  test::waitForQt([&] { return result.wait_for(0ms) == std::future_status::ready; }, 30s);
  return result.get();
}

// The bytes another client gets for `target` of CLIPBOARD.
std::optional<std::string> clipboardAs(const std::string& target) {
  return whilePumping([&]() -> std::optional<std::string> {
    test::ChildProcess::Options options;
    options.argv = {"xclip", "-selection", "clipboard", "-o", "-t", target};
    options.captureStdout = true;
    auto child = test::ChildProcess::start(std::move(options));
    if (!child) return std::nullopt;
    auto out = child->readAll(10s);
    child->waitForExit(10s);
    return out;
  });
}

class TextInsertionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(test::qtTestApplication(), nullptr);
    executor_ = std::make_unique<MainThreadExecutor>();
    edit_ = std::make_unique<QLineEdit>();
    edit_->setWindowTitle("dictation target");
    edit_->resize(400, 40);
    edit_->show();
    ASSERT_TRUE(test::focusForKeys(*edit_))
        << "the line edit never got the focus: " << test::describeFocus(*edit_);
    pasteboard_ = std::make_shared<QtClipboardPasteboard>(*executor_);
    poster_ = std::make_shared<XTestPastePoster>();
  }
  void TearDown() override { test::destroyManaged(std::move(edit_)); }

  // Where the paste went, for a failure to say.
  std::string focusReport() const {
    return test::describeFocus(*edit_) + "; the line edit holds '" + edit_->text().toStdString() + "'";
  }

  bool insert(InjectStrategy strategy, const std::string& text) {
    PasteboardInjector injector(strategy, pasteboard_, poster_, nullptr);
    return whilePumping([&] { return injector.insert(text, {}); });
  }

  std::unique_ptr<MainThreadExecutor> executor_;
  std::unique_ptr<QLineEdit> edit_;
  std::shared_ptr<QtClipboardPasteboard> pasteboard_;
  std::shared_ptr<XTestPastePoster> poster_;
};

TEST_F(TextInsertionTest, PasteAndRestoreTypesTheTextAndGivesTheClipboardBack) {
  // Another client owns CLIPBOARD with an HTML target.
  const fs::path html = fs::temp_directory_path() / ("orvane-clip-" + std::to_string(::getpid()) + ".html");
  std::ofstream(html) << "<b>earlier</b>";
  auto owner = test::ChildProcess::start({"xclip", "-selection", "clipboard", "-t", "text/html", "-i", html.string()});
  ASSERT_TRUE(owner) << owner.error();
  ASSERT_TRUE(test::waitForQt([] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat("text/html");
  })) << "xclip never owned CLIPBOARD";

  ASSERT_TRUE(insert(InjectStrategy::pasteAndRestore, "hello from dictation"));
  EXPECT_TRUE(test::waitForQt([&] { return edit_->text() == "hello from dictation"; })) << focusReport();
  const auto targets = clipboardAs("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("text/html"), std::string::npos) << *targets;
  EXPECT_EQ(clipboardAs("text/html"), "<b>earlier</b>");
  fs::remove(html);
}

TEST_F(TextInsertionTest, AHeldShiftDoesNotSpoilThePaste) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, CurrentTime);
  XSync(display, False);
  edit_->clear();
  ASSERT_TRUE(insert(InjectStrategy::pasteAndRestore, "shifted"));
  EXPECT_TRUE(test::waitForQt([&] { return edit_->text() == "shifted"; })) << focusReport();
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
  XCloseDisplay(display);
}

TEST_F(TextInsertionTest, AnEmptyClipboardStaysEmpty) {
  QGuiApplication::clipboard()->clear();
  edit_->clear();
  ASSERT_TRUE(insert(InjectStrategy::pasteAndRestore, "once"));
  EXPECT_TRUE(test::waitForQt([&] { return edit_->text() == "once"; })) << focusReport();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(TextInsertionTest, ClipboardOnlyTypesNothing) {
  edit_->clear();
  ASSERT_TRUE(insert(InjectStrategy::clipboardOnly, "kept on the clipboard"));
  EXPECT_EQ(clipboardAs("UTF8_STRING"), "kept on the clipboard");
  test::waitForQt([] { return false; }, 200ms);
  EXPECT_TRUE(edit_->text().isEmpty());
  EXPECT_FALSE(insert(InjectStrategy::clipboardOnly, ""));
}

// The main thread busy elsewhere (as while the app shuts down and waits for
// the dictation to end): a clipboard call from another thread gives up in
// bounded time instead of waiting for ever, and is never run late, when the
// caller's words are long gone.
TEST_F(TextInsertionTest, AClipboardCallTheMainThreadDoesNotTakeGivesUpAndNeverRunsLate) {
  QGuiApplication::clipboard()->setText("before");
  auto staging = std::async(std::launch::async, [&] { return pasteboard_->saveAndStage("never staged"); });
  // Not pumping: the main thread is held here, as FeatureHost holds it.
  if (staging.wait_for(6s) != std::future_status::ready) {
    // Let it finish, so the test ends rather than hangs.
    test::waitForQt([&] { return staging.wait_for(0ms) == std::future_status::ready; }, 10s);
    FAIL() << "the clipboard call waited for the main thread past its bound";
  }
  EXPECT_FALSE(staging.get().staged);
  test::waitForQt([] { return false; }, 200ms);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
}

}  // namespace
}  // namespace orvane
