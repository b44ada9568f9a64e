/*
 * Converts the chat and transcription structs to ordered JSON and reads them back from parsed
 * JSON. Reading goes through required() and optionalValue(), which settle missing keys and nulls,
 * and the first failure is returned at once with no partial result. arrayOf() applies an element
 * reader to a list; that is how a request reaches its messages and their parts, and a reply its
 * choices and their tool calls. Writing nests toJSON() calls the same way, and compactJSON() turns
 * a request into its final text.
 */
#include "OrvaneKit/Support/HTTP/OpenAIWireFormat.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "OrvaneKit/Support/Base64.h"
#include "OrvaneKit/Support/JSONFields.h"

namespace orvane {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kPNGDataURLPrefix = "data:image/png;base64,";

std::string where(std::string_view type, std::string_view key) { return std::string(type) + "." + std::string(key); }

// The pointer returned points into `object`, so it holds only while that value lives unchanged.
// The object check comes first because find() gives end() on any other type, and an array would
// then be reported as a missing key.
std::expected<const json*, DecodeError> required(const json& object, std::string_view type, std::string_view key) {
  if (!object.is_object()) return std::unexpected(DecodeError::typeMismatch(std::string(type) + ": expected an object"));
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(DecodeError::keyNotFound(where(type, key) + " is missing"));
  if (it->is_null()) return std::unexpected(DecodeError::valueNotFound(where(type, key) + " is null"));
  return &*it;
}

// Missing and null both read as absent.
const json* optionalValue(const json& object, std::string_view key) {
  // A non-object would also read as absent here, so callers establish that `object` is one
  // beforehand.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Adds the string check to required(), naming the value by its dotted path, such as
// "ImageURL.url".
std::expected<std::string, DecodeError> requiredString(const json& object, std::string_view type,
                                                       std::string_view key) {
  auto value = required(object, type, key);
  if (!value) return std::unexpected(value.error());
  return json_fields::readString(**value, where(type, key));
}

// Reads elements in order and stops at the first failure, dropping those already read and passing
// the error on without the element's index. An empty array gives an empty vector.
template <class T, class Read>
std::expected<std::vector<T>, DecodeError> arrayOf(const json& value, std::string_view key, Read read) {
  if (!value.is_array()) return std::unexpected(DecodeError::typeMismatch(std::string(key) + ": expected an array"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const json& element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Keeps the member order of the value (sorted, as JSONCodable holds objects).
ordered ordering(const json& value) {
  if (value.is_object()) {
    ordered out = ordered::object();
    for (const auto& [key, member] : value.items()) out[key] = ordering(member);
    return out;
  }
  if (value.is_array()) {
    ordered out = ordered::array();
    for (const auto& element : value) out.push_back(ordering(element));
    return out;
  }
  // Each number kind is copied through its own type, so 18446744073709551615 stays exact instead
  // of passing through a signed or floating value. Null falls to the default.
  switch (value.type()) {
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

// Whole numbers are written without a fraction, as "0" rather than "0.0".
ordered number(double value) {
  // The bound is 2^53, below which a whole double converts exactly; it also keeps the cast within
  // range, since an out-of-range conversion is undefined. So 1.0 becomes 1, while 0.7 fails the
  // trunc test and stays a double.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

// Only `function` is read; an `id` or `type` beside it is skipped. `arguments` must be a JSON
// string that holds the argument text, so a nested object in its place fails.
std::expected<ToolCallWire, DecodeError> readToolCall(const json& value) {
  auto function = required(value, "ToolCallWire", "function");
  if (!function) return std::unexpected(function.error());
  auto name = requiredString(**function, "ToolCallWire.Function", "name");
  if (!name) return std::unexpected(name.error());
  auto arguments = requiredString(**function, "ToolCallWire.Function", "arguments");
  if (!arguments) return std::unexpected(arguments.error());
  return ToolCallWire{{std::move(*name), std::move(*arguments)}};
}

std::expected<ChatCompletionResponse::Choice, DecodeError> readChoice(const json& value) {
  using Message = ChatCompletionResponse::Choice::Message;
  auto message = required(value, "Choice", "message");
  if (!message) return std::unexpected(message.error());
  // required() proves only that `message` is present and not null. Without this check a string or
  // an array would pass as a message with neither content nor tool calls.
  if (!(*message)->is_object()) return std::unexpected(DecodeError::typeMismatch("Choice.message: expected an object"));
  Message out;
  if (const json* content = optionalValue(**message, "content")) {
    auto text = json_fields::readString(*content, "Message.content");
    if (!text) return std::unexpected(text.error());
    out.content = std::move(*text);
  }
  // An empty array is kept as a present but empty list, distinct from no list at all.
  if (const json* calls = optionalValue(**message, "tool_calls")) {
    auto list = arrayOf<ToolCallWire>(*calls, "Message.tool_calls", readToolCall);
    if (!list) return std::unexpected(list.error());
    out.toolCalls = std::move(*list);
  }
  return ChatCompletionResponse::Choice{std::move(out)};
}

}  // namespace

// ChatContentPart

ordered ChatContentPart::toJSON() const {
  ordered j = ordered::object();
  if (const auto* text = std::get_if<Text>(&value)) {
    j["type"] = "text";
    j["text"] = text->text;
  } else {
    // std::get relies on the variant having just two alternatives; a third one would need its own
    // branch, or this line would throw.
    const auto& image = std::get<ImagePNG>(value);
    j["type"] = "image_url";
    j["image_url"] = ordered{{"url", std::string(kPNGDataURLPrefix) + Base64::encode(image.bytes)}};
  }
  return j;
}

std::expected<ChatContentPart, DecodeError> ChatContentPart::fromJSON(const json& j) {
  auto type = requiredString(j, "ChatContentPart", "type");
  if (!type) return std::unexpected(type.error());
  if (*type == "text") {
    auto text = requiredString(j, "ChatContentPart", "text");
    if (!text) return std::unexpected(text.error());
    return ChatContentPart::text(std::move(*text));
  }
  if (*type == "image_url") {
    auto image = required(j, "ChatContentPart", "image_url");
    if (!image) return std::unexpected(image.error());
    auto url = requiredString(**image, "ImageURL", "url");
    if (!url) return std::unexpected(url.error());
    // Cuts off the data URL header: "data:image/png;base64,AAEC" leaves "AAEC", which decodes to
    // the bytes 0, 1, 2. Base64 uses no comma, so the last one ends the header; a url with no
    // comma is decoded whole. The media type is not checked.
    const auto comma = url->rfind(',');
    const std::string_view encoded = comma == std::string::npos ? std::string_view(*url)
                                                                : std::string_view(*url).substr(comma + 1);
    return ChatContentPart::imagePNG(Base64::decode(encoded).value_or(std::vector<std::uint8_t>{}));
  }
  // The empty placeholder keeps the number and positions of the parts, where an error would fail
  // the whole message.
  return ChatContentPart::text("");
}

// ChatMessage

ordered ChatMessage::toJSON() const {
  ordered parts = ordered::array();
  for (const auto& part : content) parts.push_back(part.toJSON());
  ordered j = ordered::object();
  j["role"] = role;
  j["content"] = std::move(parts);
  return j;
}

// Only the array form of `content` is accepted; a plain string there is a type mismatch. Any
// string passes as `role`.
std::expected<ChatMessage, DecodeError> ChatMessage::fromJSON(const json& j) {
  auto role = requiredString(j, "ChatMessage", "role");
  if (!role) return std::unexpected(role.error());
  auto content = required(j, "ChatMessage", "content");
  if (!content) return std::unexpected(content.error());
  auto parts = arrayOf<ChatContentPart>(**content, "ChatMessage.content", ChatContentPart::fromJSON);
  if (!parts) return std::unexpected(parts.error());
  return ChatMessage{std::move(*role), std::move(*parts)};
}

// ChatCompletionRequest

std::expected<ordered, EncodeError> ChatCompletionRequest::toJSON() const {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // body.
  ordered j = ordered::object();
  j["model"] = model;
  ordered list = ordered::array();
  for (const auto& message : messages) list.push_back(message.toJSON());
  j["messages"] = std::move(list);
  // Refused here because nlohmann would write NaN or infinity as null without reporting an error.
  if (!std::isfinite(temperature)) return std::unexpected(EncodeError{"temperature is not a finite number"});
  j["temperature"] = number(temperature);
  if (stream) j["stream"] = *stream;
  if (tools) {
    ordered written = ordered::array();
    for (const auto& tool : *tools) {
      auto value = tool.toJSON();
      // One tool that cannot be written fails the whole request; it is not dropped from the list.
      if (!value) return std::unexpected(value.error());
      written.push_back(ordering(*value));
    }
    j["tools"] = std::move(written);
  }
  j["max_tokens"] = maxTokens;
  if (toolChoice) j["tool_choice"] = *toolChoice;
  return j;
}

// The dump arguments ask for no indentation (-1) and no ASCII escaping (false), so "é" goes out as
// its two UTF-8 bytes.
std::expected<std::string, EncodeError> ChatCompletionRequest::compactJSON() const {
  auto j = toJSON();
  if (!j) return std::unexpected(j.error());
  // Texts that are not valid UTF-8 are written with replacement characters
  // instead of failing the request.
  return j->dump(-1, ' ', false, ordered::error_handler_t::replace);
}

std::expected<ChatCompletionRequest, DecodeError> ChatCompletionRequest::fromJSON(const json& j) {
  constexpr std::string_view type = "ChatCompletionRequest";
  ChatCompletionRequest out;
  auto model = requiredString(j, type, "model");
  if (!model) return std::unexpected(model.error());
  out.model = std::move(*model);
  auto messages = required(j, type, "messages");
  if (!messages) return std::unexpected(messages.error());
  auto list = arrayOf<ChatMessage>(**messages, "messages", ChatMessage::fromJSON);
  if (!list) return std::unexpected(list.error());
  out.messages = std::move(*list);
  // `temperature` and `max_tokens` must be present even though the struct defaults both to 0; the
  // defaults never stand in for a missing key.
  auto temperature = required(j, type, "temperature");
  if (!temperature) return std::unexpected(temperature.error());
  auto t = json_fields::readDouble(**temperature, "temperature");
  if (!t) return std::unexpected(t.error());
  out.temperature = *t;
  auto maxTokens = required(j, type, "max_tokens");
  if (!maxTokens) return std::unexpected(maxTokens.error());
  auto n = json_fields::readInt(**maxTokens, "max_tokens");
  if (!n) return std::unexpected(n.error());
  out.maxTokens = *n;
  // From here on a missing key or a null leaves the field empty, and toJSON() then omits it again.
  // A value of the wrong type is still an error.
  if (const json* stream = optionalValue(j, "stream")) {
    auto b = json_fields::readBool(*stream, "stream");
    if (!b) return std::unexpected(b.error());
    out.stream = *b;
  }
  if (const json* tools = optionalValue(j, "tools")) {
    auto read = arrayOf<JSONCodable>(*tools, "tools", JSONCodable::fromJSON);
    if (!read) return std::unexpected(read.error());
    out.tools = std::move(*read);
  }
  if (const json* choice = optionalValue(j, "tool_choice")) {
    auto s = json_fields::readString(*choice, "tool_choice");
    if (!s) return std::unexpected(s.error());
    out.toolChoice = std::move(*s);
  }
  return out;
}

// ChatCompletionResponse

std::expected<ChatCompletionResponse, DecodeError> ChatCompletionResponse::fromJSON(const json& j) {
  auto choices = required(j, "ChatCompletionResponse", "choices");
  if (!choices) return std::unexpected(choices.error());
  // An empty array succeeds and gives a reply without choices, so callers must check before taking
  // the first. One unreadable choice fails the reply, whatever its position.
  auto list = arrayOf<Choice>(**choices, "choices", readChoice);
  if (!list) return std::unexpected(list.error());
  return ChatCompletionResponse{std::move(*list)};
}

ordered ChatCompletionResponse::toJSON() const {
  ordered list = ordered::array();
  for (const auto& choice : choices) {
    // Starting from an explicit object matters: a message with neither field is written as {},
    // whereas a default-constructed value would stay null and be refused by required() when read
    // back.
    ordered message = ordered::object();
    if (choice.message.content) message["content"] = *choice.message.content;
    if (choice.message.toolCalls) {
      ordered calls = ordered::array();
      for (const auto& call : *choice.message.toolCalls) {
        // nlohmann takes a braced list as an object when each element is a pair starting with a
        // string, giving {"function":{"name":"f","arguments":"{}"}} for a call of f.
        calls.push_back(ordered{{"function", ordered{{"name", call.function.name}, {"arguments", call.function.arguments}}}});
      }
      message["tool_calls"] = std::move(calls);
    }
    list.push_back(ordered{{"message", std::move(message)}});
  }
  return ordered{{"choices", std::move(list)}};
}

// TranscriptionResponse

std::expected<TranscriptionResponse, DecodeError> TranscriptionResponse::fromJSON(const json& j) {
  // An empty string is a valid transcription; a missing or null `text` is an error.
  auto text = requiredString(j, "TranscriptionResponse", "text");
  if (!text) return std::unexpected(text.error());
  return TranscriptionResponse{std::move(*text)};
}

ordered TranscriptionResponse::toJSON() const { return ordered{{"text", text}}; }

}  // namespace orvane
