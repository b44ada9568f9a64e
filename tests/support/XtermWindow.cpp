/*
 * Starts an xterm that shows fixed lines of text and finds its window by title. The child prints
 * the lines and then sleeps, while the caller searches the window manager's client list for a
 * viewable window. A manager that publishes _NET_CLIENT_LIST therefore has to be running, and the
 * title should be one no other window bears.
 */
#include "tests/support/XtermWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "OrvanePlatform/X11/XDisplay.h"
#include "tests/support/X11TestSupport.h"

namespace orvane::test {

using namespace std::chrono_literals;

std::expected<std::unique_ptr<XtermWindow>, std::string> XtermWindow::start(Display* connection,
                                                                             const std::string& displayName,
                                                                             const Options& options) {
  std::string script = "printf '";
  // The lines become part of a single-quoted printf format, so quotes, percent signs and
  // backslashes in them are not plain text.
  for (const auto& line : options.lines) script += line + "\\n";
  // exec puts sleep in the shell's place, which keeps the terminal open for up to 600 seconds
  // after printing.
  script += "'; exec sleep 600";
  const std::string geometry = std::to_string(options.columns) + "x" + std::to_string(options.rows) + "+" +
                               std::to_string(options.x) + "+" + std::to_string(options.y);
  // Title changes from inside the terminal are turned off because the search below compares the
  // title exactly.
  auto child = ChildProcess::start({"xterm", "-display", displayName, "-fa", "DejaVu Sans Mono", "-fs",
                                    std::to_string(options.fontSize), "-bg", "white", "-fg", "black", "+sb",
                                    "-geometry", geometry, "-T", options.title, "-xrm", "XTerm*allowTitleOps: false",
                                    "-xrm", "XTerm*cursorBlink: false", "-e", "sh", "-c", script});
  if (!child) return std::unexpected("xterm did not start: " + child.error());
  auto terminal = std::unique_ptr<XtermWindow>(new XtermWindow(std::move(*child), options.title));

  const Atom clientList = XInternAtom(connection, "_NET_CLIENT_LIST", False);
  // The return value is not needed: window_ stays 0 unless a match was found.
  waitUntil(connection, 10s, [&] {
    auto clients = readLongProperty(connection, DefaultRootWindow(connection), clientList, XA_WINDOW);
    for (long id : clients.value_or(std::vector<long>{})) {
      char* name = nullptr;
      if (!XFetchName(connection, Window(id), &name) || !name) continue;
      const bool match = options.title == name;
      XFree(name);
      XWindowAttributes attributes{};
      if (match && XGetWindowAttributes(connection, Window(id), &attributes) && attributes.map_state == IsViewable) {
        terminal->window_ = Window(id);
        return true;
      }
    }
    return false;
  });
  if (terminal->window_ == 0) return std::unexpected("the xterm \"" + options.title + "\" never became viewable");
  return terminal;
}

}  // namespace orvane::test
