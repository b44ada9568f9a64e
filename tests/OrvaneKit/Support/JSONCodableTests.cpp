/*
 * Checks the JSON value type from text to value, from value to text, and from an already built
 * nlohmann value. Numbers get the closest look: integers and doubles are separate cases, and that
 * difference has to survive parsing, comparing and encoding. Refusals are checked as results, an
 * empty optional or a DecodeError, so bad or very deep input must come back as a value and not end
 * the process.
 */
#include "OrvaneKit/Support/JSONCodable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvane {
namespace {

using J = JSONCodable;

// A value that can't be encoded records a failure and gives "", which J::parse refuses, so a
// caller's round-trip comparison fails as well instead of reading a missing result.
std::string encodedText(const J& value) {
  auto json = value.toJSON();
  EXPECT_TRUE(json.has_value());
  return json ? json->dump() : "";
}

TEST(JSONCodableTest, ParsesEveryCase) {
  auto parsed =
      J::parse(R"({"int": 3, "double": 3.5, "text": "hi", "flag": true, "none": null, "list": [1, [2.0]]})");
  ASSERT_TRUE(parsed.has_value());
  J expected = J::object({
      {"int", J::integer(3)},
      {"double", J::number(3.5)},
      {"text", J::string("hi")},
      {"flag", J::boolean(true)},
      {"none", J::null()},
      {"list", J::array({J::integer(1), J::array({J::number(2.0)})})},
  });
  EXPECT_EQ(*parsed, expected);
}

TEST(JSONCodableTest, NumbersKeepTheirCase) {
  struct Row {
    const char* text;
    J expected;
  };
  const std::vector<Row> rows{
      {"0", J::integer(0)},
      {"-7", J::integer(-7)},
      {"9223372036854775807", J::integer(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", J::integer(std::numeric_limits<std::int64_t>::min())},
      // Whole numbers beyond the signed range, fractions and exponents are doubles.
      {"9223372036854775808", J::number(9223372036854775808.0)},
      {"18446744073709551616", J::number(18446744073709551616.0)},
      {"1.0", J::number(1.0)},
      {"1e2", J::number(100.0)},
      {"-0.0", J::number(-0.0)},
      {"true", J::boolean(true)},
      {"false", J::boolean(false)},
      {R"("3")", J::string("3")},
      {"null", J::null()},
  };
  for (const Row& row : rows) {
    auto parsed = J::parse(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    // The index names the case held, so a number that lands in the wrong case is reported as such
    // before the values are compared.
    EXPECT_EQ(parsed->value().index(), row.expected.value().index()) << row.text;
    EXPECT_EQ(*parsed, row.expected) << row.text;
    // And back: the text form keeps the case apart too.
    EXPECT_EQ(J::parse(encodedText(*parsed)), *parsed) << row.text;
  }
}

// Strict JSON only: trailing commas, a second value after the first, NaN, comments and a string
// with the invalid UTF-8 byte 0xff are each refused.
TEST(JSONCodableTest, ParseFailuresGiveNothing) {
  const std::vector<std::string> rows{"",  "   ",     "not json", "[1, 2,]",       R"({"a": 1,})",
                                      "{", "[1] [2]", "NaN",      "// comment\n1", std::string("\"\xff\"")};
  for (const std::string& text : rows) EXPECT_EQ(J::parse(text), std::nullopt) << text;
}

TEST(JSONCodableTest, DeepNestingIsRefusedNotFatal) {
  // 100000 levels would cost a parser that recurses once a level a great deal of stack, so the
  // depth has to be checked while descending.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_EQ(J::parse(deep), std::nullopt);

  // The limit is inclusive: exactly maximumDepth nested arrays still parse.
  std::string fine(J::maximumDepth, '[');
  fine += std::string(J::maximumDepth, ']');
  EXPECT_TRUE(J::parse(fine).has_value());
}

TEST(JSONCodableTest, Equality) {
  EXPECT_NE(J::integer(1), J::number(1.0));
  EXPECT_NE(J::boolean(true), J::integer(1));
  // Zeros are equal whatever their sign, and a NaN differs even from itself, so a value that holds
  // one never equals its copy.
  EXPECT_EQ(J::number(0.0), J::number(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(J::number(nan), J::number(nan));
  EXPECT_EQ(J::null(), J());
  EXPECT_EQ(J::parse(R"({"a": 1, "b": [true]})"), J::parse(R"({"b": [true], "a": 1})"));
  EXPECT_NE(J::parse("[1, 2]"), J::parse("[2, 1]"));
  // A member that is null is not the same as a member that is absent.
  EXPECT_NE(J::parse(R"({"a": 1})"), J::parse(R"({"a": 1, "b": null})"));
}

TEST(JSONCodableTest, EncodingRoundTrips) {
  const char* text = R"({"type":"function","function":{"name":"click","parameters":{"type":"object",
    "properties":{"x":{"type":"integer","minimum":0},"scale":{"type":"number","default":1.0}},
    "required":["x"]},"strict":false,"extra":null}})";
  auto parsed = J::parse(text);
  ASSERT_TRUE(parsed.has_value());
  std::string encoded = encodedText(*parsed);
  // Without the ".0" the text would read back as integer 1, which is not equal to the double 1.0.
  EXPECT_NE(encoded.find(R"("default":1.0)"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find(R"("minimum":0)"), std::string::npos) << encoded;
  // Values are compared, not texts, because blanks and the order of keys may change on the way.
  EXPECT_EQ(J::parse(encoded), parsed);
}

TEST(JSONCodableTest, NonFiniteDoublesCannotBeEncoded) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // JSON has no spelling for these, and nlohmann's dump would write null without complaint, so
    // toJSON has to refuse them, also when they sit deep inside an array or object.
    EXPECT_FALSE(J::number(d).toJSON().has_value());
    EXPECT_FALSE(J::array({J::integer(1), J::object({{"x", J::number(d)}})}).toJSON().has_value());
  }
}

TEST(JSONCodableTest, FromJSONRejectsBinary) {
  // JSON text can't produce a binary value; only a value built in memory or read from a binary
  // format can hold one.
  auto decoded = J::fromJSON(nlohmann::json::binary({1, 2, 3}));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, "unsupported JSON value");
  EXPECT_EQ(decoded.error().code, DecodeError::Code::dataCorrupted);
  // A nested unsupported value fails the whole value.
  nlohmann::json nested = nlohmann::json::array({1, nlohmann::json::binary({1})});
  EXPECT_FALSE(J::fromJSON(nested).has_value());
}

}  // namespace
}  // namespace orvane
