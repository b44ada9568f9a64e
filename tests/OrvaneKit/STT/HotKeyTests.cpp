/*
 * Checks how HotKey is read from and written to JSON, and how it compares and hashes. Most of the
 * decoding rules live in a fixture file whose cases each give an input and either an expected
 * result or a failure; the tests after it pin details of wording and layout.
 */
#include "OrvaneKit/Input/HotKey.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/JSONFixtureCases.h"

namespace orvane {
namespace {

const std::string kFixture = std::string(ORVANE_STT_FIXTURES) + "/hotkey.json";

TEST(HotKey, JSONFixtureCases) {
  const auto fixture = test::loadJSONFixture(kFixture);
  test::expectSameKeys(HotKey{}.toJSON(), fixture.at("defaults"));
  for (const auto& c : fixture.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto decoded = HotKey::fromJSON(c.at("input"));
    // The flag is optional in the fixture; a case without it must decode.
    if (c.value("fails", false)) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    test::expectSameKeys(decoded->toJSON(), test::patched(fixture.at("defaults"), c.at("decoded")));
    // Writing and reading again must give an equal hot key.
    EXPECT_EQ(HotKey::fromJSON(decoded->toJSON()), decoded);
  }
}

TEST(HotKey, UnknownTokenFailureNamesTheToken) {
  // The message must quote the token without the blanks around it.
  auto decoded = HotKey::fromJSON(nlohmann::json{{"modifiers", {"cmd", " bogus "}}});
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().message.find("\"bogus\""), std::string::npos) << decoded.error().message;
}

TEST(HotKey, WithoutAKeyNoKeyIsWritten) {
  const HotKey modifierOnly{std::nullopt, Modifier::option | Modifier::rightOption};
  const nlohmann::json json = modifierOnly.toJSON();
  EXPECT_FALSE(json.contains("key"));
  // The kind and side bits together become one token.
  EXPECT_EQ(json.at("modifiers"), nlohmann::json({"right option"}));

  const HotKey withKey{KeyCode::space, Modifier::fn};
  EXPECT_EQ(withKey.toJSON().at("key"), nlohmann::json({{"rawValue", 49}}));
}

TEST(HotKey, EqualityComparesKeyAndModifierBits) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((HotKey{std::nullopt, Modifier::option}), (HotKey{std::nullopt, Modifier::option}));
  EXPECT_NE((HotKey{std::nullopt, Modifier::option}), (HotKey{KeyCode::space, Modifier::option}));
  EXPECT_NE((HotKey{std::nullopt, Modifier::option}),
            (HotKey{std::nullopt, Modifier::option | Modifier::leftOption}));
  EXPECT_EQ(std::hash<HotKey>{}(HotKey{KeyCode::a, Modifier::fn}),
            std::hash<HotKey>{}(HotKey{KeyCode::a, Modifier::fn}));
}

}  // namespace
}  // namespace orvane
