#include <gtest/gtest.h>

#include <cmath>

#include "OrvaneKit/Support/HTTP/OpenAIWireFormat.h"

namespace orvane {
namespace {

using nlohmann::json;

ChatCompletionRequest request() {
  return ChatCompletionRequest{"qwen", {ChatMessage::system("Be brief."), ChatMessage::user({ChatContentPart::text("hi")})},
                               64, 0, std::nullopt, std::nullopt, std::nullopt};
}

TEST(OpenAIWireFormatTest, RequestIsCompactWithKeysInWireOrder) {
  ChatCompletionRequest full = request();
  full.stream = true;
  full.tools = std::vector<JSONCodable>{*JSONCodable::parse(R"({"type":"function","function":{"name":"done"}})")};
  full.toolChoice = "auto";
  EXPECT_EQ(*full.compactJSON(),
            R"({"model":"qwen","messages":[{"role":"system","content":[{"type":"text","text":"Be brief."}]},)"
            R"({"role":"user","content":[{"type":"text","text":"hi"}]}],"temperature":0,"stream":true,)"
            R"("tools":[{"function":{"name":"done"},"type":"function"}],"max_tokens":64,"tool_choice":"auto"})");
}

TEST(OpenAIWireFormatTest, AbsentOptionalsAreLeftOut) {
  const json j = json::parse(*request().compactJSON());
  EXPECT_FALSE(j.contains("stream"));
  EXPECT_FALSE(j.contains("tools"));
  EXPECT_FALSE(j.contains("tool_choice"));
  EXPECT_EQ(j["messages"][0]["content"], json::parse(R"([{"type":"text","text":"Be brief."}])"));

  ChatCompletionRequest fractional = request();
  fractional.temperature = 0.25;
  EXPECT_NE(fractional.compactJSON()->find(R"("temperature":0.25)"), std::string::npos);
}

TEST(OpenAIWireFormatTest, ContentPartsAndImagesAsDataURLs) {
  EXPECT_EQ(ChatContentPart::text("").toJSON().dump(), R"({"type":"text","text":""})");
  EXPECT_EQ(ChatContentPart::imagePNG({}).toJSON().dump(), R"({"type":"image_url","image_url":{"url":"data:image/png;base64,"}})");
  EXPECT_EQ(ChatContentPart::imagePNG({0x89, 'P', 'N', 'G'}).toJSON()["image_url"]["url"], "data:image/png;base64,iVBORw==");
}

TEST(OpenAIWireFormatTest, RequestsReadBack) {
  ChatCompletionRequest full = request();
  full.messages.push_back(ChatMessage::user({ChatContentPart::imagePNG({1, 2, 3, 250})}));
  full.tools = std::vector<JSONCodable>{JSONCodable::integer(1)};
  full.toolChoice = "auto";
  full.stream = false;
  EXPECT_EQ(ChatCompletionRequest::fromJSON(json::parse(*full.compactJSON())), full);
  EXPECT_FALSE(ChatCompletionRequest::fromJSON(json::parse(R"({"model":"m","messages":[],"temperature":0})")).has_value());

  struct Case {
    const char* name;
    const char* part;
    ChatContentPart expected;
  };
  const std::vector<Case> cases = {
      {"url without comma", R"({"type":"image_url","image_url":{"url":"AQID"}})", ChatContentPart::imagePNG({1, 2, 3})},
      {"other media type", R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AQID"}})",
       ChatContentPart::imagePNG({1, 2, 3})},
      {"not base64", R"({"type":"image_url","image_url":{"url":"data:image/png;base64,@@"}})", ChatContentPart::imagePNG({})},
      {"other type", R"({"type":"input_audio","input_audio":{"data":"x"}})", ChatContentPart::text("")},
  };
  for (const Case& c : cases) EXPECT_EQ(ChatContentPart::fromJSON(json::parse(c.part)), c.expected) << c.name;
  EXPECT_FALSE(ChatContentPart::fromJSON(json::parse(R"({"text":"no type"})")).has_value());
  EXPECT_FALSE(ChatMessage::fromJSON(json::parse(R"({"role":"user","content":"bare string"})")).has_value());
}

TEST(OpenAIWireFormatTest, NonFiniteToolNumbersCannotBeWritten) {
  ChatCompletionRequest bad = request();
  bad.tools = std::vector<JSONCodable>{JSONCodable::number(std::nan(""))};
  EXPECT_FALSE(bad.compactJSON().has_value());
}

TEST(OpenAIWireFormatTest, RepliesReadOnlyTheirKeys) {
  const auto reply = ChatCompletionResponse::fromJSON(json::parse(R"({
    "id":"x","object":"chat.completion","usage":{"total_tokens":3},
    "choices":[{"index":0,"finish_reason":"tool_calls","message":{"role":"assistant","content":null,"tool_calls":[
      {"id":"a","type":"function","function":{"name":"left_click","arguments":"{\"coordinate\":[1,2]}"}},
      {"id":"b","type":"function","function":{"name":"done","arguments":"{}"}}]}}]})"));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->choices.size(), 1u);
  const auto& message = reply->choices[0].message;
  EXPECT_EQ(message.content, std::nullopt);
  ASSERT_TRUE(message.toolCalls.has_value());
  EXPECT_EQ(*message.toolCalls, (std::vector<ToolCallWire>{{{"left_click", R"({"coordinate":[1,2]})"}}, {{"done", "{}"}}}));

  const auto empty = ChatCompletionResponse::fromJSON(json::parse(R"({"choices":[]})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->choices.empty());
  const auto nulls = ChatCompletionResponse::fromJSON(json::parse(R"({"choices":[{"message":{"tool_calls":null}}]})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->choices[0].message, (ChatCompletionResponse::Choice::Message{std::nullopt, std::nullopt}));
}

TEST(OpenAIWireFormatTest, UnreadableReplies) {
  for (const char* body : {
           R"({})",
           R"({"choices":null})",
           R"({"choices":[{"delta":{"content":"x"}}]})",
           R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})",
           R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]}}]})",
           R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":"{}"}}]}}]})",
           R"({"choices":[{"message":5}]})",
           R"([1,2])",
       }) {
    EXPECT_FALSE(ChatCompletionResponse::fromJSON(json::parse(body)).has_value()) << body;
  }
}

TEST(OpenAIWireFormatTest, TranscriptionReplyReadsItsTextOnly) {
  EXPECT_EQ(TranscriptionResponse::fromJSON(json::parse(R"({"text":"hello","language":"en","duration":1.5,"segments":[]})")),
            TranscriptionResponse{"hello"});
  EXPECT_FALSE(TranscriptionResponse::fromJSON(json::parse(R"({"language":"en"})")).has_value());
  EXPECT_FALSE(TranscriptionResponse::fromJSON(json::parse(R"({"text":7})")).has_value());
}

}  // namespace
}  // namespace orvane
