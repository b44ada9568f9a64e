#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The per-user base folders of the XDG base-directory rules, which every
// place that stores or caches something starts from. The rules ignore a
// variable that is empty or not an absolute path, so each lookup does.
namespace orvane::base_folders {

// One environment variable; none when unset. Injected, so tests need not
// change the process environment.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> processVariable(std::string_view name);

// The variable's value as a folder when it is an absolute path.
std::optional<std::filesystem::path> absoluteVariable(const Environment& environment, std::string_view name);

// $HOME, else the account's home folder in the user database (a service may
// start without HOME); none when neither is an absolute path.
std::optional<std::filesystem::path> home(const Environment& environment = processVariable);

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> configHome(const Environment& environment = processVariable);
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> dataHome(const Environment& environment = processVariable);
// $XDG_CACHE_HOME, else ~/.cache: data that can be made again, kept across
// sessions.
std::optional<std::filesystem::path> cacheHome(const Environment& environment = processVariable);
// Where per-user scratch files go: $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME,
// else ~/.cache.
std::optional<std::filesystem::path> runtimeOrCacheHome(const Environment& environment = processVariable);

// share/orvane in an install prefix (or a build tree): where the app's data
// files lie for the executables in prefix/bin.
std::filesystem::path dataFolderIn(const std::filesystem::path& prefix);

// dataFolderIn of the running executable's prefix (…/bin/orvane gives
// …/share/orvane); none when the executable's path cannot be read. Symbolic
// links to the executable are followed.
std::optional<std::filesystem::path> besideExecutable();

}  // namespace orvane::base_folders
