// The speech model's token list check on arbitrary bytes: never a crash, and
// what it accepts is only what the speech library can read without aborting
// (checked here on its own terms: one token and one id per line, the token of
// base64 characters in whole groups of four, ids 0…n−1 each once).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "OrvaneSTT/TokenList.h"
#include "fuzz/FuzzTarget.h"

namespace orvane::fuzz {
namespace {

bool decodable(std::string_view token) {
  if (token.empty() || token.size() % 4 != 0) return false;
  const auto body = token.substr(0, token.find_last_not_of('=') + 1);
  if (token.size() - body.size() > 2) return false;
  return std::ranges::all_of(body, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

}  // namespace

void fuzzOne(std::string_view input) {
  char pattern[] = "/tmp/orvane-fuzz-tokens-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  const std::filesystem::path file = std::filesystem::path(pattern) / "tokens.txt";
  std::ofstream(file, std::ios::binary) << input;
  const auto checked = checkBase64TokenList(file, 1);
  if (checked) {
    FUZZ_CHECK(input.find('\0') == std::string_view::npos);
    std::set<long long> ids;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < input.size();) {
      const auto end = std::min(input.find('\n', start), input.size());
      std::string_view line = input.substr(start, end - start);
      FUZZ_CHECK(line.find('\r') == std::string_view::npos);
      const auto space = line.find(' ');
      FUZZ_CHECK(space != std::string_view::npos && line.find(' ', space + 1) == std::string_view::npos);
      FUZZ_CHECK(decodable(line.substr(0, space)));
      ids.insert(std::stoll(std::string(line.substr(space + 1))));
      ++lines;
      start = end + 1;
    }
    FUZZ_CHECK(ids.size() == lines && !ids.empty() && *ids.begin() == 0 &&
               *ids.rbegin() == static_cast<long long>(lines) - 1);
  } else {
    FUZZ_CHECK(!checked.error().empty());
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

}  // namespace orvane::fuzz
