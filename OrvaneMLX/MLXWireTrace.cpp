/*
 * Renders one request and its reply as a framed text block and writes text to a file descriptor.
 * The block is built whole in memory, with helpers for indenting, tool names and character counts,
 * so writing is a separate last step. Tool calls with coordinates can also be turned into labelled
 * marks. Lengths and prefixes are normally counted in user-perceived characters through ICU, not
 * in bytes.
 */
#include "OrvaneMLX/MLXWireTrace.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::MLXWireTrace {
namespace {

std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::string specName(const WireToolSpec& spec) {
  const auto json = nlohmann::json::parse(spec.json, nullptr, false);
  // A failed parse gives a discarded value, which is not an object, so malformed text ends here as
  // an empty name.
  if (!json.is_object()) return {};
  const auto function = json.find("function");
  if (function == json.end() || !function->is_object()) return {};
  const auto name = function->find("name");
  if (name == function->end() || !name->is_string()) return {};
  return name->get<std::string>();
}

// A coordinate as the label shows it: truncated toward zero; a value with no
// 64-bit integer form is printed as it came.
std::string truncated(double value) {
  // 9.2e18 lies just under 2^63 (about 9.223e18), which keeps the cast below in range; 12.9 gives
  // 12.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return fmt::format("{}", value);
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

}  // namespace

std::string indented(std::string_view text) {
  std::string out = "│   ";
  for (char c : text) {
    out.push_back(c);
    // A newline byte is never part of a longer UTF-8 character, so going byte by byte splits none.
    // Text ending in a newline gains a last line holding only the bar.
    if (c == '\n') out += "│   ";
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    if (ut) utext_close(ut);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).length();
  }
  it->setText(ut, status);
  std::size_t count = 0;
  // Each step moves to the end of one character, so the steps are the count: an e with a combining
  // accent is three bytes but counts once.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  utext_close(ut);
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  if (text.empty() || count == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    if (ut) utext_close(ut);
    return std::string(text.substr(0, count));
  }
  it->setText(ut, status);
  std::size_t seen = 0;
  int32_t end = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
    // The iterator reads UTF-8 through the UText, so its positions are byte offsets that can cut
    // the text directly. Text with fewer than count characters comes back whole.
    end = p;
    if (++seen == count) break;
  }
  utext_close(ut);
  return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

std::vector<AgentVerbose::Mark> marks(const std::vector<WireToolCall>& calls,
                                      const std::function<Point(Point)>& map) {
  std::vector<AgentVerbose::Mark> out;
  for (const WireToolCall& call : calls) {
    const auto arguments = nlohmann::json::parse(call.argumentsJSON, nullptr, false);
    if (!arguments.is_object()) continue;
    for (const char* key : {"coordinate", "start_coordinate"}) {
      const auto value = arguments.find(key);
      if (value == arguments.end() || !value->is_array() || value->size() != 2) continue;
      if (!(*value)[0].is_number() || !(*value)[1].is_number()) continue;
      const double x = (*value)[0].get<double>();
      const double y = (*value)[1].get<double>();
      // Only the point goes through map; the label keeps the call's own numbers, so a call named
      // click with coordinate [12.9, 40] is labelled "click.coordinate raw(12,40)".
      out.push_back({map(Point{x, y}), fmt::format("{}.{} raw({},{})", call.name, key, truncated(x), truncated(y))});
    }
  }
  return out;
}

std::string text(const WireRequest& request, const WireResponse& response, int level,
                 const std::optional<AgentVerbose::SavedTurn>& saved) {
  // The three rules are 61 characters wide: 20 + 41 here, 12 + 49 for the response and 1 + 60 at
  // the bottom. A changed title needs a changed dash count.
  std::string out = "\n┌─ MODEL WIRE (mlx) " + repeat("─", 41) + "\n";
  if (!request.systemPrompt.empty()) out += "│ SYSTEM:\n" + indented(request.systemPrompt) + "\n";
  out += "│ USER:\n" + indented(request.userText) + "\n";
  if (request.toolSpecs && !request.toolSpecs->empty()) {
    std::vector<std::string> names;
    for (const WireToolSpec& spec : *request.toolSpecs) {
      if (auto name = specName(spec); !name.empty()) names.push_back(std::move(name));
    }
    // The number covers all specs but the list only those with a readable name: three specs, one
    // unnamed, show (3) and two names.
    out += fmt::format("│ TOOLS ({}): {}\n", request.toolSpecs->size(), fmt::join(names, ", "));
    if (level >= 2) {
      for (const WireToolSpec& spec : *request.toolSpecs) out += "│   " + spec.json + "\n";
    }
  }
  out += "├─ RESPONSE " + repeat("─", 49) + "\n";
  const std::size_t callCount = response.toolCalls ? response.toolCalls->size() : 0;
  out += fmt::format("│ TOOL CALLS ({}):\n", callCount);
  if (response.toolCalls) {
    for (const WireToolCall& call : *response.toolCalls) out += "│   • " + call.name + "(" + call.argumentsJSON + ")\n";
  }
  out += fmt::format("│ RAW TEXT[{}]: {}\n", characterCount(response.rawText),
                     response.rawText.empty() ? std::string("(empty — pure tool call)") : response.rawText);
  if (saved) {
    out += "│ SCREENSHOT SENT: " + saved->raw.string() + "\n";
    if (saved->marked) out += "│ ANNOTATED (model click marked): " + saved->marked->string() + "\n";
  }
  out += "└" + repeat("─", 60) + "\n";
  return out;
}

void writeOnce(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    // A call may accept only part of the text, so each pass resumes after the bytes already
    // written.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::MLXWireTrace
