#pragma once

namespace orvane {

// Why an adapter could not build a request or read a reply. No message text of
// its own; equality by case.
enum class AdapterError {
  wrongObservation,  // the observation is of the other kind than the adapter handles
  unsupportedImage,  // the window image is not held as PNG bytes (still deferred)
  missingMapping,    // a planner's parse context has no observation, so no coordinate mapping
};

}  // namespace orvane
