/*
 * Pins what the transport and adapter base classes do by default, using two small subclasses that
 * override only the required methods. The transport test calls through a base reference, so
 * lifecycle and conversation calls land in the default bodies. EchoTransport counts the turns that
 * reach it, which shows which defaults end up in infer and which do not.
 */
#include <gtest/gtest.h>

#include "OrvaneKit/Inference/InferenceTransport.h"
#include "OrvaneKit/Inference/ModelAdapter.h"

namespace orvane {
namespace {

// Provides only what a transport must: a label and stand-alone turns.
class EchoTransport final : public InferenceTransport {
public:
  std::string label() const override { return "echo"; }
  std::expected<WireResponse, TransportError> infer(const WireRequest& request, std::stop_token) override {
    ++calls;
    return WireResponse{request.systemPrompt + "|" + request.userText, std::nullopt};
  }
  int calls = 0;
};

// Provides only the required adapter methods.
class PlainAdapter final : public ModelAdapter {
public:
  static const ModelAdapterSpec& staticSpec() {
    // The function-local static gives every PlainAdapter the same spec object, which the address
    // comparison in the last test relies on.
    static const ModelAdapterSpec spec{"test.plain", "Plain", ModelModality::vision, CapabilitySet::describe, false,
                                       false};
    return spec;
  }
  const ModelAdapterSpec& spec() const override { return staticSpec(); }
  std::expected<WireRequest, AdapterFailure> assemblePrompt(const InferenceObservation&,
                                                            const ResolvedSettings&) const override {
    return std::unexpected(AdapterError::wrongObservation);
  }
  std::expected<ModelOutput, AdapterFailure> parse(const WireResponse& response, const ParseContext&) const override {
    return ModelOutput::text(WindowDescription{response.rawText, 1});
  }
};

TEST(InferenceTransportTest, DefaultsServeATransportWithoutLifecycleOrConversations) {
  EchoTransport transport;
  // Overriding one infer hides the base overload that takes a token, so the conversation turn
  // below has to go through the base reference.
  InferenceTransport& base = transport;
  EXPECT_TRUE(base.prepare({}));
  EXPECT_TRUE(base.isAvailable({}));
  EXPECT_EQ(base.openConversation(128, {}), std::nullopt);
  base.idleSweep(ModelLifecyclePolicy{}, std::chrono::system_clock::now());
  base.closeConversation(ConversationToken{"t"});
  EXPECT_EQ(transport.calls, 0);

  const WireRequest request{"sys", "hello", std::nullopt, 16, std::nullopt, std::nullopt};
  const auto alone = base.infer(request, {});
  const auto inConversation = base.infer(request, ConversationToken{"any"}, {});
  ASSERT_TRUE(alone.has_value());
  // Without an override for conversations, the turn with a token falls back to the stand-alone
  // infer, so both replies match and the count reaches 2.
  EXPECT_EQ(alone, inConversation);
  EXPECT_EQ(alone->rawText, "sys|hello");
  EXPECT_EQ(transport.calls, 2);
}

TEST(InferenceTransportTest, NoInferenceTransportYieldsNothingForAnyID) {
  for (const char* id : {"vlm.mlx", "planner.mlx:org/model", ""}) {
    EXPECT_EQ(noInferenceTransport()(id), nullptr) << id;
  }
}

TEST(ModelAdapterTest, DefaultsKeepTheStateAndReportTheSpecCapabilities) {
  const PlainAdapter adapter;
  const PlainAdapter other;
  const TurnState previous{{"one", "two"}};
  // The new output is ignored: the history stays "one", "two" and no entry for "x" is added.
  EXPECT_EQ(adapter.threadState(previous, ModelOutput::text(WindowDescription{"x", 0})), previous);
  EXPECT_EQ(adapter.threadState(TurnState::empty(), ModelOutput::actions({})), TurnState::empty());
  EXPECT_EQ(adapter.capabilities(), adapter.spec().capabilities);
  EXPECT_EQ(&adapter.spec(), &other.spec());
}

}  // namespace
}  // namespace orvane
