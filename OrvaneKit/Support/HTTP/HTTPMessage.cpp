/*
 * Finds and replaces header fields by scanning the list without regard to letter case; duplicates
 * can stand in it until a set under their name removes them.
 */
#include "OrvaneKit/Support/HTTP/HTTPMessage.h"

#include <algorithm>
#include <cctype>

namespace orvane {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // std::tolower is undefined for negative char values, hence the unsigned char parameters.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [field, text] : fields) {
    if (sameName(field, name)) return text;
  }
  return std::nullopt;
}

void HTTPHeaders::set(std::string_view name, std::optional<std::string> value) {
  std::erase_if(fields, [&](const auto& field) { return sameName(field.first, name); });
  if (value) fields.emplace_back(std::string(name), std::move(*value));
}

}  // namespace orvane
