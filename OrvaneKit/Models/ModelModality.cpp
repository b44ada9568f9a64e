#include "OrvaneKit/Models/ModelModality.h"

#include <array>

namespace orvane {
namespace {

constexpr std::array kModalities = {ModelModality::speechToText, ModelModality::vision, ModelModality::planner,
                                    ModelModality::grounding};

}  // namespace

std::string_view toString(ModelModality modality) {
  switch (modality) {
    case ModelModality::speechToText: return "speechToText";
    case ModelModality::vision: return "vision";
    case ModelModality::planner: return "planner";
    case ModelModality::grounding: return "grounding";
  }
  return "speechToText";
}

template <>
std::optional<ModelModality> fromString<ModelModality>(std::string_view text) {
  for (ModelModality modality : kModalities) {
    if (toString(modality) == text) return modality;
  }
  return std::nullopt;
}

template <>
std::span<const ModelModality> allCases<ModelModality>() {
  return kModalities;
}

}  // namespace orvane
