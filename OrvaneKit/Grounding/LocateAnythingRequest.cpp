#include "OrvaneKit/Grounding/LocateAnythingRequest.h"

#include <array>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/UnicodeText.h"

namespace orvane {
namespace {

using nlohmann::json;
namespace task = locate_anything_task;

std::string clean(std::string_view text) {
  std::string result(unicode::trim(text, unicode::isWhiteSpace));
  for (char& c : result) {
    if (c == '\n') c = ' ';
  }
  return result;
}

std::string categoryList(const std::vector<std::string>& categories, std::string_view separator) {
  std::string joined;
  bool any = false;
  for (const std::string& category : categories) {
    const std::string cleaned = clean(category);
    if (cleaned.empty()) continue;
    if (any) joined += separator;
    joined += cleaned;
    any = true;
  }
  return any ? joined : "object";
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

constexpr std::array<std::string_view, 7> kCaseNames{"objectDetection", "phraseAll",      "phraseSingle", "guiBox",
                                                     "sceneText",       "documentLayout", "uiInventory"};

}  // namespace

std::string_view taskID(const LocateAnythingTask& t) {
  constexpr std::array<std::string_view, 7> ids{"detect",     "phrase-all", "phrase-single", "gui-box",
                                                "scene-text", "layout",     "ui-inventory"};
  return ids[t.index()];
}

std::string taskPrompt(const LocateAnythingTask& t) {
  return std::visit(
      Overloaded{
          [](const task::ObjectDetection& d) {
            return "Locate all the instances that matches the following description: " +
                   categoryList(d.categories, "</c>") + ".";
          },
          [](const task::PhraseAll& p) {
            return "Locate all the instances that match the following description: " + clean(p.phrase) + ".";
          },
          [](const task::PhraseSingle& p) {
            return "Locate a single instance that matches the following description: " + clean(p.phrase) + ".";
          },
          [](const task::GuiBox& p) {
            return "Locate the region that matches the following description: " + clean(p.phrase) + ".";
          },
          [](const task::SceneText&) { return std::string("Detect all the text in box format."); },
          [](const task::DocumentLayout& d) {
            return "Detect all the objects in the image that belong to the category set: " +
                   categoryList(d.categories, "</c>") + ".";
          },
          [](const task::UiInventory& d) {
            return "Locate all the instances that matches the following description: " +
                   categoryList(d.categories, "</c>") + ".";
          },
      },
      t);
}

std::string taskDisplayName(const LocateAnythingTask& t) {
  return std::visit(
      Overloaded{
          [](const task::ObjectDetection& d) { return "Detect: " + categoryList(d.categories, ", "); },
          [](const task::PhraseAll& p) { return "All matches: " + clean(p.phrase); },
          [](const task::PhraseSingle& p) { return "Single match: " + clean(p.phrase); },
          [](const task::GuiBox& p) { return "GUI region: " + clean(p.phrase); },
          [](const task::SceneText&) { return std::string("Scene text"); },
          [](const task::DocumentLayout& d) { return "Layout: " + categoryList(d.categories, ", "); },
          [](const task::UiInventory& d) { return "UI inventory: " + categoryList(d.categories, ", "); },
      },
      t);
}

json taskToJSON(const LocateAnythingTask& t) {
  const json value = std::visit(
      Overloaded{
          [](const task::ObjectDetection& d) { return json{{"categories", d.categories}}; },
          [](const task::PhraseAll& p) { return json{{"_0", p.phrase}}; },
          [](const task::PhraseSingle& p) { return json{{"_0", p.phrase}}; },
          [](const task::GuiBox& p) { return json{{"_0", p.phrase}}; },
          [](const task::SceneText&) { return json::object(); },
          [](const task::DocumentLayout& d) { return json{{"categories", d.categories}}; },
          [](const task::UiInventory& d) { return json{{"categories", d.categories}}; },
      },
      t);
  return json{{std::string(kCaseNames[t.index()]), value}};
}

namespace {

std::expected<std::vector<std::string>, DecodeError> readCategories(const json& value) {
  if (!value.is_object()) return std::unexpected(DecodeError::typeMismatch("expected an object"));
  const auto it = value.find("categories");
  if (it == value.end()) return std::unexpected(DecodeError::keyNotFound("categories"));
  if (!it->is_array()) return std::unexpected(DecodeError::typeMismatch("categories: expected an array"));
  std::vector<std::string> categories;
  for (const json& item : *it) {
    if (!item.is_string()) return std::unexpected(DecodeError::typeMismatch("categories: expected strings"));
    categories.push_back(item.get<std::string>());
  }
  return categories;
}

std::expected<std::string, DecodeError> readPhrase(const json& value) {
  if (!value.is_object()) return std::unexpected(DecodeError::typeMismatch("expected an object"));
  const auto it = value.find("_0");
  if (it == value.end()) return std::unexpected(DecodeError::keyNotFound("_0"));
  if (!it->is_string()) return std::unexpected(DecodeError::typeMismatch("_0: expected a string"));
  return it->get<std::string>();
}

}  // namespace

std::expected<LocateAnythingTask, DecodeError> taskFromJSON(const json& object) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch("task: expected an object"));
  std::optional<std::size_t> found;
  int count = 0;
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    if (object.contains(std::string(kCaseNames[i]))) {
      found = i;
      ++count;
    }
  }
  if (count != 1) return std::unexpected(DecodeError::typeMismatch("Invalid number of keys found, expected one."));
  const json& value = object.at(std::string(kCaseNames[*found]));
  auto withCategories = [&](auto make) -> std::expected<LocateAnythingTask, DecodeError> {
    auto categories = readCategories(value);
    if (!categories) return std::unexpected(categories.error());
    return make(std::move(*categories));
  };
  auto withPhrase = [&](auto make) -> std::expected<LocateAnythingTask, DecodeError> {
    auto phrase = readPhrase(value);
    if (!phrase) return std::unexpected(phrase.error());
    return make(std::move(*phrase));
  };
  switch (*found) {
    case 0: return withCategories([](auto c) { return LocateAnythingTask(task::ObjectDetection{std::move(c)}); });
    case 1: return withPhrase([](auto p) { return LocateAnythingTask(task::PhraseAll{std::move(p)}); });
    case 2: return withPhrase([](auto p) { return LocateAnythingTask(task::PhraseSingle{std::move(p)}); });
    case 3: return withPhrase([](auto p) { return LocateAnythingTask(task::GuiBox{std::move(p)}); });
    case 4:
      if (!value.is_object()) return std::unexpected(DecodeError::typeMismatch("sceneText: expected an object"));
      return LocateAnythingTask(task::SceneText{});
    case 5: return withCategories([](auto c) { return LocateAnythingTask(task::DocumentLayout{std::move(c)}); });
    default: return withCategories([](auto c) { return LocateAnythingTask(task::UiInventory{std::move(c)}); });
  }
}

json LocateAnythingRequest::toJSON() const { return json{{"task", taskToJSON(task)}}; }

std::expected<LocateAnythingRequest, DecodeError> LocateAnythingRequest::fromJSON(const json& object) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch("request: expected an object"));
  const auto it = object.find("task");
  if (it == object.end()) return std::unexpected(DecodeError::keyNotFound("task"));
  auto task = taskFromJSON(*it);
  if (!task) return std::unexpected(task.error());
  return LocateAnythingRequest{std::move(*task)};
}

}  // namespace orvane
