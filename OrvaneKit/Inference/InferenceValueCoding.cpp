// JSON forms of the inference values: objects keyed by field name, optional
// fields left out when absent and read as absent when missing or null, unknown
// keys ignored.
#include <nlohmann/json.hpp>

#include <string_view>

#include "OrvaneKit/Inference/BoundingBox.h"
#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Inference/TurnState.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"
#include "OrvaneKit/Inference/WireTool.h"
#include "OrvaneKit/Support/Base64.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

using json = nlohmann::json;

std::string where(std::string_view type, std::string_view key) {
  return std::string(type) + "." + std::string(key);
}

std::expected<const json*, DecodeError> objectOf(const json& j, std::string_view type) {
  if (!j.is_object()) return std::unexpected(DecodeError::typeMismatch(std::string(type) + ": expected an object"));
  return &j;
}

std::expected<const json*, DecodeError> required(const json& object, std::string_view type, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(DecodeError::keyNotFound(where(type, key) + " is missing"));
  if (it->is_null()) return std::unexpected(DecodeError::valueNotFound(where(type, key) + " is null"));
  return &*it;
}

// Null and a missing key both read as absent.
const json* optional(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::string, DecodeError> asString(const json& value, std::string_view type, std::string_view key) {
  if (!value.is_string()) return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected a string"));
  return value.get<std::string>();
}

std::expected<bool, DecodeError> asBool(const json& value, std::string_view type, std::string_view key) {
  if (!value.is_boolean()) return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected a boolean"));
  return value.get<bool>();
}

std::expected<double, DecodeError> asDouble(const json& value, std::string_view type, std::string_view key) {
  if (!value.is_number()) return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected a number"));
  return value.get<double>();
}

// Whole numbers only; 5.0 reads as 5, as the configuration readers do.
std::expected<std::int64_t, DecodeError> asInt64(const json& value, std::string_view type, std::string_view key) {
  return json_fields::readInt(value, where(type, key));
}

template <class T>
std::expected<std::vector<T>, DecodeError> asArrayOf(const json& value, std::string_view type, std::string_view key) {
  if (!value.is_array()) return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected an array"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const json& element : value) {
    auto item = T::fromJSON(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Rectangles are written as [[x, y], [width, height]].
json rectJSON(const Rect& r) {
  return json::array({json::array({r.origin.x, r.origin.y}), json::array({r.size.width, r.size.height})});
}

std::expected<Rect, DecodeError> rectFrom(const json& value, std::string_view type, std::string_view key) {
  auto pair = [&](const json& p) -> std::expected<std::pair<double, double>, DecodeError> {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
      return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected two numbers"));
    return std::pair{p[0].get<double>(), p[1].get<double>()};
  };
  if (!value.is_array() || value.size() != 2)
    return std::unexpected(DecodeError::typeMismatch(where(type, key) + ": expected [[x, y], [width, height]]"));
  auto origin = pair(value[0]);
  if (!origin) return std::unexpected(origin.error());
  auto size = pair(value[1]);
  if (!size) return std::unexpected(size.error());
  return Rect(origin->first, origin->second, size->first, size->second);
}

// Reads a required key through one of the converters above.
template <class Convert>
auto field(const json& object, std::string_view type, std::string_view key, Convert convert)
    -> decltype(convert(object, type, key)) {
  auto raw = required(object, type, key);
  if (!raw) return std::unexpected(raw.error());
  return convert(**raw, type, key);
}

}  // namespace

// CapabilitySet

json CapabilitySet::toJSON() const { return rawValue; }

std::expected<CapabilitySet, DecodeError> CapabilitySet::fromJSON(const json& j) {
  auto raw = asInt64(j, "CapabilitySet", "rawValue");
  if (!raw) return std::unexpected(raw.error());
  return CapabilitySet(*raw);
}

// BoundingBox

json BoundingBox::toJSON() const {
  json j = json::object();
  j["rect"] = rectJSON(rect);
  if (label) j["label"] = *label;
  j["confidence"] = confidence;
  return j;
}

std::expected<BoundingBox, DecodeError> BoundingBox::fromJSON(const json& j) {
  constexpr std::string_view type = "BoundingBox";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto rect = field(j, type, "rect", rectFrom);
  if (!rect) return std::unexpected(rect.error());
  auto confidence = field(j, type, "confidence", asDouble);
  if (!confidence) return std::unexpected(confidence.error());
  BoundingBox box{*rect, std::nullopt, *confidence};
  if (const json* label = optional(j, "label")) {
    auto text = asString(*label, type, "label");
    if (!text) return std::unexpected(text.error());
    box.label = std::move(*text);
  }
  return box;
}

// WireToolSpec, WireToolCall

nlohmann::json WireToolSpec::toJSON() const { return nlohmann::json{{"json", json}}; }

std::expected<WireToolSpec, DecodeError> WireToolSpec::fromJSON(const nlohmann::json& j) {
  constexpr std::string_view type = "WireToolSpec";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto text = field(j, type, "json", asString);
  if (!text) return std::unexpected(text.error());
  return WireToolSpec{std::move(*text)};
}

json WireToolCall::toJSON() const { return json{{"name", name}, {"argumentsJSON", argumentsJSON}}; }

std::expected<WireToolCall, DecodeError> WireToolCall::fromJSON(const json& j) {
  constexpr std::string_view type = "WireToolCall";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto name = field(j, type, "name", asString);
  if (!name) return std::unexpected(name.error());
  auto arguments = field(j, type, "argumentsJSON", asString);
  if (!arguments) return std::unexpected(arguments.error());
  return WireToolCall{std::move(*name), std::move(*arguments)};
}

// OutcomeFeedback

json OutcomeFeedback::toJSON() const {
  json j = json::object();
  j["actionPreview"] = actionPreview;
  j["executed"] = executed;
  j["note"] = note;
  if (verified) j["verified"] = *verified;
  if (groundTruth) j["groundTruth"] = *groundTruth;
  return j;
}

std::expected<OutcomeFeedback, DecodeError> OutcomeFeedback::fromJSON(const json& j) {
  constexpr std::string_view type = "OutcomeFeedback";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto preview = field(j, type, "actionPreview", asString);
  if (!preview) return std::unexpected(preview.error());
  auto executed = field(j, type, "executed", asBool);
  if (!executed) return std::unexpected(executed.error());
  auto note = field(j, type, "note", asString);
  if (!note) return std::unexpected(note.error());
  OutcomeFeedback out{std::move(*preview), *executed, std::move(*note), std::nullopt, std::nullopt};
  if (const json* v = optional(j, "verified")) {
    auto b = asBool(*v, type, "verified");
    if (!b) return std::unexpected(b.error());
    out.verified = *b;
  }
  if (const json* v = optional(j, "groundTruth")) {
    auto s = asString(*v, type, "groundTruth");
    if (!s) return std::unexpected(s.error());
    out.groundTruth = std::move(*s);
  }
  return out;
}

// WireRequest

json WireRequest::toJSON() const {
  json j = json::object();
  j["systemPrompt"] = systemPrompt;
  j["userText"] = userText;
  if (image) j["image"] = Base64::encode(*image);
  j["maxTokens"] = maxTokens;
  if (toolSpecs) {
    json specs = json::array();
    for (const auto& spec : *toolSpecs) specs.push_back(spec.toJSON());
    j["toolSpecs"] = std::move(specs);
  }
  if (outcome) j["outcome"] = outcome->toJSON();
  return j;
}

std::expected<WireRequest, DecodeError> WireRequest::fromJSON(const json& j) {
  constexpr std::string_view type = "WireRequest";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto system = field(j, type, "systemPrompt", asString);
  if (!system) return std::unexpected(system.error());
  auto user = field(j, type, "userText", asString);
  if (!user) return std::unexpected(user.error());
  auto maxTokens = field(j, type, "maxTokens", asInt64);
  if (!maxTokens) return std::unexpected(maxTokens.error());
  WireRequest request{std::move(*system), std::move(*user), std::nullopt, *maxTokens, std::nullopt, std::nullopt};
  if (const json* v = optional(j, "image")) {
    auto text = asString(*v, type, "image");
    if (!text) return std::unexpected(text.error());
    auto bytes = Base64::decode(*text);
    if (!bytes) return std::unexpected(DecodeError::dataCorrupted(where(type, "image") + ": not base64"));
    request.image = std::move(*bytes);
  }
  if (const json* v = optional(j, "toolSpecs")) {
    auto specs = asArrayOf<WireToolSpec>(*v, type, "toolSpecs");
    if (!specs) return std::unexpected(specs.error());
    request.toolSpecs = std::move(*specs);
  }
  if (const json* v = optional(j, "outcome")) {
    auto outcome = OutcomeFeedback::fromJSON(*v);
    if (!outcome) return std::unexpected(outcome.error());
    request.outcome = std::move(*outcome);
  }
  return request;
}

// WireResponse

json WireResponse::toJSON() const {
  json j = json::object();
  j["rawText"] = rawText;
  if (toolCalls) {
    json calls = json::array();
    for (const auto& call : *toolCalls) calls.push_back(call.toJSON());
    j["toolCalls"] = std::move(calls);
  }
  return j;
}

std::expected<WireResponse, DecodeError> WireResponse::fromJSON(const json& j) {
  constexpr std::string_view type = "WireResponse";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto text = field(j, type, "rawText", asString);
  if (!text) return std::unexpected(text.error());
  WireResponse response{std::move(*text), std::nullopt};
  if (const json* v = optional(j, "toolCalls")) {
    auto calls = asArrayOf<WireToolCall>(*v, type, "toolCalls");
    if (!calls) return std::unexpected(calls.error());
    response.toolCalls = std::move(*calls);
  }
  return response;
}

// ConversationToken, TurnState

json ConversationToken::toJSON() const { return json{{"raw", raw}}; }

std::expected<ConversationToken, DecodeError> ConversationToken::fromJSON(const json& j) {
  constexpr std::string_view type = "ConversationToken";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto raw = field(j, type, "raw", asString);
  if (!raw) return std::unexpected(raw.error());
  return ConversationToken{std::move(*raw)};
}

json TurnState::toJSON() const { return json{{"history", history}}; }

std::expected<TurnState, DecodeError> TurnState::fromJSON(const json& j) {
  constexpr std::string_view type = "TurnState";
  if (auto o = objectOf(j, type); !o) return std::unexpected(o.error());
  auto raw = required(j, type, "history");
  if (!raw) return std::unexpected(raw.error());
  const json& list = **raw;
  if (!list.is_array()) return std::unexpected(DecodeError::typeMismatch(where(type, "history") + ": expected an array"));
  TurnState state;
  for (const json& entry : list) {
    auto text = asString(entry, type, "history");
    if (!text) return std::unexpected(text.error());
    state.history.push_back(std::move(*text));
  }
  return state;
}

}  // namespace orvane
