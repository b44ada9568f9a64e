// The driver every harness shares. With no argument it reads one input from
// standard input (how afl-fuzz runs it); with arguments it runs each file, or
// every file of each folder, in turn: the seed replay of the test suite.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "OrvaneKit/Support/Log.h"
#include "fuzz/FuzzTarget.h"

namespace {

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  // Logging would only slow the fuzzer down.
  orvane::Log::sinks().set_sinks({});
  if (argc < 2) {
    const std::string input = readAll(std::cin);
    orvane::fuzz::fuzzOne(input);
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
