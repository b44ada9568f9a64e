/*
 * Covers the conversion and file code around the transport: tool specs and generation events
 * turned into wire form, key/value state stored in safetensors files, tool calls recovered from
 * generated text, and the choice of a GGUF source and its files. Many tests are tables of input
 * and expected result run by one loop, with the row's name in the failure message. No model is
 * needed: event streams are scripted and files live in a scratch folder.
 */
#include "OrvaneMLX/MLXToolBridge.h"

#include <gtest/gtest.h>

#include "OrvaneMLX/GGUFSources.h"
#include "OrvaneMLX/KVStateFile.h"
#include "OrvaneMLX/ToolCallParser.h"
#include "OrvaneKit/Support/JSONCodable.h"
#include "tests/OrvaneKit/Diagnostics/DiagnosticsTestSupport.h"
#include "tests/support/FakeVLMRuntime.h"

namespace orvane {
namespace {

using nlohmann::json;

// Replays a fixed list of events and errors, one per call, and then reports the end of the stream
// with an empty optional, however often it is asked. The stop token is ignored.
class ScriptedStream : public VLMGenerationStream {
public:
  explicit ScriptedStream(std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>> events)
      : events_(std::move(events)) {}
  std::expected<std::optional<VLMGenerationEvent>, LocalRuntimeError> next(std::stop_token) override {
    if (index_ >= events_.size()) return std::optional<VLMGenerationEvent>();
    // The index moves on before the error check, so an error is delivered once and a further call
    // would get the entry after it.
    auto event = events_[index_++];
    if (!event) return std::unexpected(event.error());
    return std::optional<VLMGenerationEvent>(*event);
  }

private:
  std::vector<std::expected<VLMGenerationEvent, LocalRuntimeError>> events_;
  std::size_t index_ = 0;
};

// Five texts go in and two specs come out: the array, the broken text and the bare string are
// dropped without an error, and the two objects keep their order.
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
  // A parameter whose value is null must survive as a key. The check also has to come before the
  // lookup, because indexing a const json object with an absent key is undefined.
  ASSERT_TRUE(parameters.contains("x"));
  EXPECT_TRUE(parameters["x"].is_null());
  // The kind of number is kept as well as its value: 3 stays an integer and 1.5 a float.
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
  // "Hel", "lo" and "" join to "Hello", and the completion info adds nothing to the text. In the
  // interleaved row " a " and "b" become " a b", so spaces are kept as they came while the calls
  // are gathered separately in their own order. Without calls the list is absent, not empty, and a
  // stream with no events is still a success.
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

// Text received before the error is not handed back: the result holds the error alone.
TEST(MLXToolBridge, AFailingStreamFailsCollect) {
  ScriptedStream stream({VLMGenerationEvent{std::string("partial")}, std::unexpected(LocalRuntimeError{"gone"})});
  auto response = MLXToolBridge::collect(stream);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), LocalRuntimeError{"gone"});
}

TEST(MLXToolBridge, ArgumentsAreCompactWithSortedKeysAtEveryLevel) {
  // Keys arrive as b before a and y before x. Sorting reaches the object inside the array too, but
  // the array's own elements keep their places, since their order carries meaning.
  const json arguments = json::parse(R"({"b":{"y":1,"x":2},"a":{"y":[1,{"z":0,"c":null}],"x":"é"}})");
  EXPECT_EQ(MLXToolBridge::wireCall({"f", arguments}).argumentsJSON,
            R"({"a":{"x":"é","y":[1,{"c":null,"z":0}]},"b":{"x":2,"y":1}})");
  // Text that is not UTF-8 cannot be written: the arguments become "{}".
  EXPECT_EQ(MLXToolBridge::wireCall({"f", {{"bad", std::string("\xff\xfe")}}}).argumentsJSON, "{}");
  EXPECT_EQ(MLXToolBridge::wireCall({"name kept", json::object()}).name, "name kept");
}

TEST(KVStateFile, RoundTripsAndRefusesDamage) {
  test::ScratchFolder scratch;
  const auto path = scratch / "state.safetensors";
  // The values 0 and 255 show that the data is treated as raw bytes, with no terminator or text
  // conversion.
  const VLMKVState state{{1, 2, 3, 0, 255}, {{"orvane.model", "org/model"}, {"tokens", "1,2"}}};
  ASSERT_TRUE(KVStateFile::write(path, state));
  EXPECT_EQ(test::permissionBits(path), 0600u);
  auto read = KVStateFile::read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, state);
  // The header is what other safetensors readers expect.
  const auto bytes = test::readBytes(path);
  std::uint64_t headerSize = 0;
  // The file opens with the header's length as eight little-endian bytes, so byte i is worth 256
  // to the power i: 0x2c followed by 0x01 gives 44 + 256 = 300. The cast comes before the shift
  // because an int is too narrow for shifts of 32 bits and more.
  for (int i = 0; i < 8; ++i) headerSize |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  const auto header = json::parse(std::string(bytes.begin() + 8, bytes.begin() + 8 + headerSize));
  EXPECT_EQ(header["kv"]["dtype"], "U8");
  EXPECT_EQ(header["kv"]["shape"], json({5}));
  EXPECT_EQ(header["__metadata__"]["tokens"], "1,2");

  // Created exclusively: an existing file is not overwritten.
  EXPECT_FALSE(KVStateFile::write(path, state));

  const auto truncated = scratch / "cut.safetensors";
  // The header still promises five data bytes, but only three are left.
  test::writeText(truncated, std::string(bytes.begin(), bytes.end() - 2));
  EXPECT_FALSE(KVStateFile::read(truncated));
  const auto garbage = scratch / "garbage.safetensors";
  // The first eight characters are read as a header length, which comes out far larger than the
  // file.
  test::writeText(garbage, "garbage that is long enough");
  EXPECT_FALSE(KVStateFile::read(garbage));
  const auto link = scratch / "link.safetensors";
  // The link leads to a well-formed file, so a refusal can only be about the link.
  std::filesystem::create_symlink(path, link);
  EXPECT_FALSE(KVStateFile::read(link));
  // The link's name is already taken, so exclusive creation fails here as well and the state
  // behind it is left as it was.
  EXPECT_FALSE(KVStateFile::write(link, state));
  EXPECT_FALSE(KVStateFile::read(scratch / "missing.safetensors"));
}

// Each refusal says which of three things went wrong: the file could not be
// opened, it is not a plain file of this user, or it is not one "kv" tensor
// of bytes covering the data.
TEST(KVStateFile, RefusalsSayWhetherTheFileIsMissingForeignOrDamaged) {
  test::ScratchFolder scratch;
  const auto written = scratch / "state.safetensors";
  ASSERT_TRUE(KVStateFile::write(written, VLMKVState{{1, 2, 3, 4}, {{"tokens", "1"}}}));
  std::filesystem::create_symlink(written, scratch / "link.safetensors");
  std::filesystem::create_directory(scratch / "folder.safetensors");
  // Builds a file by hand: eight little-endian length bytes, the header text, then `dataBytes`
  // bytes of 0x2a, which read back as 42.
  auto file = [](const json& header, std::size_t dataBytes) {
    const std::string text = header.dump();
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(std::uint64_t(text.size()) >> (8 * i)));
    return bytes + text + std::string(dataBytes, '\x2a');
  };
  // The shape follows from the offsets, so the two always agree and a damaged case differs from
  // the good one in the single point its row names.
  auto kv = [](const char* dtype, std::uint64_t begin, std::uint64_t end) {
    return json{{"dtype", dtype}, {"shape", {end - begin}}, {"data_offsets", {begin, end}}};
  };
  // `after` has a default, so rows whose message ends with the path can leave it out.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: made above, or absent
    std::string error;                 // before the path; empty: read
    std::string after = "";            // after the path
  };
  // The link fails while being opened, whereas the folder opens and is then turned away for its
  // type. Four bytes cannot hold the eight-byte length. In the offset rows, a start at 1 leaves
  // byte 0 uncovered, five data bytes leave one over after an end at 4, and three data bytes fall
  // short of that end.
  const Case cases[] = {
      {"missing", std::nullopt, "cannot open KV cache file ", ": No such file or directory"},
      {"link", std::nullopt, "cannot open KV cache file ", ": Too many levels of symbolic links"},
      {"folder", std::nullopt, "not a KV cache file of this user: "},
      {"short", std::string("1234"), "damaged KV cache file "},
      {"no kv", file({{"state", kv("U8", 0, 4)}}, 4), "damaged KV cache file "},
      {"floats", file({{"kv", kv("F32", 0, 4)}}, 4), "damaged KV cache file "},
      {"after the start", file({{"kv", kv("U8", 1, 4)}}, 4), "damaged KV cache file "},
      {"bytes after it", file({{"kv", kv("U8", 0, 4)}}, 5), "damaged KV cache file "},
      {"past the end", file({{"kv", kv("U8", 0, 4)}}, 3), "damaged KV cache file "},
      {"metadata a number", file({{"__metadata__", {{"tokens", 1}}}, {"kv", kv("U8", 0, 4)}}, 4),
       "damaged KV cache file "},
      {"well formed", file({{"__metadata__", {{"tokens", "1"}}}, {"kv", kv("U8", 0, 4)}}, 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path comes from the row's name, which is why the link and the folder made above are
    // called that; "missing" has nothing under its name.
    const auto path = scratch / (std::string(c.name) + ".safetensors");
    if (c.bytes) test::writeText(path, *c.bytes);
    auto read = KVStateFile::read(path);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, (VLMKVState{{42, 42, 42, 42}, {{"tokens", "1"}}}));
      continue;
    }
    ASSERT_FALSE(read);
    // The whole message is compared, so the path has to appear in it exactly once and in this
    // place.
    EXPECT_EQ(read.error().message, c.error + path.string() + c.after);
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(ToolCallParser, FindsTheCallsOfEachTemplateForm) {
  using nlohmann::json;
  // `text` is what remains for the reader once the recognised calls have been cut out of
  // `generated`.
  struct Row {
    const char* name;
    std::string generated;
    std::string text;
    std::vector<VLMToolCall> calls;
  };
  // Cutting a call out leaves the spaces on both sides, hence the two in "Sure.  done". Arguments
  // given as a string are parsed as JSON once more, absent ones become an empty object, and
  // "parameters" is accepted in their place. A missing end tag does not matter if the JSON is
  // complete. In the pythonic form None becomes null and True becomes true. A call that cannot be
  // parsed stays in the text together with its markers.
  const std::vector<Row> rows = {
      {"plain text", "Just words.", "Just words.", {}},
      {"hermes", "<tool_call>\n{\"name\": \"left_click\", \"arguments\": {\"coordinate\": [7, 8]}}\n</tool_call>",
       "",
       {{"left_click", {{"coordinate", {7, 8}}}}}},
      {"hermes around text", "Sure. <tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call> done",
       "Sure.  done",
       {{"a", json::object()}}},
      {"hermes arguments as a string", "<tool_call>{\"name\":\"a\",\"arguments\":\"{\\\"x\\\":1}\"}</tool_call>", "",
       {{"a", {{"x", 1}}}}},
      {"two hermes calls", "<tool_call>{\"name\":\"a\"}</tool_call><tool_call>{\"name\":\"b\",\"parameters\":{\"k\":true}}</tool_call>",
       "",
       {{"a", json::object()}, {"b", {{"k", true}}}}},
      {"hermes cut off by the token limit", "<tool_call>{\"name\":\"a\",\"arguments\":{}}", "", {{"a", json::object()}}},
      {"broken hermes stays text", "<tool_call>{not json}</tool_call>", "<tool_call>{not json}</tool_call>", {}},
      {"lfm pythonic",
       "<|tool_call_start|>[left_click(coordinate=[512, 300]), type_text(text='hi \\'you\\'', enter=True)]<|tool_call_end|>",
       "",
       {{"left_click", {{"coordinate", {512, 300}}}}, {"type_text", {{"text", "hi 'you'"}, {"enter", true}}}}},
      {"lfm with None and dict", "<|tool_call_start|>[f(a=None, b={'x': 1.5}, c=-2)]<|tool_call_end|>Done.", "Done.",
       {{"f", {{"a", nullptr}, {"b", {{"x", 1.5}}}, {"c", -2}}}}},
      {"broken lfm stays text", "<|tool_call_start|>[f(a=]<|tool_call_end|>", "<|tool_call_start|>[f(a=]<|tool_call_end|>", {}},
  };
  for (const Row& row : rows) {
    const auto result = ToolCallParser::parse(row.generated);
    EXPECT_EQ(result.text, row.text) << row.name;
    EXPECT_EQ(result.calls, row.calls) << row.name;
  }
  // Takes one bare call, without the markers and the list brackets, and accepts double quotes as
  // well as single ones. Text that is not a call gives an empty result.
  EXPECT_EQ(ToolCallParser::parsePythonCall("scroll(direction=\"down\", amount=3)"),
            (VLMToolCall{"scroll", {{"direction", "down"}, {"amount", 3}}}));
  EXPECT_FALSE(ToolCallParser::parsePythonCall("not a call"));
}

TEST(ToolCallParser, NestingPastTheLimitStaysTextInsteadOfEndingTheStack) {
  // Tens of thousands of levels once ended the process in a recursive copy
  // (hermes) or in the reader's own recursion (pythonic).
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string deepJSON = repeat("[", 100'000) + repeat("]", 100'000);
  // The cases reach the depth check by different ways: arguments as an object, arguments as a
  // string that is parsed again, brackets that are never closed, and nested dicts that are. The
  // last has 512 lists inside the arguments object, 513 levels in all.
  const std::vector<std::string> refused = {
      "<tool_call>{\"name\":\"a\",\"arguments\":{\"x\":" + deepJSON + "}}</tool_call>",
      "<tool_call>{\"name\":\"a\",\"arguments\":\"{\\\"x\\\":" + deepJSON + "}\"}</tool_call>",
      "<|tool_call_start|>[f(a=" + repeat("[", 30'000) + ")]<|tool_call_end|>",
      "<|tool_call_start|>[f(a=" + repeat("{'k': ", 30'000) + "1" + repeat("}", 30'000) + ")]<|tool_call_end|>",
      // One level past the limit (the arguments object counts as one).
      "<|tool_call_start|>[f(a=" + repeat("[", 512) + repeat("]", 512) + ")]<|tool_call_end|>",
  };
  for (const auto& generated : refused) {
    const auto result = ToolCallParser::parse(generated);
    EXPECT_TRUE(result.calls.empty()) << generated.substr(0, 60);
    // The refused call comes back whole, markers included, so nothing the model wrote is lost.
    // Failure messages are cut to 60 characters because the inputs run to many thousands.
    EXPECT_EQ(result.text, generated) << generated.substr(0, 60);
  }
  EXPECT_FALSE(ToolCallParser::parsePythonCall("f(a=" + repeat("(", 30'000) + ")"));

  // At the limit the call still parses.
  const auto atLimit = ToolCallParser::parse("<|tool_call_start|>[f(a=" + repeat("[", 511) + repeat("]", 511) +
                                             ")]<|tool_call_end|>");
  ASSERT_EQ(atLimit.calls.size(), 1u);
  // 511 lists and the arguments object make 512 levels, the deepest that is still accepted.
  EXPECT_FALSE(JSONCodable::valueExceedsMaximumDepth(atLimit.calls[0].arguments));
  // Here the object that holds the name and the arguments adds a level too: 510 lists and two
  // objects again make 512.
  const auto hermesAtLimit = ToolCallParser::parse("<tool_call>{\"name\":\"a\",\"arguments\":{\"x\":" +
                                                   repeat("[", 510) + repeat("]", 510) + "}}</tool_call>");
  EXPECT_EQ(hermesAtLimit.calls.size(), 1u);
}

TEST(GGUFSources, MapsCatalogueIDsAndChoosesFiles) {
  EXPECT_EQ(GGUFSources::source("mlx-community/LFM2-VL-450M-8bit"), "LiquidAI/LFM2-VL-450M-GGUF");
  EXPECT_EQ(GGUFSources::source("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit"), "Qwen/Qwen3-VL-4B-Instruct-GGUF");
  // An ID that already names a GGUF repository stands for itself, while one with no known
  // counterpart gives an error that carries the ID.
  EXPECT_EQ(GGUFSources::source("someone/own-gguf"), "someone/own-gguf");
  EXPECT_EQ(GGUFSources::source("mlx-community/gemma-4-12B-4bit").error().message,
            "no GGUF build of mlx-community/gemma-4-12B-4bit is known on Linux");
  const auto unavailable = GGUFSources::unavailableCatalogueIDs();
  // `find` returning the end means absent, so the first check wants the ID in the list and the
  // second wants it left out.
  EXPECT_NE(std::find(unavailable.begin(), unavailable.end(), "Hcompany/Holo-3.1-4B"), unavailable.end());
  EXPECT_EQ(std::find(unavailable.begin(), unavailable.end(), "mlx-community/LFM2-VL-450M-8bit"), unavailable.end());

  const std::vector<std::string> listing = {"README.md",          "LFM2-VL-450M-F16.gguf", "LFM2-VL-450M-Q8_0.gguf",
                                            "LFM2-VL-450M-Q4_K_M.gguf", "mmproj-LFM2-VL-450M-Q8_0.gguf",
                                            "mmproj-LFM2-VL-450M-F16.gguf"};
  // The two files are ranked differently: Q4_K_M wins for the model although F16 and Q8_0 are
  // listed earlier, and F16 wins for the mmproj file although Q8_0 comes first.
  EXPECT_EQ(GGUFSources::choose("x/y", listing),
            (GGUFSources::Choice{"LFM2-VL-450M-Q4_K_M.gguf", "mmproj-LFM2-VL-450M-F16.gguf"}));
  // Without Q4_K_M the model falls back to Q8_0 ahead of F16, and a Q8_0 mmproj file is taken when
  // there is no other.
  EXPECT_EQ(GGUFSources::choose("x/y", {"m-Q8_0.gguf", "m-F16.gguf", "mmproj-Q8_0.gguf"}),
            (GGUFSources::Choice{"m-Q8_0.gguf", "mmproj-Q8_0.gguf"}));
  // Both halves are required: a model without an mmproj file is refused, and so is the reverse
  // below.
  EXPECT_EQ(GGUFSources::choose("x/y", {"model.gguf"}).error().message, "no GGUF build of x/y is known on Linux");
  EXPECT_FALSE(GGUFSources::choose("x/y", {"mmproj.gguf"}));
}

}  // namespace
}  // namespace orvane
