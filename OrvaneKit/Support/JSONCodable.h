#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// Why a value could not be written as JSON (a double that is not a finite number).
struct EncodeError {
  std::string message;
  bool operator==(const EncodeError&) const = default;
};

// One arbitrary JSON value, kept so that free-form JSON (tool definitions) can ride
// inside typed requests and be written back unchanged. Whole numbers that fit a
// signed 64-bit integer stay integers; every other number is a double, so 1 and
// 1.0 survive a round trip as different values.
class JSONCodable {
public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Array = std::vector<JSONCodable>;
  // Member order is not kept.
  using Object = std::map<std::string, JSONCodable, std::less<>>;
  using Value = std::variant<bool, std::int64_t, double, std::string, Array, Object, Null>;

  // Deeper nesting than this is refused instead of exhausting the stack.
  static constexpr int maximumDepth = 512;

  // Whether more than `maximumDepth` arrays and objects are open at once in a
  // JSON text (or a parsed value). Neither form recurses, so either can vet a
  // whole file before anything that does (copying, dumping, decoding). The
  // text form looks only at brackets outside strings: it judges any text,
  // JSON or not, in one pass.
  static bool exceedsMaximumDepth(std::string_view text);
  static bool valueExceedsMaximumDepth(const nlohmann::json& json);

  JSONCodable() : value_(Null{}) {}
  explicit JSONCodable(Value value) : value_(std::move(value)) {}

  static JSONCodable boolean(bool b) { return JSONCodable(Value(b)); }
  static JSONCodable integer(std::int64_t i) { return JSONCodable(Value(i)); }
  static JSONCodable number(double d) { return JSONCodable(Value(d)); }
  static JSONCodable string(std::string s) { return JSONCodable(Value(std::move(s))); }
  static JSONCodable array(Array a) { return JSONCodable(Value(std::move(a))); }
  static JSONCodable object(Object o) { return JSONCodable(Value(std::move(o))); }
  static JSONCodable null() { return JSONCodable(Value(Null{})); }

  const Value& value() const { return value_; }
  bool isNull() const { return std::holds_alternative<Null>(value_); }

  // The value of a JSON text; nothing when the text is not JSON. Never logs or throws.
  static std::optional<JSONCodable> parse(std::string_view text);

  // Fails with "unsupported JSON value" for anything outside the seven cases.
  static std::expected<JSONCodable, DecodeError> fromJSON(const nlohmann::json& json);
  // Fails only for a double that is not finite, which JSON cannot write.
  std::expected<nlohmann::json, EncodeError> toJSON() const;

  // Same case and equal payloads; doubles compare as floating-point numbers.
  bool operator==(const JSONCodable&) const = default;

private:
  Value value_;
};

}  // namespace orvane
