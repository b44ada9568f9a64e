#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Turns the server-sent events of a streamed chat completion into the text
// deltas of its first choice, and notices the end marker "data: [DONE]".
// Knows nothing of HTTP: the stream reader feeds it each line followed by a
// line feed. Tool calls, roles, finish reasons and usage are not looked at.
// One parser per streamed response, owned by the thread reading it.
class OpenAISSEParser {
public:
  // Appends `text`, consumes every complete line (ended by a line feed) and
  // returns their deltas in line order. Parsing goes on past the end marker;
  // the caller stops feeding once isDone() holds. Never fails.
  std::vector<std::string> feed(std::string_view text);

  // Set once an end-marker line has been parsed; never cleared.
  bool isDone() const { return isDone_; }

  // The text delta of one line: the first choice's delta content of a "data:"
  // line whose payload is a readable event; also an empty text. None for every
  // other line, "[DONE]" included.
  static std::optional<std::string> contentDelta(std::string_view line);

  // The line, trimmed of white space, is exactly "data: [DONE]".
  static bool isDoneLine(std::string_view line);

private:
  std::string buffer_;
  bool isDone_ = false;
};

}  // namespace orvane
