#pragma once

// One fuzz harness: `fuzzOne` takes the whole input and checks what the code
// under test promises, aborting (through FUZZ_CHECK) where a promise breaks, so
// the fuzzer records the input as a crash. FuzzMain.cpp feeds it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvane::fuzz {

void fuzzOne(std::string_view input);

// Splits the input at its first NUL byte: two independent texts from one input.
inline std::pair<std::string_view, std::string_view> splitAtNul(std::string_view input) {
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

}  // namespace orvane::fuzz

#define FUZZ_CHECK(condition)                                                                        \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);        \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (false)
