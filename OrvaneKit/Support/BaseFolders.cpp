/*
 * Works out per-user folders from an injected environment lookup, falling back to the user
 * database for the home folder. The config, data and cache lookups share one path: the XDG
 * variable first, then a fixed folder below home. Nothing here creates a folder or checks that it
 * exists.
 */
#include "OrvaneKit/Support/BaseFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane::base_folders {
namespace {

std::optional<std::filesystem::path> accountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  // pw_dir points into the buffer, and the returned path copies it before the buffer goes.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir ||
      result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

// A relative value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/a gives /home/a/.config.
std::optional<std::filesystem::path> variableOrBelowHome(const Environment& environment, std::string_view name,
                                                         const std::filesystem::path& belowHome) {
  if (auto folder = absoluteVariable(environment, name)) return folder;
  if (auto folder = home(environment)) return *folder / belowHome;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> processVariable(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. The value is copied
  // because a later change to the environment may invalidate the pointer.
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

std::optional<std::filesystem::path> absoluteVariable(const Environment& environment, std::string_view name) {
  auto value = environment(name);
  // The empty check must come before front(), which is undefined on an empty string.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home(const Environment& environment) {
  if (auto folder = absoluteVariable(environment, "HOME")) return folder;
  return accountHome();
}

std::optional<std::filesystem::path> configHome(const Environment& environment) {
  return variableOrBelowHome(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dataHome(const Environment& environment) {
  return variableOrBelowHome(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> cacheHome(const Environment& environment) {
  return variableOrBelowHome(environment, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> runtimeOrCacheHome(const Environment& environment) {
  if (auto folder = absoluteVariable(environment, "XDG_RUNTIME_DIR")) return folder;
  return cacheHome(environment);
}

std::filesystem::path dataFolderIn(const std::filesystem::path& prefix) { return prefix / "share" / "orvane"; }

std::optional<std::filesystem::path> besideExecutable() {
  std::error_code error;
  const auto executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  // The first parent_path drops the file name, the second the folder holding it: /opt/x/bin/orvane
  // gives /opt/x, then /opt/x/share/orvane.
  return dataFolderIn(executable.parent_path().parent_path());
}

}  // namespace orvane::base_folders
