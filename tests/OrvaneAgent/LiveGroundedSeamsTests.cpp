/*
 * Checks how free-form model replies become tiles, points and intents, and which requests are sent
 * to get them. The parse tests pass raw strings to static functions and need no transport. The
 * request tests put a reply on a fake transport, call the class under test, then read back the
 * last request to compare its prompt, image and token limit, so the reply has to be set before the
 * call it serves. A transport error must come back as the same "nothing found" value that an
 * unusable reply gives.
 */
#include <gtest/gtest.h>

#include "OrvaneAgent/LiveGroundedSeams.h"
#include "tests/support/FakeInference.h"

namespace orvane {
namespace {

using test::FakeInferenceTransport;

// 0 means no tile. In "12, then 2" with a maximum of 4, 12 is out of range and is passed over, so
// 2 wins. "-1 or 2" gives 2, so the minus belongs to its number and -1 is not read as 1. In "--2
// 3-4 -" none of the digits count, because stray minus signs spoil the number they touch. The
// twenty-digit value does not fit in 64 bits and is skipped instead of ending the search.
TEST(LiveRegionVLM, ParseTileTakesTheFirstIntegerInRange) {
  struct Case {
    const char* reply;
    std::int64_t max;
    std::int64_t tile;
  };
  const Case cases[] = {
      {"4", 4, 4},        {"5", 4, 0},          {"-1 or 2", 4, 2}, {"", 4, 0},
      {"Tile 3.", 4, 3},  {"3 (bottom-left)", 4, 3}, {"none", 4, 0}, {"12, then 2", 4, 2},
      {"--2 3-4 -", 9, 0}, {"99999999999999999999 7", 9, 7}, {"7", 9, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveRegionVLM::parseTile(c.reply, c.max), c.tile) << c.reply;
}

// A point needs two well-formed numbers; with one, as in "at 3.5", there is no point. "1.2.3 . - 4
// 5 6" skips the malformed 1.2.3 and the lone signs, takes 4 and 5, and ignores the 6.
TEST(LiveRegionVLM, ParsePointTakesTheFirstTwoNumbers) {
  struct Case {
    const char* reply;
    std::optional<Point> point;
  };
  const Case cases[] = {
      {"[412, 88]", Point{412, 88}},   {"x=12.5 y=40", Point{12.5, 40}}, {"[-5, 10]", Point{-5, 10}},
      {"1024x768", Point{1024, 768}},  {"at 3.5", std::nullopt},         {"none", std::nullopt},
      {"7", std::nullopt},             {"1.2.3 . - 4 5 6", Point{4, 5}},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveRegionVLM::parsePoint(c.reply), c.point) << c.reply;
}

TEST(LiveRegionVLM, AsksTheTileAndPointQuestionsWithTinyReplies) {
  auto transport = std::make_shared<FakeInferenceTransport>();
  LiveRegionVLM vlm(transport);
  const std::vector<std::uint8_t> image = {1, 2, 3};

  // A grid of 2 has 2 × 2 = 4 tiles, so 3 is a valid answer.
  transport->setReply(WireResponse{"3", std::nullopt});
  EXPECT_EQ(vlm.chooseTile(image, 2, "the Save button", {}), 3);
  auto request = transport->lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->systemPrompt,
            "This screenshot is split into 4 quadrants: 1 = top-left, 2 = top-right, 3 = bottom-left, 4 = "
            "bottom-right. Which quadrant contains the Save button? Reply with ONLY the digit 1, 2, 3, or 4 \u2014 "
            "or 0 if it is not visible anywhere.");
  EXPECT_EQ(request->userText, "");
  EXPECT_EQ(request->image, image);
  EXPECT_EQ(request->maxTokens, 12);
  EXPECT_FALSE(request->toolSpecs);

  // With a grid of 3 the upper limit rises to 9, and the prompt changes from named quadrants to
  // numbered tiles.
  transport->setReply(WireResponse{"tile 9", std::nullopt});
  EXPECT_EQ(vlm.chooseTile(image, 3, "OK", {}), 9);
  EXPECT_EQ(transport->lastRequest()->systemPrompt,
            "This screenshot is split into a 3\u00D73 grid, tiles numbered 1..9 left-to-right then top-to-bottom. "
            "Which tile contains OK? Reply with ONLY the number, or 0 if not visible.");

  transport->setReply(WireResponse{"[412, 88]", std::nullopt});
  EXPECT_EQ(vlm.locatePoint(image, "OK", {}), (Point{412, 88}));
  request = transport->lastRequest();
  EXPECT_EQ(request->systemPrompt,
            "Give the pixel location of OK in this image as two integers [x, y] (x from the left, y from the top). "
            "Reply with ONLY [x, y], or the word none if it is not visible.");
  EXPECT_EQ(request->maxTokens, 24);

  // Both calls fold a failed exchange into "not visible": 0 for the tile, no value for the point.
  transport->setReply(std::unexpected(TransportError{Cancelled{}}));
  EXPECT_EQ(vlm.chooseTile(image, 2, "OK", {}), 0);
  EXPECT_FALSE(vlm.locatePoint(image, "OK", {}));
}

TEST(LiveActionTyping, ParseReadsTheIntentObject) {
  using Kind = GroundedIntent::Kind;
  const auto parsed = [](const char* text) { return LiveActionTyping::parse(text); };

  EXPECT_FALSE(parsed("click the OK button"));
  // Both braces are present but in the wrong order, so they enclose no object.
  EXPECT_FALSE(parsed("} backwards {"));

  // Action names match without regard to case or underscores, and LEFT_CLICK is accepted for a
  // plain click.
  auto click = parsed(R"({"action":"LEFT_CLICK","target":"OK"})");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->kind, Kind::click);
  EXPECT_EQ(click->target, "OK");

  // A space is not ignored the way an underscore is: "Double_Click" parses further down, this does
  // not.
  EXPECT_FALSE(parsed(R"({"action":"double click"})"));

  // A missing target becomes an empty string, while a missing reason stays an empty optional.
  auto done = parsed(R"({"action":"done"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, Kind::done);
  EXPECT_EQ(done->target, "");
  EXPECT_FALSE(done->reason);

  // Unknown keys such as "extra" do not make the reply invalid.
  auto type = parsed(R"({"action":"type","target":"search field","text":"weather","extra":3})");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->kind, Kind::type);
  EXPECT_EQ(type->target, "search field");
  EXPECT_EQ(type->text, "weather");

  // An explicit null reads the same as an absent key.
  auto scroll = parsed(R"({"action":"scroll","target":"list","reason":null})");
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->kind, Kind::scroll);
  EXPECT_FALSE(scroll->scrollDirection);
  EXPECT_FALSE(scroll->scrollAmount);
  EXPECT_FALSE(scroll->reason);

  auto prose = parsed(R"(I will do it. {"action":"Double_Click","target":"Save button"} thanks)");
  ASSERT_TRUE(prose);
  EXPECT_EQ(prose->kind, Kind::doubleClick);
  EXPECT_EQ(prose->target, "Save button");

  // Two objects in one reply are refused as a whole; the first is not picked out.
  EXPECT_FALSE(parsed(R"({"action":"click"} {"action":"done"})"));
  // A target of the wrong type fails the parse, although leaving the target out does not.
  EXPECT_FALSE(parsed(R"({"action":"click","target":5})"));
  EXPECT_FALSE(parsed(R"({"action":"hover","target":"x"})"));
  EXPECT_FALSE(parsed(R"({"target":"x"})"));
}

TEST(LiveActionTyping, DecideAsksWithTheScreenshotOnly) {
  auto transport = std::make_shared<FakeInferenceTransport>();
  LiveActionTyping typer(transport, 256);

  // Without image data there is nothing to ask about, so decide returns early and the transport
  // records no call.
  auto blank = AgentObservation::testStub();
  EXPECT_FALSE(typer.decide("open mail", blank, {}, {}));
  EXPECT_TRUE(transport->calls().empty());

  auto observation = AgentObservation::testStub();
  observation.imageData = std::vector<std::uint8_t>{9, 8, 7};
  transport->setReply(WireResponse{R"({"action":"rightClick","target":"the dock icon"})", std::nullopt});
  const auto intent = typer.decide("open mail", observation, {}, {});
  ASSERT_TRUE(intent);
  EXPECT_EQ(intent->kind, GroundedIntent::Kind::rightClick);
  const auto request = transport->lastRequest();
  ASSERT_TRUE(request);
  // The limit is the 256 given to the constructor.
  EXPECT_EQ(request->maxTokens, 256);
  EXPECT_EQ(request->image, observation.imageData);
  EXPECT_EQ(request->userText, "");
  EXPECT_EQ(request->systemPrompt,
            "You are operating this desktop. Goal: open mail\n"
            "Looking at the screenshot, decide the SINGLE next action. Reply with STRICT JSON and nothing else \u2014 "
            "NO coordinates, NO prose, no markdown:\n"
            R"({"action":"click|doubleClick|rightClick|type|scroll|done","target":"<the on-screen element to act on, in plain words>","text":"<text to type, for type only>","reason":"<short reason, for done only>"})"
            "\n"
            R"(For 'type', put the field in target and the text in text. When the goal is achieved or impossible, use action "done" with a reason. Output ONLY the JSON object.)");

  transport->setReply(std::unexpected(TransportError{Cancelled{}}));
  EXPECT_FALSE(typer.decide("open mail", observation, {}, {}));
}

}  // namespace
}  // namespace orvane
