#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::InstanceChannel {

// The message: a JSON array of the URL texts on one line.
std::string encode(const std::vector<std::string>& urls);
// None when `line` is not an array of strings.
std::optional<std::vector<std::string>> decode(const std::string& line);

// Connects to the running instance, sends the URLs and waits for its answer,
// all within `timeout`. Tries again while the instance does not listen yet
// or closes the connection before answering (it serves a few peers at once).
std::expected<void, std::string> send(const std::filesystem::path& socketPath, const std::vector<std::string>& urls,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace orvane::InstanceChannel
