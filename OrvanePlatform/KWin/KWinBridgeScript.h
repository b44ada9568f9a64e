#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The bridge script's source (KWinBridgeScript.js, built in), with markers for
// the bus name and object path it reports to.
std::string_view kwinBridgeScriptSource();

// The script as written for KWin: reporting to `service` (a bus name, unique
// or well-known) at `objectPath`.
std::string kwinBridgeScript(const std::string& service, const std::string& objectPath);

}  // namespace orvane
