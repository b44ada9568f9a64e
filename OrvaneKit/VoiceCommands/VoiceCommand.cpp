/*
 * Turns a command into a one-line text and into a hash, both by visiting the variant it holds. The
 * text visitor names every alternative, so a new one without a lambda does not compile. The hash
 * visitor has a catch-all branch, so there a new payload would go unhashed without a compile
 * error. The finished text passes through oneLine last, which covers line breaks from any payload.
 */
#include "OrvaneKit/VoiceCommands/VoiceCommand.h"

#include <string_view>

namespace orvane {
namespace {

// Merges several lambdas into one visitor. The using line puts their call operators into one
// overload set; without it the call would be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// `text` on one line: each run of line breaks (CR, LF, VT, FF, NEL, U+2028,
// U+2029) becomes one space.
std::string oneLine(std::string text) {
  constexpr std::string_view nextLine = "\xC2\x85", lineSeparator = "\xE2\x80\xA8",
                             paragraphSeparator = "\xE2\x80\xA9";
  std::string out;
  out.reserve(text.size());
  bool inBreak = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    std::size_t length = 0;
    if (rest[0] == '\n' || rest[0] == '\r' || rest[0] == '\v' || rest[0] == '\f') {
      length = 1;
    } else if (rest.starts_with(nextLine)) {
      length = nextLine.size();
    } else if (rest.starts_with(lineSeparator) || rest.starts_with(paragraphSeparator)) {
      length = lineSeparator.size();
    }
    if (length > 0) {
      // CR LF is a run of two, so "a\r\nb" gives "a b". An ordinary space ends a run and is kept,
      // so "a\n \nb" gives three spaces.
      if (!inBreak) out += ' ';
      inBreak = true;
      i += length;
      continue;
    }
    inBreak = false;
    out += text[i++];
  }
  return out;
}

}  // namespace

// std::visit needs the same return type from each lambda, hence the std::string around plain
// literals.
std::string VoiceCommand::previewDescription() const {
  // A transcript may hold line breaks; the preview is one line.
  return oneLine(std::visit(
      Overloaded{
          [](const SearchWindows& c) { return "search windows: " + c.query; },
          [](const AgentRequest& c) { return "agent request: " + c.goal; },
          [](const RaiseWindow& c) { return "raise window: " + c.query; },
          [](const SnapWindow& c) { return "snap frontmost window: " + std::string(previewLabel(c.zone)); },
          [](const MaximizeWindow&) { return std::string("maximize frontmost window"); },
          [](const MinimizeWindow&) { return std::string("minimize frontmost window"); },
          [](const ShowScreenInventory&) { return std::string("show screen inventory"); },
          [](const ScreenInventory& c) { return "screen item: " + c.command.previewDescription(); },
      },
      value));
}

}  // namespace orvane

std::size_t std::hash<orvane::VoiceCommand>::operator()(const orvane::VoiceCommand& command) const noexcept {
  using orvane::VoiceCommand;
  const std::size_t payload = std::visit(
      [](const auto& c) -> std::size_t {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, VoiceCommand::SearchWindows> ||
                      std::is_same_v<T, VoiceCommand::RaiseWindow>) {
          return std::hash<std::string>{}(c.query);
        } else if constexpr (std::is_same_v<T, VoiceCommand::AgentRequest>) {
          return std::hash<std::string>{}(c.goal);
        } else if constexpr (std::is_same_v<T, VoiceCommand::SnapWindow>) {
          return std::hash<orvane::SnapZone>{}(c.zone);
        } else if constexpr (std::is_same_v<T, VoiceCommand::ScreenInventory>) {
          return std::hash<orvane::ScreenInventoryCommand>{}(c.command);
        } else {
          return 0;
        }
      },
      command.value);
  // The index tells equal payloads apart: a search and a raise for "mail" differ by 2. The
  // commands without payload get 4, 5 and 6.
  return payload * 31 + command.value.index();
}
