/*
 * Follows a window description from image to text: an adapter builds the wire request and parses
 * the reply, a transport sends it over HTTP, and a describer joins the two. The HTTP tests use a
 * real curl transport against a scripted endpoint, so each reply is scripted before the call that
 * consumes it, and the requests are read back from the endpoint's own record afterwards. The last
 * test swaps in a fake transport, which shows what the describer hands down and that it stops
 * early when the transport is unavailable.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Adapters/DescribeAdapter.h"
#include "OrvaneKit/Inference/OpenAIInferenceTransport.h"
#include "OrvaneKit/Inference/OrchestratorDescriber.h"
#include "OrvaneKit/Support/HTTP/CurlHTTPTransport.h"
#include "tests/support/FakeInference.h"
#include "tests/support/ScriptedOpenAIEndpoint.h"

namespace orvane {
namespace {

using test::ScriptedOpenAIEndpoint;

// The default is just the first four bytes of a PNG signature, not a complete picture. That is
// enough here, because the expectations compare bytes and text and do not look at pixels.
CapturedImage pngImage(std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G'}) {
  CapturedImage image;
  image.handle = CapturedImage::ImageHandle::png(std::move(bytes));
  image.windowRef.windowID = 7;
  image.windowRef.appName = "Editor";
  image.windowRef.title = "report.txt";
  return image;
}

// The base URL is read once, while the client is built, so both tests that use this start the
// endpoint first.
std::shared_ptr<OpenAIInferenceTransport> endpointTransport(const ScriptedOpenAIEndpoint& endpoint) {
  return std::make_shared<OpenAIInferenceTransport>(
      OpenAICompatibleClient(endpoint.baseURL(), std::string("sk-test"), 30, std::make_shared<CurlHTTPTransport>()),
      "vision-model", "http-vlm");
}

// 321 is the token limit that must turn up as max_tokens in the recorded request body.
std::shared_ptr<OrchestratorDescriber> endpointDescriber(const ScriptedOpenAIEndpoint& endpoint) {
  return std::make_shared<OrchestratorDescriber>(endpointTransport(endpoint), std::make_shared<DescribeAdapter>(), 321,
                                                 "http-vlm");
}

TEST(DescribeAdapter, AssemblesTheImageAndPromptOnly) {
  const DescribeAdapter adapter;
  EXPECT_EQ(adapter.spec().id, "vlm.describe");
  ResolvedSettings settings;
  settings.systemPrompt = "describe it";
  settings.maxTokens = 77;
  // pngImage() also fills in an app name and a title. The empty user text expected below shows
  // that neither leaks into the prompt.
  auto request = adapter.assemblePrompt(InferenceObservation::window(pngImage({1, 2, 3})), settings);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->systemPrompt, "describe it");
  EXPECT_EQ(request->userText, "");
  EXPECT_EQ(request->image, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(request->maxTokens, 77);
  EXPECT_EQ(request->toolSpecs, std::nullopt);

  CapturedImage deferred;
  deferred.handle = CapturedImage::ImageHandle::deferred("uuid");
  // A deferred handle is built from an identifier instead of PNG bytes, so there is no image to
  // put in the request and the adapter must refuse it.
  EXPECT_EQ(adapter.assemblePrompt(InferenceObservation::window(deferred), settings).error(),
            AdapterFailure(AdapterError::unsupportedImage));
  EXPECT_EQ(adapter.assemblePrompt(InferenceObservation::agent("goal", {}, {}, std::nullopt), settings).error(),
            AdapterFailure(AdapterError::wrongObservation));

  const ParseContext context{ModelCoordinateSpace::imagePixels(), std::nullopt};
  // Text that is nothing but whitespace still parses: it becomes an empty description whose number
  // is 0, not a failure.
  EXPECT_EQ(adapter.parse(WireResponse{" \n\t ", std::nullopt}, context),
            ModelOutput::text(WindowDescription{"", 0}));
  // Text that survives trimming gets 0.8. The tool call sent along with it has no effect on the
  // result.
  EXPECT_EQ(adapter.parse(WireResponse{"\n\nan editor\n\n", std::vector<WireToolCall>{{"click", "{}"}}}, context),
            ModelOutput::text(WindowDescription{"an editor", 0.8}));
}

TEST(OpenAIInferenceTransport, MessageBuildingTable) {
  using Parts = std::vector<ChatContentPart>;
  struct Case {
    const char* name;
    WireRequest request;
    std::vector<ChatMessage> expected;
  };
  // The image stays optional on purpose: std::nullopt means no image, while an empty vector means
  // an image with zero bytes, and the table expects different messages for the two.
  auto request = [](std::string system, std::string user, std::optional<std::vector<std::uint8_t>> image) {
    WireRequest r;
    r.systemPrompt = std::move(system);
    r.userText = std::move(user);
    r.image = std::move(image);
    // Set in each row, so a message built from it would break the equality check of that row.
    r.outcome = OutcomeFeedback{};  // never sent
    return r;
  };
  // An empty system prompt yields no system message at all. The user message is always present
  // with at least one part: when there is neither text nor image, an empty text part fills it. An
  // empty text beside an image is left out, so "image alone" has one part, while "look" with an
  // image has two, text first.
  const Case cases[] = {
      {"empty system prompt", request("", "hi", std::nullopt), {ChatMessage::user(Parts{ChatContentPart::text("hi")})}},
      {"neither text nor image", request("s", "", std::nullopt),
       {ChatMessage::system("s"), ChatMessage::user(Parts{ChatContentPart::text("")})}},
      {"image alone", request("s", "", std::vector<std::uint8_t>{9}),
       {ChatMessage::system("s"), ChatMessage::user(Parts{ChatContentPart::imagePNG({9})})}},
      {"text then image, even an empty one", request("", "look", std::vector<std::uint8_t>{}),
       {ChatMessage::user(Parts{ChatContentPart::text("look"), ChatContentPart::imagePNG({})})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenAIInferenceTransport::messages(c.request), c.expected);
  }
}

TEST(OpenAIInferenceTransport, ToolAndTextPaths) {
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  auto transport = endpointTransport(endpoint);

  // Empty tool list: the streamed text path.
  endpoint.script(ScriptedOpenAIEndpoint::stream({"a ", "b"}));
  WireRequest plain;
  plain.userText = "q";
  plain.maxTokens = 10;
  plain.toolSpecs = std::vector<WireToolSpec>{};
  auto text = transport->infer(plain, {});
  ASSERT_TRUE(text.has_value());
  // The two streamed pieces "a " and "b" are joined as they come, with the space kept, and a text
  // reply carries no toolCalls.
  EXPECT_EQ(*text, (WireResponse{"a b", std::nullopt}));

  // Null content and two calls; an unparsable spec is dropped, order kept.
  endpoint.script(ScriptedOpenAIEndpoint::reply(std::nullopt, {{"click", R"({"x":1})"}, {"type", R"({"t":"hi"})"}}));
  WireRequest tools = plain;
  tools.toolSpecs = std::vector<WireToolSpec>{{R"({"type":"function","function":{"name":"click"}})"},
                                              {"{not json"},
                                              {R"({"type":"function","function":{"name":"type"}})"}};
  auto called = transport->infer(tools, {});
  ASSERT_TRUE(called.has_value());
  // Missing content reads back as an empty string, so a reply made of calls alone still counts as
  // a success.
  EXPECT_EQ(called->rawText, "");
  // Arguments stay raw JSON text; the transport does not parse them for the caller.
  EXPECT_EQ(called->toolCalls,
            (std::vector<WireToolCall>{{"click", R"({"x":1})"}, {"type", R"({"t":"hi"})"}}));

  // An empty call list gives no toolCalls at all.
  endpoint.script(ScriptedOpenAIEndpoint::reply(std::string("done")));
  auto none = transport->infer(tools, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (WireResponse{"done", std::nullopt}));

  // The record is in call order: index 0 is the plain request, 1 and 2 are those with tools.
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body.value("stream", false), true);
  EXPECT_FALSE(requests[0].body.contains("tools"));
  // Presence and size are asserted before the indexing below, which needs both to hold.
  ASSERT_TRUE(requests[1].body.contains("tools"));
  ASSERT_EQ(requests[1].body["tools"].size(), 2u);
  EXPECT_EQ(requests[1].body["tools"][0]["function"]["name"], "click");
  EXPECT_EQ(requests[1].body["tools"][1]["function"]["name"], "type");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
}

TEST(OrchestratorDescriber, DescribesThroughAnEndpoint) {
  ScriptedOpenAIEndpoint endpoint;
  ASSERT_TRUE(endpoint.start());
  auto describer = endpointDescriber(endpoint);

  endpoint.script(ScriptedOpenAIEndpoint::stream({"Editor ", "with report"}));
  // The extra byte 1 makes this image differ from the default, so the encoded URL checked below
  // must come from these bytes.
  auto described = describer->describe(pngImage({0x89, 'P', 'N', 'G', 1}), "Describe the window.", {});
  ASSERT_TRUE(described.has_value()) << described.error().message;
  EXPECT_EQ(*described, (WindowDescription{"Editor with report", 0.8}));

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& body = requests[0].body;
  EXPECT_EQ(body["model"], "vision-model");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["max_tokens"], 321);
  // The describer offers no tools, which is why its request takes the streamed path.
  EXPECT_FALSE(body.contains("tools"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], "Describe the window.");
  ASSERT_EQ(body["messages"][1]["content"].size(), 1u);  // the image alone
  EXPECT_EQ(body["messages"][1]["content"][0]["type"], "image_url");
  // The five image bytes encode in two groups: 89 50 4E gives iVBO, and the remaining 47 01 gives
  // RwE plus one padding sign.
  EXPECT_EQ(body["messages"][1]["content"][0]["image_url"]["url"], "data:image/png;base64,iVBORwE=");

  // The pieces join to whitespace only, so the describer succeeds with an empty description.
  endpoint.script(ScriptedOpenAIEndpoint::stream({"  ", "\n"}));
  EXPECT_EQ(*describer->describe(pngImage(), "p", {}), (WindowDescription{"", 0}));

  endpoint.script(ScriptedOpenAIEndpoint::error(500));
  // describeTurn() keeps the failure as a variant, so the HTTP status can still be told by type.
  auto failed = describer->describeTurn(pngImage(), "p", {});
  ASSERT_FALSE(failed.has_value());
  ASSERT_TRUE(std::holds_alternative<OpenAIClientError>(failed.error()));
  EXPECT_EQ(std::get<OpenAIClientError>(failed.error()), OpenAIClientError::http(500));
  auto wrapped = describer->describe(pngImage(), "p", {});
  EXPECT_FALSE(wrapped.has_value());  // the script is empty: 500 again
}

TEST(OrchestratorDescriber, PassesLifecycleToTheTransportAndSkipsWhenUnavailable) {
  auto transport = std::make_shared<test::FakeInferenceTransport>("mlx");
  transport->setAvailable(false);
  OrchestratorDescriber describer(transport, std::make_shared<DescribeAdapter>(), 64, "mlx");
  EXPECT_EQ(describer.label(), "mlx");
  EXPECT_FALSE(describer.isAvailable({}));
  // describeTurn() checks availability for itself: it answers with a typed skip, and the call log
  // below shows that infer was not reached.
  auto skipped = describer.describeTurn(pngImage(), "p", {});
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error(), InferenceFailure(InferenceError::skipped(InferenceSkipReason::unavailable())));
  const auto calls = transport->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "infer"), 0);

  transport->setAvailable(true);
  // The fake's reply passes through the real adapter, so the spaces are trimmed and 0.8 is added.
  transport->setReply(WireResponse{" desk ", std::nullopt});
  EXPECT_EQ(*describer.describe(pngImage(), "the prompt", {}), (WindowDescription{"desk", 0.8}));
  ASSERT_TRUE(transport->lastRequest().has_value());
  EXPECT_EQ(transport->lastRequest()->systemPrompt, "the prompt");
  EXPECT_EQ(transport->lastRequest()->maxTokens, 64);
  // Just the forwarding is checked: one sweep of the describer is one call on the transport.
  describer.idleSweep(ModelLifecyclePolicy{0, 30}, std::chrono::system_clock::now(), {});
  const auto after = transport->calls();
  EXPECT_EQ(std::count(after.begin(), after.end(), "idleSweep"), 1);
}

}  // namespace
}  // namespace orvane
