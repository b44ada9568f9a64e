// Test helper: sends its arguments after the socket path to a running
// instance, as a later launch does. Exit status 0 when the instance answered.
#include <cstdio>
#include <string>
#include <vector>

#include "OrvaneApp/Launch/SingleInstance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> urls(argv + 2, argv + argc);
  auto sent = orvane::InstanceChannel::send(argv[1], urls, std::chrono::seconds(3));
  if (!sent) {
    std::fprintf(stderr, "%s\n", sent.error().c_str());
    return 1;
  }
  return 0;
}
