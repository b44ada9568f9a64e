/*
 * Splits streamed reply text into lines and draws the first choice's text out of them. feed()
 * gathers text in buffer_, passes each line that has its line feed to contentDelta(), and keeps
 * the unfinished tail for the next call. contentDelta() strips the field name and leaves the JSON
 * checks to readEvent(); a line that fails them gives no delta and raises no error.
 */
#include "OrvaneKit/Support/HTTP/OpenAISSEParser.h"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Support/Whitespace.h"

namespace orvane {
namespace {

constexpr std::string_view kDataField = "data:";

// The event payload as far as it is read: `choices` must be an array of objects
// that each hold a `delta` object whose `content`, when present, is a string or
// null. Anything else makes the whole event unreadable.
std::optional<std::optional<std::string>> readEvent(std::string_view payload) {
  // With exceptions off, text that is not JSON parses to a discarded value, which the object check
  // then refuses.
  const auto event = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) return std::nullopt;
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array()) return std::nullopt;
  std::optional<std::string> first;
  bool isFirst = true;
  // Later choices are checked although only the first supplies text: a second choice whose `delta`
  // is 3 discards the first one's "Hi" too.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return std::nullopt;
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) return std::nullopt;
    const auto content = delta->find("content");
    if (content != delta->end() && !content->is_null() && !content->is_string()) return std::nullopt;
    if (isFirst && content != delta->end() && content->is_string()) first = content->get<std::string>();
    isFirst = false;
  }
  return first;
}

}  // namespace

std::vector<std::string> OpenAISSEParser::feed(std::string_view text) {
  buffer_.append(text);
  std::vector<std::string> deltas;
  std::size_t start = 0;
  for (std::size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n', start)) {
    const std::string_view line(buffer_.data() + start, end - start);
    if (auto delta = contentDelta(line)) deltas.push_back(std::move(*delta));
    if (isDoneLine(line)) isDone_ = true;
    start = end + 1;
  }
  // Erasing waits until the loop ends because `line` views buffer_. With "a\nb" buffered, start
  // ends at 2 and "b" stays.
  buffer_.erase(0, start);
  return deltas;
}

std::optional<std::string> OpenAISSEParser::contentDelta(std::string_view line) {
  const std::string_view trimmed = trimWhitespace(line);
  if (!trimmed.starts_with(kDataField)) return std::nullopt;
  const std::string_view payload = trimWhitespace(trimmed.substr(kDataField.size()));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  auto event = readEvent(payload);
  if (!event) return std::nullopt;
  return *event;
}

bool OpenAISSEParser::isDoneLine(std::string_view line) { return trimWhitespace(line) == "data: [DONE]"; }

}  // namespace orvane
