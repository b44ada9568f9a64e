#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "OrvanePlatform/X11/X11Types.h"
#include "tests/support/ChildProcess.h"

namespace orvane::test {

// An xterm showing fixed lines of large black text on white, for tests that
// need a real window of another program whose contents can be read back
// (window search captures and recognises its text). Its class is "XTerm" and
// its title stays the one given. The terminal goes with the object.
class XtermWindow {
 public:
  struct Options {
    std::string title;
    std::vector<std::string> lines;  // printed as they are; no quotes in them
    int x = 0;
    int y = 0;
    int columns = 40;
    int rows = 6;
    int fontSize = 16;  // points, DejaVu Sans Mono
  };

  // Starts the terminal on `displayName` and waits (through `connection`)
  // until the window manager lists it and it is viewable.
  static std::expected<std::unique_ptr<XtermWindow>, std::string> start(Display* connection,
                                                                         const std::string& displayName,
                                                                         const Options& options);

  XtermWindow(const XtermWindow&) = delete;
  XtermWindow& operator=(const XtermWindow&) = delete;

  Window window() const { return window_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& title() const { return title_; }

 private:
  XtermWindow(ChildProcess process, std::string title) : process_(std::move(process)), title_(std::move(title)) {}

  ChildProcess process_;
  std::string title_;
  Window window_ = 0;
};

}  // namespace orvane::test
