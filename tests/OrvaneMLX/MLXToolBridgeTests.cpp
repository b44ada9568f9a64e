#include "OrvaneMLX/MLXToolBridge.h"

#include <gtest/gtest.h>

#include "OrvaneMLX/SafetensorsFile.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/support/FakeVLMRuntime.h"

namespace orvane {
namespace {

using nlohmann::json;

class ScriptedStream : public VLMGenerationStream {
public:
  explicit ScriptedStream(std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>> events)
      : events_(std::move(events)) {}
  std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> next(std::stop_token) override {
    if (index_ >= events_.size()) return std::optional<VLMGenerationEvent>();
    auto event = events_[index_++];
    if (!event) return std::unexpected(event.error());
    return std::optional<VLMGenerationEvent>(*event);
  }

private:
  std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>> events_;
  std::size_t index_ = 0;
};

TEST(MLXToolBridge, ToolSpecsKeepObjectsInOrderAndDropTheRest) {
  EXPECT_TRUE(MLXToolBridge::toolSpecs({}).empty());
  const auto tools = MLXToolBridge::toolSpecs({{R"({"name":"a"})"},
                                               {"[1,2]"},
                                               {"not json"},
                                               {"\"text\""},
                                               {R"({"function":{"parameters":{"x":null,"n":3,"d":1.5,"b":true}}})"}});
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0], json({{"name", "a"}}));
  const auto& parameters = tools[1]["function"]["parameters"];
  ASSERT_TRUE(parameters.contains("x"));
  EXPECT_TRUE(parameters["x"].is_null());
  EXPECT_TRUE(parameters["n"].is_number_integer());
  EXPECT_TRUE(parameters["d"].is_number_float());
  EXPECT_TRUE(parameters["b"].is_boolean());
}

TEST(MLXToolBridge, CollectJoinsChunksAndKeepsCallsInOrder) {
  struct Row {
    const char* name;
    std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>> events;
    WireResponse expected;
  };
  const std::vector<Row> rows = {
      {"chunks",
       {VLMGenerationEvent{std::string("Hel")}, VLMGenerationEvent{std::string("lo")},
        VLMGenerationEvent{std::string("")}, VLMGenerationEvent{VLMCompletionInfo{3, 2, 0.1, 0.2}}},
       {"Hello", std::nullopt}},
      {"one call",
       {VLMGenerationEvent{VLMToolCall{"left_click", {{"coordinate", {7, 8}}}}}},
       {"", std::vector<WireToolCall>{{"left_click", R"({"coordinate":[7,8]})"}}}},
      {"interleaved",
       {VLMGenerationEvent{std::string(" a ")}, VLMGenerationEvent{VLMToolCall{"one", json::object()}},
        VLMGenerationEvent{std::string("b")}, VLMGenerationEvent{VLMToolCall{"two", {{"k", "v"}}}}},
       {" a b", std::vector<WireToolCall>{{"one", "{}"}, {"two", R"({"k":"v"})"}}}},
      {"nothing", {}, {"", std::nullopt}},
  };
  for (const Row& row : rows) {
    ScriptedStream stream(row.events);
    auto response = MLXToolBridge::collect(stream);
    ASSERT_TRUE(response) << row.name;
    EXPECT_EQ(*response, row.expected) << row.name;
  }
}

TEST(MLXToolBridge, AFailingStreamFailsCollect) {
  ScriptedStream stream({VLMGenerationEvent{std::string("partial")}, std::unexpected(LocalRuntimeError{"gone"})});
  auto response = MLXToolBridge::collect(stream);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), LocalRuntimeError{"gone"});
}

TEST(MLXToolBridge, ArgumentsAreCompactWithSortedKeysAtEveryLevel) {
  const json arguments = json::parse(R"({"b":{"y":1,"x":2},"a":{"y":[1,{"z":0,"c":null}],"x":"é"}})");
  EXPECT_EQ(MLXToolBridge::wireCall({"f", arguments}).argumentsJSON,
            R"({"a":{"x":"é","y":[1,{"c":null,"z":0}]},"b":{"x":2,"y":1}})");
  // Text that is not UTF-8 cannot be written: the arguments become "{}".
  EXPECT_EQ(MLXToolBridge::wireCall({"f", {{"bad", std::string("\xff\xfe")}}}).argumentsJSON, "{}");
  EXPECT_EQ(MLXToolBridge::wireCall({"name kept", json::object()}).name, "name kept");
}

TEST(SafetensorsFile, RoundTripsAndRefusesDamage) {
  test::ScratchFolder scratch;
  const auto path = scratch / "state.safetensors";
  const VLMKVState state{{1, 2, 3, 0, 255}, {{"orvane.model", "org/model"}, {"tokens", "1,2"}}};
  ASSERT_TRUE(SafetensorsFile::write(path, state));
  EXPECT_EQ(test::permissionBits(path), 0600u);
  auto read = SafetensorsFile::read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, state);
  // The header is what other safetensors readers expect.
  const auto bytes = test::readBytes(path);
  std::uint64_t headerSize = 0;
  for (int i = 0; i < 8; ++i) headerSize |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  const auto header = json::parse(std::string(bytes.begin() + 8, bytes.begin() + 8 + headerSize));
  EXPECT_EQ(header["kv"]["dtype"], "U8");
  EXPECT_EQ(header["kv"]["shape"], json({5}));
  EXPECT_EQ(header["__metadata__"]["tokens"], "1,2");

  // Created exclusively: an existing file is not overwritten.
  EXPECT_FALSE(SafetensorsFile::write(path, state));

  const auto truncated = scratch / "cut.safetensors";
  test::writeText(truncated, std::string(bytes.begin(), bytes.end() - 2));
  EXPECT_FALSE(SafetensorsFile::read(truncated));
  const auto garbage = scratch / "garbage.safetensors";
  test::writeText(garbage, "garbage that is long enough");
  EXPECT_FALSE(SafetensorsFile::read(garbage));
  const auto link = scratch / "link.safetensors";
  std::filesystem::create_symlink(path, link);
  EXPECT_FALSE(SafetensorsFile::read(link));
  EXPECT_FALSE(SafetensorsFile::write(link, state));
  EXPECT_FALSE(SafetensorsFile::read(scratch / "missing.safetensors"));
}

}  // namespace
}  // namespace orvane
