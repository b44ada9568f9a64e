// The driver every harness shares. With no argument it takes its input from
// afl-fuzz: built by AFL++'s LLVM compiler (afl-clang-fast), in persistent
// mode (many inputs per process, handed over in shared memory); otherwise one
// input from standard input per process. AFL++'s GCC compiler (afl-g++)
// defines the same macros but links no runtime behind them, so they are used
// only under clang. With arguments it runs each file, or every file
// of each folder, in turn: the seed replay of the test suite.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "fuzz/FuzzTarget.h"

#if defined(__AFL_FUZZ_TESTCASE_LEN) && defined(__clang__)
#define ORVANE_AFL_PERSISTENT 1
__AFL_FUZZ_INIT();
#endif

namespace {

// Inputs one process runs before afl-fuzz starts a fresh one, which bounds
// what a slow leak or stale state can build up.
constexpr int kPersistentRuns = 10000;

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fuzzFromAFL() {
#if defined(ORVANE_AFL_PERSISTENT)
  __AFL_INIT();
  const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(kPersistentRuns)) {
    const auto length = static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN);
    orvane::fuzz::fuzzOne(std::string_view(reinterpret_cast<const char*>(buffer), length));
  }
#else
  orvane::fuzz::fuzzOne(readAll(std::cin));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Logging would only slow the fuzzer down.
  orvane::Log::sinks().set_sinks({});
  if (argc < 2) {
    fuzzFromAFL();
    return 0;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << file << "\n";
        return 2;
      }
      orvane::fuzz::fuzzOne(readAll(in));
      ++ran;
    }
  }
  std::cout << "ran " << ran << " inputs\n";
  return ran > 0 ? 0 : 2;
}
