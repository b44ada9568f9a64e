// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "OrvaneApp/Launch/Welcome.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

TEST(Welcome, NamesTheChordsInPCKeys) {
  struct Case {
    Modifier modifiers;
    const char* keys;
  };
  const Case cases[] = {
      {Modifier::fn | Modifier::option, "Super + Alt"},
      {Modifier::fn | Modifier::command, "Super + Hyper"},
      {Modifier::control | Modifier::shift, "Ctrl + Shift"},
      {Modifier::command | Modifier::leftCommand | Modifier::option | Modifier::rightOption, "Right Alt + Left Hyper"},
      {Modifier(), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Welcome::pcKeys(c.modifiers), c.keys);
}

TEST(Welcome, InformativeTextWithAndWithoutTheAIParagraph) {
  const std::string first =
      "• Super + Alt — drag the window under your cursor.\n• Super + Hyper — resize it.\n\nOrvane needs "
      "Accessibility access to do this. Manage it from the tray icon.";
  EXPECT_EQ(Welcome::informativeText(Configuration::defaultValue(), false), first);
  EXPECT_EQ(Welcome::informativeText(Configuration::defaultValue(), true),
            first +
                "\n\nOptional AI features (dictation, window search, an experimental agent) are off by default — "
                "enable them under “AI” in the tray icon.");
  Configuration configuration = Configuration::defaultValue();
  configuration.resizeChord = Chord(Modifier::control | Modifier::option);
  EXPECT_NE(Welcome::informativeText(configuration, false).find("• Ctrl + Alt — resize it."), std::string::npos);
}

TEST(Welcome, TheAlertWaitsForTheUserAndReturnGoesOn) {
  ASSERT_TRUE(test::qtTestApplication());
  auto display = test::qtTestDisplay()->connect();
  ASSERT_TRUE(display);
  QString shownText;
  QString shownInformative;
  bool answered = false;
  // Once the alert is up and has the keyboard, the user presses Return.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || answered || !box->isActiveWindow()) return;
    shownText = box->text();
    shownInformative = box->informativeText();
    answered = true;
    test::xtest::key(display.get(), XK_Return, true);
    test::xtest::key(display.get(), XK_Return, false);
  });
  poll.start(20);
  Welcome::present(Welcome::informativeText(Configuration::defaultValue(), true));
  poll.stop();
  EXPECT_TRUE(answered);
  EXPECT_EQ(shownText.toStdString(), "Welcome to Orvane");
  EXPECT_TRUE(shownInformative.startsWith(QStringLiteral("• Super + Alt")));
}

}  // namespace
}  // namespace orvane
