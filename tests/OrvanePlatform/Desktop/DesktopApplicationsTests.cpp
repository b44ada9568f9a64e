// Desktop entries by application id, which client windows count as running
// applications, and the live listing on a private X server with openbox.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "OrvanePlatform/Desktop/X11RunningApplications.h"
#include "OrvanePlatform/Desktop/XdgDesktopEntries.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a new folder under /tmp for the length of a scope, so tests never see each other's entries.
// The pattern is a writable array because mkdtemp replaces the X characters in place.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/orvane-desktop-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TemporaryFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  void write(const fs::path& relative, const std::string& text) const {
    // Creates missing parents, so a nested name such as "kde/viewer.desktop" works. The temporary
    // stream closes at the end of its statement, and the file is complete when this returns.
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text;
  }

 private:
  fs::path path_;
};

// The extra text lands in the same key group after Exec, and has to bring its own line feed.
std::string entry(const std::string& name, const std::string& extra = {}) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

TEST(XdgDesktopEntries, FoldersFollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<fs::path> folders;
  };
  // An empty variable counts as unset, and the empty element in "/a::/b" is skipped. The last row
  // has neither HOME nor XDG_DATA_HOME, so no user folder is listed and only the two default
  // system folders remain.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/a::/b"}},
       {"/data/applications", "/a/applications", "/b/applications"}},
      {{{"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}},
       {"/usr/local/share/applications", "/usr/share/applications"}},
  };
  for (const Case& c : cases) {
    // The lookup is passed in, so the rows run without touching the environment of the process.
    auto folders = XdgDesktopEntries::applicationFolders([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(folders, c.folders);
  }
}

TEST(XdgDesktopEntries, NamesAnIDByFileThenByWindowClassEarlierFoldersFirst) {
  TemporaryFolder home, system;
  home.write("org.example.Tool.desktop", entry("Tool (mine)"));
  system.write("org.example.Tool.desktop", entry("Tool (system)"));
  system.write("gimp.desktop", entry("GNU Image Manipulation Program", "StartupWMClass=Gimp-2.10\n"));
  system.write("kde/viewer.desktop", entry("Viewer"));
  system.write("broken.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");  // no Name
  system.write("notes.desktop", entry("Notes"));
  // This entry sits in the first folder, yet its claim on "notes" has to lose to notes.desktop in
  // the second: file names in all folders come before window classes.
  home.write("other.desktop", entry("Claims notes", "StartupWMClass=Notes\n"));
  // The order of the list is the precedence. The last folder does not exist and must simply add
  // nothing.
  const XdgDesktopEntries entries({home.path(), system.path(), "/nonexistent/applications"});

  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"org.example.tool", "Tool (mine)"},                  // file names compare lower-cased; the first folder wins
      {"gimp-2.10", "GNU Image Manipulation Program"},      // StartupWMClass, lower-cased
      {"viewer", "Viewer"},                                 // found in a subfolder
      {"notes", "Notes"},                                   // a file name beats another entry's StartupWMClass
      {"broken", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(entries.name(id), name) << id;
}

TEST(XdgDesktopEntries, ReadsNameAndWindowClassOfOneFile) {
  TemporaryFolder folder;
  folder.write("a.desktop", entry("Alpha", "StartupWMClass=AlphaWin\n"));
  // Text without a key group gives no entry, the same result as a file that is missing.
  folder.write("b.desktop", "not a key file");
  auto alpha = XdgDesktopEntries::read(folder.path() / "a.desktop");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->name, "Alpha");
  EXPECT_EQ(alpha->startupWMClass, "AlphaWin");
  EXPECT_FALSE(XdgDesktopEntries::read(folder.path() / "b.desktop"));
  EXPECT_FALSE(XdgDesktopEntries::read(folder.path() / "missing.desktop"));
}

// Types left out stand for a window without the type property, which differs from a list holding
// an empty string, a type whose name is unknown. The default pid only has to differ from the one a
// test treats as its own.
X11ClientProperties client(std::optional<std::string> wmClass, std::optional<std::vector<std::string>> types = {},
                           std::vector<std::string> states = {}, std::int32_t pid = 100) {
  X11ClientProperties properties;
  properties.wmClassName = std::move(wmClass);
  properties.windowTypes = std::move(types);
  properties.states = std::move(states);
  properties.netWmPid = pid;
  return properties;
}

TEST(RunningApplications, OnlyOrdinaryWindowsCount) {
  // The first known type decides. An empty name is passed over, so {"", NORMAL} counts, while
  // DIALOG ahead of NORMAL does not. Without a known type the window counts as ordinary. Skipping
  // the taskbar rules a window out, skipping the pager does not, and a missing or empty class
  // does.
  const std::pair<X11ClientProperties, bool> cases[] = {
      {client("Editor"), true},
      {client("Editor", std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"}), true},
      {client("Editor", std::vector<std::string>{"", "_NET_WM_WINDOW_TYPE_NORMAL"}), true},  // unknown type first
      {client("Editor", std::vector<std::string>{""}), true},
      {client("Editor", std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"}), false},
      {client("Panel", std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DOCK"}), false},
      {client("Editor", std::nullopt, {"_NET_WM_STATE_SKIP_TASKBAR"}), false},
      {client("Editor", std::nullopt, {"_NET_WM_STATE_SKIP_PAGER"}), true},
      {client(std::nullopt), false},
      {client(""), false},
  };
  int row = 0;
  for (const auto& [properties, ordinary] : cases) EXPECT_EQ(isOrdinaryApplicationWindow(properties), ordinary) << row++;
}

TEST(RunningApplications, ListingNamesByEntryElseByClassAndLeavesOutOwnWindows) {
  TemporaryFolder folder;
  folder.write("org.gnome.nautilus.desktop", entry("Files"));
  const XdgDesktopEntries entries({folder.path()});
  const std::vector<X11ClientProperties> clients = {
      client("org.gnome.Nautilus"), client("Mine", std::nullopt, {}, 7), client("XTerm"), client("org.gnome.Nautilus"),
      client("Panel", std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DOCK"})};
  // Pid 7 is the caller's own, which drops "Mine", and the dock window is no application. The id
  // is the lower-cased class, so "org.gnome.Nautilus" finds the entry "Files", while "XTerm" has
  // none and keeps its class as the name. Each window gives its own row in client order, hence
  // "Files" twice.
  EXPECT_EQ(X11RunningApplications::listing(clients, entries, 7),
            (std::vector<RunningApplication>{
                {"Files", "org.gnome.nautilus"}, {"XTerm", "xterm"}, {"Files", "org.gnome.nautilus"}}));
}

// Asks the window manager to add a _NET_WM_STATE to a mapped window and waits
// until the window carries it.
bool addState(Display* display, Window window, const char* state) {
  // Once a window is mapped, its state belongs to the window manager. The change is therefore
  // requested with a message to the root window, where the two substructure masks deliver it to
  // the manager, instead of being written to the property directly.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
  event.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  const Atom wanted = XInternAtom(display, state, False);
  return test::waitUntil(display, 5s, [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    // Reads up to 64 atoms. Xlib hands format 32 items back as C longs, the size of an Atom, so
    // the cast holds on 64-bit systems too; the buffer belongs to the caller and needs XFree.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success && data) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
      XFree(data);
    }
    return found;
  });
}

TEST(RunningApplications, LiveClientListUnderOpenbox) {
  auto server = test::XvfbDisplay::shared(test::XvfbDisplay::WindowManager::openbox);
  ASSERT_TRUE(server) << server.error();
  auto connection = (*server)->connect();
  Display* display = connection.get();
  ASSERT_TRUE(display);

  TemporaryFolder data;
  // XDG_DATA_HOME names the parent folder, so the entry goes into its "applications" subfolder. It
  // is written before the listing object is created.
  data.write("applications/desktop-probe.desktop", entry("Desktop Probe"));
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);

  // Another process's windows (by _NET_WM_PID): two of one application, one
  // kept off the taskbar; and one window of this process.
  const long other = static_cast<long>(::getpid()) + 100000;
  // A failed creation is recorded and gives null, and the assertion after the four calls stops the
  // test. The windows are 160 wide and requested 200 apart, so the requested places do not
  // overlap.
  auto make = [&](const char* wmClass, std::optional<long> pid, int x) {
    test::TestWindow::Options options;
    options.geometry = Rect(x, 100, 160, 120);
    options.wmClass = wmClass;
    options.netWmPid = pid;
    auto window = test::TestWindow::create(display, options);
    EXPECT_TRUE(window) << (window ? "" : window.error());
    return window ? std::move(*window) : nullptr;
  };
  auto first = make("Desktop-Probe", other, 40);
  auto second = make("Desktop-Probe", other, 240);
  auto hidden = make("Hidden-Probe", other, 440);
  auto own = make("Own-Probe", static_cast<long>(::getpid()), 640);
  ASSERT_TRUE(first && second && hidden && own);
  ASSERT_TRUE(addState(display, hidden->id(), "_NET_WM_STATE_SKIP_TASKBAR"));

  X11RunningApplications apps((*server)->name());
  std::vector<RunningApplication> probes;
  // The display is shared and may hold other windows, so only the probes are compared. Ids are
  // lower-cased, which is why "-probe" matches "Desktop-Probe". Of the four windows, one drops out
  // for its taskbar state and one for its pid.
  for (const RunningApplication& app : apps.runningApplications()) {
    if (app.appID.ends_with("-probe")) probes.push_back(app);
  }
  EXPECT_EQ(probes, (std::vector<RunningApplication>{{"Desktop Probe", "desktop-probe"},
                                                     {"Desktop Probe", "desktop-probe"}}));
  EXPECT_EQ(apps.appName("desktop-probe"), "Desktop Probe");
  EXPECT_EQ(apps.appName("hidden-probe"), "hidden-probe") << "no entry: the id itself";
  ::unsetenv("XDG_DATA_HOME");
}

TEST(RunningApplications, NoDisplayListsNothing) {
  // A display that cannot be opened has to give an empty list, not a failure.
  X11RunningApplications apps(":65000");
  EXPECT_TRUE(apps.runningApplications().empty());
}

}  // namespace
}  // namespace orvane
