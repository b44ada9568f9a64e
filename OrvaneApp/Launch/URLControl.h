#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Support/HTTP/APIEndpointConfig.h"

namespace orvane {

// One URL of the application's own scheme, orvane://mm/<action>?<key>=<value>&…
struct URLAction {
  std::string action;                             // the path without leading and trailing "/"
  std::map<std::string, std::string> parameters;  // percent-decoded; the last of a repeated name wins

  bool operator==(const URLAction&) const = default;
};

// URLs from scripts and other programs that open the Settings window and
// drive the model manager. "open" and "refresh" are always accepted; every
// other action changes the configuration or the model files and is accepted
// only while ORVANE_ENABLE_URL_CONTROL is exactly "1" in this process's
// environment, read again at each URL.
namespace URLControl {

using Control = std::function<void(const std::string& action, const std::map<std::string, std::string>& parameters)>;

// The action and parameters of `url`, or none when its scheme is not "orvane"
// or its host not "mm" (compared on the raw text, case-sensitively, before any
// URL class could lower-case them), or when it is not a valid URL.
std::optional<URLAction> parse(std::string_view url);

bool isPublic(std::string_view action);
bool urlControlEnabled(const EnvironmentLookup& environment = processEnvironment);

// A launch's arguments or one message from a later launch: a script needs a
// handful, and each one may open a window or start work on the main thread.
inline constexpr std::size_t maximumURLsPerMessage = 32;

// Handles each URL in order: a URL of another scheme or host is skipped
// without a line; an accepted action is logged "drive: mm/<action>" and handed
// to `control` (when set); a refused one is logged and dropped. Only the first
// `maximumURLsPerMessage` are looked at; one line says how many were dropped.
// Main thread.
void handle(const std::vector<std::string>& urls, const Control& control,
            const EnvironmentLookup& environment = processEnvironment);

// `text` with control characters, backslashes and bytes that are not UTF-8
// escaped ("\n", "\x1b", "\\", "\xff"), so one log line stays one line of
// text and shows what arrived.
std::string escapedForLog(std::string_view text);

// Whether a command-line argument is a URL of this scheme (any letter case),
// the arguments a later launch hands to the running instance.
bool looksLikeOwnURL(std::string_view argument);

}  // namespace URLControl

}  // namespace orvane
