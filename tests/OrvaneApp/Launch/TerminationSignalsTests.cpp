/*
 * Raises SIGTERM and then SIGINT inside a running Qt event loop and checks that exec() returns 0
 * after a single aboutToQuit, just as it would for an ordinary quit.
 */
#include "OrvaneApp/Launch/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

#include "tests/support/QtTestApplication.h"

namespace orvane {
namespace {

TEST(TerminationSignals, EachSignalQuitsTheEventLoopByTheNormalPath) {
  QApplication* app = test::qtTestApplication();
  ASSERT_TRUE(app);
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    TerminationSignals handlers;
    ASSERT_TRUE(handlers.installed());
    int aboutToQuit = 0;
    auto connection = QObject::connect(app, &QCoreApplication::aboutToQuit, [&] { ++aboutToQuit; });
    // The timer fires only once exec() is running, so the signal arrives inside the loop.
    QTimer::singleShot(0, [number] { std::raise(number); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(aboutToQuit, 1);
    QObject::disconnect(connection);
  }
}

}  // namespace
}  // namespace orvane
