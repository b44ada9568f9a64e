/*
 * Checks how the program picks its one option from the command line and where it looks for the
 * build information file.
 */
#include "OrvaneApp/AppLaunch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// Position does not matter, and --check wins over --buildinfo in either order.
TEST(AppLaunch, OptionsAreWholeArgumentsAnywhereWithCheckFirst) {
  using Option = AppLaunch::Option;
  struct Case {
    std::vector<const char*> arguments;
    Option option;
  };
  const std::vector<Case> cases = {
      {{"orvane"}, Option::none},
      {{"orvane", "--check"}, Option::check},
      {{"orvane", "--buildinfo"}, Option::buildInfo},
      {{"orvane", "--buildinfo", "--check"}, Option::check},
      {{"orvane", "--check", "--buildinfo"}, Option::check},
      // The program path counts like any other argument.
      {{"--check"}, Option::check},
      {{"--buildinfo", "x"}, Option::buildInfo},
      // Exact, case-sensitive, whole arguments only.
      {{"orvane", "--CHECK", "--check=1", "-check", "--checks", " --check"}, Option::none},
      {{"orvane", "--buildInfo", "buildinfo"}, Option::none},
  };
  for (const auto& row : cases) {
    std::string joined;
    for (auto* argument : row.arguments) joined += std::string(argument) + " ";
    // Names the failing row by its arguments, since the rows carry no names.
    SCOPED_TRACE(joined);
    EXPECT_EQ(AppLaunch::option(row.arguments), row.option);
  }
}

// Worked out from the program's path alone: drop "orvane" and "bin", then add
// share/orvane/build-info.json.
TEST(AppLaunch, BuildInfoSitsInShareBesideTheBinFolder) {
  EXPECT_EQ(AppLaunch::buildInfoFile("/home/me/.local/bin/orvane"),
            std::filesystem::path("/home/me/.local/share/orvane/build-info.json"));
}

}  // namespace
}  // namespace orvane
