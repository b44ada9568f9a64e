#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/WindowSearch/WindowEnumerating.h"
#include "OrvanePlatform/DesktopEntries/XdgDesktopEntries.h"

namespace orvane {

// The windows of another enumerator, each named by its application's desktop
// entry (XdgDesktopEntries::applicationName), found by the window's class or
// by the executable of its process: "Image Viewer" rather than "Gpicview". A
// window whose application has no entry keeps the name it had. The bundle id
// (the class) is left as it is: the denylist goes by it.
class DesktopEntryWindowNames final : public WindowEnumerating {
public:
  // The file name of a process's executable, or nothing.
  using ExecutableOf = std::function<std::optional<std::string>(std::int32_t pid)>;
  using ReadEntries = std::function<XdgDesktopEntries()>;

  // The entries are read on the first call of windows(), once.
  explicit DesktopEntryWindowNames(std::shared_ptr<WindowEnumerating> windows, ReadEntries readEntries = {},
                                   ExecutableOf executableOf = processExecutable);

  std::vector<WindowInfo> windows(std::stop_token stop) override;

  // /proc/<pid>/exe's target, without its folder.
  static std::optional<std::string> processExecutable(std::int32_t pid);

private:
  std::shared_ptr<WindowEnumerating> windows_;
  ReadEntries readEntries_;
  ExecutableOf executableOf_;
  std::once_flag read_;
  std::optional<XdgDesktopEntries> entries_;
};

}  // namespace orvane
