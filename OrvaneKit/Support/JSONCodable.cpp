/*
 * Converts between JSON text, the nlohmann tree and the typed variant. Reading goes from text
 * through a bracket scan and the library's parser to a recursive decode; writing visits the
 * variant and calls back into toJSON() for each child. Both directions stop at the first element
 * that fails and return no partial result. Two loops that do not recurse measure nesting, one on
 * raw text and one on a parsed tree.
 */
#include "OrvaneKit/Support/JSONCodable.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// The root has depth 0 and each child one more than its container, so a number inside 512 nested
// arrays sits at depth 512 and is still accepted, while anything at 513 is refused.
std::expected<JSONCodable, DecodeError> decode(const nlohmann::json& json, int depth) {
  if (depth > JSONCodable::maximumDepth) {
    return std::unexpected(DecodeError::dataCorrupted("unsupported JSON value"));
  }
  // The cases in their fixed order: null, Boolean, integer, double, text, list, map.
  switch (json.type()) {
    case nlohmann::json::value_t::null: return JSONCodable::null();
    case nlohmann::json::value_t::boolean: return JSONCodable::boolean(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return JSONCodable::integer(json.get<std::int64_t>());
    // The parser stores whole numbers without a minus sign as unsigned, so a plain 5 arrives here
    // and becomes a signed integer. 9223372036854775807 is the last value that does;
    // 9223372036854775808 turns into a double.
    case nlohmann::json::value_t::number_unsigned: {
      // Above the signed range a whole number can only be held as a double.
      auto raw = json.get<std::uint64_t>();
      if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return JSONCodable::integer(static_cast<std::int64_t>(raw));
      }
      return JSONCodable::number(static_cast<double>(raw));
    }
    case nlohmann::json::value_t::number_float: return JSONCodable::number(json.get<double>());
    case nlohmann::json::value_t::string: return JSONCodable::string(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      JSONCodable::Array items;
      items.reserve(json.size());
      for (const auto& element : json) {
        auto decoded = decode(element, depth + 1);
        if (!decoded) return decoded;
        items.push_back(std::move(*decoded));
      }
      return JSONCodable::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      JSONCodable::Object members;
      for (const auto& [key, element] : json.items()) {
        auto decoded = decode(element, depth + 1);
        if (!decoded) return decoded;
        members.insert_or_assign(key, std::move(*decoded));
      }
      return JSONCodable::object(std::move(members));
    }
    // Neither kind stands for a JSON value, so both leave the switch for the error below.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
  }
  return std::unexpected(DecodeError::dataCorrupted("unsupported JSON value"));
}

// One overload per alternative of the variant; std::visit picks the one for the type held. The
// container overloads recurse through toJSON(), which visits again with a new Encoder.
struct Encoder {
  std::expected<nlohmann::json, EncodeError> operator()(bool b) const { return nlohmann::json(b); }
  std::expected<nlohmann::json, EncodeError> operator()(std::int64_t i) const { return nlohmann::json(i); }
  std::expected<nlohmann::json, EncodeError> operator()(double d) const {
    // The library would write NaN or infinity as null, silently changing the value, so the
    // encoding fails instead.
    if (!std::isfinite(d))
      return std::unexpected(EncodeError{"invalid floating-point value " + std::to_string(d)});
    return nlohmann::json(d);
  }
  std::expected<nlohmann::json, EncodeError> operator()(const std::string& s) const {
    return nlohmann::json(s);
  }
  std::expected<nlohmann::json, EncodeError> operator()(const JSONCodable::Array& items) const {
    // Created explicitly as an array: a default-constructed value is null, and an empty list would
    // then be written as null instead of [].
    nlohmann::json out = nlohmann::json::array();
    for (const JSONCodable& item : items) {
      auto encoded = item.toJSON();
      if (!encoded) return encoded;
      out.push_back(std::move(*encoded));
    }
    return out;
  }
  std::expected<nlohmann::json, EncodeError> operator()(const JSONCodable::Object& members) const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : members) {
      auto encoded = item.toJSON();
      if (!encoded) return encoded;
      out[key] = std::move(*encoded);
    }
    return out;
  }
  std::expected<nlohmann::json, EncodeError> operator()(const JSONCodable::Null&) const {
    return nlohmann::json(nullptr);
  }
};

}  // namespace

bool JSONCodable::exceedsMaximumDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string and brackets
        // after it stay uncounted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // 512 open brackets pass; the 513th ends the scan at once.
      if (++depth > maximumDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool JSONCodable::valueExceedsMaximumDepth(const nlohmann::json& json) {
  // (container, its depth), walked with a stack of our own.
  std::vector<std::pair<const nlohmann::json*, int>> pending;
  // Only containers are pushed, the root as depth 1, which matches the count of open brackets in
  // the text form. A lone scalar leaves the stack empty and gives false.
  if (json.is_structured()) pending.emplace_back(&json, 1);
  while (!pending.empty()) {
    // Taken by value, since the entry is popped and the vector may reallocate while the children
    // are pushed.
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > maximumDepth) return true;
    for (const auto& child : *value) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::optional<JSONCodable> JSONCodable::parse(std::string_view text) {
  // Comes before the parser, so text nested too deeply is turned away before a tree is built or
  // decode() recurses.
  if (exceedsMaximumDepth(text)) return std::nullopt;
  // Default options: no comments, no trailing commas; failure is a discarded value.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  auto decoded = decode(json, 0);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::expected<JSONCodable, DecodeError> JSONCodable::fromJSON(const nlohmann::json& json) {
  return decode(json, 0);
}

std::expected<nlohmann::json, EncodeError> JSONCodable::toJSON() const {
  return std::visit(Encoder{}, value_);
}

}  // namespace orvane
