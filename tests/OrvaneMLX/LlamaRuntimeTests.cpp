// The llama.cpp runtime with a real model: Gemma 3 270M (a base text model,
// so its answers mean nothing while the plumbing is real) and a tiny random
// vision projector made at build time.
#include "OrvaneMLX/LlamaRuntime.h"

#include <gtest/gtest.h>

#include "OrvaneMLX/KVStateFile.h"
#include "OrvaneMLX/MLXInferenceTransport.h"
#include "tests/OrvaneMLX/MLXTestRig.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::MLXRig;

// The build supplies this folder as a macro. The tests take a with-template and a no-template
// folder from it, and modelsRoot must hold both.
const fs::path modelsRoot = ORVANE_TEST_MODELS_DIR;

// Serves one local folder as if it were a downloaded hub snapshot.
class FolderDownloader final : public VLMDownloader {
public:
  explicit FolderDownloader(fs::path folder) : folder_(std::move(folder)) {}
  std::expected<std::vector<std::string>, LocalRuntimeError> listFiles(const std::string&,
                                                                       const std::optional<std::string>&,
                                                                       std::stop_token) override {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so sorting makes the listing the same on
    // every machine. Only the top level is listed, as bare file names.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::expected<fs::path, LocalRuntimeError> download(const std::string&, const std::string& target,
                                                      const std::optional<std::string>&,
                                                      const std::vector<std::string>& patterns, bool,
                                                      const VLMProgressHandler& progress, std::stop_token) override {
    // Nothing is copied: the call records what was asked for and hands back the folder itself. The
    // id and revision are ignored, so a test can use any repository name with any folder.
    this->patterns = patterns;
    this->target = target;
    // One report of finished work stands in for a whole transfer. The handler may be empty, and
    // the tests here pass nullptr, so it is checked before the call.
    if (progress) progress({1.0, 2, 2});
    return folder_;
  }
  // These hold the arguments of the latest download only; each call replaces them. They are public
  // so that a test can see which files the runtime chose.
  std::vector<std::string> patterns;
  std::string target;

private:
  fs::path folder_;
};

VLMModelConfiguration configuration(std::string id) {
  VLMModelConfiguration configuration;
  configuration.id = std::move(id);
  return configuration;
}

// Temperature 0 takes the likeliest token at each step instead of drawing one. The tests that
// compare two sessions' replies for equality depend on this.
VLMSessionSettings greedy(std::int64_t maxTokens) {
  VLMSessionSettings settings = MLXInferenceTransport::sessionSettings(maxTokens);
  settings.parameters.temperature = 0;
  return settings;
}

// Draws an opaque gradient, row by row with four bytes per pixel: red grows with x and green with
// y. Integer division keeps values below 255; at width 64 the last column has red 63 * 255 / 64 =
// 251.
RGBAImage picture(int width, int height) {
  RGBAImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                               static_cast<std::uint8_t>(y * 255 / height), 90, 255});
    }
  }
  return image;
}

// Loading the model is slow, so the suite loads it once and its tests share the runtime and
// container. Conversation state lives in the sessions, and each test makes its own.
class LlamaRuntimeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    runtime = new LlamaRuntime(LlamaRuntime::Options{2, 2048});
    FolderDownloader downloader(modelsRoot / "with-template");
    GGUFTokenizerLoader tokenizers;
    auto loaded = runtime->loadContainer(configuration("someone/gemma-test"), downloader, tokenizers, false, nullptr, {});
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The shared pointer is itself on the heap so that TearDownTestSuite decides when this
    // reference goes, rather than the destruction of statics at program exit.
    container = new std::shared_ptr<VLMContainer>(*loaded);
  }
  static void TearDownTestSuite() {
    // The container goes first, while the runtime that loaded it still exists.
    delete container;
    delete runtime;
  }
  // Returns null after recording a failure, because gtest's ASSERT macros cannot be used in a
  // function that returns a value. The restored state is taken by value, so a caller can start
  // several sessions from one loaded state.
  std::unique_ptr<VLMSession> session(VLMSessionSettings settings, std::optional<std::vector<nlohmann::json>> tools = {},
                                      std::optional<VLMKVState> restored = {}) {
    auto made = runtime->makeSession(*container, settings, std::move(tools), std::move(restored));
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }
  // Reads a stream to its end, drops the text and returns the statistics. If no statistics event
  // arrives, the result is a default VLMCompletionInfo.
  static VLMCompletionInfo streamed(VLMSession& session, const std::string& text, std::vector<RGBAImage> images) {
    auto stream = session.streamResponse(text, std::move(images), {});
    EXPECT_TRUE(stream);
    VLMCompletionInfo info;
    while (true) {
      auto event = (*stream)->next({});
      EXPECT_TRUE(event) << event.error().message;
      // An error and an empty event both end the loop; without the first check a failed stream
      // would be dereferenced. The two stars below unwrap the expected and then the optional,
      // leaving the variant.
      if (!event || !*event) break;
      if (auto* done = std::get_if<VLMCompletionInfo>(&**event)) info = *done;
    }
    return info;
  }

  static LlamaRuntime* runtime;
  static std::shared_ptr<VLMContainer>* container;
};
LlamaRuntime* LlamaRuntimeTest::runtime = nullptr;
std::shared_ptr<VLMContainer>* LlamaRuntimeTest::container = nullptr;

// This test stays off the shared fixture because each load here must fail. It needs a runtime of
// its own but no loaded model.
TEST(LlamaRuntimeLoad, PicksTheTwoFilesAndNeedsAChatTemplate) {
  LlamaRuntime runtime(LlamaRuntime::Options{2, 1024});
  GGUFTokenizerLoader tokenizers;
  FolderDownloader plain(modelsRoot / "no-template");
  auto missing = runtime.loadContainer(configuration("someone/gemma-test"), plain, tokenizers, false, nullptr, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LlamaRuntime::missingChatTemplate());
  // The patterns were recorded although the load failed, so both files had been picked and
  // requested before the template was found missing.
  EXPECT_EQ(plain.patterns, (std::vector<std::string>{"gemma-3-270m-q4_k_m.gguf", "mmproj-tiny-f32.gguf"}));
  EXPECT_EQ(plain.target, "someone/gemma-test");

  test::ScratchFolder textOnly;
  // A link puts the model alone in a folder without copying the weights, which leaves the
  // projector as the one thing that is missing.
  fs::create_symlink(modelsRoot / "no-template/gemma-3-270m-q4_k_m.gguf", textOnly / "model.gguf");
  FolderDownloader noProjector(textOnly.root());
  auto refused = runtime.loadContainer(configuration("someone/text-only"), noProjector, tokenizers, false, nullptr, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no GGUF build of someone/text-only is known on Linux");

  // The same downloader got as far as the template check under the first id, so this different
  // error must come from the id and not from the folder's contents.
  auto unknown = runtime.loadContainer(configuration("mlx-community/gemma-4-12B-4bit"), plain, tokenizers, false, nullptr, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no GGUF build of mlx-community/gemma-4-12B-4bit is known on Linux");
}

TEST_F(LlamaRuntimeTest, AStatelessTurnReadsTheImageThroughTheProjector) {
  auto s = session(greedy(6));
  ASSERT_TRUE(s);
  const VLMCompletionInfo info = streamed(*s, "Describe the picture.", {picture(1280, 800)});
  // 16 image tokens from the tiny projector, plus the prompt's text.
  EXPECT_GT(info.promptTokens, 16 + 8);
  // The limit is an upper bound: the model may end its reply before six tokens.
  EXPECT_LE(info.generatedTokens, 6);
  // The stream has been read to its end by now, and the session must still accept another turn.
  auto reply = s->respond("Again.", std::nullopt, {});
  EXPECT_TRUE(reply) << reply.error().message;
}

TEST_F(LlamaRuntimeTest, AConversationReadsOnlyWhatIsNewEachTurn) {
  auto s = session(greedy(4));
  ASSERT_TRUE(s);
  const auto first = streamed(*s, "First question, with a long preamble to read once.", {picture(64, 64)});
  const auto second = streamed(*s, "Second.", {picture(64, 64)});
  const auto third = streamed(*s, "Third.", {});
  // The first turn reads the long text and a picture, the second a short text and a picture, the
  // third a short text alone. If earlier turns were read again, the counts would grow instead of
  // shrinking.
  EXPECT_GT(first.promptTokens, second.promptTokens);
  EXPECT_GT(second.promptTokens, third.promptTokens);
  EXPECT_GT(third.promptTokens, 0);
}

TEST_F(LlamaRuntimeTest, TheNextTurnAnswersAsAFreshReadingOfTheWholeConversation) {
  // A reply's last token is read into the cache only after it was handed
  // out; the next turn must still find the whole reply there. The reference
  // reads the same conversation again from its messages alone.
  const std::string first = "List the colours of a rainbow.", second = "Now name three fruits.";
  auto s = session(greedy(6));
  ASSERT_TRUE(s->respond(first, std::nullopt, {}));
  auto cached = s->respond(second, std::nullopt, {});
  ASSERT_TRUE(cached) << cached.error().message;

  test::ScratchFolder scratch;
  // This session repeats the first turn. Greedy sampling gives it the same reply, so the saved
  // messages match the conversation held by s.
  auto builder = session(greedy(6));
  ASSERT_TRUE(builder->respond(first, std::nullopt, {}));
  ASSERT_TRUE(builder->saveKVState(scratch / "state.safetensors", {}));
  auto state = runtime->loadKVState(scratch / "state.safetensors");
  ASSERT_TRUE(state) << state.error().message;
  state->metadata["orvane.text"] = "";
  auto reread = session(greedy(6), std::nullopt, *state);
  ASSERT_TRUE(reread);
  auto answer = reread->respond(second, std::nullopt, {});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*cached, *answer);
  // Both caches hold the same positions, the last reply's tokens included.
  ASSERT_TRUE(s->saveKVState(scratch / "cached.safetensors", {}));
  ASSERT_TRUE(reread->saveKVState(scratch / "reread.safetensors", {}));
  const auto one = runtime->loadKVState(scratch / "cached.safetensors");
  const auto other = runtime->loadKVState(scratch / "reread.safetensors");
  ASSERT_TRUE(one && other);
  // Equal answers alone could hide a token that one cache holds and the other lacks. Comparing the
  // recorded text and positions catches that even when the next reply happens to agree.
  EXPECT_EQ(one->metadata.at("orvane.text"), other->metadata.at("orvane.text"));
  EXPECT_EQ(one->metadata.at("orvane.positions"), other->metadata.at("orvane.positions"));
}

TEST_F(LlamaRuntimeTest, ARestoredPrefixContinuesLikeTheOriginal) {
  test::ScratchFolder scratch;
  const std::string prompt = "You describe windows on a desktop in one short sentence.";
  auto builder = session(greedy(1));
  ASSERT_TRUE(builder->respond(prompt, std::nullopt, {}));
  // The extra pair is stored with the state and must come back from loadKVState unchanged, beside
  // the entries the session writes itself.
  ASSERT_TRUE(builder->saveKVState(scratch / "prefix.safetensors", {{"orvane.model", "someone/gemma-test"}}));
  // The builder itself goes on from where it was after saving.
  EXPECT_TRUE(builder->respond("More.", std::nullopt, {}));

  auto state = runtime->loadKVState(scratch / "prefix.safetensors");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->metadata.at("orvane.model"), "someone/gemma-test");
  auto restored = session(greedy(8), std::nullopt, *state);
  ASSERT_TRUE(restored);
  auto cached = restored->respond("", std::nullopt, {});
  ASSERT_TRUE(cached) << cached.error().message;

  // The same exchange read again from scratch: a session that keeps the
  // history but not the text it was read as re-reads everything.
  VLMKVState reread = *state;
  reread.metadata["orvane.text"] = "";
  auto uncached = session(greedy(8), std::nullopt, reread);
  ASSERT_TRUE(uncached);
  auto plain = uncached->respond("", std::nullopt, {});
  ASSERT_TRUE(plain) << plain.error().message;
  // Both sessions start from the same messages and differ in whether the saved cache can be used.
  // Under greedy sampling, a wrongly restored cache would be likely to show up as a different
  // reply.
  EXPECT_EQ(*cached, *plain);

  // A cached turn with an image, as the prefix road sends it.
  auto withImage = session(greedy(2), std::nullopt, *state);
  EXPECT_TRUE(withImage->respond("", picture(300, 200), {}));
}

TEST_F(LlamaRuntimeTest, DamagedStatesAreRefused) {
  test::ScratchFolder scratch;
  auto builder = session(greedy(1));
  ASSERT_TRUE(builder->respond("Hello there.", std::nullopt, {}));
  ASSERT_TRUE(builder->saveKVState(scratch / "state.safetensors", {}));
  auto state = runtime->loadKVState(scratch / "state.safetensors");
  ASSERT_TRUE(state);

  // Each case damages its own copy, so that only one thing is wrong at a time. Here the metadata
  // stays whole and half of the cache bytes are gone.
  VLMKVState cut = *state;
  cut.bytes.resize(cut.bytes.size() / 2);
  // makeSession is called directly because the session helper would record the expected refusal as
  // a test failure.
  auto refused = runtime->makeSession(*container, greedy(2), std::nullopt, cut);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the KV cache file does not fit this model");

  VLMKVState bare = *state;
  // Now the bytes are whole and one metadata entry is missing, which must be enough for a refusal.
  bare.metadata.erase("orvane.positions");
  EXPECT_FALSE(runtime->makeSession(*container, greedy(2), std::nullopt, bare));
  EXPECT_FALSE(builder->saveKVState(scratch / "state.safetensors", {}));  // never overwritten
}

TEST_F(LlamaRuntimeTest, AStreamHandsOutTextAsItIsMadeAndAddsUpToTheWholeTurn) {
  const std::string prompt = "Count from one to twenty, separated by commas.";
  // A separate session gives the reference reply in one call. The streamed pieces, joined in
  // order, must equal it exactly.
  auto whole = session(greedy(16));
  auto reply = whole->respond(prompt, std::nullopt, {});
  ASSERT_TRUE(reply) << reply.error().message;

  auto s = session(greedy(16));
  auto stream = s->streamResponse(prompt, {}, {});
  ASSERT_TRUE(stream);
  std::string text;
  int pieces = 0;
  VLMCompletionInfo info;
  while (true) {
    auto event = (*stream)->next({});
    ASSERT_TRUE(event) << event.error().message;
    if (!*event) break;
    if (const auto* piece = std::get_if<std::string>(&**event)) {
      // generatedTokens stays 0 until the statistics event fills info, so a non-zero value here
      // means that text came after it.
      EXPECT_EQ(info.generatedTokens, 0) << "text after the statistics";
      text += *piece;
      ++pieces;
    } else if (const auto* done = std::get_if<VLMCompletionInfo>(&**event)) {
      info = *done;
    }
  }
  EXPECT_EQ(text, *reply);
  // Joined text would also match if the whole reply came as one piece at the end. More than one
  // piece shows that it is handed out along the way.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(info.generatedTokens, 16);

  // A stop after the first piece: the rest was not made yet, so the stream
  // ends cancelled.
  auto stopped = session(greedy(16));
  auto cut = stopped->streamResponse(prompt, {}, {});
  ASSERT_TRUE(cut);
  std::stop_source source;
  auto first = (*cut)->next(source.get_token());
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(std::holds_alternative<std::string>(**first));
  source.request_stop();
  // The token is the same one as before, but a stop has now been requested. The stream must report
  // an error rather than the empty event that marks a normal end.
  auto after = (*cut)->next(source.get_token());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "cancelled");

  // A stream dropped after its first piece leaves the conversation matching
  // the cache: the next turn reads only its own text.
  auto dropped = session(greedy(16));
  {
    // The stream is destroyed at the end of this block, after one piece, and before the next turn
    // starts on the same session.
    auto partial = dropped->streamResponse(prompt, {}, {});
    ASSERT_TRUE(partial);
    auto one = (*partial)->next({});
    ASSERT_TRUE(one && *one);
  }
  const auto next = streamed(*dropped, "Thanks.", {});
  EXPECT_GT(next.promptTokens, 0);
  // Reading the earlier prompt again would add its tokens to this count. The bound leaves room for
  // the short new text and the template's turn markers.
  EXPECT_LT(next.promptTokens, 20);
}

TEST_F(LlamaRuntimeTest, ToolsReachTheTemplate) {
  const nlohmann::json tool = {{"type", "function"}, {"function", {{"name", "left_click"}, {"parameters", nlohmann::json::object()}}}};
  auto s = session(greedy(3), std::vector<nlohmann::json>{tool});
  ASSERT_TRUE(s);
  // Text, image size and settings match the turn without tools, so the tool list alone can account
  // for the difference in prompt tokens.
  const auto withTools = streamed(*s, "Click.", {picture(32, 32)});
  auto bare = session(greedy(3));
  const auto without = streamed(*bare, "Click.", {picture(32, 32)});
  // The template lists the tools before the conversation.
  EXPECT_GT(withTools.promptTokens, without.promptTokens);
}

// The transport over the real runtime: a prefix-cache turn, a damaged cache
// file rebuilt, a conversation, and the idle unload.
TEST(LlamaTransport, TurnsCacheAndUnloadWithTheRealRuntime) {
  MLXRig rig;
  rig.putOnDisk("someone", "gemma-test", 100);
  MLXTransportServices services;
  services.runtime = std::make_shared<LlamaRuntime>(LlamaRuntime::Options{2, 2048});
  services.downloader = std::make_shared<FolderDownloader>(modelsRoot / "with-template");
  services.tokenizerLoader = std::make_shared<GGUFTokenizerLoader>();
  services.codec = rig.codec;
  services.modelsDirectory = [root = rig.models()] { return root; };
  services.temporaryDirectory = [folder = rig.tmp()]() -> std::optional<fs::path> { return folder; };
  services.environment = rig.environment.lookup();
  services.recorder = rig.recorder.get();
  services.expectedBytes = 0;
  // The clock reads rig.now through a reference, so a test can move time. The rig is declared
  // before the transport and therefore outlives it.
  services.clock = [&rig] { return rig.now; };
  MLXInferenceTransport transport("someone/gemma-test", "mlx", true, services);

  WireRequest request = rig.request("Describe the window.", "What is its title?");
  request.maxTokens = 4;
  request.image = rig.png(200, 120);
  ASSERT_TRUE(transport.infer(request, {}));
  ASSERT_EQ(rig.tmpFiles().size(), 1u);
  // The first turn left one cache file. Overwriting it with these seven bytes makes it unreadable
  // as a state, and the same request must still succeed.
  test::writeText(rig.tmpFiles()[0], "damaged");
  auto repaired = transport.infer(request, {});
  ASSERT_TRUE(repaired);
  // Seven bytes cannot pass this bound, so the file was written anew and not merely skipped.
  EXPECT_GT(std::filesystem::file_size(rig.tmpFiles()[0]), 1000u);

  auto token = transport.openConversation(4, {});
  ASSERT_TRUE(token);
  for (int turn = 0; turn < 3; ++turn) EXPECT_TRUE(transport.infer(request, *token, {})) << turn;

  // The sweep must drop the loaded model and the open conversation together.
  transport.idleSweep(ModelLifecyclePolicy{0, 30}, rig.now);
  EXPECT_FALSE(transport.isLoaded());
  EXPECT_EQ(transport.conversationCount(), 0u);
  // The token's conversation is gone, yet a turn that carries it is still answered, and the model
  // is loaded again on the way.
  EXPECT_TRUE(transport.infer(request, *token, {}));
  EXPECT_TRUE(transport.isLoaded());
}

}  // namespace
}  // namespace orvane
