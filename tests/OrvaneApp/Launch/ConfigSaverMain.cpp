// Test helper: saves the configuration file given as its argument again and
// again, so a test can kill it in the middle of a save.
#include <cstdio>

#include "OrvaneKit/Config/FileConfigurationStore.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  orvane::FileConfigurationStore store(nullptr, std::filesystem::path(argv[1]));
  orvane::Configuration configuration = orvane::Configuration::defaultValue();
  std::puts("saving");
  std::fflush(stdout);
  for (long i = 0;; ++i) {
    configuration.moveEnabled = i % 2 == 0;
    (void)store.save(configuration);
  }
}
