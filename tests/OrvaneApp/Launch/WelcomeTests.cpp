// gtest and Qt come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "OrvaneApp/Launch/Welcome.h"
#include "OrvaneKit/Input/PCKeyNames.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/X11TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvane {
namespace {

TEST(Welcome, NamesTheChordsInPCKeys) {
  struct Case {
    Modifier modifiers;
    const char* keys;
  };
  // A side flag is set together with the flag of its kind and replaces it in the text: option with
  // rightOption reads "Right Alt", not "Alt + Right Alt". The order of the names is fixed and does
  // not follow the order in which the flags are written.
  const Case cases[] = {
      {Modifier::fn | Modifier::option, "Super + Alt"},
      {Modifier::fn | Modifier::command, "Super + Hyper"},
      {Modifier::control | Modifier::shift, "Ctrl + Shift"},
      {Modifier::command | Modifier::leftCommand | Modifier::option | Modifier::rightOption, "Right Alt + Left Hyper"},
      {Modifier(), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(pcKeys(c.modifiers), c.keys);
}

TEST(Welcome, AChordNeedingAKeyTheKeymapLacksGetsAPlainNote) {
  // What a pc105 keymap gives: Super, both Ctrl, both Shift, Left Alt; no Hyper.
  const Modifier pc = Modifier::fn | Modifier::control | Modifier::leftControl | Modifier::rightControl |
                      Modifier::shift | Modifier::leftShift | Modifier::rightShift | Modifier::option |
                      Modifier::leftOption;
  // An empty optional in available means the keymap is unknown, which differs from a keymap that
  // lacks keys. An empty note means there is nothing to tell the user.
  struct Case {
    Modifier chord;
    std::optional<Modifier> available;
    std::optional<std::string> note;
  };
  const std::string settings = " key — choose a chord in Settings → Gestures";
  // A plain flag is met by a key of that kind, a side flag only by its own side: with pc,
  // leftOption passes and rightOption does not. The side is named only when the other side exists.
  // The missing right Alt is "Right Alt" because a left one is there, but a missing rightCommand
  // is plain "Hyper" because there is no Hyper at all. Several keys are joined by commas and a
  // final "or".
  const Case cases[] = {
      {Modifier::fn | Modifier::option, pc, std::nullopt},
      {Modifier::fn | Modifier::command, pc, "this keyboard has no Hyper" + settings},
      {Modifier::command | Modifier::rightCommand, pc, "this keyboard has no Hyper" + settings},
      {Modifier::option | Modifier::rightOption, pc, "this keyboard has no Right Alt" + settings},
      {Modifier::option | Modifier::leftOption, pc, std::nullopt},
      {Modifier::fn | Modifier::command | Modifier::option | Modifier::rightOption, pc,
       "this keyboard has no Right Alt or Hyper" + settings},
      {Modifier::fn | Modifier::command | Modifier::shift, Modifier::control,
       "this keyboard has no Super, Shift or Hyper" + settings},
      {Modifier::fn | Modifier::command, pc | Modifier::command | Modifier::leftCommand, std::nullopt},
      // The keymap unknown: nothing is claimed.
      {Modifier::fn | Modifier::command, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Welcome::missingKeyNote(c.chord, c.available), c.note) << pcKeys(c.chord);
  }
}

TEST(Welcome, InformativeTextNamesTheChordsTheirMissingKeysAndTheTraySubmenus) {
  // The expected texts are put together from paragraphs that each begin with their own blank line,
  // so a paragraph that does not apply leaves no gap behind.
  const std::string access =
      "\n\nOrvane needs input access to do this: an X11 session whose server offers the XInput2 and XTest "
      "extensions. The tray icon's “Input access” row checks again.";
  const std::string first =
      "• Super + Alt — drag the window under your cursor.\n• Super + Hyper — resize it." + access;
  const std::string ai = "\n\nOptional AI features (dictation, window search, an experimental agent) are off by default — "
                         "enable them under ";
  const Configuration defaults = Configuration::defaultValue();
  // The window manager is not one of the optional AI features, so listing it alone adds no
  // paragraph. The other features are named by their tray submenus, joined by commas and a final
  // "and".
  EXPECT_EQ(Welcome::informativeText(defaults, {}), first);
  EXPECT_EQ(Welcome::informativeText(defaults, {FeatureID::windowManager}), first);
  EXPECT_EQ(Welcome::informativeText(
                defaults, {FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}),
            first + ai + "“Speech to Text”, “Window Search” and “Agent (experimental)” in the tray icon.");
  EXPECT_EQ(Welcome::informativeText(defaults, {FeatureID::speechToText, FeatureID::agent}),
            first + ai + "“Speech to Text” and “Agent (experimental)” in the tray icon.");
  EXPECT_EQ(Welcome::informativeText(defaults, {FeatureID::windowSearch}),
            first + ai + "“Window Search” in the tray icon.");

  // Holds all the default move chord needs but no Hyper, so the note must land on the resize row
  // alone, inside the sentence and before its full stop.
  const Modifier noHyper = Modifier::fn | Modifier::option | Modifier::leftOption | Modifier::control | Modifier::shift;
  EXPECT_EQ(Welcome::informativeText(defaults, {}, noHyper),
            "• Super + Alt — drag the window under your cursor.\n• Super + Hyper — resize it (this keyboard has no "
            "Hyper key — choose a chord in Settings → Gestures)." + access);
  // With input access granted there is nothing to say about it.
  EXPECT_EQ(Welcome::informativeText(defaults, {FeatureID::windowSearch}, std::nullopt, true),
            "• Super + Alt — drag the window under your cursor.\n• Super + Hyper — resize it." + ai +
                "“Window Search” in the tray icon.");

  // Both keys of the new chord are in noHyper. The searched text includes the full stop and the
  // line end right after "resize it", so a note in brackets would make the search fail.
  Configuration configuration = defaults;
  configuration.resizeChord = Chord(Modifier::control | Modifier::option);
  EXPECT_NE(Welcome::informativeText(configuration, {}, noHyper).find("• Ctrl + Alt — resize it.\n"),
            std::string::npos);
}

// In a Wayland session the text follows what the session's backend serves.
TEST(Welcome, InformativeTextSaysWhatTheWaylandSessionOffers) {
  const Configuration defaults = Configuration::defaultValue();
  const std::string chords = "• Super + Alt — drag the window under your cursor.\n• Super + Hyper — resize it.";
  const DesktopSession sway{DesktopSession::Kind::sway, "sway"};
  const std::string swayNote =
      "Under sway the chords move and resize floating windows; tiled and full-screen windows stay where sway lays "
      "them out.";
  // Input access is sway's IPC there, not the X server's extensions.
  EXPECT_EQ(Welcome::informativeText(defaults, {}, std::nullopt, false, sway), chords + "\n\n" + swayNote);
  // The last argument names what does not work in this session; the names are joined by "and" and
  // the first is capitalised to open the sentence. Input access is granted here, yet the note
  // about floating windows stays, since it describes how sway lays out windows and not a missing
  // permission.
  EXPECT_EQ(Welcome::informativeText(defaults, {FeatureID::speechToText}, std::nullopt, true, sway,
                                     {"window search", "the agent"}),
            chords + "\n\n" + swayNote +
                " Window search and the agent don't work under sway yet.\n\nOptional AI features (dictation, window "
                "search, an experimental agent) are off by default — enable them under “Speech to Text” in the tray "
                "icon.");

  // A compositor without its backend's way in: no chords are promised, what is
  // missing is named, and what works is said.
  const struct {
    const char* compositor;
    const char* why;
  } unsupported[] = {
      {"Hyprland", "The window chords, window search and the agent are off: this is a Wayland session of Hyprland, "
                   "which Orvane has no backend for yet"},
      {"GNOME", "Orvane's GNOME Shell extension is not running. Install it (make install puts it in "
                "~/.local/share/gnome-shell/extensions), log out and in once"},
      {"KDE Plasma", "KWin does not answer on the session bus (org.kde.KWin)"},
  };
  for (const auto& row : unsupported) {
    SCOPED_TRACE(row.compositor);
    const std::string text = Welcome::informativeText(defaults, {}, std::nullopt, false,
                                                      {DesktopSession::Kind::waylandUnsupported, row.compositor},
                                                      {"window search", "the agent"});
    // The text is searched in pieces, so the test fixes what must and must not be said but not the
    // layout. The XInput2 paragraph has to be absent although access is false, because granting it
    // would not bring the chords back in such a session.
    EXPECT_EQ(text.find("drag the window"), std::string::npos) << text;
    EXPECT_EQ(text.find("XInput2"), std::string::npos) << text;
    EXPECT_NE(text.find(row.why), std::string::npos) << text;
    EXPECT_NE(text.find("The tray menu, Settings and model downloads work as usual."), std::string::npos) << text;
  }
}

// Needs a real X server with a window manager: the active window, the "above" state and the key
// press all go through them.
TEST(Welcome, TheAlertStaysOpenWithoutBlockingAndReturnDismissesIt) {
  ASSERT_TRUE(test::qtTestApplication());
  auto display = test::qtTestDisplay()->connect();
  ASSERT_TRUE(display);
  int dismissals = 0;
  // The QPointer turns null once the widget is destroyed, which is how the end of the test sees
  // that the alert is gone. A plain pointer would dangle there.
  QPointer<QWidget> shown = Welcome::present(Welcome::informativeText(Configuration::defaultValue(), {}),
                                             [&] { ++dismissals; });
  // present() came back with the alert up: nothing waits on it.
  ASSERT_TRUE(shown);
  auto* box = qobject_cast<QMessageBox*>(shown.data());
  ASSERT_TRUE(box);
  // The alert is not modal, so the application's other windows still take input while it is up.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(box->text().toStdString(), "Welcome to Orvane");
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("• Super + Alt")));
  // The key press further down goes to the window that has the focus, so the alert must be the
  // active one first.
  ASSERT_TRUE(test::waitForQt([&] { return box->isVisible() && box->isActiveWindow(); }));
  EXPECT_EQ(dismissals, 0);
  // The window manager keeps it above the others.
  const Atom state = XInternAtom(display.get(), "_NET_WM_STATE", False);
  // Atoms belong to the X server and not to a connection, so the values looked up on this display
  // also fit the property of a window made by Qt.
  const Atom above = XInternAtom(display.get(), "_NET_WM_STATE_ABOVE", False);
  // Reads the window's state list from the server and looks for the "above" atom. A property that
  // is not set yet gives no atoms and so false, which lets waitForQt ask again until the window
  // manager has acted.
  auto isAbove = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // The length of 32 counts 32-bit units, so up to 32 atoms are read. Xlib hands back 32-bit
    // items as an array of long, hence the cast to Atom, and the buffer has to be released with
    // XFree.
    if (XGetWindowProperty(display.get(), static_cast<Window>(box->winId()), state, 0, 32, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success && data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == above;
      XFree(data);
    }
    return found;
  };
  EXPECT_TRUE(test::waitForQt(isAbove)) << "no _NET_WM_STATE_ABOVE on the welcome";

  // The user presses Return: the alert closes, reports it once and goes.
  test::xtest::key(display.get(), XK_Return, true);
  // Press and release are separate events. Without the release the server would go on treating
  // Return as held down, also for later tests.
  test::xtest::key(display.get(), XK_Return, false);
  // Waits for the widget to be destroyed and not merely hidden. The dismissal is counted after
  // that, so a second report on the way out would show up too.
  EXPECT_TRUE(test::waitForQt([&] { return shown.isNull(); }));
  EXPECT_EQ(dismissals, 1);
}

}  // namespace
}  // namespace orvane
