/*
 * Converts prompt kinds to and from their stored names and prompt entries to and from JSON, and
 * hashes entries. Parsing a kind compares the text with what toString writes, so written and
 * accepted names cannot drift apart. Reading an entry yields either a complete entry or an error,
 * never a half-filled one.
 */
#include "OrvaneKit/Models/PromptEntry.h"

#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

// Both fromString and allCases run over this array. A new kind needs a place here and a name in
// toString, which would otherwise call it "describe".
constexpr std::array kKinds{PromptKind::describe, PromptKind::plan};

}  // namespace

std::string_view toString(PromptKind kind) {
  return kind == PromptKind::plan ? "plan" : "describe";
}

template <>
std::optional<PromptKind> fromString<PromptKind>(std::string_view text) {
  for (PromptKind kind : kKinds) {
    if (toString(kind) == text) return kind;
  }
  return std::nullopt;
}

template <>
std::span<const PromptKind> allCases<PromptKind>() {
  return kKinds;
}

std::expected<PromptEntry, DecodeError> PromptEntry::fromJSON(const nlohmann::json& json) {
  using namespace json_fields;
  if (auto ok = requireObject(json, "prompt"); !ok) return std::unexpected(ok.error());
  PromptEntry entry;
  // The braced list runs all seven reads, left to right, before the loop body starts. With several
  // bad keys, the error returned is that of the first in this order.
  for (auto step : {
           required(json, "id", entry.id, readString),
           required(json, "name", entry.name, readString),
           required(json, "text", entry.text, readString),
           required(json, "kind", entry.kind, readEnum<PromptKind>),
           required(json, "builtin", entry.builtin, readBool),
           required(json, "notes", entry.notes, readString),
           required(json, "suitedModels", entry.suitedModels, readStringArray),
       }) {
    if (!step) return std::unexpected(step.error());
  }
  return entry;
}

nlohmann::json PromptEntry::toJSON() const {
  return nlohmann::json{
      {"id", id},
      {"name", name},
      {"text", text},
      {"kind", toString(kind)},
      {"builtin", builtin},
      {"notes", notes},
      {"suitedModels", suitedModels},
  };
}

}  // namespace orvane

// Takes in the same fields that equality compares, so equal entries hash alike. The suited models
// go in one by one, and an empty list adds nothing.
std::size_t std::hash<orvane::PromptEntry>::operator()(const orvane::PromptEntry& e) const noexcept {
  using orvane::json_fields::hashCombine;
  std::size_t seed = std::hash<std::string>{}(e.id);
  hashCombine(seed, std::hash<std::string>{}(e.name));
  hashCombine(seed, std::hash<std::string>{}(e.text));
  hashCombine(seed, static_cast<std::size_t>(e.kind));
  hashCombine(seed, std::hash<bool>{}(e.builtin));
  hashCombine(seed, std::hash<std::string>{}(e.notes));
  for (const std::string& model : e.suitedModels) hashCombine(seed, std::hash<std::string>{}(model));
  return seed;
}
