#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane {

// Checks a token list whose tokens are base64 text (the Moonshine set's), as
// the speech library reads it: one token and its id per line, separated by one
// space, lines ending in LF; every token canonical base64; the ids 0…n−1, each once; at least
// `minimumTokens` lines. The library aborts the process on a token it cannot
// decode and looks ids up without a bound, so a list that fails here must
// never reach it. Fails with a one-line reason naming the file and the line.
std::expected<void, std::string> checkBase64TokenList(const std::filesystem::path& path, std::size_t minimumTokens);

}  // namespace orvane
