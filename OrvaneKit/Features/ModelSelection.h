#pragma once

#include <string_view>
#include <vector>

#include "OrvaneKit/Models/BackendCategory.h"
#include "OrvaneKit/Models/ModelModality.h"

namespace orvane {

struct Configuration;

// Writes a chosen model, or a chosen kind of backend, into the configuration
// fields that select a modality's model. The one place that turns a model id
// back into configuration. Neither call validates: callers take the result
// down the configuration road (copy, change, validated(), send).
struct ModelSelection {
  ModelSelection() = delete;

  // Makes the model with this id its modality's choice; an id that names no
  // selectable model (or an unrunnable detection model) changes nothing.
  static void apply(std::string_view id, Configuration& config);

  // Makes the modality's backend one of this category; a category the
  // modality does not offer changes nothing (for grounding, any category
  // still switches grounding on).
  static void applyCategory(BackendCategory category, ModelModality modality, Configuration& config);

  // The categories a modality offers, in picker order.
  static std::vector<BackendCategory> availableCategories(ModelModality modality);
};

}  // namespace orvane
