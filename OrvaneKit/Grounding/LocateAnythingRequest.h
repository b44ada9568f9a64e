#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OrvaneKit/Support/DecodeError.h"

namespace orvane {

// What the detection model is asked to find. One alternative per task; the
// payload is the category list or the describing phrase the task carries.
namespace locate_anything_task {
struct ObjectDetection {
  std::vector<std::string> categories;
  bool operator==(const ObjectDetection&) const = default;
};
struct PhraseAll {
  std::string phrase;
  bool operator==(const PhraseAll&) const = default;
};
struct PhraseSingle {
  std::string phrase;
  bool operator==(const PhraseSingle&) const = default;
};
struct GuiBox {
  std::string phrase;
  bool operator==(const GuiBox&) const = default;
};
struct SceneText {
  bool operator==(const SceneText&) const = default;
};
struct DocumentLayout {
  std::vector<std::string> categories;
  bool operator==(const DocumentLayout&) const = default;
};
struct UiInventory {
  std::vector<std::string> categories;
  bool operator==(const UiInventory&) const = default;
};
}  // namespace locate_anything_task

using LocateAnythingTask =
    std::variant<locate_anything_task::ObjectDetection, locate_anything_task::PhraseAll,
                 locate_anything_task::PhraseSingle, locate_anything_task::GuiBox,
                 locate_anything_task::SceneText, locate_anything_task::DocumentLayout,
                 locate_anything_task::UiInventory>;

// "detect", "phrase-all", "phrase-single", "gui-box", "scene-text", "layout", "ui-inventory".
std::string_view taskID(const LocateAnythingTask& task);
// The exact text sent to the model. Phrases and categories are trimmed and
// their inner line feeds become blanks; an empty category list reads "object".
std::string taskPrompt(const LocateAnythingTask& task);
// A short title for progress lines ("UI inventory: button, text field").
std::string taskDisplayName(const LocateAnythingTask& task);
// {"<caseName>": {...}}: {"categories": [...]}, {"_0": "..."} or {}. Reading
// ignores keys that are not case names and fails unless exactly one is present.
nlohmann::json taskToJSON(const LocateAnythingTask& task);
std::expected<LocateAnythingTask, DecodeError> taskFromJSON(const nlohmann::json& json);

// The envelope that carries one task to a detection runner.
struct LocateAnythingRequest {
  LocateAnythingTask task;

  static LocateAnythingRequest phraseAll(std::string phrase) {
    return {locate_anything_task::PhraseAll{std::move(phrase)}};
  }

  std::string prompt() const { return taskPrompt(task); }
  std::string_view taskID() const { return orvane::taskID(task); }
  std::string displayName() const { return taskDisplayName(task); }

  // {"task": <task>}
  nlohmann::json toJSON() const;
  static std::expected<LocateAnythingRequest, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const LocateAnythingRequest&) const = default;
};

}  // namespace orvane
