/*
 * Puts questions about a screenshot to a vision-language model and turns its free-text replies
 * into tile numbers, points or action intents. A prompt and an image become a request in
 * `question`, `replyText` sends it over the transport, and a static parser reads what comes back.
 * A failed call is handed to the parser as an empty reply, so callers see the same result as for
 * an unreadable answer. The parsers accept prose around the answer, and nothing is remembered
 * between calls.
 */
#include "OrvaneAgent/LiveGroundedSeams.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace orvane {

namespace {

// The pieces of `text` between characters outside `keep`, empty ones included.
std::vector<std::string_view> piecesOf(std::string_view text, std::string_view keep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs one past the end to emit the last piece; the size test comes first so that
  // text[i] is not read there. With digits kept, "[12, 40]" gives "", "12", "", "40", "".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || keep.find(text[i]) == std::string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// The minus sign counts only in front, so "1-4" and a lone "-" are refused. A value too large for
// 64 bits fails in from_chars and is refused as well.
std::optional<std::int64_t> wholeInteger(std::string_view piece) {
  const std::string_view digits = piece.starts_with('-') ? piece.substr(1) : piece;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Needs at least one digit and at most one point: "." and "1.2.3" are refused, while "412." at the
// end of a sentence still reads as 412.
std::optional<double> decimalNumber(std::string_view piece) {
  const std::string_view body = piece.starts_with('-') ? piece.substr(1) : piece;
  if (body.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  if (std::count(body.begin(), body.end(), '.') > 1) return std::nullopt;
  if (body.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The transport's error is dropped here; callers learn only that there was no reply.
std::optional<std::string> replyText(InferenceTransport& transport, WireRequest request, std::stop_token stop) {
  auto reply = transport.infer(request, stop);
  if (!reply) return std::nullopt;
  return reply->rawText;
}

// The whole question travels as the system prompt, next to the image.
WireRequest question(std::string text, std::vector<std::uint8_t> image, std::int64_t maxTokens) {
  WireRequest request;
  request.systemPrompt = std::move(text);
  request.image = std::move(image);
  request.maxTokens = maxTokens;
  return request;
}

}  // namespace

LiveRegionVLM::LiveRegionVLM(std::shared_ptr<InferenceTransport> transport) : transport_(std::move(transport)) {}

// Both wordings number the tiles from 1, row by row, and keep 0 for "not visible". `parseTile`
// relies on that numbering: a grid of 3 has tiles 1 to 9, and `chooseTile` passes 9 as the upper
// limit.
std::string LiveRegionVLM::tileQuestion(std::int64_t grid, const std::string& target) {
  if (grid == 2) {
    return "This screenshot is split into 4 quadrants: 1 = top-left, 2 = top-right, 3 = bottom-left, "
           "4 = bottom-right. Which quadrant contains " +
           target + "? Reply with ONLY the digit 1, 2, 3, or 4 \u2014 or 0 if it is not visible anywhere.";
  }
  const std::string n = std::to_string(grid);
  return "This screenshot is split into a " + n + "\u00D7" + n + " grid, tiles numbered 1.." +
         std::to_string(grid * grid) + " left-to-right then top-to-bottom. Which tile contains " + target +
         "? Reply with ONLY the number, or 0 if not visible.";
}

std::string LiveRegionVLM::pointQuestion(const std::string& target) {
  return "Give the pixel location of " + target +
         " in this image as two integers [x, y] (x from the left, y from the top). Reply with ONLY [x, y], or the "
         "word none if it is not visible.";
}

// A result of 0 stands for "not visible", and also for a null transport, a failed call or a reply
// without a usable number.
std::int64_t LiveRegionVLM::chooseTile(std::span<const std::uint8_t> image, std::int64_t grid,
                                       const std::string& target, std::stop_token stop) {
  const auto reply = transport_ ? replyText(*transport_,
                                            question(tileQuestion(grid, target), {image.begin(), image.end()},
                                                     tileReplyTokens),
                                            stop)
                                : std::nullopt;
  return parseTile(reply.value_or(""), grid * grid);
}

// A reply of "none" holds no numbers and so gives no point, just like a missing reply.
std::optional<Point> LiveRegionVLM::locatePoint(std::span<const std::uint8_t> image, const std::string& target,
                                                std::stop_token stop) {
  const auto reply =
      transport_
          ? replyText(*transport_, question(pointQuestion(target), {image.begin(), image.end()}, pointReplyTokens),
                      stop)
          : std::nullopt;
  return parsePoint(reply.value_or(""));
}

std::int64_t LiveRegionVLM::parseTile(std::string_view text, std::int64_t max) {
  // The minus sign is kept in the pieces so that "-3" is refused as negative and not read as 3.
  // Numbers out of range are passed over: with a limit of 9, "12 or 3" gives 3.
  for (const auto piece : piecesOf(text, "0123456789-")) {
    const auto value = wholeInteger(piece);
    if (value && *value >= 0 && *value <= max) return *value;
  }
  return 0;
}

std::optional<Point> LiveRegionVLM::parsePoint(std::string_view text) {
  std::vector<double> numbers;
  for (const auto piece : piecesOf(text, "0123456789.-")) {
    // Stray pieces such as a full stop are skipped, and the search ends at the second number:
    // "[412, 96.5], 7" gives (412, 96.5).
    if (const auto value = decimalNumber(piece)) numbers.push_back(*value);
    if (numbers.size() == 2) return Point{numbers[0], numbers[1]};
  }
  return std::nullopt;
}

LiveActionTyping::LiveActionTyping(std::shared_ptr<InferenceTransport> transport, std::int64_t maxTokens)
    : transport_(std::move(transport)), maxTokens_(maxTokens) {}

// The member names and action words offered here must stay in step with those `parse` accepts; an
// action word it doesn't know voids the whole reply.
std::string LiveActionTyping::intentQuestion(const std::string& goal) {
  return "You are operating this desktop. Goal: " + goal +
         "\n"
         "Looking at the screenshot, decide the SINGLE next action. Reply with STRICT JSON and nothing else \u2014 NO "
         "coordinates, NO prose, no markdown:\n"
         "{\"action\":\"click|doubleClick|rightClick|type|scroll|done\",\"target\":\"<the on-screen element to act "
         "on, in plain words>\",\"text\":\"<text to type, for type only>\",\"reason\":\"<short reason, for done "
         "only>\"}\n"
         "For 'type', put the field in target and the text in text. When the goal is achieved or impossible, use "
         "action \"done\" with a reason. Output ONLY the JSON object.";
}

std::optional<GroundedIntent> LiveActionTyping::decide(const std::string& goal, const AgentObservation& observation,
                                                       const std::vector<WindowInfo>&, std::stop_token stop) {
  // Both are dereferenced below, so this test has to come first.
  if (!observation.imageData || !transport_) return std::nullopt;
  const auto reply = replyText(*transport_, question(intentQuestion(goal), *observation.imageData, maxTokens_), stop);
  return parse(reply.value_or(""));
}

std::optional<GroundedIntent> LiveActionTyping::parse(std::string_view text) {
  // Taking the outermost braces strips any prose or code fence around the object. The later order
  // test catches replies such as "} {", whose length would otherwise underflow.
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing.
  const auto json = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;

  std::optional<std::string> members[4];
  const char* names[4] = {"action", "target", "text", "reason"};
  // A missing or null member stays empty, but one of another type, such as a number for "text",
  // rejects the whole reply.
  for (int i = 0; i < 4; ++i) {
    const auto found = json.find(names[i]);
    if (found == json.end() || found->is_null()) continue;
    if (!found->is_string()) return std::nullopt;
    members[i] = found->get<std::string>();
  }

  // Case and underscores are ignored, so "doubleClick" and "double_click" both become
  // "doubleclick". A missing action becomes an empty word and is refused below. The cast to
  // unsigned char matters because tolower is undefined for negative values.
  std::string action;
  for (const char ch : members[0].value_or("")) {
    if (ch == '_') continue;
    action.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  GroundedIntent intent;
  // "left_click" is accepted too, although the prompt doesn't offer it.
  if (action == "click" || action == "leftclick") {
    intent.kind = GroundedIntent::Kind::click;
  } else if (action == "doubleclick") {
    intent.kind = GroundedIntent::Kind::doubleClick;
  } else if (action == "rightclick") {
    intent.kind = GroundedIntent::Kind::rightClick;
  } else if (action == "type") {
    intent.kind = GroundedIntent::Kind::type;
  } else if (action == "scroll") {
    intent.kind = GroundedIntent::Kind::scroll;
  } else if (action == "done") {
    intent.kind = GroundedIntent::Kind::done;
  } else {
    return std::nullopt;
  }
  // A missing target turns into an empty string, while text and reason stay absent, so a caller
  // can tell no text from empty text.
  intent.target = members[1].value_or("");
  intent.text = members[2];
  intent.reason = members[3];
  return intent;
}

}  // namespace orvane
