#pragma once

#include <string>
#include <variant>
#include <vector>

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

// The envelope that carries one task to a detection runner.
struct LocateAnythingRequest {
  LocateAnythingTask task;
  bool operator==(const LocateAnythingRequest&) const = default;
};

}  // namespace orvane
