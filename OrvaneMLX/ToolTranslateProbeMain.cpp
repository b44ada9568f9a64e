#include "OrvaneMLX/ToolTranslateProbe.h"

// Runs the tool-translation probe: exit status 0 on PASS, 1 on FAIL.
int main(int argc, char** argv) {
  orvane::ToolTranslateProbe::run(std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
