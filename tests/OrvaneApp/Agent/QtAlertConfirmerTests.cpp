/*
 * Drives a real message box through QtAlertConfirmer and checks which answers count as approval.
 * confirm blocks its caller until there is an answer, so ask runs it on a worker while the test
 * body, on the main thread, serves Qt events, finds the box with shownBox and clicks or types. The
 * answer comes back through a future, which is read only after answered reports it ready.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <future>
#include <thread>

#include "OrvaneApp/Agent/QtAlertConfirmer.h"
#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Qt marks a button's shortcut letter with '&' inside its text, so the mark is removed before
// comparing.
QAbstractButton* button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text().remove('&') == text) return b;
  }
  return nullptr;
}

// Runs confirm on a worker while the main thread serves the box, and hands the
// box to `act` once it is shown.
struct Asked {
  std::future<bool> answer;
  std::stop_source stop;
};

Asked ask(QtAlertConfirmer& confirmer, const std::string& prompt) {
  Asked asked;
  auto token = asked.stop.get_token();
  // The prompt and token are copied into the worker, but the confirmer is held by reference and
  // must outlive the call. A future from std::async also waits for its worker when it is
  // destroyed.
  asked.answer = std::async(std::launch::async, [&confirmer, prompt, token] { return confirmer.confirm(prompt, token); });
  return asked;
}

// The zero wait only polls. A blocking wait on the main thread would stop the event handling that
// the box needs.
bool answered(const std::future<bool>& answer) { return answer.wait_for(0s) == std::future_status::ready; }

TEST(QtAlertConfirmer, ShowsTheQuestionAndAllowGivesTrue) {
  ASSERT_NE(test::qtTestApplication(), nullptr);
  QtAlertConfirmer confirmer;
  auto asked = ask(confirmer, "Click \"Send\" in Mail");
  ASSERT_TRUE(test::waitForQt([] { return shownBox() != nullptr; }));
  QMessageBox* box = shownBox();
  EXPECT_EQ(box->text(), "Allow this agent action?");
  EXPECT_EQ(box->informativeText(), "Click \"Send\" in Mail");
  ASSERT_NE(button(box, "Allow"), nullptr);
  ASSERT_NE(button(box, "Block"), nullptr);
  // Block is both the default and the escape button, which is why Return and Escape refuse in the
  // next test.
  EXPECT_EQ(box->defaultButton(), button(box, "Block"));
  EXPECT_EQ(box->escapeButton(), button(box, "Block"));
  EXPECT_EQ(box->buttons().first()->text().remove('&'), "Allow");
  // A picture of the box for a person to look at; it must at least show something.
  const QImage shot = box->grab().toImage();
  shot.save("/tmp/orvane-agent-alert.png");
  ASSERT_FALSE(shot.isNull());
  // One pixel that differs from the top left corner is enough, and both loops stop there.
  bool drawn = false;
  for (int y = 0; y < shot.height() && !drawn; ++y) {
    for (int x = 0; x < shot.width() && !drawn; ++x) drawn = shot.pixel(x, y) != shot.pixel(0, 0);
  }
  EXPECT_TRUE(drawn) << "blank screenshot";

  QTest::mouseClick(button(box, "Allow"), Qt::LeftButton);
  ASSERT_TRUE(test::waitForQt([&] { return answered(asked.answer); }));
  EXPECT_TRUE(asked.answer.get());
}

TEST(QtAlertConfirmer, ReturnEscapeBlockAndStopAllRefuse) {
  ASSERT_NE(test::qtTestApplication(), nullptr);
  QtAlertConfirmer confirmer;
  const std::function<void(QMessageBox*, std::stop_source&)> ways[] = {
      [](QMessageBox* box, std::stop_source&) { QTest::keyClick(box, Qt::Key_Return); },
      [](QMessageBox* box, std::stop_source&) { QTest::keyClick(box, Qt::Key_Escape); },
      [](QMessageBox* box, std::stop_source&) { QTest::mouseClick(button(box, "Block"), Qt::LeftButton); },
      [](QMessageBox*, std::stop_source& stop) { stop.request_stop(); },
  };
  int index = 0;
  for (const auto& way : ways) {
    // Each way gets its own stop source, since a requested stop cannot be taken back.
    auto asked = ask(confirmer, "Type a password");
    ASSERT_TRUE(test::waitForQt([] { return shownBox() != nullptr; })) << index;
    QMessageBox* box = shownBox();
    // Even with the focus on "Allow", Return does not approve.
    if (index == 0) button(box, "Allow")->setFocus();
    way(box, asked.stop);
    ASSERT_TRUE(test::waitForQt([&] { return answered(asked.answer); })) << index;
    EXPECT_FALSE(asked.answer.get()) << index;
    // The old box must be gone before the next round, or shownBox could return it in place of the
    // new one.
    EXPECT_TRUE(test::waitForQt([] { return shownBox() == nullptr; })) << index;
    ++index;
  }
}

TEST(QtAlertConfirmer, RefusesOnTheMainThreadAndAfterAStop) {
  ASSERT_NE(test::qtTestApplication(), nullptr);
  QtAlertConfirmer confirmer;
  // The test body is itself the main thread, so this call has to return false without waiting for
  // a click.
  EXPECT_FALSE(confirmer.confirm("anything", {}));
  std::stop_source stopped;
  stopped.request_stop();
  // get blocks the main thread and no Qt events are served meanwhile, so confirm must see the
  // earlier stop and return without needing the box.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return confirmer.confirm("x", stopped.get_token()); }).get());
  EXPECT_EQ(shownBox(), nullptr);
}

}  // namespace
}  // namespace orvane
