/*
 * Checks the small value types that travel between settings, adapters and transports: how
 * capability bits combine, when two values are equal, and what their JSON looks like. Many tests
 * write a value with toJSON, compare the exact form, and read it back with fromJSON. Reading bad
 * input yields an empty result and does not throw. Absent optional fields are left out when
 * written, and both a missing key and a null read back as absent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Inference/AdapterError.h"
#include "OrvaneKit/Inference/BoundingBox.h"
#include "OrvaneKit/Inference/CapabilitySet.h"
#include "OrvaneKit/Inference/ConversationToken.h"
#include "OrvaneKit/Inference/ModelOutput.h"
#include "OrvaneKit/Inference/OutcomeFeedback.h"
#include "OrvaneKit/Inference/ParseContext.h"
#include "OrvaneKit/Inference/TurnState.h"
#include "OrvaneKit/Inference/WireRequest.h"
#include "OrvaneKit/Inference/WireResponse.h"

namespace orvane {
namespace {

using nlohmann::json;

// Sorted, so the expected lists can be written alphabetically whatever order the object iterates
// in.
std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(CapabilitySetTest, MembersCombineIntoRawValuesAndJSONIsTheBareInteger) {
  const CapabilitySet planAct{CapabilitySet::plan, CapabilitySet::act};
  // plan is bit 2 and act is bit 4, so together they give 2 | 4 = 6.
  EXPECT_EQ(planAct.rawValue, 6);
  EXPECT_EQ(planAct.toJSON(), json(6));
  EXPECT_EQ(CapabilitySet::fromJSON(json(6)), planAct);
  EXPECT_EQ(CapabilitySet::describe.rawValue, 1);
  EXPECT_EQ(CapabilitySet::regions.rawValue, 8);
}

TEST(CapabilitySetTest, UnknownBitsSurviveARoundTrip) {
  // 18 is 16 + 2: plan plus a bit that none of the named members here uses. Taking plan away must
  // leave 16, so unknown bits are kept and not masked off.
  const CapabilitySet read = *CapabilitySet::fromJSON(json::parse("18"));
  EXPECT_TRUE(read.contains(CapabilitySet::plan));
  EXPECT_FALSE(read.contains(CapabilitySet::act));
  EXPECT_EQ(read.subtracting(CapabilitySet::plan).rawValue, 16);
  EXPECT_EQ(read.toJSON().dump(), "18");
  // Bits far outside the named ones, the sign bit included.
  const CapabilitySet wide(std::int64_t{-9223372036854775807 - 1} | 1);
  // The raw value is the smallest 64-bit integer with the lowest bit set too, so a reader that
  // narrowed the number or treated it as unsigned would not give the same set back.
  EXPECT_EQ(CapabilitySet::fromJSON(wide.toJSON()), wide);
}

TEST(CapabilitySetTest, RejectsJSONThatIsNotAnInteger) {
  // A plain numeric conversion would cut 6.5 down to 6, so the reader has to check the JSON type
  // before it takes the value.
  for (const char* text : {"\"6\"", "6.5", "null", "[6]", "true"}) {
    EXPECT_FALSE(CapabilitySet::fromJSON(json::parse(text)).has_value()) << text;
  }
}

TEST(CapabilitySetTest, SetAlgebra) {
  const CapabilitySet none;
  const CapabilitySet describe{CapabilitySet::describe};
  const CapabilitySet planAct{CapabilitySet::plan, CapabilitySet::act};
  EXPECT_TRUE(none.isEmpty());
  // An empty set is a subset of any set, itself included; the orchestrator's gate depends on this
  // for turns that require nothing.
  EXPECT_TRUE(none.isSubset(describe));
  EXPECT_TRUE(none.isSubset(none));
  EXPECT_FALSE(describe.isSubset(planAct));
  EXPECT_TRUE(planAct.isSuperset(CapabilitySet::act));
  EXPECT_TRUE(describe.isDisjoint(planAct));
  EXPECT_EQ(describe.unionWith(planAct).rawValue, 7);
  EXPECT_EQ(planAct.intersection(CapabilitySet{CapabilitySet::plan, CapabilitySet::describe}), CapabilitySet::plan);
  // {plan, act} is 6 and {plan, describe} is 3, so 6 ^ 3 = 5: the shared plan drops out and
  // describe and act remain.
  EXPECT_EQ(planAct.symmetricDifference(CapabilitySet{CapabilitySet::plan, CapabilitySet::describe}).rawValue, 5);

  // The raw value goes from 1 to 3 when plan is inserted and back to 1 when it is removed, and
  // update then adds regions for 1 | 8 = 9. insert tells whether the member was new. remove and
  // update return only the part that was already in the set, so removing plan and act returns
  // plan, and removing act afterwards returns nothing.
  CapabilitySet set = describe;
  EXPECT_FALSE(set.insert(CapabilitySet::describe));
  EXPECT_TRUE(set.insert(CapabilitySet::plan));
  EXPECT_EQ(set.remove(CapabilitySet{CapabilitySet::plan, CapabilitySet::act}), CapabilitySet::plan);
  EXPECT_EQ(set.remove(CapabilitySet::act), std::nullopt);
  EXPECT_EQ(set.update(CapabilitySet{CapabilitySet::describe, CapabilitySet::regions}), CapabilitySet::describe);
  EXPECT_EQ(set.rawValue, 9);
}

TEST(WireRequestTest, MinimalRequestWritesOnlyTheRequiredKeys) {
  const WireRequest request{"sys", "", std::nullopt, 256, std::nullopt, std::nullopt};
  const json j = request.toJSON();
  // An empty user text is still written because the key is required, while absent optionals get no
  // key at all, not a null.
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"maxTokens", "systemPrompt", "userText"}));
  EXPECT_EQ(j["maxTokens"], 256);
  EXPECT_EQ(WireRequest::fromJSON(j), request);
}

TEST(WireRequestTest, FullRequestRoundTripsWithTheImageAsBase64) {
  // The image holds a zero byte, which must not end the data early, and 0xff, whose last six bits
  // encode as "/" in the standard base64 alphabet. Six bytes make exactly eight characters, so no
  // padding appears.
  const WireRequest request{
      "sys",
      "goal",
      std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x00, 0xff},
      1024,
      std::vector<WireToolSpec>{{R"({"type":"function"})"}, {"{}"}},
      OutcomeFeedback{"left click @ (1, 2)", true, "clicked", false, std::nullopt},
  };
  const json j = request.toJSON();
  EXPECT_EQ(j["image"], "iVBORwD/");
  // A tool spec stays JSON text inside a string, with its quotes escaped, and is not unfolded into
  // a nested object.
  EXPECT_EQ(j["toolSpecs"], json::parse(R"([{"json":"{\"type\":\"function\"}"},{"json":"{}"}])"));
  // verified is false and still written, while the absent last field is left out. The literal
  // needs its own delimiter because the preview contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(j["outcome"], json::parse(R"j({"actionPreview":"left click @ (1, 2)","executed":true,"note":"clicked","verified":false})j"));
  EXPECT_EQ(WireRequest::fromJSON(json::parse(j.dump())), request);
}

TEST(WireRequestTest, ReadingFailsOnMissingRequiredKeysWrongTypesAndBadImages) {
  const json good = json::parse(R"({"systemPrompt":"s","userText":"u","maxTokens":5})");
  // The unpatched object has to read correctly first; otherwise the failures below would not prove
  // that the patch caused them.
  ASSERT_TRUE(WireRequest::fromJSON(good).has_value());
  struct Case {
    const char* name;
    json patch;
  };
  const std::vector<Case> cases = {
      {"no systemPrompt", json::parse(R"([{"op":"remove","path":"/systemPrompt"}])")},
      {"no maxTokens", json::parse(R"([{"op":"remove","path":"/maxTokens"}])")},
      {"null userText", json::parse(R"([{"op":"replace","path":"/userText","value":null}])")},
      {"text maxTokens", json::parse(R"([{"op":"replace","path":"/maxTokens","value":"5"}])")},
      {"fractional maxTokens", json::parse(R"([{"op":"replace","path":"/maxTokens","value":5.5}])")},
      {"image not base64", json::parse(R"([{"op":"add","path":"/image","value":"***"}])")},
      {"image a number", json::parse(R"([{"op":"add","path":"/image","value":3}])")},
      {"tool spec without json", json::parse(R"([{"op":"add","path":"/toolSpecs","value":[{}]}])")},
      {"outcome without note", json::parse(R"([{"op":"add","path":"/outcome","value":{"actionPreview":"a","executed":true}}])")},
  };
  // patch returns a changed copy, so good stays intact and each case differs from it in one place
  // only.
  for (const Case& c : cases) EXPECT_FALSE(WireRequest::fromJSON(good.patch(c.patch)).has_value()) << c.name;
}

TEST(WireRequestTest, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored) {
  const auto read = WireRequest::fromJSON(json::parse(
      R"({"systemPrompt":"s","userText":"u","maxTokens":5,"image":null,"toolSpecs":null,"outcome":null,"extra":[1]})"));
  ASSERT_TRUE(read.has_value());
  // Null is accepted here for the optional fields, unlike the null userText above, which is
  // required and fails.
  EXPECT_EQ(*read, (WireRequest{"s", "u", std::nullopt, 5, std::nullopt, std::nullopt}));
}

TEST(WireResponseTest, ToolCallsAreOptionalAndRawTextIsRequired) {
  const auto bare = WireResponse::fromJSON(json::parse(R"({"rawText":"hello"})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->toolCalls, std::nullopt);
  EXPECT_EQ(keysOf(bare->toJSON()), std::vector<std::string>{"rawText"});
  // Tool calls do not stand in for the text: a reply that has only those still needs a rawText
  // key, which may be empty as below.
  EXPECT_FALSE(WireResponse::fromJSON(json::parse(R"({"toolCalls":[]})")).has_value());

  const WireResponse withCalls{"", std::vector<WireToolCall>{{"left_click", R"({"coordinate":[1,2]})"}, {"done", "{}"}}};
  const json j = withCalls.toJSON();
  EXPECT_EQ(j["toolCalls"][0], json::parse(R"({"name":"left_click","argumentsJSON":"{\"coordinate\":[1,2]}"})"));
  EXPECT_EQ(WireResponse::fromJSON(j), withCalls);
  // One call without its arguments rejects the whole response; the call is not dropped or given an
  // empty object.
  EXPECT_FALSE(WireResponse::fromJSON(json::parse(R"({"rawText":"","toolCalls":[{"name":"x"}]})")).has_value());
}

TEST(OutcomeFeedbackTest, VerifiedAbsentDiffersFromFalseAndBothRoundTrip) {
  const OutcomeFeedback absent{"type \"hi\"", true, "typed", std::nullopt, std::nullopt};
  OutcomeFeedback no = absent;
  no.verified = false;
  EXPECT_NE(absent, no);
  // Absent is stored by leaving the key out, which is what keeps it distinct from false after
  // reading.
  EXPECT_EQ(keysOf(absent.toJSON()), (std::vector<std::string>{"actionPreview", "executed", "note"}));
  EXPECT_EQ(OutcomeFeedback::fromJSON(absent.toJSON()), absent);
  EXPECT_EQ(OutcomeFeedback::fromJSON(no.toJSON()), no);

  const OutcomeFeedback full{"p", false, "n", true, "ground"};
  EXPECT_EQ(OutcomeFeedback::fromJSON(full.toJSON()), full);
  // executed has to be a JSON boolean; a string such as "yes" is not converted.
  EXPECT_FALSE(OutcomeFeedback::fromJSON(json::parse(R"({"actionPreview":"p","executed":"yes","note":"n"})")).has_value());
}

TEST(BoundingBoxTest, JSONFormAndStandardisedEquality) {
  const BoundingBox box{Rect(10, 20, 30, 40), std::nullopt, 0.75};
  const json j = box.toJSON();
  // The rectangle is written as two pairs, origin then size, and an absent label gets no key.
  EXPECT_EQ(j, json::parse(R"({"rect":[[10.0,20.0],[30.0,40.0]],"confidence":0.75})"));
  EXPECT_EQ(BoundingBox::fromJSON(j), box);

  BoundingBox labelled = box;
  labelled.label = "button";
  EXPECT_EQ(labelled.toJSON()["label"], "button");
  EXPECT_EQ(BoundingBox::fromJSON(labelled.toJSON()), labelled);
  EXPECT_NE(labelled, box);

  // A negative size is the same rectangle with its origin moved.
  EXPECT_EQ((BoundingBox{Rect(40, 60, -30, -40), std::nullopt, 0.75}), box);
  // Moving the origin by the negative size gives x = 40 - 30 = 10 and y = 60 - 40 = 20 with a size
  // of 30 by 40, the same rectangle as box, so only the confidence makes these two unequal.
  EXPECT_NE((BoundingBox{Rect(40, 60, -30, -40), std::nullopt, 0.5}), box);

  // The first input has an origin but no size, the second lacks the confidence; neither gets a
  // default.
  EXPECT_FALSE(BoundingBox::fromJSON(json::parse(R"({"rect":[[1,2]],"confidence":1})")).has_value());
  EXPECT_FALSE(BoundingBox::fromJSON(json::parse(R"({"rect":[[1,2],[3,4]]})")).has_value());
}

TEST(ConversationTokenAndTurnStateTest, JSONForms) {
  const ConversationToken token{"0F2C-uuid"};
  EXPECT_EQ(token.toJSON(), json::parse(R"({"raw":"0F2C-uuid"})"));
  EXPECT_EQ(ConversationToken::fromJSON(token.toJSON()), token);
  EXPECT_FALSE(ConversationToken::fromJSON(json::parse("{}")).has_value());

  const TurnState state{{"first", "second"}};
  EXPECT_EQ(state.toJSON(), json::parse(R"({"history":["first","second"]})"));
  EXPECT_EQ(TurnState::fromJSON(state.toJSON()), state);
  // A single entry that is not a string rejects the whole history, so no shortened history can
  // slip through.
  EXPECT_FALSE(TurnState::fromJSON(json::parse(R"({"history":["a",1]})")).has_value());
  EXPECT_EQ(TurnState::empty(), TurnState{std::vector<std::string>{}});
}

TEST(ModelOutputTest, EqualityIsByCaseAndOrderedPayload) {
  const WindowDescription d{"editor", 0.9};
  // The description is the same and the action list is empty, yet the two differ, because the case
  // is compared along with the payload.
  EXPECT_NE(ModelOutput::text(d), ModelOutput::mixed(d, {}));
  EXPECT_EQ(ModelOutput::text(d), ModelOutput::text(WindowDescription{"editor", 0.9}));
  EXPECT_NE(ModelOutput::text(d), ModelOutput::text(WindowDescription{"editor", 0.8}));

  const AgentAction click{AgentAction::Click{Point{1, 2}, MouseButton::left}};
  const AgentAction wait{AgentAction::Wait{100}};
  EXPECT_EQ(ModelOutput::actions({click, wait}), ModelOutput::actions({click, wait}));
  EXPECT_NE(ModelOutput::actions({click, wait}), ModelOutput::actions({wait, click}));
  // Both lists are empty, so only the case tells them apart.
  EXPECT_NE(ModelOutput::actions({}), ModelOutput::regions({}));
}

TEST(ParseContextTest, MappingExistsOnlyWithAnObservation) {
  const auto space = ModelCoordinateSpace::downsampledPixels(Size{1000, 1000});
  EXPECT_FALSE((ParseContext{space, std::nullopt}.mapping().has_value()));

  // The numbers agree with each other: 200 by 100 is the 100 by 50 rectangle at a scale of 2.
  const AgentObservation observation{std::vector<std::uint8_t>{1, 2}, Size{200, 100}, Rect(0, 0, 100, 50), 2, std::nullopt};
  const auto mapping = ParseContext{space, observation}.mapping();
  ASSERT_TRUE(mapping.has_value());
  // The mapping carries the context's space and observation on unchanged.
  EXPECT_EQ(mapping->space, space);
  EXPECT_EQ(mapping->observation, observation);
}

}  // namespace
}  // namespace orvane
