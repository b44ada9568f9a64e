#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/DecodeError.h"
#include "OrvaneKit/Support/JSONCodable.h"

// The JSON bodies exchanged with an OpenAI-compatible endpoint. Only the keys
// listed here are written and read; everything else an endpoint sends is
// ignored. Requests are written with nlohmann::ordered_json so the keys keep
// their wire order.
namespace orvane {

// One piece of a message's content: text, or a PNG image sent as a data URL.
struct ChatContentPart {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct ImagePNG {
    std::vector<std::uint8_t> bytes;
    bool operator==(const ImagePNG&) const = default;
  };

  std::variant<Text, ImagePNG> value;

  static ChatContentPart text(std::string text) { return {Text{std::move(text)}}; }
  static ChatContentPart imagePNG(std::vector<std::uint8_t> bytes) { return {ImagePNG{std::move(bytes)}}; }

  // {"type":"text","text":…} or {"type":"image_url","image_url":{"url":"data:image/png;base64,…"}}.
  nlohmann::ordered_json toJSON() const;
  // A part of an unknown type reads as empty text; an image url that is not
  // base64 after its last comma reads as an image without bytes.
  static std::expected<ChatContentPart, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ChatContentPart&) const = default;
};

// One chat message; "content" is always written as an array of parts.
struct ChatMessage {
  std::string role;  // "system" or "user" here
  std::vector<ChatContentPart> content;

  static ChatMessage system(std::string text) { return {"system", {ChatContentPart::text(std::move(text))}}; }
  static ChatMessage user(std::vector<ChatContentPart> parts) { return {"user", std::move(parts)}; }

  nlohmann::ordered_json toJSON() const;
  static std::expected<ChatMessage, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ChatMessage&) const = default;
};

// The body of every chat/completions request. Keys are written in the order
// "model", "messages", "temperature", "stream", "tools", "max_tokens",
// "tool_choice"; absent optionals are left out, never written as null.
struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::int64_t maxTokens = 0;
  double temperature = 0;
  std::optional<bool> stream;
  std::optional<std::vector<JSONCodable>> tools;  // each one tool definition, passed through unchanged
  std::optional<std::string> toolChoice;

  // Fails only for a number JSON cannot hold (a non-finite value in a tool).
  std::expected<nlohmann::ordered_json, EncodeError> toJSON() const;
  // toJSON() as compact text.
  std::expected<std::string, EncodeError> compactJSON() const;
  static std::expected<ChatCompletionRequest, DecodeError> fromJSON(const nlohmann::json& json);

  bool operator==(const ChatCompletionRequest&) const = default;
};

// One native tool call of a reply: the function's name and its arguments as
// the JSON text the endpoint sent, not parsed.
struct ToolCallWire {
  struct Function {
    std::string name;
    std::string arguments;
    bool operator==(const Function&) const = default;
  };
  Function function;

  bool operator==(const ToolCallWire&) const = default;
};

// The reply of a non-streamed chat/completions request.
struct ChatCompletionResponse {
  struct Choice {
    struct Message {
      std::optional<std::string> content;                 // absent or null: no text
      std::optional<std::vector<ToolCallWire>> toolCalls;  // absent or null: no list
      bool operator==(const Message&) const = default;
    };
    Message message;
    bool operator==(const Choice&) const = default;
  };
  std::vector<Choice> choices;

  // A missing required key, a key of another JSON type, or null for a
  // required key makes the whole reply unreadable.
  static std::expected<ChatCompletionResponse, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const ChatCompletionResponse&) const = default;
};

// The reply of audio/transcriptions.
struct TranscriptionResponse {
  std::string text;

  static std::expected<TranscriptionResponse, DecodeError> fromJSON(const nlohmann::json& json);
  nlohmann::ordered_json toJSON() const;

  bool operator==(const TranscriptionResponse&) const = default;
};

}  // namespace orvane
