/*
 * Checks the settings of window search: how they decode, what they default to, how values out of
 * range are pulled back, and what is derived from them. Tests mostly start from a default
 * configuration and change a few fields, so what they expect also rests on the defaults.
 * Corrections come from validated(), whose result is a separate value. The label and the prompt
 * for describing windows are worked out on request from several fields together, which is why
 * those tests vary the fields in combination.
 */
#include "OrvaneKit/WindowSearch/WindowSearchConfiguration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Models/PromptLibrary.h"
#include "OrvaneKit/Support/Whitespace.h"
#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

// Gives the path, not the contents; whoever calls it opens the file.
std::string fixture(const char* name) {
  return std::string(ORVANE_WINDOWSEARCH_FIXTURES) + "/" + name;
}

TEST(WindowSearchConfiguration, FixtureCases) {
  test::runDecodingFixture<WindowSearchConfiguration>(fixture("window-search.json"));
}

TEST(WindowSearchConfiguration, DefaultKeepsTheFeatureContract) {
  const auto& d = WindowSearchConfiguration::defaultValue();
  EXPECT_EQ(WindowSearchConfiguration{}, d);
  EXPECT_TRUE(d.isValid());
  // A copy, so switching the flag does not touch the default that d refers to. Switching it back
  // must restore both equality and the hash.
  WindowSearchConfiguration on = d;
  on.enabled = true;
  EXPECT_NE(on, d);
  on.enabled = false;
  EXPECT_EQ(on, d);
  EXPECT_EQ(std::hash<WindowSearchConfiguration>{}(d), std::hash<WindowSearchConfiguration>{}(on));
}

TEST(WindowSearchConfiguration, DefaultDescribePromptIsTheFixedText) {
  std::ifstream in(fixture("describe-prompt.txt"), std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that cannot be opened reads as empty and stops here with size 0. A newline added at the
  // end of the file would show as 762.
  ASSERT_EQ(expected.size(), 761u);
  EXPECT_EQ(WindowSearchConfiguration::defaultDescribePrompt(), expected);
  EXPECT_EQ(WindowSearchConfiguration::defaultValue().describeSystemPrompt, expected);
}

TEST(WindowSearchConfiguration, BuiltInDenylistNamesLinuxPasswordManagersAndWallets) {
  const auto& list = WindowSearchConfiguration::builtinSensitiveDenylist();
  // Pins the number of entries, so adding or removing one means changing this test as well.
  EXPECT_EQ(list.size(), 8u);
  for (const std::string& name : list) {
    // Compared with lower-cased WM_CLASS names, so an upper-case letter could never match.
    EXPECT_EQ(name, asciiLowercased(name)) << name;
  }
  EXPECT_TRUE(WindowSearchConfiguration::isSensitive(std::string("keepassxc"), {list.begin(), list.end()}));
  EXPECT_EQ(WindowSearchConfiguration::defaultValue().sensitiveBundleDenylist, list);
}

// Every ordered comparison with NaN is false, so a plain check of less than the minimum or more
// than the maximum would let it through. Infinities do compare, and go to the end on their own
// side: a capture scale of plus infinity becomes 1.0, a margin of minus infinity 0.0.
TEST(WindowSearchConfiguration, NotANumberIsClampedToTheLowerEnd) {
  WindowSearchConfiguration c;
  c.autoPickMargin = std::numeric_limits<double>::quiet_NaN();
  c.captureScale = std::numeric_limits<double>::quiet_NaN();
  const auto v = c.validated();
  EXPECT_EQ(v.autoPickMargin, 0.0);
  EXPECT_EQ(v.captureScale, 0.1);
  EXPECT_TRUE(v.isValid());
  c.captureScale = std::numeric_limits<double>::infinity();
  c.autoPickMargin = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(c.validated().captureScale, 1.0);
  EXPECT_EQ(c.validated().autoPickMargin, 0.0);
}

// Case counts, so a name must already be lower-cased to meet a lower-case entry. A window without
// a name is not sensitive, whatever the list holds.
TEST(WindowSearchConfiguration, IsSensitiveIsExactMembership) {
  const std::set<std::string> denylist{"bitwarden"};
  EXPECT_FALSE(WindowSearchConfiguration::isSensitive(std::nullopt, denylist));
  EXPECT_TRUE(WindowSearchConfiguration::isSensitive(std::string("bitwarden"), denylist));
  EXPECT_FALSE(WindowSearchConfiguration::isSensitive(std::string("Bitwarden"), denylist));
  // The built-in list is not implied.
  EXPECT_FALSE(WindowSearchConfiguration::isSensitive(std::string("bitwarden"), {}));
}

// An on-device model is labelled by the last part of its path, with trailing slashes ignored:
// "owner/name//" gives "name". Where no part is left, as in "//", the text is kept whole. The API
// backends use the API's model name, or "API" when it is empty. The first two backends run no
// model and have no label even when names are filled in, which differs from the empty label of an
// empty model name.
TEST(WindowSearchConfiguration, DescribeModelLabel) {
  struct Row {
    DescribeBackend backend;
    std::string vlmModel;
    std::string apiModel;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {DescribeBackend::off, "owner/name", "", std::nullopt},
      {DescribeBackend::ocrOnly, "owner/name", "m", std::nullopt},
      {DescribeBackend::onDeviceVLM, "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "",
       "Qwen3-VL-4B-Instruct-MLX-6bit"},
      {DescribeBackend::onDeviceVLM, "owner/name", "", "name"},
      {DescribeBackend::onDeviceVLM, "name", "", "name"},
      {DescribeBackend::onDeviceVLM, "owner/name//", "", "name"},
      {DescribeBackend::onDeviceVLM, "", "", ""},
      {DescribeBackend::onDeviceVLM, "//", "", "//"},
      {DescribeBackend::localAPI, "owner/name", "qwen2.5-vl", "qwen2.5-vl"},
      {DescribeBackend::remoteAPI, "owner/name", "", "API"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.vlmModel + " / " + row.apiModel);
    WindowSearchConfiguration c;
    c.describeBackend = row.backend;
    c.vlmModel = row.vlmModel;
    c.api.model = row.apiModel;
    EXPECT_EQ(c.describeModelLabel(), row.expected);
  }
}

TEST(WindowSearchConfiguration, EnumerationsNamesAndCategories) {
  EXPECT_EQ(backendCategory(DescribeBackend::off), BackendCategory::system);
  EXPECT_EQ(backendCategory(DescribeBackend::ocrOnly), BackendCategory::system);
  EXPECT_EQ(backendCategory(DescribeBackend::onDeviceVLM), BackendCategory::mlx);
  EXPECT_EQ(backendCategory(DescribeBackend::localAPI), BackendCategory::localAPI);
  EXPECT_EQ(backendCategory(DescribeBackend::remoteAPI), BackendCategory::remoteAPI);
  // The five checks above cover each backend; a new one changes this count and needs a category
  // there.
  EXPECT_EQ(allCases<DescribeBackend>().size(), 5u);
  EXPECT_EQ(selectableVlmRuntimes().size(), 1u);
  EXPECT_EQ(selectableVlmRuntimes().front(), VlmRuntime::mlx);
  // The name still reads although this runtime is not among the selectable ones.
  EXPECT_EQ(fromString<VlmRuntime>("gguf"), VlmRuntime::gguf);
  EXPECT_EQ(displayName(ObservabilityTier::silent), "Just raise the best match");
  EXPECT_EQ(displayName(ObservabilityTier::picker), "Show a results panel to pick from");
  EXPECT_EQ(displayName(ObservabilityTier::trace), "Show the full pipeline, then pick");
  EXPECT_EQ(displayName(AutoPickPolicy::alwaysAsk), "Always show the window picker");
  EXPECT_EQ(displayName(AutoPickPolicy::whenConfident), "Auto-pick a confident, clear winner");
  EXPECT_EQ(displayName(CaptureScope::onScreen), "Visible windows only");
  EXPECT_EQ(displayName(CaptureScope::allWindows), "All windows (incl. other workspaces; best-effort)");
  // Differs from the enumerator onScreen only by case, and is refused.
  EXPECT_EQ(fromString<CaptureScope>("onscreen"), std::nullopt);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(WindowSearchConfiguration, EffectiveDescribePrompt) {
  WindowSearchConfiguration config;
  // Stays set throughout, so each later result shows that this text is used only under the id
  // "describe.custom".
  config.describeSystemPrompt = "my own words";
  const std::string conciseModel = "mlx-community/LFM2-VL-450M-8bit";  // prefers "describe.concise"

  config.describePromptID = "describe.custom";
  EXPECT_EQ(config.effectiveDescribePrompt(conciseModel), "my own words");

  config.describePromptID = "no.such.prompt";
  // An unknown id falls back to the default text, not to the prompt the model prefers.
  EXPECT_EQ(config.effectiveDescribePrompt(conciseModel), WindowSearchConfiguration::defaultDescribePrompt());

  // The default id leaves the choice to the model: its preferred prompt is used if it has one, and
  // the default text otherwise.
  config.describePromptID = std::string(WindowSearchConfiguration::defaultDescribePromptID);
  EXPECT_EQ(config.effectiveDescribePrompt(conciseModel), PromptLibrary::conciseDescribeText());
  EXPECT_EQ(config.effectiveDescribePrompt("unknown/model"), WindowSearchConfiguration::defaultDescribePrompt());

  // A user prompt that reuses a built-in id replaces its text.
  config.userPrompts = {PromptEntry{"describe.concise", "Mine", "replaced", PromptKind::describe, false, "", {}}};
  // The replacement applies even though the id was reached through the model's preference and not
  // chosen in the configuration.
  EXPECT_EQ(config.effectiveDescribePrompt(conciseModel), "replaced");
}

}  // namespace
}  // namespace orvane
