#include <gtest/gtest.h>

#include <string>

#include "OrvanePlatform/KWin/KWinBridgeScript.h"

namespace orvane {
namespace {

// The script built in reports to the bridge it was written for: every marker
// replaced, nothing else changed.
TEST(KWinBridgeScriptTests, ReportsToTheBusNameItWasWrittenFor) {
  const std::string source(kwinBridgeScriptSource());
  ASSERT_NE(source.find("@ORVANE_SERVICE@"), std::string::npos);
  ASSERT_NE(source.find("workspace.windowList()"), std::string::npos);
  const std::string script = kwinBridgeScript(":1.42", "/org/orvane/KWinBridge");
  EXPECT_EQ(script.find("@ORVANE_"), std::string::npos);
  EXPECT_NE(script.find("const service = \":1.42\";"), std::string::npos);
  EXPECT_NE(script.find("const path = \"/org/orvane/KWinBridge\";"), std::string::npos);
  // Only the markers' text differs.
  EXPECT_EQ(script.size(), source.size() - std::string("@ORVANE_SERVICE@@ORVANE_PATH@").size() +
                               std::string(":1.42/org/orvane/KWinBridge").size());
}

}  // namespace
}  // namespace orvane
