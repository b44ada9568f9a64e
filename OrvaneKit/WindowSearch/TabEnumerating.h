#pragma once

#include <stop_token>
#include <vector>

#include "OrvaneKit/Desktop/TabInfo.h"
#include "OrvaneKit/Desktop/WindowInfo.h"

namespace orvane {

// Browser-style tabs of windows.
class TabEnumerating {
public:
  TabEnumerating() = default;
  TabEnumerating(const TabEnumerating&) = delete;
  TabEnumerating& operator=(const TabEnumerating&) = delete;
  virtual ~TabEnumerating() = default;

  // The window's tabs in tab order; empty when it has none or they cannot be
  // read. Blocks; any thread, concurrent calls allowed.
  virtual std::vector<TabInfo> tabs(const WindowInfo& window, std::stop_token stop) = 0;

  // True when the tab was selected (and its window brought forward). Blocks
  // until the application answered; any thread.
  virtual bool selectTab(const TabInfo& tab, const WindowInfo& window) = 0;
};

}  // namespace orvane
