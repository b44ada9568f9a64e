/*
 * Runs the transport's diagnostic calls and the tool translation probe, and compares what they
 * print, measure and return with fixed expectations. The transport tests use the rig's fake
 * runtime, which keeps the messages, sessions and saves it was given, so they can check the order
 * of the conversation with the model. The probe tests collect output in a string stream and split
 * it into lines, which makes the number and order of lines part of the check. The last test looks
 * at exit codes of separate processes instead.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <sstream>

#include "OrvaneKit/Agent/AgentToolCatalog.h"
#include "OrvaneKit/Agent/ComputerUseToolDecoder.h"
#include "OrvaneMLX/ToolTranslateProbe.h"
#include "tests/OrvaneMLX/MLXTestRig.h"
#include "tests/support/ChildProcess.h"

namespace orvane {
namespace {

using test::FakeVLMRuntime;
using test::MLXRig;

// Returns the lines in the order they were sent. The outcome is handed over only when the caller
// passes a pointer, so a test that expects or tolerates failure must ask for it.
std::vector<std::string> verbose(MLXInferenceTransport& transport,
                                 std::expected<void, TransportError>* result = nullptr) {
  std::vector<std::string> lines;
  auto outcome = transport.prepareVerbose([&](const std::string& line) { lines.push_back(line); });
  if (result) *result = outcome;
  return lines;
}

TEST(MLXPrepareVerbose, ALoadedTransportSendsFiveLines) {
  MLXRig rig;
  rig.putOnDisk("org", "model", 100);
  // The sizes are chosen to add up: 100 + (1048576 - 100) = 1048576 bytes, shown as 1.0 MB. Both
  // repositories end in "model", the disk key, so both folders count for org/model.
  rig.putOnDisk("other", "model", 1024 * 1024 - 100);
  auto transport = rig.make();
  // Loading first leads to the short report, whose fifth line says there is nothing to do.
  ASSERT_TRUE(transport->prepare({}));
  const auto lines = verbose(*transport);
  const std::vector<std::string> expected = {
      "repoID=org/model",
      "diskKey=model  onDisk=1.0 MB (1048576 bytes)",
      "cacheDir=" + rig.models().string(),
      "matchingDirs=2: [\"models--org--model\", \"models--other--model\"]",
      "container already loaded in THIS process — nothing to do",
  };
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], expected[0]);
  EXPECT_EQ(lines[1], expected[1]);
  EXPECT_EQ(lines[2], expected[2]);
  // The locator lists shallower folders first, each level in listing order.
  EXPECT_TRUE(lines[3] == expected[3] ||
              lines[3] == "matchingDirs=2: [\"models--other--model\", \"models--org--model\"]")
      << lines[3];
  EXPECT_EQ(lines[4], expected[4]);
}

TEST(MLXPrepareVerbose, AnUnloadedTransportReportsTheLoad) {
  MLXRig rig;
  auto transport = rig.make();
  rig.runtime->setProgress({{0.5, 1, 2}, {1.0, 2, 2}});
  std::expected<void, TransportError> result;
  const auto lines = verbose(*transport, &result);
  ASSERT_TRUE(result);
  // Four lines describe the disk and one announces the load. Two progress reports and the closing
  // line make eight.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "matchingDirs=0: []");
  EXPECT_EQ(lines[4].rfind("→ ", 0), 0u);
  EXPECT_NE(lines[4].find("org/model"), std::string::npos);
  EXPECT_EQ(lines[5], "  progress 50% (1/2 units)");
  EXPECT_EQ(lines[6], "  progress 100% (2/2 units)");
  // The elapsed time varies from run to run, so only its form is checked: digits, a point, one
  // decimal and "s".
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("✓ .* [0-9]+\\.[0-9]s"))) << lines[7];
  EXPECT_TRUE(transport->isLoaded());
  EXPECT_EQ(transport->lastUsed(), rig.now);

  MLXRig failing;
  auto broken = failing.make();
  // With no progress reports and a failed load, just the five opening lines remain. The error
  // travels in the result.
  failing.runtime->setProgress({});
  failing.runtime->failNextLoads({"no network"});
  const auto failedLines = verbose(*broken, &result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TransportError(LocalRuntimeError{"no network"}));
  EXPECT_EQ(failedLines.size(), 5u);  // nothing is sent for the error
}

class MLXKVMatrix : public ::testing::Test {
protected:
  std::vector<std::vector<std::uint8_t>> images(int count) const {
    std::vector<std::vector<std::uint8_t>> out;
    // The changing argument gives each picture its own content: 0, 40 and 80 for three images. The
    // cast would wrap from the eighth on, where 280 becomes 24.
    for (int i = 0; i < count; ++i) out.push_back(rig.png(16, 16, static_cast<std::uint8_t>(40 * i)));
    return out;
  }
  MLXRig rig;
};

TEST_F(MLXKVMatrix, RunsEveryTurnAndDescribeRun) {
  auto transport = rig.make();
  auto result = transport->runKVMatrix(images(3), {"first", "second"}, "Describe.", 2, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->agentOff.size(), 3u);
  EXPECT_EQ(result->agentOn.size(), 3u);
  EXPECT_EQ(result->describeOff.size(), 2u);
  EXPECT_EQ(result->describeCached.size(), 2u);
  for (double ms : result->agentOff) EXPECT_LT(ms, 60000);

  std::vector<std::string> texts;
  for (const auto& message : rig.runtime->messages()) texts.push_back(message.text);
  // Two prompts serve three images, so the third turn starts again at "first". Without reuse, each
  // turn sends all the prompts so far, joined by blank lines; the kept session gets only the new
  // one.
  const std::vector<std::string> expected = {
      "first",                                         // warm-up
      "first", "first\n\nsecond", "first\n\nsecond\n\nfirst",  // without reuse
      "first", "second", "first",                      // one kept session
      "Describe.",                                     // the cache file
      "Describe.", "",                                 // describe run 1
      "Describe.", "",                                 // describe run 2
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(rig.runtime->sessions()[2].settings.parameters.maxTokens, 1);
  // The number counts replies within one conversation. This turn is the seventh message overall
  // but the third in the kept session. The cached sample is second because the saved exchange came
  // before it.
  EXPECT_EQ(result->warmOnSample, "reply#3");
  EXPECT_EQ(result->warmCachedSample, "reply#2");
  EXPECT_FALSE(std::filesystem::exists(rig.tmp() / MLXInferenceTransport::benchmarkCacheFileName));
}

TEST_F(MLXKVMatrix, ZeroCountsStillRunOnceAndSamplesAreCharacters) {
  auto transport = rig.make();
  std::string long_;
  // Each of these characters takes two bytes in UTF-8, so a limit counted in bytes would give a
  // sample of a different size from one counted in characters.
  for (int i = 0; i < 100; ++i) long_ += "é";
  rig.runtime->setReply([&](const FakeVLMRuntime::Message&) { return std::expected<std::string, LocalRuntimeError>(long_); });
  // Run counts of zero are raised to one, and an empty prompt list falls back to "Continue.".
  auto result = transport->runKVMatrix(images(1), {}, "Describe.", 0, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->agentOff.size(), 1u);
  EXPECT_EQ(result->describeOff.size(), 1u);
  EXPECT_EQ(result->describeCached.size(), 1u);
  EXPECT_EQ(rig.runtime->messages()[0].text, "Continue.");
  EXPECT_EQ(result->warmOnSample.size(), 160u);  // 80 characters of two bytes
  EXPECT_EQ(result->warmCachedSample, result->warmOnSample);
}

TEST_F(MLXKVMatrix, FailuresAndTheWarmUp) {
  auto transport = rig.make();
  auto bad = images(2);
  // The unreadable image comes last. That no message was sent shows that all images are checked
  // before the model is used, warm-up included.
  bad.push_back({1, 2, 3});
  auto refused = transport->runKVMatrix(bad, {"x"}, "Describe.", 1, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TransportError(MLXTransportError::unsupportedImage()));
  EXPECT_TRUE(rig.runtime->messages().empty());
  EXPECT_EQ(transport->runKVMatrix({}, {"x"}, "Describe.", 1, 1).error(),
            TransportError(MLXTransportError::unsupportedImage()));

  // The warm-up's error is ignored; a cached run's error ends the benchmark
  // and the file goes with it.
  int calls = 0;
  rig.runtime->setReply([&](const FakeVLMRuntime::Message& message) -> std::expected<std::string, LocalRuntimeError> {
    if (calls++ == 0) return std::unexpected(LocalRuntimeError{"warm-up failed"});
    // Only the cached describe runs send an empty text, so this fails them and lets the turns
    // before them through.
    if (message.text.empty()) return std::unexpected(LocalRuntimeError{"cached run failed"});
    return "ok";
  });
  auto failed = transport->runKVMatrix(images(1), {"x"}, "Describe.", 1, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TransportError(LocalRuntimeError{"cached run failed"}));
  // One save shows that the cache file had been written before the failure, which gives the check
  // below its meaning.
  EXPECT_EQ(rig.runtime->saves().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(rig.tmp() / MLXInferenceTransport::benchmarkCacheFileName));
}

TEST_F(MLXKVMatrix, TheBenchmarkFileReplacesWhatLiesUnderItsName) {
  auto transport = rig.make();
  const auto planted = rig.tmp() / MLXInferenceTransport::benchmarkCacheFileName;
  const auto target = rig.scratch / "precious.txt";
  test::writeText(target, "keep me");
  // Writing through this link would change the file it points to. The benchmark must replace the
  // link itself and leave the target as it was.
  std::filesystem::create_symlink(target, planted);
  ASSERT_TRUE(transport->runKVMatrix(images(1), {"x"}, "Describe.", 1, 1));
  EXPECT_EQ(test::readBytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  // exists() follows links and the target is still there, so false means that the link itself is
  // gone.
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// A final newline adds no empty line: "a\nb\n" gives two entries. Empty text gives none, so back()
// needs output to be there.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ToolTranslateProbe::Decoder realDecoder() {
  return [](const WireToolCall& call, const CoordinateMapping& mapping) {
    return ComputerUseToolDecoder::decode(call, mapping);
  };
}

TEST(ToolTranslateProbe, TheRealCatalogueRoundTrips) {
  std::ostringstream out;
  const auto issues = ToolTranslateProbe::check(AgentToolSpecs::all(), AgentToolSpecs::actionNames(), realDecoder(), out);
  EXPECT_TRUE(ToolTranslateProbe::report(issues, out));
  const auto lines = linesOf(out.str());
  // One heading, seven checks and the verdict that report() adds to the same stream make nine
  // lines.
  ASSERT_EQ(lines.size(), 9u) << out.str();
  EXPECT_EQ(lines[0].rfind("== ", 0), 0u);
  EXPECT_EQ(lines[1], "  ✓ all 27 tools decode to the runtime's tool-spec form");
  EXPECT_EQ(lines[2], "  ✓ every action name present + well-formed (27/27)");
  EXPECT_EQ(lines[3], "  ✓ left_click → .click(10,20)");
  EXPECT_EQ(lines[4], "  ✓ left_click_drag → .drag(1,2 → 3,4)");
  EXPECT_EQ(lines[5], "  ✓ scroll → .scroll(down, 3)");
  EXPECT_EQ(lines[6], "  ✓ type → .typeText");
  EXPECT_EQ(lines[7], "  ✓ arguments serialize as plain JSON: {\"coordinate\":[7,8]}");
  EXPECT_EQ(lines[8], "PASS — tool translation round-trips end-to-end");
}

TEST(ToolTranslateProbe, ABrokenCatalogueOrDecoderIsReported) {
  auto catalogue = AgentToolSpecs::all();
  auto first = nlohmann::json::parse(catalogue[0].json);
  // One missing field fails two checks: the shape of the function object, and the count of
  // well-formed tools, which drops to 26 of 27.
  first["function"].erase("parameters");
  catalogue[0].json = first.dump();
  std::ostringstream out;
  auto issues = ToolTranslateProbe::check(catalogue, AgentToolSpecs::actionNames(), realDecoder(), out);
  EXPECT_FALSE(ToolTranslateProbe::report(issues, out));
  EXPECT_EQ(linesOf(out.str()).back(),
            "FAIL — 2 issue(s): spec.function shape, every action name present + well-formed (26/27)");

  std::ostringstream second;
  // Only scroll fails, and the real decoder handles the rest. The later checks must still run, so
  // the "type" line is expected after the failed one. Without report() there is no verdict, which
  // leaves eight lines.
  const auto failingScroll = [](const WireToolCall& call, const CoordinateMapping& mapping)
      -> std::expected<AgentAction, PlanningError> {
    if (call.name == "scroll") return std::unexpected(PlanningError::malformedToolOutput("no"));
    return ComputerUseToolDecoder::decode(call, mapping);
  };
  issues = ToolTranslateProbe::check(AgentToolSpecs::all(), AgentToolSpecs::actionNames(), failingScroll, second);
  const auto lines = linesOf(second.str());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], "  ✗ scroll → .scroll(down, 3)");
  EXPECT_EQ(lines[6], "  ✓ type → .typeText");
  EXPECT_EQ(issues, std::vector<std::string>{"scroll → .scroll(down, 3)"});
}

TEST(ToolTranslateProbe, TheVerdictEndsTheProcessOnFail) {
  // finish() ends the process, so gtest runs it in a child and looks at the exit code there.
  EXPECT_EXIT(ToolTranslateProbe::finish({"spec.type"}, std::cout), ::testing::ExitedWithCode(1), "");
  auto probe = test::ChildProcess::start({ORVANE_TOOL_PROBE_PATH});
  ASSERT_TRUE(probe);
  const auto status = probe->waitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  // The status is in the form wait() gives. WEXITSTATUS means something only after a normal exit,
  // so that is checked first.
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace orvane
