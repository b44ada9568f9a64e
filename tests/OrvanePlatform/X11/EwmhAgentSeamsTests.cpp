// gtest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "OrvanePlatform/X11/EwmhAgentSeams.h"
#include "OrvanePlatform/X11/X11WindowStates.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;
using test::XvfbDisplay;

XvfbDisplay* seamsDisplay(XvfbDisplay::WindowManager manager) {
  static auto withOpenbox = [] {
    XvfbDisplay::Options options;
    options.width = 1024;
    options.height = 768;
    options.windowManager = XvfbDisplay::WindowManager::openbox;
    return XvfbDisplay::start(options);
  }();
  static auto bare = [] {
    XvfbDisplay::Options options;
    options.width = 640;
    options.height = 480;
    return XvfbDisplay::start(options);
  }();
  auto& chosen = manager == XvfbDisplay::WindowManager::none ? bare : withOpenbox;
  return chosen ? chosen->get() : nullptr;
}

std::unique_ptr<TestWindow> window(Display* display, Rect geometry, std::string wmClass) {
  TestWindow::Options options;
  options.geometry = geometry;
  options.wmClass = std::move(wmClass);
  options.title = options.wmClass + " window";
  auto made = TestWindow::create(display, options);
  EXPECT_TRUE(made) << (made ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

void activate(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: honoured at once
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

TEST(EwmhAgentSeams, FrontmostNamesTheActiveWindowsAppID) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::openbox);
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto mail = window(connection.get(), {50, 50, 300, 200}, "Thunderbird");
  auto editor = window(connection.get(), {400, 300, 300, 200}, "Gedit");
  ASSERT_TRUE(mail && editor);

  EwmhFrontmost frontmost(server->name());
  activate(connection.get(), mail->id());
  EXPECT_TRUE(test::waitUntil(connection.get(), 3s, [&] { return frontmost.frontmostBundleID() == "thunderbird"; }))
      << frontmost.frontmostBundleID().value_or("(none)");
  activate(connection.get(), editor->id());
  EXPECT_TRUE(test::waitUntil(connection.get(), 3s, [&] { return frontmost.frontmostBundleID() == "gedit"; }))
      << frontmost.frontmostBundleID().value_or("(none)");
}

TEST(EwmhAgentSeams, FrontmostFallsBackToTheFocusedTopLevelWithoutAWindowManager) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::none);
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto terminal = window(connection.get(), {10, 10, 100, 100}, "XTerm");
  ASSERT_TRUE(terminal);
  EwmhFrontmost frontmost(server->name());

  XSetInputFocus(connection.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(connection.get(), False);
  EXPECT_EQ(frontmost.frontmostBundleID(), std::nullopt);

  XSetInputFocus(connection.get(), terminal->id(), RevertToPointerRoot, CurrentTime);
  XSync(connection.get(), False);
  EXPECT_EQ(frontmost.frontmostBundleID(), "xterm");
}

TEST(EwmhAgentSeams, WindowOwnerNamesTheTopmostClientUnderThePoint) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::openbox);
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto lower = window(connection.get(), {100, 100, 300, 200}, "LowerApp");
  auto upper = window(connection.get(), {250, 150, 300, 200}, "UpperApp");
  ASSERT_TRUE(lower && upper);
  activate(connection.get(), upper->id());

  EwmhWindowOwner owner(server->name());
  const Rect lowerFrame = lower->outerFrame();
  const Rect upperFrame = upper->outerFrame();
  // Where both lie, the upper one; where only the lower one lies, it; a point
  // on the upper window's frame decoration (outside its client) still counts.
  EXPECT_TRUE(test::waitUntil(connection.get(), 3s, [&] { return owner.windowOwner({300, 200}) == "upperapp"; }));
  EXPECT_EQ(owner.windowOwner({lowerFrame.origin.x + 5, lowerFrame.origin.y + lowerFrame.size.height - 5}),
            "lowerapp");
  EXPECT_EQ(owner.windowOwner({upperFrame.origin.x + 2, upperFrame.origin.y + 2}), "upperapp");
  EXPECT_EQ(owner.windowOwner({1000, 750}), std::nullopt);

  // Raising the lower one changes the answer at the overlap.
  activate(connection.get(), lower->id());
  EXPECT_TRUE(test::waitUntil(connection.get(), 3s, [&] { return owner.windowOwner({300, 200}) == "lowerapp"; }));
}

TEST(EwmhAgentSeams, WindowOwnerWithoutAWindowManagerPassesOverMenus) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::none);
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  auto app = window(connection.get(), {20, 20, 200, 200}, "Plain");
  TestWindow::Options menuOptions;
  menuOptions.geometry = {50, 50, 50, 50};
  menuOptions.overrideRedirect = true;
  menuOptions.wmClass = "Menu";
  auto menu = TestWindow::create(connection.get(), menuOptions);
  ASSERT_TRUE(app && menu);

  EwmhWindowOwner owner(server->name());
  EXPECT_EQ(owner.windowOwner({60, 60}), "plain");
  EXPECT_EQ(owner.windowOwner({30, 30}), "plain");
  EXPECT_EQ(owner.windowOwner({500, 400}), std::nullopt);
}

// Watching, a lookup over an unchanged desktop needs nothing of the server (it
// answers while another client holds the server grabbed), and each kind of
// change is seen by the next lookup: a restack by the window manager, a class
// rewritten, a window closed.
TEST(EwmhAgentSeams, AWatchingLookupNeedsTheServerOnlyAfterAChange) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::openbox);
  ASSERT_NE(server, nullptr);
  auto changes = server->connect();
  auto lookups = server->connect();
  Display* changer = changes.get();
  auto lower = window(changer, {100, 400, 300, 200}, "LowerApp");
  auto upper = window(changer, {250, 450, 300, 200}, "UpperApp");
  ASSERT_TRUE(lower && upper);
  activate(changer, upper->id());

  ClientAtPoint finder(true);
  std::mutex one;  // the finder is for one thread at a time
  auto classAt = [&](Point at) {
    std::lock_guard lock(one);
    const auto found = finder.find(lookups.get(), at);
    return found ? found->wmClass : std::nullopt;
  };
  // The answer given while the server serves nobody else; nothing when the
  // lookup had to wait for it.
  auto whileGrabbed = [&](Point at) -> std::optional<std::optional<std::string>> {
    XGrabServer(changer);
    XSync(changer, False);
    auto answer = std::async(std::launch::async, classAt, at);
    const bool answered = answer.wait_for(1s) == std::future_status::ready;
    XUngrabServer(changer);
    XSync(changer, False);
    auto value = answer.get();
    if (!answered) return std::nullopt;
    return value;
  };
  // Once the window manager is done with the last change, lookups at the
  // points stop needing the server.
  auto settled = [&](std::initializer_list<Point> points) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (Point p : points) classAt(p);
      bool quiet = true;
      for (Point p : points) quiet = quiet && whileGrabbed(p).has_value();
      if (quiet) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  const Point overlap{300, 500}, lowerOnly{120, 580}, bare{900, 100};
  using Answer = std::optional<std::optional<std::string>>;

  ASSERT_TRUE(test::waitUntil(changer, 3s, [&] { return classAt(overlap) == "UpperApp"; }));
  ASSERT_TRUE(settled({overlap, lowerOnly, bare}));
  EXPECT_EQ(whileGrabbed(overlap), Answer("UpperApp"));
  EXPECT_EQ(whileGrabbed(lowerOnly), Answer("LowerApp"));
  EXPECT_EQ(whileGrabbed(bare), Answer(std::in_place, std::nullopt));

  // Raised by the window manager: the overlap is the lower one's.
  activate(changer, lower->id());
  EXPECT_TRUE(test::waitUntil(changer, 3s, [&] { return classAt(overlap) == "LowerApp"; }));
  ASSERT_TRUE(settled({overlap}));
  EXPECT_EQ(whileGrabbed(overlap), Answer("LowerApp"));

  // A class rewritten, and a window closed: the very next lookup knows.
  XClassHint hint{const_cast<char*>("renamed"), const_cast<char*>("RenamedApp")};
  XSetClassHint(changer, lower->id(), &hint);
  XSync(changer, False);
  EXPECT_EQ(classAt(lowerOnly), "RenamedApp");
  lower.reset();
  XSync(changer, False);
  EXPECT_NE(classAt(lowerOnly), "RenamedApp");
  EXPECT_TRUE(test::waitUntil(changer, 3s, [&] { return classAt(overlap) == "UpperApp"; }));
}

TEST(EwmhAgentSeams, BatchedReadsAnswerAsXlibsCallsDo) {
  auto* server = seamsDisplay(XvfbDisplay::WindowManager::none);
  ASSERT_NE(server, nullptr);
  auto connection = server->connect();
  Display* dpy = connection.get();
  const Window root = DefaultRootWindow(dpy);
  auto make = [&](Window parent) { return XCreateSimpleWindow(dpy, parent, 0, 0, 10, 10, 0, 0, 0); };
  auto xlibClass = [&](Window window) -> std::optional<std::string> {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy, window, &hint) == 0) return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class) name = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
  };

  // WM_CLASS as clients write it, well and badly.
  struct Row {
    std::string name;
    std::optional<std::string> bytes;  // nothing: no property
    Atom type;
  };
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const std::vector<Row> rows = {
      {"instance and class", std::string("keepassxc\0KeePassXC\0", 20), XA_STRING},
      {"no closing nul", std::string("keepassxc\0KeePassXC", 19), XA_STRING},
      {"instance only", std::string("keepassxc"), XA_STRING},
      {"empty", std::string(), XA_STRING},
      {"another type", std::string("keepassxc\0KeePassXC\0", 20), utf8},
      {"none", std::nullopt, XA_STRING},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Window window = make(root);
    if (row.bytes) {
      XChangeProperty(dpy, window, XA_WM_CLASS, row.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(row.bytes->data()), int(row.bytes->size()));
    }
    XSync(dpy, False);
    WindowQueries queries(dpy);
    EXPECT_EQ(queries.wmClass(window), xlibClass(window));
    XDestroyWindow(dpy, window);
  }

  // The client below a top-level window is the first carrying WM_STATE,
  // level by level and bottom first within a level: a deeper one in an
  // earlier branch loses to a shallower one in a later branch.
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  auto mark = [&](Window window) {
    const long state[2] = {1, 0};
    XChangeProperty(dpy, window, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  };
  const Window top = make(root);
  const Window first = make(top), second = make(top), third = make(top);
  const Window deep = make(first);
  mark(deep);
  mark(third);
  mark(second);
  XSync(dpy, False);
  EXPECT_EQ(clientOfTopLevel(dpy, top), second);
  EXPECT_EQ(clientOfTopLevel(dpy, first), deep);
  {
    WindowQueries queries(dpy);
    EXPECT_EQ(queries.children(top), (std::vector<Window>{first, second, third}));
    EXPECT_TRUE(queries.hasWMState(second));
    EXPECT_FALSE(queries.hasWMState(first));
  }
  // A window gone has nothing to read.
  XDestroyWindow(dpy, top);
  XSync(dpy, False);
  WindowQueries queries(dpy);
  EXPECT_EQ(queries.state(top), std::nullopt);
  EXPECT_TRUE(queries.children(top).empty());
  EXPECT_FALSE(queries.hasWMState(second));
  EXPECT_EQ(queries.wmClass(top), std::nullopt);
  EXPECT_EQ(clientOfTopLevel(dpy, top), Window(0));
}

}  // namespace
}  // namespace orvane
