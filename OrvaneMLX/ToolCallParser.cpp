/*
 * Splits generated text into reply text and tool calls. parse() walks from one opening tag to the
 * next and hands each block body to the reader for its form: JSON for one, Python-style calls for
 * the other. A reader answers nullopt when the body does not fit, and parse() then copies the
 * whole block into the text. PythonReader is a cursor over the text that pythonCall() advances,
 * which lets lfmCalls() read several calls in a row and parsePythonCall() insist on exactly one.
 */
#include "OrvaneMLX/ToolCallParser.h"

#include <cctype>

#include "OrvaneKit/Support/JSONCodable.h"

namespace orvane {
namespace {

// StreamedReply::blockTags repeats these four tags. Change them together, or streamed events no
// longer add up to what parse() returns.
constexpr std::string_view hermesOpen = "<tool_call>";
constexpr std::string_view hermesClose = "</tool_call>";
constexpr std::string_view lfmOpen = "<|tool_call_start|>";
constexpr std::string_view lfmClose = "<|tool_call_end|>";

// Returns a view into the caller's text, not a copy. The casts matter because isspace is undefined
// for negative char values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Containers a tool call may nest inside its arguments object. Copying or
// writing a parsed value recurses, so deeper text is not parsed at all.
constexpr int maximumNesting = JSONCodable::maximumDepth - 1;

// Needs an object with a string "name". Missing or unusable arguments do not reject the call; it
// then carries an empty object.
std::optional<VLMToolCall> hermesCall(std::string_view body) {
  // Looked at before parsing: the copy of the arguments below recurses.
  if (JSONCodable::exceedsMaximumDepth(body)) return std::nullopt;
  const auto json = nlohmann::json::parse(trim(body), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto name = json.find("name");
  if (name == json.end() || !name->is_string()) return std::nullopt;
  VLMToolCall call{name->get<std::string>(), nlohmann::json::object()};
  // The first key present decides, even if its value is unusable: "parameters" is looked at only
  // when "arguments" is absent.
  for (const char* key : {"arguments", "parameters"}) {
    const auto arguments = json.find(key);
    if (arguments == json.end()) continue;
    if (arguments->is_object()) {
      call.arguments = *arguments;
    } else if (arguments->is_string()) {
      // Some models write the arguments object as a JSON string.
      const auto& text = arguments->get_ref<const std::string&>();
      // To the outer JSON this was one string value, so its nesting is checked separately before
      // it is parsed.
      if (JSONCodable::exceedsMaximumDepth(text)) return std::nullopt;
      auto inner = nlohmann::json::parse(text, nullptr, false);
      if (inner.is_object()) call.arguments = std::move(inner);
    }
    break;
  }
  return call;
}

// A reader of Python literals: numbers, strings in either quote, True,
// False, None, lists, tuples and dicts, nested at most `maximumNesting` deep
// (it recurses once per level).
class PythonReader {
public:
  // Keeps only a view, so the text must outlive the reader.
  explicit PythonReader(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool atEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }
  // Skips white space even when `c` does not follow; apart from that a failed take leaves the
  // cursor in place, so callers can try one character after another.
  bool take(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Dots and hyphens belong to the name, so "ui.left-click" is read as one identifier. A leading
  // digit is refused.
  std::optional<std::string> identifier() {
    skipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                   text_[pos_] == '.' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == start || std::isdigit(static_cast<unsigned char>(text_[start]))) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Chooses the reader by the first character. An empty optional means unreadable input, whereas
  // None is a successful read that yields a JSON null.
  std::optional<nlohmann::json> value() {
    skipSpace();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"' || c == '\'') return string();
    if (c == '[' || c == '(' || c == '{') {
      // sequence() and dict() call value() for their items, so this bounds the recursion. For
      // "[[1]]" depth_ rises to 2 and is back at 0 afterwards; it is lowered on failure too, since
      // the result is held first.
      if (depth_ >= maximumNesting) return std::nullopt;
      ++depth_;
      auto container = c == '{' ? dict() : sequence(c == '[' ? ']' : ')');
      --depth_;
      return container;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') return number();
    auto word = identifier();
    if (!word) return std::nullopt;
    if (*word == "True" || *word == "true") return nlohmann::json(true);
    if (*word == "False" || *word == "false") return nlohmann::json(false);
    if (*word == "None" || *word == "null") return nlohmann::json(nullptr);
    return std::nullopt;
  }
  std::size_t position() const { return pos_; }

private:
  // The other quote is an ordinary character, as in "it's". Besides \n, \t and \r, an escape
  // stands for the character after the backslash. Text that ends before the closing quote gives
  // nullopt.
  std::optional<nlohmann::json> string() {
    const char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == quote) return nlohmann::json(out);
      if (c != '\\' || pos_ >= text_.size()) {
        out.push_back(c);
        continue;
      }
      const char escaped = text_[pos_++];
      switch (escaped) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        default: out.push_back(escaped); break;
      }
    }
    return std::nullopt;
  }
  // Collects the whole token first and lets the JSON parser judge it: 1e-5 passes, while 0x1F is
  // taken as one token and refused.
  std::optional<nlohmann::json> number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                                   text_[pos_] == '-' || text_[pos_] == '+')) {
      ++pos_;
    }
    auto parsed = nlohmann::json::parse(text_.substr(start, pos_ - start), nullptr, false);
    if (!parsed.is_number()) return std::nullopt;
    return parsed;
  }
  // Lists and tuples both become JSON arrays. The second test for `close` allows a trailing comma,
  // so "(1, 2,)" gives [1,2].
  std::optional<nlohmann::json> sequence(char close) {
    ++pos_;
    nlohmann::json out = nlohmann::json::array();
    if (take(close)) return out;
    while (true) {
      auto item = value();
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
      if (take(close)) return out;
      if (!take(',')) return std::nullopt;
      if (take(close)) return out;
    }
  }
  // Keys must be strings, as JSON objects require. A repeated key keeps its last value: {'a': 1,
  // 'a': 2} gives {"a":2}.
  std::optional<nlohmann::json> dict() {
    ++pos_;
    nlohmann::json out = nlohmann::json::object();
    if (take('}')) return out;
    while (true) {
      auto key = value();
      if (!key || !key->is_string() || !take(':')) return std::nullopt;
      auto item = value();
      if (!item) return std::nullopt;
      out[key->get<std::string>()] = std::move(*item);
      if (take('}')) return out;
      if (!take(',')) return std::nullopt;
      if (take('}')) return out;
    }
  }

  std::string_view text_;
  // A byte offset into text_.
  std::size_t pos_ = 0;
  // Containers currently open around the cursor.
  int depth_ = 0;
};

// Accepts keyword arguments only: f(a=1, b='x') gives {"a":1,"b":"x"}, while f(1) fails because 1
// is no identifier. After success the cursor stands just behind the closing parenthesis, ready for
// the next call.
std::optional<VLMToolCall> pythonCall(PythonReader& reader) {
  auto name = reader.identifier();
  if (!name || !reader.take('(')) return std::nullopt;
  VLMToolCall call{*name, nlohmann::json::object()};
  if (reader.take(')')) return call;
  while (true) {
    auto key = reader.identifier();
    if (!key || !reader.take('=')) return std::nullopt;
    auto value = reader.value();
    if (!value) return std::nullopt;
    call.arguments[*key] = std::move(*value);
    if (reader.take(')')) return call;
    if (!reader.take(',')) return std::nullopt;
  }
}

// All or nothing: one unreadable call rejects the block, so no partial list gets out. "[]" or an
// empty body gives an empty list, which counts as parsed, and the block then vanishes from the
// text.
std::optional<std::vector<VLMToolCall>> lfmCalls(std::string_view body) {
  PythonReader reader(trim(body));
  const bool bracketed = reader.take('[');
  std::vector<VLMToolCall> calls;
  while (true) {
    // A missing "]" cannot loop forever: at the end of the text pythonCall() finds no name and
    // fails.
    if (bracketed && reader.take(']')) break;
    if (!bracketed && reader.atEnd()) break;
    auto call = pythonCall(reader);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
    // The result is ignored, so the comma between calls is optional.
    reader.take(',');
  }
  if (!reader.atEnd()) return std::nullopt;
  return calls;
}

}  // namespace

// Anything left after the call makes it fail, so "f(a=1) g()" gives nullopt.
std::optional<VLMToolCall> ToolCallParser::parsePythonCall(std::string_view text) {
  PythonReader reader(trim(text));
  auto call = pythonCall(reader);
  if (!call || !reader.atEnd()) return std::nullopt;
  return call;
}

ToolCallParser::Result ToolCallParser::parse(std::string_view generated) {
  Result result;
  std::size_t pos = 0;
  while (pos < generated.size()) {
    const std::size_t hermes = generated.find(hermesOpen, pos);
    const std::size_t lfm = generated.find(lfmOpen, pos);
    // npos is the largest value, so min() picks the tag that was found, or the earlier of two.
    const std::size_t start = std::min(hermes, lfm);
    if (start == std::string_view::npos) break;
    const bool isHermes = start == hermes;
    const std::string_view open = isHermes ? hermesOpen : lfmOpen;
    const std::string_view close = isHermes ? hermesClose : lfmClose;
    std::size_t end = generated.find(close, start + open.size());
    // A reply cut off by the token limit may lack the closing tag.
    const bool closed = end != std::string_view::npos;
    // Without a closing tag the body runs to the end of the text and may still parse as a call.
    if (!closed) end = generated.size();
    const std::string_view body = generated.substr(start + open.size(), end - start - open.size());
    const std::size_t after = closed ? end + close.size() : end;

    bool parsed = false;
    if (isHermes) {
      if (auto call = hermesCall(body)) {
        result.calls.push_back(std::move(*call));
        parsed = true;
      }
    } else if (auto calls = lfmCalls(body)) {
      for (auto& call : *calls) result.calls.push_back(std::move(call));
      parsed = true;
    }
    // Text before the block goes in ahead of an unparsed block, which keeps the original order.
    // With a valid call, "Hi <tool_call>…</tool_call> bye" leaves "Hi  bye" with both spaces.
    result.text.append(generated.substr(pos, start - pos));
    if (!parsed) result.text.append(generated.substr(start, after - start));
    pos = after;
  }
  if (pos < generated.size()) result.text.append(generated.substr(pos));
  return result;
}

}  // namespace orvane
