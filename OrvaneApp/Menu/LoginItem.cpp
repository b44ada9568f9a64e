#include "OrvaneApp/Menu/LoginItem.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <system_error>

#include "OrvaneKit/Support/AppIdentity.h"
#include "OrvaneKit/Support/BaseFolders.h"
#include "OrvaneKit/Support/Log.h"

namespace orvane::LoginItem {
namespace {

constexpr std::string_view kFileName = "orvane.desktop";

std::filesystem::path configHome() {
  // Without any home folder, the root stands in for it.
  return base_folders::configHome().value_or("/.config");
}

std::filesystem::path runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// The value of a key in the [Desktop Entry] group, if the file has it.
std::optional<std::string> desktopEntryValue(std::istream& in, std::string_view key) {
  bool inGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name(line.data(), equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::string entryText(const std::filesystem::path& executable) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=" << AppIdentity::displayName() << "\n"
       << "Exec=" << execValue(executable) << "\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

void logFailure(const std::string& reason) { Log::app().error("login item update failed: {}", reason); }

// Writes the whole entry beside its final place, then renames it over.
void writeEntry(const std::filesystem::path& path) {
  const std::filesystem::path executable = runningExecutable();
  if (executable.empty()) {
    logFailure("the running executable cannot be found");
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    logFailure(path.parent_path().string() + ": " + error.message());
    return;
  }
  std::random_device random;
  const auto temporary =
      path.parent_path() / ("." + std::string(kFileName) + "." + std::to_string(random()) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entryText(executable);
    out.close();
    if (!out) {
      const int code = errno;
      std::filesystem::remove(temporary, error);
      logFailure(temporary.string() + ": " + std::generic_category().message(code));
      return;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    logFailure(path.string() + ": " + error.message());
  }
}

}  // namespace

std::filesystem::path entryPath() { return configHome() / "autostart" / kFileName; }

bool isEnabled() {
  const auto path = entryPath();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path);
  if (!in) return false;
  return desktopEntryValue(in, "Hidden") != "true";
}

void setEnabled(bool on) {
  const bool enabled = isEnabled();
  if (on == enabled) return;
  const auto path = entryPath();
  if (on) {
    writeEntry(path);
    return;
  }
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) logFailure(path.string() + ": " + error.message());
}

std::string execValue(const std::filesystem::path& executable) {
  // Exec quoting: an argument holding a reserved character goes in double
  // quotes, with ", `, $ and \ escaped by a backslash; then the string-value
  // escapes of the file double every backslash again. A literal percent sign
  // is written %%. A plain path stays unquoted, which simple launchers (the
  // generic xdg-open among them) need.
  const std::string path = executable.string();
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = path.find_first_of(reserved) != std::string::npos;
  std::string value = quote ? "\"" : "";
  for (char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$': value += "\\\\"; value += c; break;
      case '\\': value += "\\\\\\\\"; break;
      case '%': value += "%%"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  if (quote) value += '"';
  return value;
}

}  // namespace orvane::LoginItem
