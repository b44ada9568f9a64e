#include "OrvaneKit/Grounding/LocateAnythingDetection.h"
#include "OrvaneKit/Grounding/LocateAnythingRequest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

namespace task = locate_anything_task;

TEST(LocateAnythingTask, PromptsNamesAndIDs) {
  struct Row {
    LocateAnythingTask task;
    std::string id, prompt, name;
  };
  const Row rows[] = {
      {task::ObjectDetection{{}}, "detect", "Locate all the instances that matches the following description: object.",
       "Detect: object"},
      {task::ObjectDetection{{"cat", " dog "}}, "detect",
       "Locate all the instances that matches the following description: cat</c>dog.", "Detect: cat, dog"},
      {task::UiInventory{{"  button\n", "", "text\nfield"}}, "ui-inventory",
       "Locate all the instances that matches the following description: button</c>text field.",
       "UI inventory: button, text field"},
      {task::UiInventory{{" \n ", "\t"}}, "ui-inventory",
       "Locate all the instances that matches the following description: object.", "UI inventory: object"},
      {task::PhraseAll{"  OK\nbutton  "}, "phrase-all",
       "Locate all the instances that match the following description: OK button.", "All matches: OK button"},
      {task::PhraseAll{""}, "phrase-all", "Locate all the instances that match the following description: .",
       "All matches: "},
      {task::PhraseSingle{"Save"}, "phrase-single",
       "Locate a single instance that matches the following description: Save.", "Single match: Save"},
      {task::GuiBox{"toolbar"}, "gui-box", "Locate the region that matches the following description: toolbar.",
       "GUI region: toolbar"},
      {task::SceneText{}, "scene-text", "Detect all the text in box format.", "Scene text"},
      {task::DocumentLayout{{"table", "figure"}}, "layout",
       "Detect all the objects in the image that belong to the category set: table</c>figure.", "Layout: table, figure"},
  };
  for (const Row& row : rows) {
    const LocateAnythingRequest request{row.task};
    EXPECT_EQ(request.taskID(), row.id);
    EXPECT_EQ(request.prompt(), row.prompt);
    EXPECT_EQ(request.displayName(), row.name);
    // Round trip through the JSON form.
    EXPECT_EQ(LocateAnythingRequest::fromJSON(request.toJSON()), request) << request.toJSON().dump();
  }
  EXPECT_EQ(LocateAnythingRequest::phraseAll("anything").taskID(), "phrase-all");
}

TEST(LocateAnythingTask, JSONForms) {
  using nlohmann::json;
  EXPECT_EQ(taskToJSON(task::PhraseAll{"x"}), json::parse(R"({"phraseAll":{"_0":"x"}})"));
  EXPECT_EQ(taskToJSON(task::SceneText{}), json::parse(R"({"sceneText":{}})"));
  EXPECT_EQ(taskToJSON(task::UiInventory{{"a"}}), json::parse(R"({"uiInventory":{"categories":["a"]}})"));
  const auto two = taskFromJSON(json::parse(R"({"phraseAll":{"_0":"x"},"guiBox":{"_0":"y"}})"));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), DecodeError::typeMismatch("Invalid number of keys found, expected one."));
  EXPECT_EQ(taskFromJSON(json::parse(R"({"other":1})")).error().message, "Invalid number of keys found, expected one.");
  EXPECT_EQ(taskFromJSON(json::parse(R"({"sceneText":{},"unrelated":5})")), LocateAnythingTask(task::SceneText{}));
  EXPECT_FALSE(taskFromJSON(json::parse(R"({"phraseAll":{"_0":5}})")));
  EXPECT_FALSE(LocateAnythingRequest::fromJSON(json::parse(R"({})")));
}

TEST(LocateAnythingDetection, CenterAndJSON) {
  const LocateAnythingDetection d{"OK", {{400, 400}, {200, 200}}};
  EXPECT_EQ(d.center(), (Point{500, 500}));
  EXPECT_EQ(d.toJSON(), nlohmann::json::parse(R"({"label":"OK","box":[[400,400],[200,200]]})"));
  EXPECT_EQ(LocateAnythingDetection::fromJSON(d.toJSON()), d);
  const LocateAnythingDetection unlabelled{std::nullopt, {{1, 2}, {3, 4}}};
  EXPECT_FALSE(unlabelled.toJSON().contains("label"));
  EXPECT_EQ(LocateAnythingDetection::fromJSON(nlohmann::json::parse(R"({"label":null,"box":[[1,2],[3,4]]})")),
            unlabelled);
  EXPECT_FALSE(LocateAnythingDetection::fromJSON(nlohmann::json::parse(R"({"label":"x"})")));
}

TEST(LocateAnythingOutputParser, TaggedText) {
  using D = LocateAnythingDetection;
  struct Row {
    std::string text;
    std::vector<D> expected;
  };
  const Row rows[] = {
      {"<ref>OK</ref><box>110,60,10,20</box>", {D{"OK", {{10, 20}, {100, 40}}}}},
      {"<REF>a</REF> <ref>b</ref><box>1,2,3,4</box>", {D{"b", {{1, 2}, {2, 2}}}}},
      {"<ref>a</ref><box>7</box><box>1,2,3,4</box>", {D{"a", {{1, 2}, {2, 2}}}}},
      {"<box>5, 6</box>", {D{std::nullopt, {{5, 6}, {0, 0}}}}},
      {"<box>5, 6, 7</box>", {D{std::nullopt, {{5, 6}, {0, 0}}}}},
      {"<box>-5,0,5,10</box>", {D{std::nullopt, {{-5, 0}, {10, 10}}}}},
      {"<box>1.5 2.5 3.5 4.5 99</box>", {D{std::nullopt, {{1.5, 2.5}, {2, 2}}}}},
      {"<ref>\n  Save\n button \n</ref><box>\n1,\n2,3,4</box>", {D{"Save\n button", {{1, 2}, {2, 2}}}}},
      {"<ref> </ref><box>1,2,3,4</box>", {D{std::nullopt, {{1, 2}, {2, 2}}}}},
      {"<ref>OK</box>", {}},
      {"<ref>OK</ref><box>1,2,3,4</box><box>5,6,7,8</box>", {D{"OK", {{1, 2}, {2, 2}}}, D{std::nullopt, {{5, 6}, {2, 2}}}}},
      // Digits of other scripts match \d but do not convert: skipped.
      {"<box>\u0661\u0662,1,2,3,4</box>", {D{std::nullopt, {{1, 2}, {2, 2}}}}},
      {"no tags at all", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(LocateAnythingOutputParser::parse(row.text), row.expected) << row.text;
}

}  // namespace
}  // namespace orvane
