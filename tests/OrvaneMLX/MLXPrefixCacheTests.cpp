/*
 * Runs whole turns through an MLX transport over a fake runtime and checks when the prefix state
 * on disk is built, read, replaced or done without. The fixture keeps the system prompt fixed and
 * lets the user text decide the file name, so a test can compare the runtime's record of saves
 * with what lies in the rig's temporary folder. The last two tests make their own rig, one with
 * caching switched off and one with no temporary folder to cache in.
 */
#include <gtest/gtest.h>

#include <future>

#include "tests/OrvaneMLX/MLXTestRig.h"

namespace orvane {
namespace {

using test::MLXRig;
using test::writeText;

class MLXPrefixCache : public ::testing::Test {
protected:
  void SetUp() override {
    rig.putOnDisk();
    transport = rig.make("org/model", true);
  }
  // The image shade varies between turns but has no part in the file name, so turns that differ in
  // the picture alone are expected to share one file.
  std::expected<WireResponse, TransportError> turn(const std::string& user, std::uint8_t shade = 100) {
    WireRequest request = rig.request("Describe the window.", user);
    request.image = rig.png(32, 32, shade);
    return transport->infer(request, {});
  }
  // The name is derived from the model ID, a 0x01 byte, the system prompt, a blank line and the
  // user text. The literal is split after \x01 because a hex escape swallows the hex digits that
  // follow it, and the "De" of "Describe" would count as such.
  std::filesystem::path fileFor(const std::string& user) const {
    return rig.tmp() / MLXInferenceTransport::prefixFileName("org/model\x01" "Describe the window.\n\n" + user);
  }

  // Declared before the transport so that it is destroyed after it: the transport uses the rig's
  // recorder, trace descriptor and clock without owning them.
  MLXRig rig;
  std::unique_ptr<MLXInferenceTransport> transport;
};

TEST_F(MLXPrefixCache, IsBuiltOnceAndReadByLaterTurns) {
  ASSERT_TRUE(turn("Title?", 10));
  ASSERT_TRUE(turn("Title?", 20));
  EXPECT_EQ(rig.runtime->saves().size(), 1u);
  // Two turns give two reads and one save, so the turn that built the file is counted as a reader
  // too.
  EXPECT_EQ(rig.runtime->kvReads(), 2);
  EXPECT_EQ(rig.tmpFiles(), std::vector<std::filesystem::path>{fileFor("Title?")});
  EXPECT_EQ(transport->prefixCacheFile(), fileFor("Title?"));
  EXPECT_EQ(fileFor("Title?").filename().string().rfind("orvane-prefix-", 0), 0u);
  EXPECT_EQ(fileFor("Title?").extension(), ".safetensors");
  EXPECT_EQ(test::permissionBits(fileFor("Title?")), 0600u);
}

TEST_F(MLXPrefixCache, AnotherPromptGetsAnotherFileAndTheFirstStays) {
  ASSERT_TRUE(turn("Title?"));
  ASSERT_TRUE(turn("Colour?"));
  EXPECT_NE(fileFor("Title?"), fileFor("Colour?"));
  EXPECT_TRUE(std::filesystem::exists(fileFor("Title?")));
  EXPECT_TRUE(std::filesystem::exists(fileFor("Colour?")));
  EXPECT_EQ(transport->prefixCacheFile(), fileFor("Colour?"));
  // Going back rebuilds the first under the same name.
  ASSERT_TRUE(turn("Title?"));
  // Three turns, three saves: the first file still existed, but the transport had moved on to the
  // second prompt and does not pick an older file up again.
  EXPECT_EQ(rig.runtime->saves().size(), 3u);
  EXPECT_EQ(rig.runtime->saves()[2], fileFor("Title?"));
}

TEST_F(MLXPrefixCache, ADeletedFileIsRebuiltUnderTheSameName) {
  ASSERT_TRUE(turn("Title?"));
  std::filesystem::remove(fileFor("Title?"));
  ASSERT_TRUE(turn("Title?"));
  ASSERT_EQ(rig.runtime->saves().size(), 2u);
  EXPECT_EQ(rig.runtime->saves()[0], rig.runtime->saves()[1]);
  EXPECT_TRUE(std::filesystem::exists(fileFor("Title?")));
}

TEST_F(MLXPrefixCache, ADamagedFileIsRebuiltInTheSameTurn) {
  ASSERT_TRUE(turn("Title?"));
  writeText(fileFor("Title?"), "garbage");
  auto repaired = turn("Title?");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->rawText, "reply#2");
  EXPECT_EQ(rig.runtime->saves().size(), 2u);
  // The rebuilt file serves the next turn as usual.
  ASSERT_TRUE(turn("Title?"));
  EXPECT_EQ(rig.runtime->saves().size(), 2u);
}

TEST_F(MLXPrefixCache, ADamagedFileFailsTheTurnOnlyWhenTheRebuildFailsToo) {
  ASSERT_TRUE(turn("Title?"));
  writeText(fileFor("Title?"), "garbage");
  // Armed after the first turn, so the original build succeeds and the rebuild is what meets the
  // error.
  rig.runtime->failSaves(1);
  auto failed = turn("Title?");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TransportError(LocalRuntimeError{"disk full"}));
  // A failed turn must give its count back, since an idle model is not unloaded while a turn is in
  // flight.
  EXPECT_EQ(transport->inFlightTurns(), 0);
  // Nothing is cached about the failure: the next turn builds again.
  ASSERT_TRUE(turn("Title?"));
}

// This transport has built nothing yet, so a file already at the right name is no reason to read
// it; it has to be written first.
TEST_F(MLXPrefixCache, AFileLeftUnderTheNameIsReplacedNotRead) {
  std::filesystem::create_directories(rig.tmp());
  writeText(fileFor("Title?"), "planted by someone else");
  auto response = turn("Title?");
  ASSERT_TRUE(response);
  EXPECT_EQ(rig.runtime->saves().size(), 1u);
  const auto sessions = rig.runtime->sessions();
  ASSERT_TRUE(sessions.back().restoredHistory);
  // The history restored in the last session is the prefix text itself, which shows that the state
  // came from the new build.
  EXPECT_EQ(sessions.back().restoredHistory->front(), "Describe the window.\n\nTitle?");
}

TEST_F(MLXPrefixCache, ConcurrentTurnsBuildTheFileOnce) {
  rig.runtime->holdGenerations();
  auto a = std::async(std::launch::async, [&] { return turn("Title?", 1); });
  ASSERT_TRUE(rig.runtime->waitForGenerations(1));
  auto b = std::async(std::launch::async, [&] { return turn("Title?", 2); });
  // Both turns must be in flight before the release. Otherwise they could run one after the other
  // and the test would say nothing about overlap.
  ASSERT_TRUE(test::eventually([&] { return transport->inFlightTurns() == 2; }));
  rig.runtime->releaseGenerations();
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  EXPECT_EQ(rig.runtime->saves().size(), 1u);
}

TEST(MLXPrefixCacheOff, NoFileIsEverWritten) {
  MLXRig rig;
  // The explicit false given to the transport below outranks this setting.
  rig.environment.set("ORVANE_PREFIX_CACHE", "1");
  rig.putOnDisk();
  auto transport = rig.make("org/model", false);
  ASSERT_TRUE(transport->infer(rig.request("Describe.", "Title?"), {}));
  ASSERT_TRUE(transport->infer(rig.request("Describe.", "Title?"), {}));
  EXPECT_TRUE(rig.tmpFiles().empty());
  EXPECT_TRUE(rig.runtime->saves().empty());
}

TEST(MLXPrefixCacheOff, NoPrivateFolderFailsTheCachedTurn) {
  MLXRig rig;
  rig.putOnDisk();
  MLXTransportServices services;
  auto transport = rig.make("org/model", true);
  // A rig transport whose temporary folder is missing.
  services.runtime = rig.runtime;
  services.downloader = std::make_shared<test::UnusedDownloader>();
  services.tokenizerLoader = std::make_shared<test::UnusedTokenizerLoader>();
  services.codec = rig.codec;
  services.modelsDirectory = [root = rig.models()] { return root; };
  // An empty optional means that there is no temporary folder. With caching on, the turn then
  // fails with a local error and does not fall back to running uncached.
  services.temporaryDirectory = [] { return std::optional<std::filesystem::path>(); };
  services.expectedBytes = 0;
  MLXInferenceTransport bare("org/model", "mlx", true, services);
  auto result = bare.infer(rig.request("Describe.", "Title?"), {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<LocalRuntimeError>(result.error()));
}

}  // namespace
}  // namespace orvane
