/*
 * Checks that KeyCode wraps a 16-bit number and that its JSON form is an object with a rawValue
 * member. Named constants, numbers and decoded values must be interchangeable, and bad input must
 * fail with a specific error code instead of being converted.
 */
#include "OrvaneKit/Input/KeyCode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

namespace orvane {
namespace {

TEST(KeyCodeTest, NamedCodesAreTheAnsiPositions) {
  struct Row {
    KeyCode key;
    std::uint16_t raw;
  };
  // The numbers do not follow the alphabet: a is 0, b is 11 and c is 8.
  const std::vector<Row> rows{
      {KeyCode::a, 0},  {KeyCode::b, 11},     {KeyCode::c, 8},      {KeyCode::t, 17},
      {KeyCode::u, 32}, {KeyCode::quote, 39}, {KeyCode::space, 49}, {KeyCode::escape, 53},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.key.rawValue, row.raw);
    EXPECT_EQ(KeyCode(row.raw), row.key);
  }
}

TEST(KeyCodeTest, EqualNumbersHashAlike) {
  auto decoded = KeyCode::fromJSON(nlohmann::json::parse(R"({"rawValue": 53})"));
  ASSERT_TRUE(decoded.has_value());
  // Three sources of 53 collapse into one element only if hash and equality agree.
  std::unordered_set<KeyCode> set{KeyCode::escape, KeyCode(53), *decoded};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(KeyCode(54), KeyCode::escape);
}

TEST(KeyCodeTest, EncodesAsAnObjectWithRawValue) {
  EXPECT_EQ(KeyCode::space.toJSON().dump(), R"({"rawValue":49})");
  EXPECT_EQ(KeyCode::fromJSON(KeyCode::space.toJSON()), KeyCode::space);
  EXPECT_EQ(KeyCode::fromJSON(KeyCode(65535).toJSON()), KeyCode(65535));
}

TEST(KeyCodeTest, Decoding) {
  struct Row {
    const char* text;
    std::optional<std::uint16_t> expected;
    // Read only when expected is empty.
    DecodeError::Code code = DecodeError::Code::dataCorrupted;
  };
  // Out-of-range numbers must not wrap: 65536 cut to 16 bits would be 0, which is the key a. A
  // null value and a missing member give different codes, and unknown members are ignored.
  const std::vector<Row> rows{
      {R"({"rawValue": 0})", 0},
      {R"({"rawValue": 65535})", 65535},
      {R"({"rawValue": 49, "name": "space"})", 49},
      {R"({"rawValue": 70000})", std::nullopt, DecodeError::Code::dataCorrupted},
      {R"({"rawValue": 65536})", std::nullopt, DecodeError::Code::dataCorrupted},
      {R"({"rawValue": -1})", std::nullopt, DecodeError::Code::dataCorrupted},
      {R"({"rawValue": "49"})", std::nullopt, DecodeError::Code::typeMismatch},
      {R"({"rawValue": 4.5})", std::nullopt, DecodeError::Code::typeMismatch},
      {R"({"rawValue": null})", std::nullopt, DecodeError::Code::valueNotFound},
      {R"({})", std::nullopt, DecodeError::Code::keyNotFound},
      {R"(49)", std::nullopt, DecodeError::Code::typeMismatch},
  };
  for (const Row& row : rows) {
    auto decoded = KeyCode::fromJSON(nlohmann::json::parse(row.text));
    if (row.expected) {
      // ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(decoded.has_value()) << row.text;
      EXPECT_EQ(decoded->rawValue, *row.expected) << row.text;
    } else {
      ASSERT_FALSE(decoded.has_value()) << row.text;
      EXPECT_EQ(decoded.error().code, row.code) << row.text;
    }
  }
}

}  // namespace
}  // namespace orvane
