// The live alerts on the test's openbox display, over a window of another
// client that has the keyboard, as an application being dictated into has.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "OrvaneApp/AlertPresenting.h"
#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

class AlertPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::qtTestApplication());
    x_ = test::qtTestDisplay()->connect();
    ASSERT_TRUE(x_);
    auto created = test::TestWindow::create(x(), {.geometry = {40, 60, 320, 200}, .title = "editor"});
    ASSERT_TRUE(created) << created.error();
    editor_ = std::move(*created);
    // Activated as a pager would ask (source 2), so openbox gives it the focus.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = editor_->id();
    event.xclient.message_type = XInternAtom(x(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(x(), DefaultRootWindow(x()), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(x(), False);
    ASSERT_TRUE(test::waitForQt([&] { return activeWindow() == long(editor_->id()); }, 5s)) << "the editor never got the focus";
  }

  Display* x() const { return x_.get(); }

  std::optional<long> activeWindow() const {
    auto values = readLongProperty(x(), DefaultRootWindow(x()), XInternAtom(x(), "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (!values || values->empty()) return std::nullopt;
    return (*values)[0];
  }

  // The alert Orvane shows now, once the window manager has mapped it.
  static QMessageBox* shownAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box && box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed()) return box;
    }
    return nullptr;
  }

  // Watches the focus for a while once the alert is up, then runs `answer`
  // on it. The window manager decides about the focus as it maps the alert,
  // so a focus taken shows within the watch.
  void whileShown(std::function<void(QMessageBox&)> answer) {
    focusTaken_ = false;
    auto* poll = new QTimer();
    poll->setInterval(20);
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, since, answer = std::move(answer)] {
      QMessageBox* box = shownAlert();
      if (!box) return;
      if (!*since) *since = std::chrono::steady_clock::now();
      if (activeWindow() != long(editor_->id()) || box->isActiveWindow()) focusTaken_ = true;
      if (std::chrono::steady_clock::now() - **since < 400ms) return;
      poll->stop();
      poll->deleteLater();
      answer(*box);
    });
    poll->start();
  }

  DisplayHandle x_;
  std::unique_ptr<test::TestWindow> editor_;
  bool focusTaken_ = false;
};

TEST_F(AlertPresenterTest, AnAlertLeavesTheKeyboardWhereItWasAndReturnAnswersItsDefaultButton) {
  MessageBoxAlertPresenter alerts;
  struct Case {
    const char* name;
    std::size_t defaultButton;
    int answer;
  };
  // An error alert that offers a pane closes on Return; a question keeps its
  // first button as the default.
  for (const Case& c : {Case{"error alert", 1, 1}, Case{"question", 0, 0}}) {
    SCOPED_TRACE(c.name);
    whileShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    const int answer = alerts.present(Alert{Alert::Style::warning, "Agent is not available", "Check the Agent feature.",
                                            {"Open Agent Settings", "OK"}, c.defaultButton});
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(focusTaken_) << "the alert took the keyboard";
    EXPECT_EQ(activeWindow(), long(editor_->id()));
  }

  // A notice that does not wait leaves the focus alone too.
  bool closed = false;
  whileShown([&](QMessageBox& box) {
    QTest::keyClick(&box, Qt::Key_Return);
    closed = true;
  });
  alerts.show(Alert{Alert::Style::warning, "Settings could not be saved", "Disk full.", {"OK"}});
  ASSERT_TRUE(test::waitForQt([&] { return closed; }, 10s));
  EXPECT_FALSE(focusTaken_) << "the notice took the keyboard";
  EXPECT_TRUE(test::waitForQt([&] { return shownAlert() == nullptr; }, 5s)) << "Return left the notice open";
}

TEST_F(AlertPresenterTest, TextsAreShownAsTheyAreNotAsMarkup) {
  MessageBoxAlertPresenter alerts;
  const std::string page = "<!DOCTYPE html><html><body><b>Bad gateway</b></body></html>";
  QString shownText;
  whileShown([&](QMessageBox& box) {
    shownText = box.informativeText();
    for (QLabel* label : box.findChildren<QLabel*>()) {
      if (label->text() == box.informativeText()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    QTest::keyClick(&box, Qt::Key_Return);
  });
  alerts.present(Alert{Alert::Style::warning, "Agent planner error", page, {"OK"}});
  EXPECT_EQ(shownText.toStdString(), page);
}

}  // namespace
}  // namespace orvane
