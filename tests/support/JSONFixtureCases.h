#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

// Table-driven decoding fixtures. A fixture file holds
//   "defaults": the JSON a section's default value must encode to, key by key;
//   "cases":    a list of {"name", "input", and either "fails": true or
//               "decoded" / "validated"}.
// "decoded" and "validated" are merge patches (RFC 7386) over the expected
// encoding: "decoded" over "defaults", "validated" over the decoded expectation,
// so each case states only what differs and every other key is still compared.
namespace orvane::test {

inline nlohmann::json loadJSONFixture(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open fixture " << path;
    return nlohmann::json::object();
  }
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

inline nlohmann::json patched(nlohmann::json base, const nlohmann::json& patch) {
  base.merge_patch(patch);
  return base;
}

// Compares two encodings key by key, naming the path of every difference.
// Numbers compare by value, so 10 and 10.0 are the same.
inline void expectSameKeys(const nlohmann::json& actual, const nlohmann::json& expected,
                           const std::string& path = "$") {
  if (expected.is_object() && actual.is_object()) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (!actual.contains(it.key())) {
        ADD_FAILURE() << path << "." << it.key() << ": missing, expected " << it.value().dump();
        continue;
      }
      expectSameKeys(actual.at(it.key()), it.value(), path + "." + it.key());
    }
    for (auto it = actual.begin(); it != actual.end(); ++it) {
      if (!expected.contains(it.key())) {
        ADD_FAILURE() << path << "." << it.key() << ": unexpected key holding " << it.value().dump();
      }
    }
    return;
  }
  if (expected.is_array() && actual.is_array() && expected.size() == actual.size()) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expectSameKeys(actual[i], expected[i], path + "[" + std::to_string(i) + "]");
    }
    return;
  }
  if (actual != expected) {
    ADD_FAILURE() << path << ": got " << actual.dump() << ", expected " << expected.dump();
  }
}

// Runs every case of a fixture against a section type T with fromJSON, toJSON
// and validated(): what fails must fail; what decodes must encode to the
// expected keys, validate to the expected keys, validate idempotently and read
// back as the same value.
template <class T>
void runDecodingFixture(const std::string& path) {
  const nlohmann::json fixture = loadJSONFixture(path);
  const nlohmann::json& defaults = fixture.at("defaults");
  {
    SCOPED_TRACE("defaults");
    expectSameKeys(T::defaultValue().toJSON(), defaults);
    EXPECT_EQ(T::defaultValue().validated(), T::defaultValue());
  }
  for (const auto& c : fixture.at("cases")) {
    SCOPED_TRACE(c.at("name").template get<std::string>());
    auto decoded = T::fromJSON(c.at("input"));
    if (c.value("fails", false)) {
      EXPECT_FALSE(decoded.has_value());
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    const nlohmann::json expectedDecoded = patched(defaults, c.value("decoded", nlohmann::json::object()));
    expectSameKeys(decoded->toJSON(), expectedDecoded);
    const T validated = decoded->validated();
    expectSameKeys(validated.toJSON(),
                   patched(expectedDecoded, c.value("validated", nlohmann::json::object())));
    EXPECT_TRUE(validated.validated() == validated) << "validated() is not idempotent";
    auto reread = T::fromJSON(decoded->toJSON());
    ASSERT_TRUE(reread.has_value()) << reread.error().message;
    EXPECT_TRUE(*reread == *decoded) << "what was written does not read back equal";
  }
}

}  // namespace orvane::test
