#include "OrvanePlatform/DesktopEntries/DesktopEntryWindowNames.h"

#include <filesystem>
#include <system_error>

namespace orvane {

DesktopEntryWindowNames::DesktopEntryWindowNames(std::shared_ptr<WindowEnumerating> windows, ReadEntries readEntries,
                                                 ExecutableOf executableOf)
    : windows_(std::move(windows)), readEntries_(std::move(readEntries)), executableOf_(std::move(executableOf)) {
  if (!readEntries_) readEntries_ = [] { return XdgDesktopEntries(); };
}

std::optional<std::string> DesktopEntryWindowNames::processExecutable(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  const auto target = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", error);
  if (error || target.empty()) return std::nullopt;
  return target.filename().string();
}

std::vector<WindowInfo> DesktopEntryWindowNames::windows(std::stop_token stop) {
  std::vector<WindowInfo> windows = windows_->windows(stop);
  std::call_once(read_, [this] { entries_.emplace(readEntries_()); });
  for (WindowInfo& window : windows) {
    if (!window.bundleID) continue;
    // The pid's executable is read only when the class alone names no entry.
    const auto executable = [&]() -> std::optional<std::string> {
      return executableOf_ ? executableOf_(window.pid) : std::nullopt;
    };
    if (const XdgDesktopEntries::Entry* entry = entries_->find(*window.bundleID, executable)) {
      window.appName = XdgDesktopEntries::applicationName(*entry);
    }
  }
  return windows;
}

}  // namespace orvane
