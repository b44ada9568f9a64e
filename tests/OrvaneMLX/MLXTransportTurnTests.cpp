/*
 * Runs the transport against a rig whose runtime is a fake, whose files sit in a scratch folder
 * and whose clock moves when a test moves it. Stateless turns come first: the order of the checks,
 * the choice between the plain, prefix-cache and tool roads, errors and stopping. The trace tests
 * then compare the text written for a turn, and the conversation tests follow a token from opening
 * to closing or sweeping. A test that expects a turn to run has to call putOnDisk first. The
 * fake's default answer is reply#N, where N counts the turns its session has seen, so N tells a
 * continued history from a fresh one.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "OrvaneMLX/MLXWireTrace.h"
#include "tests/OrvaneMLX/MLXTestRig.h"

namespace orvane {
namespace {

using test::FakeVLMRuntime;
using test::MLXRig;
using namespace std::chrono_literals;

// The full trace is expected to hold both spec strings byte for byte, so an edit here also changes
// what AToolCallTurnIsTracedExactly demands.
const std::string clickSpec =
    R"({"function":{"description":"Click","name":"left_click","parameters":{"properties":{},"type":"object"}},"type":"function"})";
// Smaller than clickSpec, with no description and no properties: the name alone is enough for the
// tools line of the trace.
const std::string typeSpec =
    R"({"function":{"name":"type_text","parameters":{"type":"object"}},"type":"function"})";

// The blank line stands between two non-empty halves and nowhere else. With one half empty the
// other comes through unchanged, without a leading or trailing newline, and two empty halves give
// an empty prompt, the case that skips the prefix cache further down.
TEST(MLXTransportTurn, CombinedPromptJoinsWhatIsThere) {
  struct Row {
    std::string system, user, prompt;
  };
  const Row rows[] = {{"sys", "user", "sys\n\nuser"}, {"", "user", "user"}, {"sys", "", "sys"}, {"", "", ""}};
  for (const Row& row : rows) {
    WireRequest request;
    request.systemPrompt = row.system;
    request.userText = row.user;
    EXPECT_EQ(MLXInferenceTransport::combinedPrompt(request), row.prompt);
  }
}

// The token limit is the one argument. 77 equals none of the constants below, so a default cannot
// pass for it.
TEST(MLXTransportTurn, SessionsUseTheFixedGenerationSettings) {
  const VLMSessionSettings settings = MLXInferenceTransport::sessionSettings(77);
  EXPECT_EQ(settings.parameters.maxTokens, 77);
  EXPECT_DOUBLE_EQ(settings.parameters.temperature, 0.6);
  EXPECT_DOUBLE_EQ(settings.parameters.topP, 1.0);
  EXPECT_EQ(settings.parameters.topK, 0);
  EXPECT_DOUBLE_EQ(settings.parameters.minP, 0.0);
  // The penalty and the KV bits must be unset, not zero, while the sizes beside them keep their
  // values.
  EXPECT_FALSE(settings.parameters.repetitionPenalty);
  EXPECT_EQ(settings.parameters.repetitionContextSize, 20);
  EXPECT_FALSE(settings.parameters.kvBits);
  EXPECT_EQ(settings.parameters.kvGroupSize, 64);
  EXPECT_EQ(settings.parameters.prefillStepSize, 512);
  // The same size is checked from the other end in RoadsAreChosenInOrder, on the image that
  // reaches the runtime.
  EXPECT_EQ(settings.resizeWidth, 512);
  EXPECT_EQ(settings.resizeHeight, 512);
  // A session gets no instructions of its own because the system prompt travels inside the message
  // text, joined by combinedPrompt.
  EXPECT_FALSE(settings.instructions);
  EXPECT_FALSE(settings.toolDispatch);
}

// The first request has two faults at once, no model on disk and no image, and the error it gets
// shows which check runs first. Once the model is on disk, the image is what fails.
TEST(MLXTransportTurn, TheDiskIsCheckedBeforeTheImage) {
  MLXRig rig;
  auto transport = rig.make();
  auto noImage = transport->infer(rig.request("", "hi", false), {});
  ASSERT_FALSE(noImage);
  EXPECT_EQ(noImage.error(), TransportError(MLXTransportError::notDownloaded()));

  rig.putOnDisk();
  struct Row {
    const char* name;
    std::optional<std::vector<std::uint8_t>> image;
  };
  // A missing image, zero bytes and a GIF signature all end in the same error, so a caller cannot
  // tell them apart by it.
  const Row rows[] = {{"no image", std::nullopt}, {"empty bytes", std::vector<std::uint8_t>{}},
                      {"not a PNG", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a'}}};
  for (const Row& row : rows) {
    WireRequest request = rig.request("", "hi");
    request.image = row.image;
    auto result = transport->infer(request, {});
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error(), TransportError(MLXTransportError::unsupportedImage())) << row.name;
  }
  // The image has to be refused before the costly load begins, and a refused turn must still give
  // back its place in the in-flight count.
  EXPECT_EQ(rig.runtime->loads(), 0);
  EXPECT_EQ(transport->inFlightTurns(), 0);
}

// A non-empty tool list wins, then the prefix cache if it is enabled and the prompt is not empty,
// and the plain road takes the rest.
TEST(MLXTransportTurn, RoadsAreChosenInOrder) {
  enum class Road { plain, prefix, tools };
  struct Row {
    const char* name;
    bool prefixCache;
    // Absent and empty are different values here, but both must count as having no tools.
    std::optional<std::vector<WireToolSpec>> tools;
    std::string system, user;
    Road road;
  };
  const Row rows[] = {
      {"plain", false, std::nullopt, "sys", "look", Road::plain},
      {"empty tool list is no tools", false, std::vector<WireToolSpec>{}, "sys", "look", Road::plain},
      {"empty tool list with the cache", true, std::vector<WireToolSpec>{}, "sys", "look", Road::prefix},
      {"tools beat the cache", true, std::vector<WireToolSpec>{{clickSpec}}, "sys", "look", Road::tools},
      {"empty prompt skips the cache", true, std::nullopt, "", "", Road::plain},
      {"system prompt alone is the message", false, std::nullopt, "sys", "", Road::plain},
  };
  for (const Row& row : rows) {
    // Each row needs a fresh rig: the fake keeps its messages and sessions over turns, and the
    // indices below count from zero.
    MLXRig rig;
    rig.putOnDisk();
    auto transport = rig.make("org/model", row.prefixCache);
    WireRequest request = rig.request(row.system, row.user);
    request.toolSpecs = row.tools;
    // Neither square nor 512 on a side, so the size check after the switch passes only if the
    // image was really resized.
    request.image = rig.png(1280, 800);
    auto response = transport->infer(request, {});
    ASSERT_TRUE(response) << row.name;
    const auto messages = rig.runtime->messages();
    const auto sessions = rig.runtime->sessions();
    // The expected text is computed by the function under test, whose own joining is pinned by
    // CombinedPromptJoinsWhatIsThere.
    const std::string prompt = MLXInferenceTransport::combinedPrompt(request);
    switch (row.road) {
      case Road::plain:
        ASSERT_EQ(messages.size(), 1u) << row.name;
        EXPECT_EQ(messages[0].text, prompt) << row.name;
        EXPECT_FALSE(messages[0].streamed) << row.name;
        EXPECT_FALSE(sessions[0].tools) << row.name;
        // The second field stays empty on all three roads, as none of these replies holds a tool
        // call.
        EXPECT_EQ(*response, (WireResponse{"reply#1", std::nullopt})) << row.name;
        break;
      case Road::prefix:
        // The build (prompt alone, no image, one token), then the cached turn.
        ASSERT_EQ(messages.size(), 2u) << row.name;
        EXPECT_EQ(messages[0].text, prompt) << row.name;
        EXPECT_FALSE(messages[0].imageSize) << row.name;
        EXPECT_EQ(sessions[0].settings.parameters.maxTokens, 1) << row.name;
        // The prompt is already in the restored history, so the cached turn adds the image with an
        // empty text. Sending the prompt again would put it in the context twice.
        EXPECT_EQ(messages[1].text, "") << row.name;
        ASSERT_TRUE(sessions[1].restoredHistory) << row.name;
        EXPECT_EQ(sessions[1].restoredHistory->front(), prompt) << row.name;
        // The build counts as the first turn of the restored history, which makes this answer
        // number two although the caller asked once.
        EXPECT_EQ(*response, (WireResponse{"reply#2", std::nullopt})) << row.name;
        break;
      case Road::tools:
        ASSERT_EQ(messages.size(), 1u) << row.name;
        // Tool turns are read as a stream of events, so the answer comes from the fake's stream
        // and not from its reply function.
        EXPECT_TRUE(messages[0].streamed) << row.name;
        EXPECT_EQ(messages[0].text, prompt) << row.name;
        ASSERT_TRUE(sessions[0].tools) << row.name;
        EXPECT_EQ(sessions[0].tools->size(), 1u) << row.name;
        EXPECT_TRUE(rig.tmpFiles().empty()) << row.name;
        EXPECT_EQ(*response, (WireResponse{"streamed", std::nullopt})) << row.name;
        break;
    }
    // The prefix road is exempt from this check. The other two must leave no temporary file behind
    // once the turn has returned.
    if (row.road != Road::prefix) {
      EXPECT_TRUE(rig.tmpFiles().empty()) << row.name;
    }
    // Every image reaches the runtime at 512 × 512, whatever it was sent as.
    EXPECT_EQ(messages.back().imageSize, std::make_pair(512, 512)) << row.name;
    // The last session is the one that answered. On the prefix road the first is the build with
    // its limit of one token, so looking at the front would check the wrong one.
    EXPECT_EQ(sessions.back().settings.parameters.maxTokens, 128) << row.name;
  }
}

TEST(MLXTransportTurn, ErrorsPassThroughAndLeaveNoTrace) {
  MLXRig rig;
  // Tracing is switched on so that the empty trace below means that a failed turn writes nothing,
  // not that nobody asked for a trace.
  rig.environment.set("ORVANE_AGENT_VERBOSE", "1");
  rig.putOnDisk();
  auto transport = rig.make();
  // One message fails one load, so the prepare further down succeeds.
  rig.runtime->failNextLoads({"missing files"});
  auto loadFailure = transport->infer(rig.request("", "hi"), {});
  ASSERT_FALSE(loadFailure);
  EXPECT_EQ(loadFailure.error(), TransportError(LocalRuntimeError{"missing files"}));

  rig.runtime->setReply([](const FakeVLMRuntime::Message&) {
    return std::expected<std::string, LocalRuntimeError>(std::unexpected(LocalRuntimeError{"generation failed"}));
  });
  const auto loadedAt = rig.now;
  // The two steps of 5 s keep the moments apart: a last use at 5 s would come from prepare, one at
  // 10 s from the failing turn.
  rig.now += 5s;
  ASSERT_TRUE(transport->prepare({}));
  rig.now += 5s;
  auto failure = transport->infer(rig.request("", "hi"), {});
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), TransportError(LocalRuntimeError{"generation failed"}));
  EXPECT_EQ(transport->inFlightTurns(), 0);
  // Only the load step of the failed turn refreshed the last use.
  EXPECT_EQ(transport->lastUsed(), rig.now);
  EXPECT_NE(loadedAt, rig.now);
  EXPECT_EQ(rig.takeTrace(), "");

  // A stream that breaks off fails the tool road the same way.
  rig.runtime->setStream({VLMGenerationEvent{std::string("par")}, std::unexpected(LocalRuntimeError{"stream broke"})});
  WireRequest withTools = rig.request("", "hi");
  withTools.toolSpecs = std::vector<WireToolSpec>{{clickSpec}};
  auto streamFailure = transport->infer(withTools, {});
  ASSERT_FALSE(streamFailure);
  // The piece that had already arrived, "par", is dropped: the caller gets the error and no
  // partial reply.
  EXPECT_EQ(streamFailure.error(), TransportError(LocalRuntimeError{"stream broke"}));
  EXPECT_EQ(transport->inFlightTurns(), 0);
}

TEST(MLXTransportTurn, ASuccessfulTurnRefreshesLastUse) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  ASSERT_TRUE(transport->prepare({}));
  // Without this step the last use left by prepare would equal the current time, and the check
  // would pass even if the turn refreshed nothing.
  rig.now += 30s;
  ASSERT_TRUE(transport->infer(rig.request("", "hi"), {}));
  EXPECT_EQ(transport->lastUsed(), rig.now);
}

TEST(MLXTransportTurn, StoppedTurnsAnswerCancelled) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  // The fake now blocks inside a generation, which gives the stop request a running turn to
  // interrupt.
  rig.runtime->holdGenerations();
  std::stop_source stop;
  auto turn = std::async(std::launch::async, [&] { return transport->infer(rig.request("", "hi"), stop.get_token()); });
  // The stop must come after the generation has begun. Requested earlier, it could end the turn at
  // a previous step and this test would cover another path.
  ASSERT_TRUE(rig.runtime->waitForGenerations(1));
  stop.request_stop();
  auto result = turn.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError(Cancelled{}));
  EXPECT_EQ(transport->inFlightTurns(), 0);
}

// The prompt has two lines to show that each gets its own indentation. The middle spec does not
// parse, which lets the trace show how it counts, names and prints such an entry.
WireRequest toolRequest(const MLXRig& rig) {
  WireRequest request = rig.request("Be brief.\nUse tools.", "Click OK");
  request.toolSpecs = std::vector<WireToolSpec>{{clickSpec}, {"not json"}, {typeSpec}};
  return request;
}

TEST(MLXTransportTrace, AToolCallTurnIsTracedExactly) {
  for (int level : {1, 2}) {
    MLXRig rig;
    rig.environment.set("ORVANE_AGENT_VERBOSE", level == 2 ? "full" : "1");
    rig.putOnDisk();
    auto transport = rig.make();
    // The stream holds a call and no text, which is what leads to the "pure tool call" remark. The
    // trace keeps 512.7 with its fraction, whereas the label of a mark cuts it to 512.
    rig.runtime->setStream({VLMGenerationEvent{VLMToolCall{"left_click", {{"coordinate", {512.7, 300}}}}},
                            VLMGenerationEvent{VLMCompletionInfo{}}});
    auto response = transport->infer(toolRequest(rig), {});
    ASSERT_TRUE(response);
    // The tools line counts the specs as sent but lists the names it can read: three specs, two
    // names, because "not json" has none.
    std::string expected =
        "\n┌─ MODEL WIRE (mlx) ─────────────────────────────────────────\n"
        "│ SYSTEM:\n"
        "│   Be brief.\n"
        "│   Use tools.\n"
        "│ USER:\n"
        "│   Click OK\n"
        "│ TOOLS (3): left_click, type_text\n";
    // The full level adds the specs themselves in request order, the unreadable one included,
    // between the tools line and the response.
    if (level == 2) expected += "│   " + clickSpec + "\n│   not json\n│   " + typeSpec + "\n";
    expected +=
        "├─ RESPONSE ─────────────────────────────────────────────────\n"
        "│ TOOL CALLS (1):\n"
        "│   • left_click({\"coordinate\":[512.7,300]})\n"
        "│ RAW TEXT[0]: (empty — pure tool call)\n"
        "│ SCREENSHOT SENT: " +
        (rig.scratch / "turns" / "turn-001.png").string() +
        "\n"
        "│ ANNOTATED (model click marked): " +
        (rig.scratch / "turns" / "turn-001-marked.png").string() +
        "\n"
        "└────────────────────────────────────────────────────────────\n";
    EXPECT_EQ(rig.takeTrace(), expected) << "level " << level;
    // Announcing the marked copy in the trace is not enough; the file has to be there.
    EXPECT_TRUE(std::filesystem::exists(rig.scratch / "turns" / "turn-001-marked.png"));
  }
}

TEST(MLXTransportTrace, PlainTurnsShowTextAndNoToolsLine) {
  MLXRig rig;
  rig.environment.set("ORVANE_AGENT_VERBOSE", "1");
  rig.putOnDisk();
  auto transport = rig.make();
  rig.runtime->setReply([](const FakeVLMRuntime::Message&) {
    return std::expected<std::string, LocalRuntimeError>("e\u0301👍🏽\nok");
  });
  WireRequest request = rig.request("", "a\n\nb");
  // An empty list, not an absent one, so this also shows that no tools line is written for it.
  request.toolSpecs = std::vector<WireToolSpec>{};
  ASSERT_TRUE(transport->infer(request, {}));
  const std::string trace = rig.takeTrace();
  // The empty line in the user text keeps its border and indentation. Splitting must not drop it,
  // or the trace would show two lines where three were sent.
  EXPECT_NE(trace.find("│ USER:\n│   a\n│   \n│   b\n├─ RESPONSE"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SYSTEM"), std::string::npos);
  // This does not clash with the "TOOL CALLS" heading, which has a space where the searched word
  // has its S.
  EXPECT_EQ(trace.find("TOOLS"), std::string::npos);
  // The length counts characters as a reader sees them: the accented e, the thumb with its skin
  // tone, the newline, o and k make 5, where code points would give 7 and UTF-8 bytes 14. The
  // second line also starts at the margin, since raw text is not indented.
  EXPECT_NE(trace.find("│ TOOL CALLS (0):\n│ RAW TEXT[5]: e\u0301👍🏽\nok\n"), std::string::npos) << trace;
  // No marks, so no marked copy.
  EXPECT_EQ(trace.find("ANNOTATED"), std::string::npos);
}

TEST(MLXTransportTrace, NothingIsWrittenWhenTracingIsOff) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  ASSERT_TRUE(transport->infer(rig.request("", "hi"), {}));
  EXPECT_EQ(rig.takeTrace(), "");
  // With tracing off the screenshots are not kept either, and not even their folder is made.
  EXPECT_FALSE(std::filesystem::exists(rig.scratch / "turns"));
}

// A mark needs an object argument whose value is an array of exactly two numbers. Three numbers,
// numeric strings, a bare array and text that is not JSON give no mark and no error.
TEST(MLXTransportTrace, MarksComeFromTwoNumberCoordinates) {
  struct Row {
    const char* arguments;
    std::vector<std::string> labels;
  };
  // Labels cut fractions towards zero, so 512.7 becomes 512 and -3.9 becomes -3, not -4. With two
  // coordinates the marks come in alphabetical order of their keys, here the reverse of the order
  // in the JSON.
  const Row rows[] = {
      {R"({"coordinate":[512.7,300]})", {"left_click.coordinate raw(512,300)"}},
      {R"({"coordinate":[-3.9,7]})", {"left_click.coordinate raw(-3,7)"}},
      {R"({"coordinate":[1,2,3]})", {}},
      {R"({"coordinate":["1","2"]})", {}},
      {R"({"start_coordinate":[5,6],"coordinate":[1,2]})",
       {"left_click.coordinate raw(1,2)", "left_click.start_coordinate raw(5,6)"}},
      {R"([1,2])", {}},
      {"not json", {}},
  };
  for (const Row& row : rows) {
    // The mapping doubles x and leaves y alone, so a skipped mapping or swapped axes would show in
    // the point.
    const auto marks =
        MLXWireTrace::marks({WireToolCall{"left_click", row.arguments}}, [](Point p) { return Point{p.x * 2, p.y}; });
    std::vector<std::string> labels;
    for (const auto& mark : marks) labels.push_back(mark.label);
    EXPECT_EQ(labels, row.labels) << row.arguments;
    if (!marks.empty() && std::string(row.arguments) == R"({"coordinate":[512.7,300]})") {
      // Only the label is cut and unmapped. The point is mapped from the full value, 512.7 × 2 =
      // 1025.4.
      EXPECT_EQ(marks[0].point, (Point{1025.4, 300}));
    }
  }
}

TEST(MLXConversations, TheFirstTurnCarriesTheSystemPromptAndLaterTurnsOnlyUserText) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  auto token = transport->openConversation(64, {});
  ASSERT_TRUE(token);
  // A random UUID in upper case: the third group starts with the version digit 4, the fourth with
  // 8, 9, A or B for the variant.
  EXPECT_TRUE(std::regex_match(token->raw, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << token->raw;

  WireRequest first = rig.request("sys", "step one");
  // Both turns ask for a limit of their own, 999 and 5, and both are ignored: the session keeps
  // the 64 it was opened with.
  first.maxTokens = 999;
  auto r1 = transport->infer(first, *token, {});
  WireRequest second = rig.request("another system", "step two");
  second.maxTokens = 5;
  auto r2 = transport->infer(second, *token, {});
  ASSERT_TRUE(r1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r1->rawText, "reply#1");
  EXPECT_EQ(r2->rawText, "reply#2");  // the session saw the first turn

  const auto messages = rig.runtime->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "sys\n\nstep one");
  EXPECT_EQ(messages[1].text, "step two");
  const auto sessions = rig.runtime->sessions();
  // One session for two turns: the history lives in the session, so a second one would have lost
  // the first turn.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].settings.parameters.maxTokens, 64);
}

// The first turn joins its halves as a stateless turn does, with no dangling blank line when the
// user text is empty.
TEST(MLXConversations, AnEmptyFirstUserTextSendsTheSystemPromptAlone) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  auto token = transport->openConversation(64, {});
  ASSERT_TRUE(transport->infer(rig.request("sys", ""), *token, {}));
  EXPECT_EQ(rig.runtime->messages()[0].text, "sys");
}

TEST(MLXConversations, TwoConversationsHaveTheirOwnHistories) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  auto a = transport->openConversation(64, {});
  auto b = transport->openConversation(64, {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->raw, b->raw);
  EXPECT_EQ(transport->infer(rig.request("", "x"), *a, {})->rawText, "reply#1");
  EXPECT_EQ(transport->infer(rig.request("", "x"), *a, {})->rawText, "reply#2");
  // The other conversation has answered twice by now, so number one here shows that the sessions
  // do not share a count.
  EXPECT_EQ(transport->infer(rig.request("", "x"), *b, {})->rawText, "reply#1");
}

TEST(MLXConversations, UnknownClosedAndSweptTokensGetStatelessTurns) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  auto token = transport->openConversation(64, {});
  // This turn gives the conversation some history, so that reply#1 after the close proves the
  // history is gone.
  ASSERT_TRUE(transport->infer(rig.request("", "one"), *token, {}));

  transport->closeConversation(*token);
  // Closing a token that was not handed out has no effect.
  transport->closeConversation(ConversationToken{"unknown"});
  EXPECT_EQ(transport->conversationCount(), 0u);
  auto afterClose = transport->infer(rig.request("sys", "two"), *token, {});
  ASSERT_TRUE(afterClose);
  EXPECT_EQ(afterClose->rawText, "reply#1");
  // A turn on a closed token does not fail but runs as a stateless one, so its system prompt is
  // sent again, unlike on a later turn of an open conversation.
  EXPECT_EQ(rig.runtime->messages().back().text, "sys\n\ntwo");

  auto swept = transport->openConversation(64, {});
  // The clock has not moved since the conversation was opened, yet this policy ends it at once.
  transport->idleSweep(ModelLifecyclePolicy{0, 30}, rig.now);
  auto afterSweep = transport->infer(rig.request("", "three"), *swept, {});
  ASSERT_TRUE(afterSweep);
  EXPECT_EQ(afterSweep->rawText, "reply#1");
  EXPECT_EQ(transport->conversationCount(), 0u);
}

TEST(MLXConversations, ToolsAreReplacedOnEveryTurn) {
  MLXRig rig;
  rig.putOnDisk();
  auto transport = rig.make();
  auto token = transport->openConversation(64, {});
  WireRequest withTools = rig.request("", "click");
  // "[1]" is valid JSON but not an object, so it is left out and one tool of the two reaches the
  // session.
  withTools.toolSpecs = std::vector<WireToolSpec>{{clickSpec}, {"[1]"}};
  ASSERT_TRUE(transport->infer(withTools, *token, {}));
  ASSERT_TRUE(transport->infer(rig.request("", "look"), *token, {}));
  const auto messages = rig.runtime->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].streamed);
  ASSERT_TRUE(messages[0].tools);
  EXPECT_EQ(messages[0].tools->size(), 1u);
  EXPECT_FALSE(messages[1].streamed);
  // Tools do not carry over: a turn without them clears those of the turn before and goes back to
  // an unstreamed reply.
  EXPECT_FALSE(messages[1].tools);
}

TEST(MLXConversations, FailuresOfOpeningAndOfTurns) {
  MLXRig rig;
  auto transport = rig.make();
  rig.runtime->failNextLoads({"offline"});
  EXPECT_FALSE(transport->openConversation(64, {}));

  auto token = transport->openConversation(64, {});
  ASSERT_TRUE(token);  // opening downloads and loads without a disk test
  // The disk test belongs to the turn, not to opening, so a valid token does not get round it. An
  // unknown token meets the same check below.
  auto missing = transport->infer(rig.request("", "x"), *token, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), TransportError(MLXTransportError::notDownloaded()));
  auto unknownMissing = transport->infer(rig.request("", "x"), ConversationToken{"nope"}, {});
  EXPECT_EQ(unknownMissing.error(), TransportError(MLXTransportError::notDownloaded()));

  rig.putOnDisk();
  auto noImage = transport->infer(rig.request("", "x", false), *token, {});
  EXPECT_EQ(noImage.error(), TransportError(MLXTransportError::unsupportedImage()));

  rig.runtime->setReply([](const FakeVLMRuntime::Message&) {
    return std::expected<std::string, LocalRuntimeError>(std::unexpected(LocalRuntimeError{"boom"}));
  });
  auto failed = transport->infer(rig.request("sys", "x"), *token, {});
  EXPECT_EQ(failed.error(), TransportError(LocalRuntimeError{"boom"}));
  // A failed turn leaves the conversation open, and its token goes on working.
  EXPECT_EQ(transport->conversationCount(), 1u);
  EXPECT_EQ(transport->inFlightTurns(), 0);
  // The failed turn counted: the next one sends the user text alone.
  rig.runtime->setReply(nullptr);
  ASSERT_TRUE(transport->infer(rig.request("sys", "y"), *token, {}));
  EXPECT_EQ(rig.runtime->messages().back().text, "y");
}

TEST(MLXConversations, ConversationTurnsAreTraced) {
  MLXRig rig;
  rig.environment.set("ORVANE_AGENT_VERBOSE", "1");
  rig.putOnDisk();
  auto transport = rig.make();
  auto token = transport->openConversation(64, {});
  ASSERT_TRUE(transport->infer(rig.request("", "x"), *token, {}));
  // Turns on a token write the same trace as stateless ones; "reply#1" is 7 characters long.
  EXPECT_NE(rig.takeTrace().find("│ RAW TEXT[7]: reply#1\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
