// Desktop entries by application id, which client windows count as running
// applications, and the live listing on a private X server with openbox.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "OrvanePlatform/DesktopEntries/DesktopEntryWindowNames.h"
#include "OrvanePlatform/DesktopEntries/XdgDesktopEntries.h"
#include "OrvanePlatform/X11/Applications/X11RunningApplications.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/XvfbDisplay.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/orvane-desktop-XXXXXX";
    // mkdtemp fills in the X's in place and returns the same array, which is why pattern is a
    // local array and not a pointer to a literal.
    path_ = ::mkdtemp(pattern);
  }
  ~TemporaryFolder() {
    // With an error code, a removal that fails reports there instead of throwing a
    // filesystem_error out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  void write(const fs::path& relative, const std::string& text) const {
    // ofstream makes no folders, so a path such as kde/viewer.desktop needs its parent made first.
    // The unnamed stream closes at the end of its statement, so the text is written out before a
    // test reads it.
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text;
  }

 private:
  fs::path path_;
};

// A minimal entry. The extra lines land in the same group after Exec, and each must bring its own
// newline.
std::string entry(const std::string& name, const std::string& extra = {}) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

TEST(XdgDesktopEntries, FoldersFollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<fs::path> folders;
  };
  // With HOME alone the usual defaults apply. XDG_DATA_HOME replaces the folder under HOME, and
  // the empty part of /a::/b is dropped. Empty variables count as unset, and without HOME there is
  // no personal folder at all.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/a::/b"}},
       {"/data/applications", "/a/applications", "/b/applications"}},
      {{{"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}},
       {"/usr/local/share/applications", "/usr/share/applications"}},
  };
  for (const Case& c : cases) {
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
  // This entry sits in the earlier folder and claims the class notes, yet notes.desktop in the
  // later one has to win: a file name in either folder goes before a window class.
  home.write("other.desktop", entry("Claims notes", "StartupWMClass=Notes\n"));
  // The last folder does not exist and must simply add nothing.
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
  folder.write("b.desktop", "not a key file");
  auto alpha = XdgDesktopEntries::read(folder.path() / "a.desktop");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->name, "Alpha");
  EXPECT_EQ(alpha->startupWMClass, "AlphaWin");
  EXPECT_FALSE(XdgDesktopEntries::read(folder.path() / "b.desktop"));
  EXPECT_FALSE(XdgDesktopEntries::read(folder.path() / "missing.desktop"));
}

TEST(XdgDesktopEntries, ReadsGenericNameAndTheProgramExecStarts) {
  TemporaryFolder folder;
  folder.write("a.desktop", "[Desktop Entry]\nName=Mousepad\nGenericName=Text Editor\nExec=mousepad %U\n");
  // Here env and its assignment come before the program, and the program has a path; what is left
  // must be gpicview alone.
  folder.write("b.desktop", "[Desktop Entry]\nName=Viewer\nExec=env GDK_BACKEND=x11 /usr/bin/gpicview %f\n");
  const auto a = XdgDesktopEntries::read(folder.path() / "a.desktop");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->genericName, "Text Editor");
  EXPECT_EQ(a->program, "mousepad");
  const auto b = XdgDesktopEntries::read(folder.path() / "b.desktop");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->genericName, std::nullopt);
  EXPECT_EQ(b->program, "gpicview");
}

// Lists the windows it is given.
class ListedWindows final : public WindowEnumerating {
 public:
  explicit ListedWindows(std::vector<WindowInfo> windows) : windows_(std::move(windows)) {}
  // Returns a copy, so renaming the windows in the result leaves the list as it was; the stop
  // token is not looked at.
  std::vector<WindowInfo> windows(std::stop_token) override { return windows_; }

 private:
  std::vector<WindowInfo> windows_;
};

WindowInfo appWindow(std::uint32_t id, std::int32_t pid, const std::string& wmClass) {
  WindowInfo window;
  window.windowID = id;
  window.pid = pid;
  window.appName = wmClass;
  window.bundleID = appIDFromWMClass(wmClass);
  window.title = "a window";
  return window;
}

// Desktop entries in a private XDG_DATA_DIRS name the windows: by the class,
// by the entry's StartupWMClass, or by the executable of the window's
// process, with the GenericName where it adds to the Name.
TEST(DesktopEntryWindowNames, WindowsAreNamedByTheirApplicationsEntries) {
  // home stays empty and only replaces the user's own data folder, so the entries of the account
  // running the test cannot name a window.
  TemporaryFolder data, home;
  auto app = [](const std::string& fields) { return "[Desktop Entry]\nType=Application\n" + fields; };
  data.write("applications/gpicview.desktop", app("Name=Image Viewer\nGenericName=Image Viewer\nExec=gpicview %f\n"));
  data.write("applications/pcmanfm.desktop",
             app("Name=File Manager PCManFM\nGenericName=File Manager\nExec=pcmanfm %U\n"));
  // The same program's preferences, in a file read before the main entry.
  data.write("applications/pcmanfm-desktop-pref.desktop", app("Name=Desktop Preferences\nExec=pcmanfm --desktop-pref\n"));
  // The file name does not match the class Mousepad, so it takes StartupWMClass or the executable
  // to lead here.
  data.write("applications/org.xfce.mousepad.desktop",
             app("Name=Mousepad\nGenericName=Text Editor\nExec=mousepad %U\nStartupWMClass=Mousepad\n"));
  data.write("applications/xpdf.desktop", app("Name=Xpdf\nGenericName=PDF viewer\nExec=xpdf\n"));
  // Its Exec starts python3, as does the process of window 5; that alone must not call the window
  // My Tool.
  data.write("applications/mytool.desktop", app("Name=My Tool\nExec=python3 /opt/mytool.py\n"));
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", data.path().c_str(), 1);

  // Executables by pid in place of real processes. Window 4 has pid 0, which is not in the map, so
  // a lookup for it gives no value.
  std::map<std::int32_t, std::string> executables = {
      {11, "gpicview"}, {12, "pcmanfm"}, {13, "mousepad"}, {14, "xpdf"}, {15, "python3"}, {16, "galculator"}};
  // No entry reader is passed, so the files in data can reach these names only through the two
  // variables set above.
  auto names = std::make_shared<DesktopEntryWindowNames>(
      std::make_shared<ListedWindows>(std::vector<WindowInfo>{
          appWindow(1, 11, "Gpicview"), appWindow(2, 12, "Pcmanfm-qt-not"), appWindow(3, 13, "Mousepad"),
          appWindow(4, 0, "Xpdf"), appWindow(5, 15, "Python3"), appWindow(6, 16, "Galculator")}),
      DesktopEntryWindowNames::ReadEntries{},
      [&](std::int32_t pid) -> std::optional<std::string> {
        const auto found = executables.find(pid);
        return found == executables.end() ? std::nullopt : std::optional(found->second);
      });
  // The variables stay set until the windows are listed, and are cleared before the first
  // assertion, so a failing one cannot leave them to later tests.
  const std::vector<WindowInfo> windows = names->windows({});
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");

  const std::pair<std::string, std::string> expected[] = {
      {"Image Viewer", "gpicview"},              // the class names the file; GenericName says nothing more
      {"File Manager PCManFM", "pcmanfm-qt-not"},  // no entry of that class: the process's executable finds
                                                   // it, the entry that runs it plainly
      {"Mousepad (Text Editor)", "mousepad"},    // StartupWMClass; the GenericName adds to the Name
      {"Xpdf (PDF viewer)", "xpdf"},             // no pid: the class as a program's name
      {"Python3", "python3"},                    // an interpreter's entry names none of its programs
      {"Galculator", "galculator"},              // no entry: the name it had
  };
  ASSERT_EQ(windows.size(), std::size(expected));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i].appName, expected[i].first) << i;
    EXPECT_EQ(windows[i].bundleID, expected[i].second) << i;  // the denylist's key stays the class
  }
}

// Types without a value mean the window has no type property, while an empty string in the list is
// a type whose name is unknown. The pid of 100 differs from the 7 that the listing test calls its
// own.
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
  // The first type that is known decides: an unknown one followed by NORMAL counts, DIALOG
  // followed by NORMAL does not, and a list with nothing known is treated like no list. Skipping
  // the taskbar rules a window out, skipping the pager does not, and a missing or empty class
  // rules it out too.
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
  // Windows are listed one by one in the order given: two Nautilus windows give two equal rows.
  // XTerm has no entry, so its class is the name and the lower-cased class the id.
  EXPECT_EQ(X11RunningApplications::listing(clients, entries, 7),
            (std::vector<RunningApplication>{
                {"Files", "org.gnome.nautilus"}, {"XTerm", "xterm"}, {"Files", "org.gnome.nautilus"}}));
}

// Asks the window manager to add a _NET_WM_STATE to a mapped window and waits
// until the window carries it.
bool addState(Display* display, Window window, const char* state) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
  event.xclient.data.l[3] = 1;
  // The event goes to the root window with these masks because the window manager listens there;
  // the client's own window is named inside the event.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  const Atom wanted = XInternAtom(display, state, False);
  // The window manager sets the property in its own time, so it is read again until the atom is
  // there.
  return test::waitUntil(display, 5s, [&] {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    // Asks for at most 64 atoms and leaves the property in place. A window that does not have it
    // yet gives no atoms, so the round ends with false.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success && data) {
      // Xlib returns 32-bit items as an array of long, 8 bytes each on 64-bit Linux, which is also
      // the size of Atom there.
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
  // Declared before the windows, so the connection closes after they are destroyed.
  auto connection = (*server)->connect();
  Display* display = connection.get();
  ASSERT_TRUE(display);

  TemporaryFolder data;
  data.write("applications/desktop-probe.desktop", entry("Desktop Probe"));
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);

  // Another process's windows (by _NET_WM_PID): two of one application, one
  // kept off the taskbar; and one window of this process.
  const long other = static_cast<long>(::getpid()) + 100000;
  // A window that cannot be made is reported here and comes back null, and the assertion on all
  // four then ends the test.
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
  // Must be in place before the listing, or this window would still count as an ordinary one.
  ASSERT_TRUE(addState(display, hidden->id(), "_NET_WM_STATE_SKIP_TASKBAR"));

  X11RunningApplications apps((*server)->name());
  std::vector<RunningApplication> probes;
  // The server is shared, so other windows may be on it; the suffix picks out this test's.
  // own-probe and hidden-probe end the same way and would show up here if they were not left out.
  for (const RunningApplication& app : apps.runningApplications()) {
    if (app.appID.ends_with("-probe")) probes.push_back(app);
  }
  EXPECT_EQ(probes, (std::vector<RunningApplication>{{"Desktop Probe", "desktop-probe"},
                                                     {"Desktop Probe", "desktop-probe"}}));
  EXPECT_EQ(apps.appName("desktop-probe"), "Desktop Probe");
  // The name comes back in lower case, as the id was given, and not as the window's class
  // Hidden-Probe.
  EXPECT_EQ(apps.appName("hidden-probe"), "hidden-probe") << "no entry: the id itself";
  ::unsetenv("XDG_DATA_HOME");
}

TEST(RunningApplications, NoDisplayListsNothing) {
  // A display that cannot be opened gives an empty list rather than a failure.
  X11RunningApplications apps(":65000");
  EXPECT_TRUE(apps.runningApplications().empty());
}

}  // namespace
}  // namespace orvane
